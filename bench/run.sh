#!/usr/bin/env bash
# The corvane benchmark: builds a release corvane and the benchmark programs,
# generates the trees under bench/work/, times corvane (with its default
# number of jobs and with one) against GNU find side by side, times the walk
# at 1 to 16 jobs on two trees and under a simulated listing latency, checks
# that an up-to-date run writes nothing and that more jobs print the same,
# counts system calls, runs the micro-benchmarks, and prints one table.
#
#   bench/run.sh [--rounds N] [--warmup N] [--seed N] [--regen] [--quick]
#                [--no-large] [--build-jobs N]
#
#   --rounds N      measured rounds, each running every case once (default 10)
#   --warmup N      rounds run first and not counted (default 1)
#   --seed N        seed of the generated trees (default 1)
#   --regen         generate the trees again even when they are current
#   --quick         3 rounds and short micro-benchmarks, for a first look
#   --no-large      leave out the tree of 100,000 directories
#   --build-jobs N  parallel jobs of the build (default: the build tool's)
#
# Needs: bash, cmake, ninja, g++, GNU find, awk, coreutils; libbenchmark-dev
# for the micro-benchmarks and strace for the system-call counts (each left
# out when missing). Exits 1 when a check fails, 0 otherwise (a target that is
# missed is marked MISSED in the table).
set -euo pipefail

rounds=10
warmup=1
seed=1
regen=0
micro_time=0.1
large_on=1
build_jobs=()
while [ $# -gt 0 ]; do
  case "$1" in
    --rounds) rounds=$2; shift 2 ;;
    --warmup) warmup=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    --regen) regen=1; shift ;;
    --quick) rounds=3; micro_time=0.05; shift ;;
    --no-large) large_on=0; shift ;;
    --build-jobs) build_jobs=(-j "$2"); shift 2 ;;
    -h|--help) sed -n '2,24p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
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
  cmake --preset release && cmake --build --preset release "${build_jobs[@]}" &&
    cmake --preset bench && cmake --build --preset bench "${build_jobs[@]}"
} >"$top/build-bench.log" 2>&1 || { cat "$top/build-bench.log" >&2; exit 1; }
mkdir -p "$work"
mv "$top/build-bench.log" "$work/build.log"

corvane=$top/build/release/corvane
gen=$top/build/bench/bench/corvane_gen_tree
timer=$top/build/bench/bench/corvane_bench_timer
micro=$top/build/bench/bench/corvane_micro
latency=$top/build/bench/bench/corvane_latency
port=bench:1666 user=bench client=bench-ws

# The 25 patterns, from the table that corvane itself uses.
mapfile -t patterns < <(sed -n '/project_patterns = {/,/};/p' src/binding/patterns.hpp |
  grep -o '"\*\.[A-Za-z]*"' | tr -d '"')
[ "${#patterns[@]}" -eq 25 ] || { say "expected 25 patterns in src/binding/patterns.hpp, found ${#patterns[@]}"; exit 1; }

# ------------------------------------------------------------------ trees
ws=$work/workspace wide=$work/wide big=$work/bigfile bigcur=$work/bigfile-current large=$work/large
stamp="seed=$seed $(cat bench/gen_tree.cpp src/binding/patterns.hpp | cksum)"
if [ "$regen" = 1 ] || [ ! -f "$work/trees.stamp" ] || [ "$(cat "$work/trees.stamp")" != "$stamp" ]; then
  say "generating the trees under $work (seed $seed)..."
  rm -rf "$ws" "$wide" "$big" "$bigcur" "$large" "$work/trees.stamp"
  "$gen" workspace "$ws" --seed "$seed" >"$work/workspace.info"
  "$gen" wide "$wide" --seed "$seed" >"$work/wide.info"
  "$gen" bigfile "$big" --seed "$seed" --port "$port" --user "$user" --client "$client" >"$work/bigfile.info"
  "$gen" bigfile "$bigcur" --seed "$seed" --port "$port" --user "$user" --client "$client" >/dev/null
  cp "$big/MSSCCPRJ.SCC" "$work/bigfile.orig"
  "$gen" workspace "$large" --seed "$seed" --dirs 100000 --files 1000000 >"$work/large.info"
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
[ "$large_on" = 1 ] && "$corvane" "$port" "$user" "$client" "$large" >/dev/null
find "$ws" -print >/dev/null  # warm the cache
[ "$large_on" = 1 ] && find "$large" -print >/dev/null

