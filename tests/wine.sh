#!/bin/sh
# The Wine prefix of a build's tests, for as long as they run.
#   wine.sh start LOG: starts one persistent wineserver and boots the prefix,
#     detached from the test's output: each run under Wine then takes a
#     fraction of a second, and no Wine service holds a test's output open.
#     A server that an interrupted test run left is stopped first. What Wine
#     says goes to LOG, shown only where the set-up fails.
#   wine.sh stop: stops the server and removes the prefix (some 700 MB of
#     Windows' own files, which no later step needs).
set -eu
server=${WINESERVER:-wineserver}
case ${1-} in
  start)
    log=$2
    "$server" -k >/dev/null 2>&1 || true
    mkdir -p "$WINEPREFIX"
    if ! { "$server" -p && wineboot -i; } </dev/null >"$log" 2>&1; then
      cat "$log"
      echo "Wine could not set up its prefix at $WINEPREFIX"
      exit 1
    fi ;;
  stop)
    "$server" -k >/dev/null 2>&1 || true
    "$server" -w >/dev/null 2>&1 || true
    rm -rf "$WINEPREFIX" ;;
  *) echo "usage: wine.sh start LOG | wine.sh stop"; exit 2 ;;
esac
