#!/bin/sh
# Starts one persistent wineserver and boots the Wine prefix once, detached
# and with their output sent to /dev/null: later runs then take a fraction of
# a second, and no Wine service holds a test's output open.
set -eu
mkdir -p "$WINEPREFIX" "$TMPDIR"
wineserver -p </dev/null >/dev/null 2>&1
wineboot -i </dev/null >/dev/null 2>&1
