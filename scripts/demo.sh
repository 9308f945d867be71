#!/usr/bin/env bash
# Builds corvane and runs it on a copy of the demo workspace, then shows the
# binding files it made. The checkout itself is left as it is.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/setup.sh
ensure_packages "${native_packages[@]}"

cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r demo/workspace "$work/"
cd "$work/workspace"
echo "\$ corvane 1666 ann ann-ws   (in a copy of demo/workspace)"
status=0
"$OLDPWD/build/release/corvane" 1666 ann ann-ws || status=$?
echo "(exit status $status)"
find . -name MSSCCPRJ.SCC | sort | while read -r f; do
  echo
  echo "== $f"
  tr -d '\r' < "$f"
done
