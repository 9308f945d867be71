#!/usr/bin/env bash
# Builds the release archives, each from a clean build tree of its own
# (configured release, tests off), and checks them:
#   build/release-linux/corvane-<version>-<system>-<cpu>.tar.gz (native)
#   build/release-win/corvane-<version>-win64.zip              (MinGW-w64)
# Prints each archive's path and SHA-256, then checks that each holds exactly
# the program, README.md and LICENSE at its top level, and that the program,
# unpacked into a temporary directory, prints its version (corvane.exe under
# Wine). Exits non-zero on any mismatch.
#
#   scripts/release.sh                both archives
#   scripts/release.sh --native-only  the native archive alone (no Windows build)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/setup.sh

windows=1
case "${1:-}" in
  "") ;;
  --native-only) windows=0 ;;
  *) echo "usage: scripts/release.sh [--native-only]" >&2; exit 64 ;;
esac

ensure_packages "${native_packages[@]}" "${release_packages[@]}"
if [ $windows = 1 ] && ! ensure_packages "${windows_packages[@]}"; then
  echo "release: the Windows archive needs: ${windows_packages[*]} (or use --native-only)" >&2
  exit 1
fi
jobs=${CORVANE_JOBS:-$(nproc)}

failures=0
fail() {
  echo "release: $*" >&2
  failures=$((failures + 1))
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# build PRESET: configures and builds the preset's tree from nothing, then
# makes its archive there.
build() {
  local tree=build/$1
  # A Wine prefix is Wine's state, not a build output: it stays.
  if [ -d "$tree" ]; then
    find "$tree" -mindepth 1 -maxdepth 1 ! -name wineprefix -exec rm -rf {} +
  fi
  cmake --preset "$1" >/dev/null
  cmake --build --preset "$1" -j "$jobs" >/dev/null
  cpack --config "$tree/CPackConfig.cmake" >/dev/null
}

# check_archive ARCHIVE PROGRAM: the archive's entries are exactly PROGRAM,
# README.md and LICENSE, and the two documents are the source tree's. The
# archive is unpacked into $scratch/<its name>.
check_archive() {
  local archive=$1 program=$2 got want into
  into=$scratch/$(basename "$archive")
  mkdir -p "$into"
  case "$archive" in
    *.zip) got=$(unzip -Z1 "$archive" | LC_ALL=C sort); unzip -q "$archive" -d "$into" ;;
    *) got=$(tar -tzf "$archive" | LC_ALL=C sort); tar -xzf "$archive" -C "$into" ;;
  esac
  want=$(printf '%s\n' "$program" README.md LICENSE | LC_ALL=C sort)
  if [ "$got" != "$want" ]; then
    fail "$archive holds:"$'\n'"$got"$'\n'"instead of:"$'\n'"$want"
  fi
  for doc in README.md LICENSE; do
    cmp -s "$into/$doc" "$doc" || fail "$archive: $doc is not the source tree's"
  done
}

# check_version WHAT EXPECTED COMMAND...: COMMAND exits with 0, prints
# exactly the bytes of the file EXPECTED and nothing on standard error. Output goes to files: the
# wineserver that a Wine run starts keeps a pipe open after the program ends.
check_version() {
  local what=$1 expected=$2 status=0
  shift 2
  "$@" >"$scratch/out" 2>"$scratch/err" || status=$?
  if [ $status != 0 ] || ! cmp -s "$scratch/out" "$expected" || [ -s "$scratch/err" ]; then
    fail "$what: status $status, printed (cat -A):"$'\n'"$(cat -A "$scratch/out")"$'\n'"$(cat "$scratch/err")"
  else
    echo "$what:"
    tr -d '\r' <"$scratch/out" | sed 's/^/  /'
  fi
}

lower() { tr '[:upper:]' '[:lower:]'; }
archives=()

echo "== native archive"
build release-linux
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/release-linux/CMakeCache.txt)
system=$(uname -s | lower)
cpu=$(uname -m | lower)
archive=build/release-linux/corvane-$version-$system-$cpu.tar.gz
if [ -f "$archive" ]; then
  archives+=("$archive")
  check_archive "$archive" corvane
  printf 'corvane %s\n%s %s\n' "$version" "$system" "$cpu" >"$scratch/expected"
  check_version "corvane --version, unpacked" "$scratch/expected" "$scratch/$(basename "$archive")/corvane" --version
else
  fail "no $archive; the tree holds: $(cd build/release-linux && echo ./*.tar.gz)"
fi

if [ $windows = 1 ]; then
  echo "== Windows archive"
  build release-win
  archive=build/release-win/corvane-$version-win64.zip
  if [ -f "$archive" ]; then
    archives+=("$archive")
    check_archive "$archive" corvane.exe
    # Under Wine, in a prefix of the build tree's own.
    export WINEPREFIX=$PWD/build/release-win/wineprefix WINEDEBUG=-all
    export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=d"
    if ! cmake -DWINE="$(command -v wine)" -DPREFIX="$WINEPREFIX" -P tests/windows/wine_prefix.cmake \
        >"$scratch/prefix.log" 2>&1; then
      cat "$scratch/prefix.log" >&2
      fail "no Wine prefix at $WINEPREFIX"
    fi
    printf 'corvane %s\r\nwindows x86_64\r\n' "$version" >"$scratch/expected"
    check_version "corvane.exe --version, unpacked, under Wine" "$scratch/expected" \
      wine "$scratch/$(basename "$archive")/corvane.exe" --version
  else
    fail "no $archive; the tree holds: $(cd build/release-win && echo ./*.zip)"
  fi
else
  echo "== Windows archive: not built (--native-only)"
fi

echo "== archives: SHA-256 and path"
[ ${#archives[@]} -eq 0 ] || sha256sum "${archives[@]}"
if [ $failures -ne 0 ]; then
  echo "release: $failures check(s) failed" >&2
  exit 1
fi
echo "release: every check passed"
