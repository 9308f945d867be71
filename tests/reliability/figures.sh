#!/usr/bin/env bash
# Prints what the reliability tests measured in the last CTest run of a build
# tree (default build/debug): the lines they print as "figure: ...", and why
# any test was skipped. CTest shows the output of failed tests only.
set -euo pipefail
build=${1:-build/debug}
log="$build/Testing/Temporary/LastTest.log"
if [ ! -f "$log" ]; then
  echo "no CTest log in $build: no figures"
  exit 0
fi
echo "Figures of the last test run:"
grep -E '^figure: ' "$log" | sed 's/^figure: /  /' | sort -u
awk '/: Skipped$/ { if ((getline reason) > 0) print "  skipped: " reason }' "$log"
