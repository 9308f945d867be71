#!/usr/bin/env bash
# Checks the lock rules (every target compiled by clang with its
# thread-safety analysis as errors), builds corvane natively with sanitizers
# and, when the Windows packages are installed (scripts/install.sh), as
# corvane.exe for Windows, and runs every suite: the native unit, end-to-end
# and reliability suites, the fuzzing, the ThreadSanitizer build's suites,
# and the Windows ones under Wine. The second step of scripts/test.sh; it
# installs nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/setup.sh

jobs=$(nproc)
windows=1
have_packages "${windows_packages[@]}" || windows=0

echo "== the lock rules: every target compiled by clang with -Wthread-safety as errors"
cmake --preset thread-safety >/dev/null
cmake --build --preset thread-safety -j "$jobs"

native_args=()
if [ $windows = 1 ]; then
  cmake --preset mingw >/dev/null
  cmake --build --preset mingw -j "$jobs"
  native_args+=("-DCORVANE_WINDOWS_BUILD_DIR=$PWD/build/mingw")
else
  native_args+=("-DCORVANE_WINDOWS_BUILD_DIR=")
fi

cmake --preset debug "${native_args[@]}" >/dev/null
cmake --build --preset debug -j "$jobs"
# The benchmark programs are built, not run, so that they keep compiling.
cmake --preset bench >/dev/null
cmake --build --preset bench -j "$jobs"
# The fuzzing runs beside the suites (a fixed number of inputs: the load
# does not change what it checks); its lines follow theirs.
fuzz_log=build/fuzz-run.log
mkdir -p build
fuzz/run.sh >"$fuzz_log" 2>&1 &
fuzz_pid=$!
background=("$fuzz_pid")
# A suite that fails ends the script: what runs beside it goes too.
trap 'for p in "${background[@]}"; do kill "$p" 2>/dev/null || true; done' EXIT
if [ $windows = 1 ]; then
  echo "== native: unit, end-to-end and reliability suites; corvane.exe's end-to-end suite under Wine, side by side"
else
  echo "== native: unit, end-to-end and reliability suites"
fi
# One CTest run: the native suites and the Wine runs of the end-to-end
# suite are independent (each test has its own scratch tree; the Wine
# prefix is made once, by the fixture wine.prefix), so they run together.
ctest --preset debug -j "$jobs"
tests/reliability/figures.sh build/debug
# The Windows unit and file-system tests under Wine run beside the
# ThreadSanitizer build and its tests (their own build tree and CTest log;
# the Wine prefix is the one made above); their lines follow.
mingw_log=build/mingw-ctest.log
if [ $windows = 1 ]; then
  ctest --preset mingw -j "$jobs" >"$mingw_log" 2>&1 &
  mingw_pid=$!
  background+=("$mingw_pid")
fi
echo "== native, with ThreadSanitizer: the binder's tests and the end-to-end suite"
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs"
ctest --preset tsan -j "$jobs"
fuzz_status=0
wait "$fuzz_pid" || fuzz_status=$?
cat "$fuzz_log"
[ "$fuzz_status" = 0 ] || { echo "fuzzing failed (status $fuzz_status)" >&2; exit "$fuzz_status"; }
if [ $windows = 1 ]; then
  echo "== Windows unit and file-system tests under Wine"
  mingw_status=0
  wait "$mingw_pid" || mingw_status=$?
  cat "$mingw_log"
  [ "$mingw_status" = 0 ] || { echo "the Windows tests failed (status $mingw_status)" >&2; exit "$mingw_status"; }
fi
