#!/usr/bin/env bash
# Runs a test command with an empty temporary directory of its own, then
# fails when the command left anything in it.
#   test_leaves_nothing.sh DIR COMMAND...
set -euo pipefail
dir="$1"
shift
rm -rf "$dir"
mkdir -p "$dir"
"$@"
left="$(ls -A "$dir")"
if [ -n "$left" ]; then
  echo "test_leaves_nothing: the tests left this in the temporary directory: $left" >&2
  exit 1
fi
