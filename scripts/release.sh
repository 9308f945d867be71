#!/usr/bin/env bash
# Builds the release of the commit checked out here (HEAD; what is not
# committed is not in it) and checks it. It leaves in build/dist/:
#   corvane-<version>-win64.zip               (MinGW-w64)
#   corvane-<version>-<system>-<cpu>.tar.gz   (native, e.g. linux-x86_64)
#   SHA256SUMS                                (what `sha256sum -c` reads)
#   scoop/corvane.json                        (Scoop manifest)
#   winget/Corvane.Corvane.yaml               (winget singleton manifest)
#
# The commit is cloned twice, into build/dist/work/a and into
# build/dist/work/second-clone, and each clone builds both archives from
# clean build trees of its own (presets release-linux and release-win), one
# clone after the other, the second under another umask and time zone: the
# archives of the two must be byte-identical. Then the script checks that
# each archive holds exactly one folder corvane-<version>-<platform>/ with
# the program, README.md, CHANGELOG.md, LICENSE and docs/guide.md, whose
# links resolve inside the folder and which name no file of the source tree
# that it lacks (tests/docs/check_docs.py), every entry dated by the commit
# (SOURCE_DATE_EPOCH), owned by 0:0, of mode 0755 or 0644; that the program,
# unpacked, prints its version and commit (corvane.exe under Wine); that
# the native program needs no C++ runtime and no glibc newer than README.md
# says; that a tree without .git builds and prints the version alone; that
# SHA256SUMS checks; and that the manifests parse and fit the ZIP. Exits
# non-zero on any mismatch.
#
#   scripts/release.sh                both archives
#   scripts/release.sh --native-only  the native archive alone (no Windows
#                                     build, no manifests)
#
# The package manifests download each archive from $CORVANE_DOWNLOAD_URL/<archive>:
# there is no hosting here, so it names no real place unless it is set.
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
lower() { tr '[:upper:]' '[:lower:]'; }

if ! commit=$(git rev-parse --verify -q HEAD) || [ "$(git rev-parse --show-toplevel)" != "$(pwd -P)" ]; then
  echo "release: a release is built from a commit: $(pwd -P) is not a git checkout with one" >&2
  exit 1
fi
short=${commit:0:7}
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct "$commit")
export SOURCE_DATE_EPOCH
if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
  echo "release: uncommitted changes here are not in the release, which is built from $short" >&2
fi
version=$(git show "$commit:CMakeLists.txt" | sed -n 's/^project(corvane VERSION \([^ )]*\).*/\1/p')
system=$(uname -s | lower)
cpu=$(uname -m | lower)
native_name=corvane-$version-$system-$cpu
win_name=corvane-$version-win64

