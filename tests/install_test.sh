#!/bin/sh
# `cmake --install` under a tight umask (077) makes every directory it
# creates 0755 and every file readable by all, so that other users can read
# what root installed; `cmake -P BUILD/uninstall.cmake` then removes all of
# it, directories included, and nothing else. On a build of its own, so
# that the records of the user's own install stay as they are.
# usage: install_test.sh CMAKE SOURCE-DIR
set -eu
cmake=$1
source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$cmake" -S "$source" -B "$work/build" -DBUILD_TESTING=OFF -DRECSMITH_BENCH=OFF >/dev/null
"$cmake" --build "$work/build" >/dev/null
# A directory that was there, and a file in it, are no part of the install.
mkdir -m 0700 "$work/prefix" "$work/prefix/share" && touch "$work/prefix/share/theirs"
(umask 077 && "$cmake" --install "$work/build" --prefix "$work/prefix" >/dev/null)
[ "$(stat -c %a "$work/prefix/share")" = 700 ] || { echo "the install changed share/, which was there"; exit 1; }
bad=$(find "$work/prefix" -mindepth 1 ! -path "$work/prefix/share" \( -type d ! -perm 0755 \) -o \( -type f ! -perm -0444 ! -name theirs \))
[ -z "$bad" ] || { echo "not readable by every user:"; ls -ld $bad; exit 1; }
[ -x "$work/prefix/bin/recsmith" ] || { echo "no bin/recsmith installed"; exit 1; }
"$cmake" -P "$work/build/uninstall.cmake" >/dev/null
left=$(cd "$work/prefix" && find . -mindepth 1 | sort | tr '\n' ' ')
[ "$left" = "./share ./share/theirs " ] || { echo "left after the uninstall: $left"; exit 1; }
echo "installed 0755 under umask 077, and uninstalled to what was there"
