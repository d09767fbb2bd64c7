#!/bin/sh
# Makes a fresh wine prefix for this test run (its first start takes a while)
# and keeps the wine server running for the tests that follow.
set -e
wine=$1
program=$2
rm -rf "$WINEPREFIX"
mkdir -p "$WINEPREFIX"
wineserver -p </dev/null >/dev/null 2>&1
"$wine" "$program" </dev/null >/dev/null 2>&1 || true