# Where the archives are published: the manifests download
# $download_url/<archive>. Set it when publishing; the default is a
# placeholder that resolves nowhere.
download_url=${CORVANE_DOWNLOAD_URL:-https://downloads.example.invalid/corvane/$version}
homepage=${CORVANE_HOMEPAGE:-https://example.invalid/corvane}

dist=build/dist
# A Wine prefix is Wine's state, not a build output: it stays.
if [ -d $dist ]; then
  find $dist -mindepth 1 -maxdepth 1 ! -name wineprefix -exec rm -rf {} +
fi
mkdir -p $dist/work

# build_clone DIR: clones the commit into DIR and builds there, from
# nothing, the archive of each preset; fails when a step fails.
build_clone() {
  local dir=$1 preset
  git clone -q --no-checkout "$PWD" "$dir" && git -C "$dir" checkout -q --detach "$commit" || return 1
  for preset in release-linux $([ $windows = 1 ] && echo release-win); do
    (cd "$dir" && cmake --preset $preset >/dev/null &&
      cmake --build --preset $preset -j "$jobs" >/dev/null &&
      cmake --build --preset $preset --target archive >/dev/null) || { echo "$dir: $preset failed" >&2; return 1; }
  done
}

# archives_of DIR: the paths of the archives that DIR's builds made.
archives_of() {
  echo "$1/build/release-linux/$native_name.tar.gz"
  [ $windows = 0 ] || echo "$1/build/release-win/$win_name.zip"
}

echo "== $short, first clone: $dist/work/a"
build_clone $dist/work/a || fail "the first clone's builds failed"
echo "== $short, second clone: $dist/work/second-clone (umask 077, TZ=Asia/Kathmandu)"
(umask 077 && TZ=Asia/Kathmandu build_clone $dist/work/second-clone) || fail "the second clone's builds failed"

echo "== the two clones' archives, compared"
for first in $(archives_of $dist/work/a); do
  second=$dist/work/second-clone/${first#$dist/work/a/}
  if [ ! -f "$first" ] || [ ! -f "$second" ]; then
    fail "missing: $first or $second"
  elif cmp -s "$first" "$second"; then
    echo "identical: $(basename "$first")"
    cp "$first" $dist/
  else
    program=$(dirname "${first#$dist/work/a/}")/corvane
    [ "${first%.zip}" = "$first" ] || program=$program.exe
    fail "$(basename "$first") differs between the clones; their programs:"$'\n'"$(
      cmp "$dist/work/a/$program" "$dist/work/second-clone/$program" 2>&1 | head -3)"
  fi
done

# check_archive ARCHIVE PROGRAM: ARCHIVE's entries are, in this order, its
# folder and the folder's CHANGELOG.md, LICENSE, README.md, PROGRAM, docs/
# and docs/guide.md, dated by the commit, owned by 0:0, of modes 0755 (the
# folders, the program) and 0644; the documents are the commit's (README.md
# without its source-only parts), their links resolve inside the folder
# and they name no file of the commit that the folder lacks. Unpacked into
# $scratch.
check_archive() {
  local archive=$1 program=$2 name top got want
  name=$(basename "$archive")
  top=${name%.zip}
  top=${top%.tar.gz}
  mkdir -p "$scratch/$name"
  want=$(printf '%s\n' "drwxr-xr-x $top/" "-rw-r--r-- $top/CHANGELOG.md" "-rw-r--r-- $top/LICENSE" \
    "-rw-r--r-- $top/README.md" "-rwxr-xr-x $top/$program" "drwxr-xr-x $top/docs/" \
    "-rw-r--r-- $top/docs/guide.md")
  case "$archive" in
    *.zip)
      # ZIP times have two seconds' resolution and no zone.
      local when
      when=$(TZ=UTC date -d "@$((SOURCE_DATE_EPOCH - SOURCE_DATE_EPOCH % 2))" +%Y%m%d.%H%M%S)
      got=$(zipinfo -T "$archive" | awk -v when="$when" \
        '$2 ~ /^[0-9.]+$/ { print $1, $NF; if ($7 != when) print "dated " $7 ", not " when ": " $NF }')
      unzip -q "$archive" -d "$scratch/$name"
      ;;
    *)
      local when
      when=$(TZ=UTC date -d "@$SOURCE_DATE_EPOCH" '+%Y-%m-%d %H:%M:%S')
      got=$(TZ=UTC tar --numeric-owner --full-time -tvzf "$archive" | awk -v when="$when" \
        '{ print $1, $NF; if ($2 != "0/0") print "owned by " $2 ": " $NF;
           if ($4 " " $5 != when) print "dated " $4 " " $5 ", not " when ": " $NF }')
      tar -xzf "$archive" -C "$scratch/$name"
      ;;
  esac
  if [ "$got" != "$want" ]; then
    fail "$archive holds:"$'\n'"$got"$'\n'"instead of:"$'\n'"$want"
  fi
  if python3 tests/docs/check_docs.py folder "$dist/work/a" "$scratch/$name/$top"; then
    echo "$name: the documents are the commit's, and stand alone in the folder"
  else
    fail "$archive: its documents do not stand alone (above)"
  fi
}

# check_version WHAT EXPECTED COMMAND...: COMMAND exits with 0, prints
# exactly the bytes of the file EXPECTED and nothing on standard error.
# Output goes to files: the wineserver that a Wine run starts keeps a pipe
# open after the program ends.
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

