#!/usr/bin/env bash
# Installs what the test command needs (Debian, as root; elsewhere it says
# what is missing): the native build, clang for the lock analysis and the
# fuzzing, the Windows build and Wine, the release's tools, and the locales
# of the code-page scenarios. The first step of scripts/test.sh.
# Without the Windows packages it goes on (under CI it fails): the test
# command then builds and tests the native program alone.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/setup.sh

ensure_packages "${native_packages[@]}" "${fuzz_packages[@]}" "${release_packages[@]}"

need_packages "the Windows build and its tests under Wine" "${windows_packages[@]}" || exit 0

# The code-page scenarios run corvane.exe under the locales of East Asian
# Windows; without them each says it skipped (under CI it fails).
ensure_locales || true
