#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (the `fuzz` preset: AddressSanitizer
# and UndefinedBehaviorSanitizer) and runs each from its seed corpus with a
# fixed seed and a fixed number of runs, about 30 seconds' worth in all, then
# prints how many inputs each executed. New inputs go to a scratch directory;
# the corpus in fuzz/corpus stays as it is. A failed property stops the
# script, and libFuzzer leaves the input under build/fuzz/artifacts/.
# Without clang the fuzzing is skipped, with the reason (under CI it fails).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/setup.sh

if ! ensure_packages "${fuzz_packages[@]}"; then
  if [ "${CI:-}" = true ]; then
    echo "fuzzing needs: ${fuzz_packages[*]}" >&2
    exit 1
  fi
  echo "SKIPPED: fuzzing with libFuzzer (packages missing: see above)" >&2
  exit 0
fi

# target, runs, longest input: the runs set the time (a few thousand inputs
# a second for the editor with its property checks, some hundred thousand
# for trim_dir_path). A target's dictionary, fuzz/<target>.dict, is used
# where there is one.
targets=(
  "profile_edit 40000 1024"
  "trim_dir_path 2000000 64"
)

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)" >/dev/null
mkdir -p build/fuzz/artifacts
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for entry in "${targets[@]}"; do
  read -r name runs max_len <<<"$entry"
  mkdir -p "$scratch/$name"
  log="build/fuzz/$name.log"
  dict=()
  [ -f "fuzz/$name.dict" ] && dict=("-dict=fuzz/$name.dict")
  if ! "build/fuzz/fuzz/fuzz_$name" -seed=1 -runs="$runs" -max_len="$max_len" "${dict[@]}" \
      -artifact_prefix="build/fuzz/artifacts/$name-" "$scratch/$name" "fuzz/corpus/$name" >"$log" 2>&1; then
    tail -n 30 "$log" >&2
    echo "fuzz: $name FAILED (log: $log, input kept under build/fuzz/artifacts/)" >&2
    exit 1
  fi
  done_line=$(grep -E '^Done [0-9]+ runs' "$log" | tail -n 1)
  executions=$(sed -E 's/^Done ([0-9]+) runs in ([0-9]+) second.*/\1/' <<<"$done_line")
  seconds=$(sed -E 's/^Done ([0-9]+) runs in ([0-9]+) second.*/\2/' <<<"$done_line")
  echo "fuzz: $name: $executions executions in ${seconds} s (seed 1), no property failed"
done
