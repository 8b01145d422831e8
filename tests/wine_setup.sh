#!/bin/sh
# Starts one persistent wineserver and boots the Wine prefix once, detached
# from the test's output: later runs then take a fraction of a second, and
# no Wine service holds a test's output open. What Wine says goes to LOG,
# shown only where the set-up fails.
# usage: wine_setup.sh LOG
set -eu
log=$1
mkdir -p "$WINEPREFIX"
if ! { wineserver -p && wineboot -i; } </dev/null >"$log" 2>&1; then
  cat "$log"
  echo "Wine could not set up its prefix at $WINEPREFIX"
  exit 1
fi
