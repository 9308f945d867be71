#!/usr/bin/env bash
# The corvane benchmark: builds a release corvane and the benchmark programs,
# generates the trees under bench/work/, times corvane against GNU find side
# by side, checks that an up-to-date run writes nothing, counts system calls,
# runs the micro-benchmarks, and prints one table.
#
#   bench/run.sh [--rounds N] [--warmup N] [--seed N] [--regen] [--quick]
#
#   --rounds N   measured rounds, each running every case once (default 10)
#   --warmup N   rounds run first and not counted (default 1)
#   --seed N     seed of the generated trees (default 1)
#   --regen      generate the trees again even when they are current
#   --quick      3 rounds and short micro-benchmarks, for a first look
#
# Needs: cmake, ninja, g++, libbenchmark-dev, GNU find, awk; strace for the
# system-call counts (left out when missing). Exits 1 when a check fails.
set -euo pipefail

rounds=10
warmup=1
seed=1
regen=0
micro_time=0.1
while [ $# -gt 0 ]; do
  case "$1" in
    --rounds) rounds=$2; shift 2 ;;
    --warmup) warmup=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    --regen) regen=1; shift ;;
    --quick) rounds=3; micro_time=0.02; shift ;;
    -h|--help) sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "run.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done

here=$(cd "$(dirname "$0")" && pwd)
top=$(dirname "$here")
work=$here/work
cd "$top"

say() { printf '%s\n' "$*" >&2; }

# ------------------------------------------------------------------ build
say "building (release and bench presets)..."
{
  cmake --preset release && cmake --build --preset release &&
    cmake --preset bench && cmake --build --preset bench
} >"$top/build-bench.log" 2>&1 || { cat "$top/build-bench.log" >&2; exit 1; }
mkdir -p "$work"
mv "$top/build-bench.log" "$work/build.log"

corvane=$top/build/release/corvane
gen=$top/build/bench/bench/corvane_gen_tree
timer=$top/build/bench/bench/corvane_bench_timer
micro=$top/build/bench/bench/corvane_micro
port=bench:1666 user=bench client=bench-ws

# The 25 patterns, from the table that corvane itself uses.
mapfile -t patterns < <(sed -n '/project_patterns = {/,/};/p' src/binding/patterns.hpp |
  grep -o '"\*\.[A-Za-z]*"' | tr -d '"')
[ "${#patterns[@]}" -eq 25 ] || { say "expected 25 patterns in src/binding/patterns.hpp, found ${#patterns[@]}"; exit 1; }

# ------------------------------------------------------------------ trees
ws=$work/workspace wide=$work/wide big=$work/bigfile bigcur=$work/bigfile-current
stamp="seed=$seed $(cksum <"$gen")"
if [ "$regen" = 1 ] || [ ! -f "$work/trees.stamp" ] || [ "$(cat "$work/trees.stamp")" != "$stamp" ]; then
  say "generating the trees under $work (seed $seed)..."
  rm -rf "$ws" "$wide" "$big" "$bigcur" "$work/trees.stamp"
  "$gen" workspace "$ws" --seed "$seed" >"$work/workspace.info"
  "$gen" wide "$wide" --seed "$seed" >"$work/wide.info"
  "$gen" bigfile "$big" --seed "$seed" --port "$port" --user "$user" --client "$client" >"$work/bigfile.info"
  "$gen" bigfile "$bigcur" --seed "$seed" --port "$port" --user "$user" --client "$client" >/dev/null
  cp "$big/MSSCCPRJ.SCC" "$work/bigfile.orig"
  printf '%s\n' "$stamp" >"$work/trees.stamp"
fi
info() { sed -n "s/^$2=//p" "$work/$1.info"; }
walked=$(info workspace walked_dirs)
bound=$(info workspace bound_files)
binding_dirs=$(info workspace binding_dirs)

find_patterns=('(')
for p in "${patterns[@]}"; do
  [ "${#find_patterns[@]}" -gt 1 ] && find_patterns+=(-o)
  find_patterns+=(-iname "$p")
