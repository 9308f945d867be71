#!/usr/bin/env bash
# Installs what the tests need (Debian, as root), builds corvane natively with
# sanitizers and as corvane.exe for Windows, and runs every suite: the
# native unit and end-to-end tests, and the Windows ones under Wine; then
# builds the release archives and checks them (scripts/release.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/setup.sh

ensure_packages "${native_packages[@]}"
jobs=$(nproc)

windows=1
if ! ensure_packages "${windows_packages[@]}"; then
  if [ "${CI:-}" = true ]; then
    echo "the Windows build needs: ${windows_packages[*]}" >&2
    exit 1
  fi
  echo "SKIPPED: the Windows build and its tests under Wine (packages missing: see above)" >&2
  windows=0
fi

# The code-page scenarios run corvane.exe under the locales of East Asian
# Windows; without them each says it skipped (under CI it fails).
if [ $windows = 1 ]; then ensure_locales || true; fi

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
echo "== native: unit, end-to-end and reliability suites"
ctest --preset debug -j "$jobs" -E '^wine\.'
tests/reliability/figures.sh build/debug; fuzz/run.sh
echo "== native, with ThreadSanitizer: the binder's tests and the end-to-end suite"
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs"
ctest --preset tsan -j "$jobs"
if [ $windows = 1 ]; then
  echo "== corvane.exe under Wine: the end-to-end suite"
  ctest --preset debug -j "$jobs" -R '^wine\.'
  echo "== Windows unit and file-system tests under Wine"
  ctest --preset mingw -j "$jobs"
  echo "== release archives, checked (corvane.exe of the ZIP under Wine)"
  scripts/release.sh
else
  echo "== release archives: the native one only (the Windows build is not available)"
  scripts/release.sh --native-only
fi
