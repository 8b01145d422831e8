#!/bin/sh
# The example Makefile, run on a copy of examples/: it must make the sample's
# HEX file exactly, then find it up to date, and must not keep the empty file
# that a refused address leaves.
# usage: makefile_test.sh RECSMITH EXAMPLES-DIR [MANUAL-PAGE]
set -eu
# As a user runs make at a prompt: nothing of a make that runs this test
# (make -j test, a debian/rules) leaks in, and no directory lines go out.
unset MAKEFLAGS MFLAGS MAKELEVEL MAKEOVERRIDES GNUMAKEFLAGS
make() { command make --no-print-directory "$@"; }
recsmith=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$2/Makefile" "$2/sample.bin" "$work/"
make -s -C "$work" RECSMITH="$recsmith" >/dev/null
cmp "$work/sample.hex" "$2/expected/sample.hex"
[ -z "$(make -s -C "$work" RECSMITH="$recsmith")" ] || { echo "not up to date after a make"; exit 1; }
cp "$2/sample.bin" "$work/bad.bin"
if make -s -C "$work" RECSMITH="$recsmith" ADDRESS=zz bad.hex >/dev/null 2>&1; then
  echo "a refused address did not fail make"; exit 1
fi
[ ! -e "$work/bad.hex" ] || { echo "the empty bad.hex was kept"; exit 1; }
echo "the example Makefile works"

# Builds started together in one directory (make & make & make): each run
# waits for the one that is writing big.hex, so every make succeeds and the
# file is whole, never deleted by a make whose run was refused.
mkdir "$work/together" "$work/alone"
head -c 8388608 /dev/urandom >"$work/together/big.bin"
cp "$work/together/big.bin" "$work/alone/"
(cd "$work/alone" && "$recsmith" big >/dev/null)
cp "$2/Makefile" "$work/together/"
pids=
for i in 1 2 3; do
  make -s -B -C "$work/together" RECSMITH="$recsmith" big.hex >/dev/null &
  pids="$pids $!"
done
for pid in $pids; do wait "$pid" || { echo "one of three makes at once failed"; exit 1; }; done
cmp "$work/together/big.hex" "$work/alone/big.hex"
echo "three makes at once make one whole file"

# The manual page's example, copied from the page as a terminal shows it,
# where no tab survives, must work as well.
[ $# -ge 3 ] || exit 0
if command -v mandoc >/dev/null; then
  mandoc -Tutf8 "$3" | col -bx >"$work/page"
else
  echo "mandoc not found (Debian package mandoc): the manual page's example is not tried"; exit 0
fi
mkdir "$work/page-example"
sed -n '/^ *\.DELETE_ON_ERROR:/,/^ *\.PHONY/p' "$work/page" | sed 's/^ *//; s/^boot\.hex:/sample.hex:/' \
  >"$work/page-example/Makefile"
cp "$2/sample.bin" "$work/page-example/"
make -s -C "$work/page-example" RECSMITH="$recsmith" >/dev/null
cmp "$work/page-example/sample.hex" "$2/expected/sample.hex"
echo "the manual page's example Makefile works as copied from the page"
