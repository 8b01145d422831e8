#!/bin/sh
# `cmake --install` under a tight umask (077) makes every directory it
# creates 0755, DESTDIR's own too, and every file readable by all, so that
# other users can read what root installed; `cmake -P BUILD/uninstall.cmake`
# then removes exactly what each install put there, DESTDIR and prefix
# included, the directories it made too (DESTDIR's among them), and nothing
# else, and what another user cannot remove it leaves and names. On a build
# of its own, so that the records of the user's own install stay as they are.
# usage: install_test.sh CMAKE SOURCE-DIR
set -eu
cmake=$1
source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "$*"; exit 1; }
# Every path under $1, one line each, the sorted list in one word.
tree() { (cd "$1" && find . -mindepth 1 | sort | tr '\n' ' '); }
"$cmake" -S "$source" -B "$work/build" -DBUILD_TESTING=OFF -DRECSMITH_BENCH=OFF >/dev/null
"$cmake" --build "$work/build" >/dev/null
uninstall() { "$cmake" "$@" -P "$work/build/uninstall.cmake" >"$work/said" 2>&1; }

# A directory that was there, and a file in it, are no part of the install.
mkdir -m 0700 "$work/real" "$work/real/share" && touch "$work/real/share/theirs"
(umask 077 && "$cmake" --install "$work/build" --prefix "$work/real" >/dev/null)
[ "$(stat -c %a "$work/real/share")" = 700 ] || fail "the install changed share/, which was there"
bad=$(find "$work/real" -mindepth 1 ! -path "$work/real/share" \( -type d ! -perm 0755 \) -o \( -type f ! -perm -0444 ! -name theirs \))
[ -z "$bad" ] || { echo "not readable by every user:"; ls -ld $bad; exit 1; }
[ -x "$work/real/bin/recsmith" ] || fail "no bin/recsmith installed"
installed=$(tree "$work/real")

# The same prefix staged under DESTDIR, as a packager does, and a third
# install elsewhere: three records, each undone on its own.
(umask 077 && DESTDIR="$work/stage" "$cmake" --install "$work/build" --prefix "$work/real" >/dev/null)
[ "$(tree "$work/stage$work/real")" = "$(echo "$installed" | sed 's| \./share/theirs||')" ] ||
  fail "the staged install differs: $(tree "$work/stage$work/real")"
bad=$(find "$work/stage" -type d ! -perm 0755)
[ -z "$bad" ] || { echo "made by the staged install, DESTDIR's own included, and not 0755:"; ls -ld $bad; exit 1; }
"$cmake" --install "$work/build" --prefix "$work/other" >/dev/null

uninstall -DROOT="$work/stage$work/real" || { cat "$work/said"; fail "the staged install could not be undone"; }
[ ! -e "$work/stage" ] || fail "left of the staged install: $work/stage $(tree "$work/stage")"
[ "$(tree "$work/real")" = "$installed" ] || fail "undoing the staged install changed the real one: $(tree "$work/real")"
! uninstall -DROOT="$work/nowhere" || fail "an uninstall of what was never installed succeeded"
grep -q "it installed into" "$work/said" || { cat "$work/said"; fail "no word of the installs there are"; }

uninstall || { cat "$work/said"; fail "the uninstall failed"; }
[ "$(tree "$work/real")" = "./share ./share/theirs " ] || fail "left after the uninstall: $(tree "$work/real")"
[ ! -e "$work/other" ] || fail "left of the other install: $(tree "$work/other")"
! uninstall || fail "a second uninstall found something to undo"

# Root's install from a user's build (sudo cmake --install): the user's
# uninstall leaves it, names it and fails; root's then undoes it.
if [ "$(id -u)" != 0 ] || ! getent passwd 65534 >/dev/null; then
  echo "installed 0755 under umask 077; each install, staged or not, uninstalled to what was there"
  echo "(root's install from another user's build not tried: that needs root and user 65534)"
  exit 0
fi
chmod 755 "$work" && chown -R 65534:65534 "$work/build"
"$cmake" --install "$work/build" --prefix "$work/root" >/dev/null
! (cd / && setpriv --reuid=65534 --regid=65534 --clear-groups "$cmake" -P "$work/build/uninstall.cmake") \
  >"$work/said" 2>&1 || fail "another user's uninstall of root's install succeeded"
grep -q "the install into $work/root, whose files this user cannot remove" "$work/said" ||
  { cat "$work/said"; fail "another user's uninstall did not name root's install"; }
[ -x "$work/root/bin/recsmith" ] || fail "another user's uninstall removed some of root's install"
uninstall || { cat "$work/said"; fail "root's uninstall failed after another user's"; }
[ ! -e "$work/root" ] || fail "left of root's install: $(tree "$work/root")"
echo "installed 0755 under umask 077; each install, staged or not, uninstalled to what was there; root's left by another user's uninstall, and named"