done
find_patterns+=(')')

status=0
fail() { say "CHECK FAILED: $*"; status=1; }

# Trees in their starting state: "workspace" and "wide" bound once, so that
# the next run finds them up to date; "bigfile" as generated.
cp "$work/bigfile.orig" "$big/MSSCCPRJ.SCC"
"$corvane" "$port" "$user" "$client" "$ws" >/dev/null
"$corvane" "$port" "$user" "$client" "$wide" >/dev/null
"$corvane" "$port" "$user" "$client" "$bigcur" >/dev/null
find "$ws" -print >/dev/null  # warm the cache

# ----------------------------------------------------------------- timing
say "timing ($warmup warm-up and $rounds measured rounds, cases in shuffled order)..."
remove_bindings="find '$ws' -name MSSCCPRJ.SCC -type f -delete"
"$timer" --rounds "$rounds" --warmup "$warmup" \
  --case ws-current -- "$corvane" "$port" "$user" "$client" "$ws" \
  --case ws-find -- find "$ws" -print \
  --case ws-find-patterns -- find "$ws" "${find_patterns[@]}" -print \
  --case ws-first --prepare "$remove_bindings" -- "$corvane" "$port" "$user" "$client" "$ws" \
  --case wide-current -- "$corvane" "$port" "$user" "$client" "$wide" \
  --case wide-find -- find "$wide" -print \
  --case wide-find-patterns -- find "$wide" "${find_patterns[@]}" -print \
  --case big-edit --prepare "cp '$work/bigfile.orig' '$big/MSSCCPRJ.SCC'" -- "$corvane" "$port" "$user" "$client" "$big" \
  --case big-current -- "$corvane" "$port" "$user" "$client" "$bigcur" \
  --ratio ws-vs-find=ws-current/ws-find \
  --ratio ws-vs-patterns=ws-current/ws-find-patterns \
  --ratio ws-first-vs-current=ws-first/ws-current \
  --ratio wide-vs-find=wide-current/wide-find \
  --ratio wide-vs-patterns=wide-current/wide-find-patterns \
  --ratio big-edit-vs-current=big-edit/big-current \
  --ratio patterns-vs-find=ws-find-patterns/ws-find \
  >"$work/timing.txt"

# ---------------------------------------------------------- writes nothing
say "checking that the second run writes nothing..."
snapshot() { find "$ws" -printf '%p\t%y\t%i\t%s\t%T@\t%C@\n' | LC_ALL=C sort >"$1"; }
find "$ws" -name MSSCCPRJ.SCC -type f -delete
"$corvane" "$port" "$user" "$client" "$ws" >"$work/first-run.out"
[ "$(grep -c '^Creating new binding file: ' "$work/first-run.out")" = "$binding_dirs" ] ||
  fail "first run: expected $binding_dirs creation lines"
[ "$(grep -c '^Writing binding for: ' "$work/first-run.out")" = "$bound" ] ||
  fail "first run: expected $bound binding lines"
files_before=$(find "$ws" -name MSSCCPRJ.SCC -type f | wc -l)
[ "$files_before" = "$binding_dirs" ] || fail "first run: $files_before binding files, expected $binding_dirs"
[ -z "$(find "$ws" -path '*/.*/MSSCCPRJ.SCC' -print -quit)" ] || fail "a binding file below a hidden directory"
snapshot "$work/before.snap"
"$corvane" "$port" "$user" "$client" "$ws" >"$work/second-run.out"
snapshot "$work/after.snap"
files_after=$(find "$ws" -name MSSCCPRJ.SCC -type f | wc -l)
entries=$(wc -l <"$work/before.snap")
grep -q '^Creating' "$work/second-run.out" && fail "second run created a binding file"
[ "$(grep -c '^Writing binding for: ' "$work/second-run.out")" = "$bound" ] ||
  fail "second run: expected $bound binding lines"
