#!/usr/bin/env bash
# Prints what the tests measured in the last CTest run of a build tree
# (default build/debug): the lines they print as "figure: ...", and why any
# test was skipped. CTest shows the output of failed tests only.
set -euo pipefail
build=${1:-build/debug}
log="$build/Testing/Temporary/LastTest.log"
if [ ! -f "$log" ]; then
  echo "no CTest log in $build: no figures"
  exit 0
fi
echo "Figures of the last test run:"
grep -E '^figure: ' "$log" | { grep -v '^figure: Wine start failures: ' || true; } | sed 's/^figure: /  /' | sort -u
# Each program run with the end-to-end harness under Wine counts its own
# Wine runs: added up here.
{ grep -E '^figure: Wine start failures: ' "$log" || true; } | awk '
  { failed += $5; runs += $7; n++ }
  END { if (n) printf "  Wine start failures: %d of %d Wine runs of the end-to-end harness ended before Wine had loaded the program, and were run again\n", failed, runs }'
awk '/: Skipped$/ { if ((getline reason) > 0) print "  skipped: " reason }' "$log"