# The walk at 1, 2, 4 and 8 jobs; the plain cases run with the default.
scaling=()
for j in 1 2 4 8; do
  scaling+=(--case "ws-j$j" -- "$corvane" -j "$j" "$port" "$user" "$client" "$ws")
done
if [ "$large_on" = 1 ]; then
  for j in 1 2 4 8; do
    scaling+=(--case "large-j$j" -- "$corvane" -j "$j" "$port" "$user" "$client" "$large")
  done
  scaling+=(--case large-current -- "$corvane" "$port" "$user" "$client" "$large"
    --case large-find -- find "$large" -print
    --ratio large-vs-find=large-current/large-find --ratio large-vs-j1=large-current/large-j1)
fi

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
  --case true -- true \
  "${scaling[@]}" \
  --ratio ws-vs-find=ws-current/ws-find \
  --ratio ws-vs-j1=ws-current/ws-j1 \
  --ratio ws-j1-vs-find=ws-j1/ws-find \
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

# ------------------------------------------------- more jobs print the same
say "checking that every number of jobs prints what one job prints..."
"$corvane" -j 1 "$port" "$user" "$client" "$ws" >"$work/j1.out" 2>&1
for j in 2 4 8 16 64; do
  "$corvane" -j "$j" "$port" "$user" "$client" "$ws" >"$work/jn.out" 2>&1
  cmp -s "$work/j1.out" "$work/jn.out" || fail "-j $j printed other lines than -j 1"
done
rm -f "$work/jn.out"

# ----------------------------------------------------------------- latency
say "timing the walk under a listing latency of 200 us..."
"$latency" "$ws" --delay-us 200 --rounds "$(( rounds < 5 ? rounds : 5 ))" --warmup 1 >"$work/latency.txt"

# --------------------------------------------------------------- syscalls
per_dir=""
if command -v strace >/dev/null 2>&1; then
  say "counting system calls (strace -c -f)..."
  if strace -c -f -o "$work/strace-corvane.txt" "$corvane" "$port" "$user" "$client" "$ws" >/dev/null 2>&1 &&
    strace -c -f -o "$work/strace-find.txt" find "$ws" -print >/dev/null 2>&1; then
    snapshot "$work/after-strace.snap"
    cmp -s "$work/before.snap" "$work/after-strace.snap" || fail "the run under strace changed the tree"
    traced=1
  else
    say "strace cannot trace here (ptrace not permitted?): system-call counts left out"
    traced=0
  fi
  calls() {  # calls of syscall $2 in strace summary $1, per $3 directories
    awk -v s="$2" -v d="$3" '$NF == s { c = $4 } END { printf "%.2f", c / d }' "$1"
  }
  all_dirs=$(info workspace dirs)
  [ "$traced" = 1 ] && for s in openat getdents64 newfstatat statx close; do
    per_dir="$per_dir $s $(calls "$work/strace-corvane.txt" $s "$walked")"
  done
  per_dir_find=""
  [ "$traced" = 1 ] && for s in openat getdents64 newfstatat statx close fcntl; do
    per_dir_find="$per_dir_find $s $(calls "$work/strace-find.txt" $s "$all_dirs")"
  done
fi

