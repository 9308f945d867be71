# Sourced by the scripts beside it: installs Debian packages that are missing.

# missing_packages PKG...: prints those of the packages that are not
# installed, one a line.
missing_packages() {
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || echo "$p"
  done
}

# have_packages PKG...: succeeds when every package is installed; installs
# nothing.
have_packages() {
  [ -z "$(missing_packages "$@")" ]
}

# ensure_packages PKG...: succeeds when every package is installed, after
# installing the missing ones with apt-get where this runs as root.
ensure_packages() {
  local missing=()
  mapfile -t missing < <(missing_packages "$@")
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing packages (not root, so not installed): ${missing[*]}" >&2
    return 1
  fi
  echo "installing: ${missing[*]}" >&2
  if [ -z "${CORVANE_APT_UPDATED:-}" ]; then
    DEBIAN_FRONTEND=noninteractive apt-get update -q >/dev/null || return 1
    export CORVANE_APT_UPDATED=1
  fi
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null || return 1
}

# need_packages WHAT PKG...: ensure_packages; when they cannot be had, it
# ends the script under CI and elsewhere says that WHAT is skipped and
# fails.
need_packages() {
  local what=$1
  shift
  ensure_packages "$@" && return 0
  if [ "${CI:-}" = true ]; then
    echo "$what needs: $*" >&2
    exit 1
  fi
  echo "SKIPPED: $what (packages missing: see above)" >&2
  return 1
}

# What building corvane natively needs; clang checks the lock rules (the
# preset thread-safety, built by scripts/check.sh); python3 and its YAML
# parser check the package manifests (tests/packaging, a CTest test).
native_packages=(cmake ninja-build g++ libgtest-dev libbenchmark-dev clang python3 python3-yaml)
# What fuzz/run.sh needs: clang and its libFuzzer and sanitizer runtimes.
fuzz_packages=(clang libclang-rt-14-dev)
# What the Windows build and its tests under Wine need (bsdutils: script(1),
# the pseudo-terminal on which corvane.exe gets a console).
windows_packages=(g++-mingw-w64-x86-64-posix wine wine64 bsdutils)
# What scripts/release.sh needs beyond the builds: python3 writes the ZIP,
# the tar.gz and the package manifests (packaging/) and checks the winget
# manifest with its YAML parser; unzip lists (zipinfo) and extracts the ZIP;
# git clones the commit twice.
release_packages=(python3 python3-yaml unzip git)
# What bench/run.sh compares corvane with, beyond GNU find: bfs and fd, and
# strace for the system-call counts.
bench_packages=(bfs fd-find strace)

# The UTF-8 locales from which Wine takes the double-byte ANSI code pages of
# the code-page scenarios: 932, 936, 949, 950.
code_page_locales=(ja_JP zh_CN ko_KR zh_TW)

# ensure_locales: generates those that are missing with localedef (Debian's
# locales package, as root); says which could not be had, and fails then.
ensure_locales() {
  if ! ensure_packages locales; then
    echo "the locales package is missing: the code-page scenarios under Wine are skipped" >&2
    return 1
  fi
  local missing=()
  for l in "${code_page_locales[@]}"; do
    locale -a 2>/dev/null | grep -qx "$l.utf8" && continue
    localedef -i "$l" -f UTF-8 "$l.UTF-8" >/dev/null 2>&1 || missing+=("$l.UTF-8")
  done
  if [ ${#missing[@]} -ne 0 ]; then
    echo "cannot generate the locales ${missing[*]}: their code-page scenarios under Wine are skipped" >&2
    return 1
  fi
}
