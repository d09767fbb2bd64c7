#!/bin/sh
# Stands for a suite whose tools are missing: a skip that says so, or a
# failure when every suite is required.
if [ "$TALKBELL_REQUIRE_ALL_SUITES" = 1 ]; then
  echo "required (TALKBELL_REQUIRE_ALL_SUITES=1) but $1"
  exit 1
fi
echo "SKIPPED: $1"