[ "$status" = 0 ] && rm -f "$work"/*.snap

# ----------------------------------------------------------------- micro
if [ -x "$micro" ]; then
  say "micro-benchmarks..."
  "$micro" --benchmark_min_time="$micro_time" --benchmark_out="$work/micro.csv" --benchmark_out_format=csv \
    >"$work/micro.txt" 2>&1
else
  say "corvane_micro not built (no Google Benchmark): micro-benchmarks left out"
  rm -f "$work/micro.csv"
fi
# real_time in ns of benchmark $1
micro_ns() {
  awk -F, -v n="\"$1\"" '$1 == n {
    f = ($5 == "\"ms\"") ? 1e6 : ($5 == "\"us\"") ? 1e3 : ($5 == "\"s\"") ? 1e9 : 1
    printf "%.0f", $3 * f }' "$work/micro.csv"
}
# The additivity test of the editor: were its cost the sum of a part that
# grows with the file and one that grows with the bindings, the big edit
# would cost what the file alone (1 binding) and the bindings alone (10
# sections) cost together: ratio ~1. Were it the product, about 500 times
# the file alone.
micro_additive() {  # label family
  awk -v l="$1" -v big="$(micro_ns "$2/10000/500")" -v file="$(micro_ns "$2/10000/1")" \
    -v bind="$(micro_ns "$2/10/500")" 'BEGIN {
    if (big == "" || file == "" || bind == "") { printf "  %-50s %9s\n", l, "n/a"; exit }
    printf "  %-50s %9.2f      %-12s %.0f\n", l, big / (file + bind), "~1", 500 * file / (file + bind) }'
}
micro_ratio() {  # label numerator denominator numerator-count denominator-count if-linear if-product
  awk -v l="$1" -v a="$(micro_ns "$2")" -v b="$(micro_ns "$3")" -v x="$4" -v y="$5" -v lin="$6" -v prod="$7" 'BEGIN {
    if (a == "" || b == "") { printf "  %-50s %9s\n", l, "n/a"; exit }
    printf "  %-50s %9.2f      %-12s %s\n", l, (a / x) / (b / y), lin, prod }'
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
fs_type=$(findmnt -n -o FSTYPE -T "$work" 2>/dev/null || stat -f -c %T "$work")
rss_cur=$(kib_of ws-current)
cores=$(nproc)
# With at least 8 cores the default jobs should take a fifth of find's time
# and a quarter of one job's; on fewer, 1.5 / cores of one job's.
if [ "$cores" -ge 8 ]; then t_find=0.2 t_j1=0.25; else t_find="" t_j1=$(awk -v c="$cores" 'BEGIN { printf "%.3f", 1.5 / c }'); fi
lat_row() {  # label case
  awk -v c="$2" -v l="$1" '$1 == "case" && $2 == c {
    printf "  %-50s %9.1f ms   %8.1f - %-8.1f\n", l, $6, $8, $10 }' "$work/latency.txt"
}
lat_ratio() {  # label ratio target
  awk -v r="$2" -v l="$1" -v t="$3" '$1 == "ratio" && $2 == r {
    v = ""; if (t != "") v = ($4 <= t + 0) ? "ok" : "MISSED"
    tt = (t != "") ? sprintf("<= %.2f", t) : ""
    printf "  %-50s %9.3f      %8.3f - %-8.3f %-8s %s\n", l, $4, $6, $8, tt, v }' "$work/latency.txt"
}
rss_first=$(kib_of ws-first)

{
  echo
  echo "corvane benchmark: $(nproc) cores ($cpu), $mem_total memory, $(uname -sr), $fs_type; warm cache"
  echo "workspace: $(info workspace dirs) directories ($walked walked, $(info workspace hidden_dirs) hidden), $(info workspace files) files, $bound project files bound in $binding_dirs directories"
  echo "wide: one directory of $(info wide files) files, $(info wide bound_files) project files; bigfile: $(info bigfile sections) sections ($(info bigfile binding_file_bytes) bytes) + $(info bigfile bound_files) bindings"
  echo "$rounds rounds (+$warmup warm-up), every case once per round in shuffled order; ratios are per round, then median"
  echo
  printf '  %-50s %12s   %-19s %-8s %s\n' "ratio" "median" "min - max" "target" ""
  row_ratio "up-to-date run / find -print (workspace)" ws-vs-find "$t_find"
  row_ratio "up-to-date run / the same with -j 1 (workspace)" ws-vs-j1 "$t_j1"
  row_ratio "-j 1 up-to-date run / find -print (workspace)" ws-j1-vs-find 1.0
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
  printf '  %-50s %12s   %-19s %s\n' "scaling, up-to-date run" "median" "min - max" "peak RSS"
  for c in ws-j1 ws-j2 ws-j4 ws-j8 ws-current large-j1 large-j2 large-j4 large-j8 large-current; do
    awk -v c="$c" '$1 == "case" && $2 == c {
      printf "  %-50s %9.1f ms   %8.1f - %-8.1f %6.2f MiB\n", c, $6, $8, $10, $16 / 1024 }' "$work/timing.txt"
  done
  [ "$large_on" = 1 ] && echo "  (large: $(info large dirs) directories, $(info large files) files; default jobs: $(sed -n 's/^jobs default //p' "$work/latency.txt"))"
  [ "$large_on" = 1 ] && row_ratio "up-to-date run / find -print (large)" large-vs-find ""
  [ "$large_on" = 1 ] && row_ratio "up-to-date run / the same with -j 1 (large)" large-vs-j1 ""
  echo
  echo "  listing latency of 200 us ($(sed -n 's/^wait //p' "$work/latency.txt"))"
  for c in $(awk '$1 == "case" { print $2 }' "$work/latency.txt"); do lat_row "$c" "$c"; done
  for r in $(awk '$1 == "ratio" { print $2 }' "$work/latency.txt"); do
    case "$r" in *default*) lat_ratio "$r" "$r" 0.1 ;; *) lat_ratio "$r" "$r" "" ;; esac
  done
  echo
  awk -v a="$rss_cur" -v b="$rss_first" 'BEGIN {
    printf "  %-50s %9.2f MiB  %-19s %-8s %s\n", "peak RSS, up-to-date run (workspace)", a / 1024, "", "<= 8", (a <= 8192) ? "ok" : "MISSED"
    printf "  %-50s %9.2f MiB  %-19s %-8s %s\n", "peak RSS, first run (workspace)", b / 1024, "", "<= 8", (b <= 8192) ? "ok" : "MISSED" }'
  awk -v a="$(kib_of true)" 'BEGIN { printf "  %-50s %9.2f MiB\n", "  (the launcher alone: peak RSS of true)", a / 1024 }'
  if [ -n "$per_dir" ]; then
    printf '  %-50s %s\n' "syscalls per walked directory, up-to-date run:" "$per_dir"
    printf '  %-50s %s\n' "  find -print, per directory:" "$per_dir_find"
  else
    printf '  %-50s %s\n' "syscalls per directory:" "left out (strace missing or not permitted)"
  fi
  printf '  %-50s %s\n' "second run writes no file:" "$nowrite"
  echo
  if [ -f "$work/micro.csv" ]; then
    printf '  %-50s %12s   %-12s %s\n' "micro-benchmarks: time ratio" "measured" "if linear" "if product"
    micro_additive "edit 10k sections+500 / (10k+1 plus 10+500)" BM_EditProfileAdd
    micro_additive "  the same, bindings already current" BM_EditProfileUpToDate
    micro_ratio "edit, add 25: 10,000 / 1,000 sections" BM_EditProfileAdd/10000/25 BM_EditProfileAdd/1000/25 1 1 "~10" "10"
    micro_ratio "match, time per name: 200,000 / 20,000 names" BM_MatchProjectPattern/200000 BM_MatchProjectPattern/20000 200000 20000 "~1" "-"
    awk -v a="$(micro_ns BM_MatchProjectPattern/200000)" 'BEGIN {
      printf "  %-50s %9.1f ns\n", "match, time per name (200,000 names)", a / 200000 }'
    awk -v a="$(micro_ns BM_EditProfileAdd/10000/25)" 'BEGIN {
      printf "  %-50s %9.2f ms\n", "edit_profile, add 25 to 10,000 sections", a / 1e6 }'
  fi
  echo
  echo "Absolute times vary by machine; the ratios are what to compare. Details: $work/{timing.txt,micro.txt,strace-*.txt}"
} | tee "$work/table.txt"
exit $status