if cmp -s "$work/before.snap" "$work/after.snap" && [ "$files_before" = "$files_after" ]; then
  nowrite="yes: $files_after binding files before and after; $entries entries, mtime, ctime, inode, size unchanged"
else
  nowrite="NO: see diff $work/before.snap $work/after.snap"
  fail "the second run changed the tree"
fi

# --------------------------------------------------------------- syscalls
per_dir=""
if command -v strace >/dev/null 2>&1; then
  say "counting system calls (strace -c -f)..."
  strace -c -f -o "$work/strace-corvane.txt" "$corvane" "$port" "$user" "$client" "$ws" >/dev/null
  strace -c -f -o "$work/strace-find.txt" find "$ws" -print >/dev/null
  snapshot "$work/after-strace.snap"
  cmp -s "$work/before.snap" "$work/after-strace.snap" || fail "the run under strace changed the tree"
  calls() {  # calls of syscall $2 in strace summary $1, per $3 directories
    awk -v s="$2" -v d="$3" '$NF == s { c = $4 } END { printf "%.2f", c / d }' "$1"
  }
  all_dirs=$(info workspace dirs)
  for s in openat getdents64 newfstatat statx close; do
    per_dir="$per_dir $s $(calls "$work/strace-corvane.txt" $s "$walked")"
  done
  per_dir_find=""
  for s in openat getdents64 newfstatat statx close fcntl; do
    per_dir_find="$per_dir_find $s $(calls "$work/strace-find.txt" $s "$all_dirs")"
  done
fi

# ----------------------------------------------------------------- micro
say "micro-benchmarks..."
"$micro" --benchmark_min_time="$micro_time" --benchmark_out="$work/micro.csv" --benchmark_out_format=csv \
  >"$work/micro.txt" 2>&1
# real_time in ns of benchmark $1
micro_ns() {
  awk -F, -v n="\"$1\"" '$1 == n {
    f = ($5 == "\"ms\"") ? 1e6 : ($5 == "\"us\"") ? 1e3 : ($5 == "\"s\"") ? 1e9 : 1
    printf "%.0f", $3 * f }' "$work/micro.csv"
}

# ------------------------------------------------------------------ table
kib_of() { awk -v c="$1" '$1 == "case" && $2 == c { print $16 }' "$work/timing.txt"; }
row_case() {  # label case
  awk -v c="$2" -v l="$1" '$1 == "case" && $2 == c {
    printf "  %-50s %9.1f ms   %8.1f - %-8.1f\n", l, $6, $8, $10 }' "$work/timing.txt"
}
row_ratio() {  # label ratio target
  awk -v r="$2" -v l="$1" -v t="$3" '$1 == "ratio" && $2 == r {
    v = ""; if (t != "") v = ($4 <= t + 0) ? "ok" : "MISSED"
    tt = (t != "") ? sprintf("<= %.2f", t) : ""
    printf "  %-50s %9.3f      %8.3f - %-8.3f %-8s %s\n", l, $4, $6, $8, tt, v }' "$work/timing.txt"
}
mem_total=$(awk '/^MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo)
cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)
fs_type=$(stat -f -c %T "$work")
rss_cur=$(kib_of ws-current)
rss_first=$(kib_of ws-first)