archives=()
echo "== native archive"
archive=$dist/$native_name.tar.gz
if [ -f "$archive" ]; then
  archives+=("$archive")
  check_archive "$archive" corvane
  program=$scratch/$(basename "$archive")/$native_name/corvane
  printf 'corvane %s (%s)\n%s %s\n' "$version" "$short" "$system" "$cpu" >"$scratch/expected"
  check_version "corvane --version, unpacked" "$scratch/expected" "$program" --version
  # The C++ runtime is linked in; the C library is the system's, and the
  # newest symbol version the program asks of it is the oldest glibc that
  # runs it. README.md names that version.
  needed=$(objdump -p "$program" | awk '$1 == "NEEDED" { print $2 }')
  if grep -E 'libstdc\+\+|libgcc' <<<"$needed" >/dev/null; then
    fail "the native program needs a shared C++ runtime: "$needed
  fi
  glibc=$(objdump -T "$program" | grep -o 'GLIBC_[0-9][0-9.]*' | sed 's/GLIBC_//' | sort -uV | tail -1)
  echo "needs: $(echo $needed); glibc $glibc or later"
  grep -q "glibc $glibc or later" "$dist/work/a/README.md" ||
    fail "README.md does not say that the native program needs glibc $glibc or later"
else
  fail "no $archive"
fi

if [ $windows = 1 ]; then
  echo "== Windows archive"
  archive=$dist/$win_name.zip
  if [ -f "$archive" ]; then
    archives+=("$archive")
    check_archive "$archive" corvane.exe
    # Under Wine, in a prefix of its own.
    export WINEPREFIX=$PWD/$dist/wineprefix WINEDEBUG=-all
    export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=d"
    if ! cmake -DWINE="$(command -v wine)" -DPREFIX="$WINEPREFIX" -P tests/windows/wine_prefix.cmake \
        >"$scratch/prefix.log" 2>&1; then
      cat "$scratch/prefix.log" >&2
      fail "no Wine prefix at $WINEPREFIX"
    fi
    printf 'corvane %s (%s)\r\nwindows x86_64\r\n' "$version" "$short" >"$scratch/expected"
    check_version "corvane.exe --version, unpacked, under Wine" "$scratch/expected" \
      wine "$scratch/$(basename "$archive")/$win_name/corvane.exe" --version
  else
    fail "no $archive"
  fi
else
  echo "== Windows archive: not built (--native-only)"
fi

echo "== a tree without .git (git archive of $short, inside this checkout): no commit in --version"
export_dir=$dist/work/exported
mkdir -p $export_dir
git archive "$commit" | tar -x -C $export_dir
if (cd $export_dir && cmake --preset release-linux >/dev/null &&
    cmake --build --preset release-linux -j "$jobs" --target corvane >/dev/null); then
  printf 'corvane %s\n%s %s\n' "$version" "$system" "$cpu" >"$scratch/expected"
  check_version "corvane --version, built without .git" "$scratch/expected" \
    $export_dir/build/release-linux/corvane --version
else
  fail "the tree without .git does not build"
fi

echo "== SHA256SUMS"
if [ ${#archives[@]} -ne 0 ]; then
  (cd $dist && sha256sum "${archives[@]##*/}" >SHA256SUMS)
  cat $dist/SHA256SUMS
  (cd $dist && sha256sum --check --strict --quiet SHA256SUMS) || fail "$dist/SHA256SUMS does not check"
fi

if [ $windows = 1 ] && [ -f "$dist/$win_name.zip" ]; then
  echo "== package manifests, for $download_url/$win_name.zip"
  python=
  for p in python3 /usr/bin/python3; do
    if "$p" -c 'import yaml' 2>/dev/null; then python=$p; break; fi
  done
  if [ -z "$python" ]; then
    fail "no python3 with PyYAML (python3-yaml) to check the winget manifest"
  elif "$python" packaging/manifests.py --url-base "$download_url" --homepage "$homepage" --out $dist \
      "$dist/$win_name.zip"; then
    "$python" tests/packaging/check_manifests.py "$dist/$win_name.zip" $dist/scoop/corvane.json \
      $dist/winget/Corvane.Corvane.yaml || fail "the manifests do not fit $win_name.zip"
  else
    fail "packaging/manifests.py failed"
  fi
fi

if [ $failures -ne 0 ]; then
  echo "release: $failures check(s) failed; the clones stay in $dist/work" >&2
  exit 1
fi
rm -rf $dist/work
echo "release: every check passed"
