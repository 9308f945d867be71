#!/usr/bin/env bash
# Compiles the walk engine and the binding layer with clang's thread-safety analysis as errors:
# data marked CORVANE_GUARDED_BY(m) touched without `m`, a lock taken where
# a function says it must not be held, a lock left held. Run by the test
# command as the CTest test `thread_safety`. Without clang it fails under
# CI and is skipped (status 77) elsewhere.
set -euo pipefail
cd "$(dirname "$0")/.."
cxx=$(command -v clang++ || true)
if [ -z "$cxx" ]; then
  echo "clang++ is not installed: the thread-safety analysis cannot run" >&2
  [ "${CI:-}" = true ] && exit 1
  exit 77
fi
status=0
for f in src/engine/*.cpp src/binding/*.cpp; do
  "$cxx" -std=c++20 -fsyntax-only -Wthread-safety -Wthread-safety-beta -Werror -Isrc "$f" || status=1
done
exit $status
