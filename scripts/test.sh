#!/usr/bin/env bash
# The whole test command, in three steps, each a script of its own:
#   scripts/install.sh  installs what the rest needs (Debian, as root)
#   scripts/check.sh    builds corvane natively and for Windows and runs
#                       every suite (the Windows ones under Wine)
#   scripts/release.sh  builds the release archives and checks them
# Without the Windows packages (not under CI) the Windows build, its tests
# and its archive are left out.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/setup.sh

scripts/install.sh
scripts/check.sh
if have_packages "${windows_packages[@]}"; then
  echo "== release archives, checked (corvane.exe of the ZIP under Wine)"
  scripts/release.sh
else
  echo "== release archives: the native one only (the Windows build is not available)"
  scripts/release.sh --native-only
fi