{
  echo
  echo "corvane benchmark: $(nproc) cores ($cpu), $mem_total memory, $(uname -sr), $fs_type; warm cache"
  echo "workspace: $(info workspace dirs) directories ($walked walked, $(info workspace hidden_dirs) hidden), $(info workspace files) files, $bound project files bound in $binding_dirs directories"
  echo "wide: one directory of $(info wide files) files, $(info wide bound_files) project files; bigfile: $(info bigfile sections) sections ($(info bigfile binding_file_bytes) bytes) + $(info bigfile bound_files) bindings"
  echo "$rounds rounds (+$warmup warm-up), every case once per round in shuffled order; ratios are per round, then median"
  echo
  printf '  %-50s %12s   %-19s %-8s %s\n' "ratio" "median" "min - max" "target" ""
  row_ratio "up-to-date run / find -print (workspace)" ws-vs-find 1.0
  row_ratio "up-to-date run / find with 25 -iname (workspace)" ws-vs-patterns 0.25
  row_ratio "first run / up-to-date run (workspace)" ws-first-vs-current ""
  row_ratio "up-to-date run / find -print (wide)" wide-vs-find 1.0
  row_ratio "up-to-date run / find with 25 -iname (wide)" wide-vs-patterns 0.25
  row_ratio "big-file edit / big-file up-to-date run" big-edit-vs-current ""
  row_ratio "(find with 25 -iname / find -print, workspace)" patterns-vs-find ""
  echo
  printf '  %-50s %12s   %-19s\n' "time" "median" "min - max"
  row_case "up-to-date run (workspace)" ws-current
  row_case "first run (workspace)" ws-first
  row_case "find -print (workspace)" ws-find
  row_case "find with 25 -iname (workspace)" ws-find-patterns
  row_case "up-to-date run (wide)" wide-current
  row_case "find -print (wide)" wide-find
  row_case "find with 25 -iname (wide)" wide-find-patterns
  row_case "big-file edit: 10,000 sections + 25 bindings" big-edit
  row_case "big-file up-to-date run" big-current
  echo
  awk -v a="$rss_cur" -v b="$rss_first" 'BEGIN {
    printf "  %-50s %9.2f MiB  %-19s %-8s %s\n", "peak RSS, up-to-date run (workspace)", a / 1024, "", "<= 8", (a <= 8192) ? "ok" : "MISSED"
    printf "  %-50s %9.2f MiB  %-19s %-8s %s\n", "peak RSS, first run (workspace)", b / 1024, "", "<= 8", (b <= 8192) ? "ok" : "MISSED" }'
  if [ -n "$per_dir" ]; then
    printf '  %-50s %s\n' "syscalls per walked directory, up-to-date run:" "$per_dir"
    printf '  %-50s %s\n' "  find -print, per directory:" "$per_dir_find"
  else
    printf '  %-50s %s\n' "syscalls per directory:" "strace not installed"
  fi
  printf '  %-50s %s\n' "second run writes no file:" "$nowrite"
  echo
  printf '  %-50s %12s   %s\n' "micro-benchmark (edit_profile, match)" "ratio" "linear / product"
  awk -v a="$(micro_ns BM_EditProfileAdd/10000/25)" -v b="$(micro_ns BM_EditProfileAdd/1000/25)" 'BEGIN {
    printf "  %-50s %9.2f      ~10 / 10\n", "add 25 bindings: 10,000 / 1,000 sections", a / b }'
  awk -v a="$(micro_ns BM_EditProfileAdd/10000/500)" -v b="$(micro_ns BM_EditProfileAdd/10000/1)" 'BEGIN {
    printf "  %-50s %9.2f      ~1.1 / 500\n", "10,000 sections: add 500 / add 1 binding", a / b }'
  awk -v a="$(micro_ns BM_EditProfileUpToDate/10000/500)" -v b="$(micro_ns BM_EditProfileUpToDate/10/500)" 'BEGIN {
    printf "  %-50s %9.2f      ~20 / 1,000\n", "500 bindings up to date: 10,000 / 10 sections", a / b }'
  awk -v a="$(micro_ns BM_MatchProjectPattern/200000)" -v b="$(micro_ns BM_MatchProjectPattern/1000)" 'BEGIN {
    printf "  %-50s %9.1f      ~200\n", "match over a listing: 200,000 / 1,000 names", a / b }'
  awk -v a="$(micro_ns BM_MatchProjectPattern/200000)" 'BEGIN {
    printf "  %-50s %9.1f ns\n", "match, per name", a / 200000 }'
  echo
  echo "Absolute times vary by machine; the ratios are what to compare. Details: $work/{timing.txt,micro.txt,strace-*.txt}"
} | tee "$work/table.txt"
exit $status
