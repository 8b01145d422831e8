#!/bin/sh
# The program built as a user without the test libraries builds it: the
# configure step says in one line each that GoogleTest (and, where the
# benchmark is on, Google Benchmark) is missing, the program builds and
# runs, and CTest has the tests that need no GoogleTest all the same. The build takes the outer build's own settings, given after the
# source directory.
# usage: standalone_build.sh CMAKE SOURCE-DIR [-DNAME=VALUE ...]
set -eu
cmake=$1
source=$2
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$cmake" -S "$source" -B "$work" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON \
  "$@" >"$work/configure.log"
lines="GoogleTest not found (Debian package libgtest-dev): no core or end-to-end tests"
case " $* " in
  *" -DRECSMITH_BENCH=ON "*) lines="$lines
Google Benchmark not found (Debian package libbenchmark-dev): no benchmark" ;;
esac
echo "$lines" | while IFS= read -r line; do
  grep -qxF -- "-- $line" "$work/configure.log" || { cat "$work/configure.log"; echo "missing: $line"; exit 1; }
done
"$cmake" --build "$work" >/dev/null
status=0
"$work/recsmith" >"$work/out" || status=$?
[ "$status" = 1 ] && [ "$(head -n 1 "$work/out")" = "$(printf 'recsmith: No file specified\r')" ] ||
  { echo "the program built does not run"; exit 1; }
"$(dirname "$cmake")/ctest" --test-dir "$work" -N >"$work/listed"
for test in examples.makefile build.installAndUninstall; do
  grep -q "Test *#[0-9]*: $test\$" "$work/listed" || { cat "$work/listed"; echo "no test $test without GoogleTest"; exit 1; }
done
echo "the program builds without GoogleTest and Google Benchmark, and has its tests that need neither"
