#!/usr/bin/env bash
# The corvane benchmark: builds a release corvane and the benchmark programs,
# generates the trees under bench/work/, times corvane (with its default
# number of jobs and with one) against GNU find side by side, checks that an
# up-to-date run writes nothing and that more jobs print the same, counts
# system calls, runs the micro-benchmarks, then times every shape of tree
# (the workspace, 100,000 directories, 4 x 100,000 entries, a 2,000-level
# chain, 2,000 where lines over small trees, a single directory, a dense
# tree, the workspace with a cold cache and with a listing latency of
# 200 us) with the default jobs, -j 1 to -j 64, find, bfs, fd, the
# minimal walker, the naive pool and corvane's first parallel engine built
# from the project's history, counts the threads that the default starts on
# each shape (alone, beside a busy process per processor, and on two
# processors), and prints one table.
#
#   bench/run.sh [--rounds N] [--long-rounds N] [--cold-rounds N] [--warmup N]
#                [--seed N] [--regen] [--quick] [--no-large] [--no-cold]
#                [--shapes LIST] [--build-jobs N] [--engine NAME=REVISION]...
#
#   --rounds N       measured rounds of the short cases, each running every
#                    case once (default 10)
#   --long-rounds N  measured rounds of the long shapes: 100,000 directories,
#                    4 x 100,000 entries, the where lines, the dense tree and
#                    the latency (default 5)
#   --cold-rounds N  measured rounds of the cold cache (default 3)
#   --warmup N       rounds run first and not counted (default 1; none for
#                    the cold cache)
#   --seed N         seed of the generated trees (default 1)
#   --regen          generate the trees again even when they are current
#   --quick          3 rounds, 2 of the long shapes, 1 cold, short
#                    micro-benchmarks: a first look in about 6 minutes
#   --no-large       leave out the tree of 100,000 directories
#   --no-cold        leave out the cold cache
#   --shapes LIST    only these shapes, comma-separated, from: workspace,
#                    large, wide4, chain, roots, single, dense, cold, latency;
#                    "none" for the first table alone
#   --build-jobs N   parallel jobs of the build (default: the build tool's)
#   --engine NAME=REVISION
#                    corvane as of REVISION of the project's history too,
#                    built at run time (git archive) under build/history/
#                    and timed as case NAME on every shape; repeatable.
#                    first=87a47a9, the first parallel engine, is always
#                    timed: the default is held against it
#
# Needs: bash, cmake, ninja, g++, GNU find, awk, coreutils; bfs and fd-find
# (installed when missing and running as root; left out otherwise),
# libbenchmark-dev for the micro-benchmarks and strace for the system-call
# counts (each left out when missing). The cold cache drops the kernel's
# caches before each run (root only; left out, and said so, where the
# system refuses). Exits 1 when a check fails, 0 otherwise: a target that is
# missed is marked MISSED, and a run that fails is marked FAILED, in the
# table.
set -euo pipefail

rounds=10
long_rounds=5
cold_rounds=3
warmup=1
seed=1
regen=0
micro_time=0.1
large_on=1
cold_on=1
shapes=all
build_jobs=()
engines=(first=87a47a9)
while [ $# -gt 0 ]; do
  case "$1" in
    --rounds) rounds=$2; shift 2 ;;
    --long-rounds) long_rounds=$2; shift 2 ;;
    --cold-rounds) cold_rounds=$2; shift 2 ;;
    --warmup) warmup=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    --regen) regen=1; shift ;;
    --quick) rounds=3; long_rounds=2; cold_rounds=1; micro_time=0.05; shift ;;
    --no-large) large_on=0; shift ;;
    --no-cold) cold_on=0; shift ;;
    --shapes) shapes=$2; shift 2 ;;
    --build-jobs) build_jobs=(-j "$2"); shift 2 ;;
    --engine) engines+=("$2"); shift 2 ;;
    -h|--help) awk 'NR > 1 && !/^#/ { exit } NR > 1 { sub(/^# ?/, ""); print }' "$0"; exit 0 ;;
    *) echo "run.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
shape_on() {  # NAME: whether the shape is to be timed
  case "$1" in large) [ "$large_on" = 1 ] || return 1 ;; cold) [ "$cold_on" = 1 ] || return 1 ;; esac
  [ "$shapes" = all ] || [[ ",$shapes," == *",$1,"* ]]
}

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
minwalk=$top/build/bench/bench/corvane_minwalk
pool=$top/build/bench/bench/corvane_pool
count_threads=$top/build/bench/bench/libcorvane_count_threads.so
q9dir=$top/build/bench/bench/q9
port=bench:1666 user=bench client=bench-ws

# corvane as of earlier revisions, built from the project's history (never
# kept in the tree): engine_names[i] is timed as that case, its program
# engine_bins[i].
engine_names=() engine_bins=() engine_revs=()
for e in "${engines[@]}"; do
  name=${e%%=*} rev=${e#*=}
  hist=$top/build/history/$name-$rev
  if [ ! -x "$hist/build/corvane" ]; then
    say "building corvane as of $rev ($name) under $hist..."
    rm -rf "$hist"
    mkdir -p "$hist/src"
    git -C "$top" archive "$rev" | tar -x -C "$hist/src"
    { cmake -S "$hist/src" -B "$hist/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_BUILD_TESTS=OFF &&
        cmake --build "$hist/build" "${build_jobs[@]}" --target corvane; } >"$hist.log" 2>&1 ||
      { cat "$hist.log" >&2; exit 1; }
  fi
  engine_names+=("$name") engine_bins+=("$hist/build/corvane") engine_revs+=("$rev")
done

# The peers beside find: bfs and fd, installed when missing (as root).
. "$top/scripts/setup.sh"
ensure_packages "${bench_packages[@]}" >&2 || say "bfs, fd or strace missing and not installed: left out"
have_bfs=0 have_fd=0
command -v bfs >/dev/null 2>&1 && have_bfs=1
command -v fdfind >/dev/null 2>&1 && have_fd=1
# The default jobs of corvane: the processors this process may run on, at
# most 16; the naive pool of the minimal walker takes as many threads.
pool_jobs=$(nproc)
[ "$pool_jobs" -gt 16 ] && pool_jobs=16

# The 25 patterns, from the table that corvane itself uses.
mapfile -t patterns < <(sed -n '/project_patterns = {/,/};/p' src/binding/patterns.hpp |
  grep -o '"\*\.[A-Za-z]*"' | tr -d '"')
[ "${#patterns[@]}" -eq 25 ] || { say "expected 25 patterns in src/binding/patterns.hpp, found ${#patterns[@]}"; exit 1; }

# ------------------------------------------------------------------ trees
ws=$work/workspace wide=$work/wide big=$work/bigfile bigcur=$work/bigfile-current large=$work/large
wide4=$work/wide4 chain=$work/chain roots=$work/roots single=$work/single dense=$work/dense
gen_sum=$(cat bench/gen_tree.cpp src/binding/patterns.hpp | cksum)
# tree NAME DIR KIND ARGS...: generates DIR unless it is there from the same
# generator, seed and arguments; its description goes to NAME.info.
tree() {
  local name=$1 dir=$2 kind=$3; shift 3
  local stamp="seed=$seed $kind $* $gen_sum"
  if [ "$regen" = 1 ] || [ ! -f "$work/$name.stamp" ] || [ "$(cat "$work/$name.stamp")" != "$stamp" ]; then
    say "generating $name under $work (seed $seed)..."
    rm -rf "$dir" "$work/$name.stamp"
    "$gen" "$kind" "$dir" --seed "$seed" "$@" >"$work/$name.info"
    printf '%s\n' "$stamp" >"$work/$name.stamp"
    return 0
  fi
  return 1
}
rm -f "$work/trees.stamp"  # the stamp of earlier versions of this script
tree workspace "$ws" workspace || true
tree wide "$wide" wide || true
tree bigfile "$big" bigfile --port "$port" --user "$user" --client "$client" && cp "$big/MSSCCPRJ.SCC" "$work/bigfile.orig"
tree bigfile-current "$bigcur" bigfile --port "$port" --user "$user" --client "$client" || true
shape_on large && { tree large "$large" workspace --dirs 100000 --files 1000000 || true; }
if shape_on wide4; then
  # Four directories of 100,000 entries, each generated as a wide tree.
  stamp4="seed=$seed wide4 $gen_sum"
  if [ "$regen" = 1 ] || [ ! -f "$work/wide4.stamp" ] || [ "$(cat "$work/wide4.stamp")" != "$stamp4" ]; then
    say "generating wide4 under $work (seed $seed)..."
    rm -rf "$wide4" "$work/wide4.stamp"
    mkdir -p "$wide4"
    for w in 0 1 2 3; do "$gen" wide "$wide4/w$w" --seed "$((seed + w))" --entries 100000 --projects 250 >"$work/wide4-$w.info"; done
    printf '%s\n' "$stamp4" >"$work/wide4.stamp"
  fi
fi
shape_on chain && { tree chain "$chain" chain --depth 2000 --project-every 100 || true; }
shape_on roots && { tree roots "$roots" roots --trees 20 --entries 5 || true; }
shape_on single && { tree single "$single" wide --entries 5000 --projects 100 || true; }
shape_on dense && { tree dense "$dense" workspace --dirs 20000 --files 200000 --project-percent 50 || true; }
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
load_start=$(cut -d' ' -f1-3 /proc/loadavg)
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
  --case ws-j1 -- "$corvane" -j 1 "$port" "$user" "$client" "$ws" \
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

# ------------------------------------------------------------------ shapes
# Every shape is timed on its own (cases interleaved round by round): the
# default jobs, -j 1 to -j 64, find -print, bfs, fd and the minimal walker
# on one thread and as a naive pool of the default number of threads. The
# best -j N is the fixed number of jobs of the lowest median.
shape_jobs=(1 2 4 8 16 32 64)
rm -f "$work"/shape-*.txt "$work"/latency*.txt  # of an earlier run
shape_best=$(printf 'j%s,' "${shape_jobs[@]}"); shape_best=${shape_best%,}
shape_list=()
# run_shape NAME ROUNDS WARMUP PREPARE -- CORVANE-ARGUMENTS... -- PEER-ARGUMENTS...
run_shape() {
  local name=$1 r=$2 w=$3 prep=$4
  shift 5
  local cargs=() pargs=()
  while [ "$1" != -- ]; do cargs+=("$1"); shift; done
  shift
  pargs=("$@")
  local pre=()
  [ -n "$prep" ] && pre=(--prepare "$prep")
  local c=(--case default "${pre[@]}" -- "$corvane" "$port" "$user" "$client" "${cargs[@]}")
  for j in "${shape_jobs[@]}"; do
    c+=(--case "j$j" "${pre[@]}" -- "$corvane" -j "$j" "$port" "$user" "$client" "${cargs[@]}")
  done
  c+=(--case find "${pre[@]}" -- find "${pargs[@]}" -print)
  [ "$have_bfs" = 1 ] && c+=(--case bfs "${pre[@]}" -- bfs "${pargs[@]}")
  [ "$have_fd" = 1 ] && c+=(--case fd "${pre[@]}" -- fdfind -HI . "${pargs[@]}")
  c+=(--case walker "${pre[@]}" -- "$minwalk" "${pargs[@]}")
  c+=(--case pool "${pre[@]}" -- "$pool" -j "$pool_jobs" "${pargs[@]}")
  local er=()
  for i in "${!engine_names[@]}"; do
    c+=(--case "${engine_names[$i]}" "${pre[@]}" -- "${engine_bins[$i]}" "$port" "$user" "$client" "${cargs[@]}")
    er+=(--ratio "default-vs-${engine_names[$i]}=default/${engine_names[$i]}")
    er+=(--ratio "${engine_names[$i]}-vs-pool=${engine_names[$i]}/pool")
  done
  say "shape $name ($r rounds, $w warm-up)..."
  "$timer" --rounds "$r" --warmup "$w" "${c[@]}" --best "best=$shape_best" \
    --ratio default-vs-best=default/best --ratio default-vs-j1=default/j1 --ratio default-vs-find=default/find \
    --ratio j1-vs-walker=j1/walker --ratio default-vs-pool=default/pool --ratio best-vs-pool=best/pool "${er[@]}" \
    >"$work/shape-$name.txt"
  count_shape_threads "$name" "${cargs[@]}"
  shape_list+=("$name")
}
# count_shape_threads NAME CORVANE-ARGUMENTS...: the threads that the default
# jobs start (counted by a preloaded wrapper of pthread_create), in five
# runs alone, five beside one busy process per processor and five on two
# processors (taskset -c 0,1), and the first engine's alone; one line per
# condition in threads-NAME.txt.
count_shape_threads() {
  local name=$1
  shift
  local out=$work/threads-$name.txt
  : >"$out"
  [ -f "$count_threads" ] || return 0
  local counted=$work/threads.count
  runs() {  # LABEL PREFIX... -- PROGRAM: five runs, their counts on one line
    local label=$1
    shift
    rm -f "$counted"
    for _ in 1 2 3 4 5; do
      CORVANE_COUNT_THREADS_TO=$counted LD_PRELOAD=$count_threads "$@" "$port" "$user" "$client" "${cargs_t[@]}" \
        >/dev/null 2>&1 || true
    done
    printf '%s %s\n' "$label" "$(tr '\n' ' ' <"$counted" 2>/dev/null)" >>"$out"
  }
  local cargs_t=("$@")
  runs alone "$corvane"
  local busy=() p
  for _ in $(seq "$(nproc)"); do
    sh -c 'while :; do :; done' &
    busy+=($!)
  done
  runs busy "$corvane"
  for p in "${busy[@]}"; do kill "$p"; done
  wait "${busy[@]}" 2>/dev/null || true
  if command -v taskset >/dev/null 2>&1; then runs two-processors taskset -c 0,1 "$corvane"; fi
  [ "${#engine_bins[@]}" -gt 0 ] && runs first-alone "${engine_bins[0]}"
  rm -f "$counted"
}
# same_output NAME CORVANE-ARGUMENTS...: the default jobs, -j 4 and -j 64
# print what -j 1 prints; the minimal walker as many binding lines.
same_output() {
  local name=$1
  shift
  "$corvane" -j 1 "$port" "$user" "$client" "$@" >"$work/s1.out" 2>&1 || true
  for j in default 4 64; do
    local jj=(-j "$j")
    [ "$j" = default ] && jj=()
    "$corvane" "${jj[@]}" "$port" "$user" "$client" "$@" >"$work/sn.out" 2>&1 || true
    cmp -s "$work/s1.out" "$work/sn.out" || fail "$name: -j $j printed other lines than -j 1"
  done
  rm -f "$work/s1.out" "$work/sn.out"
}
walker_lines() {  # NAME EXPECTED PEER-ARGUMENTS...: the minimal walker finds what corvane binds
  local name=$1 want=$2 got
  shift 2
  got=$("$minwalk" "$@" | grep -c '^Writing binding for: ' || true)
  [ "$got" = "$want" ] || fail "$name: the minimal walker found $got project files, corvane binds $want"
}
bound_lines() {  # CORVANE-ARGUMENTS...: the binding lines of a run
  "$corvane" -j 1 "$port" "$user" "$client" "$@" 2>/dev/null | grep -c '^Writing binding for: ' || true
}
shape_prepare() {  # NAME CORVANE-ARGUMENTS... -- PEER-ARGUMENTS...: binds, checks, warms
  local name=$1
  shift
  local cargs=()
  while [ "$1" != -- ]; do cargs+=("$1"); shift; done
  shift
  "$corvane" "$port" "$user" "$client" "${cargs[@]}" >/dev/null 2>&1 || true
  find "$@" -print >/dev/null
  same_output "$name" "${cargs[@]}"
  walker_lines "$name" "$(bound_lines "${cargs[@]}")" "$@"
}

if shape_on workspace; then
  shape_prepare workspace "$ws" -- "$ws"
  run_shape workspace "$rounds" "$warmup" "" -- "$ws" -- "$ws"
fi
if shape_on large; then
  shape_prepare large "$large" -- "$large"
  run_shape large "$long_rounds" "$warmup" "" -- "$large" -- "$large"
fi
if shape_on wide4; then
  shape_prepare wide4 "$wide4" -- "$wide4"
  run_shape wide4 "$long_rounds" "$warmup" "" -- "$wide4" -- "$wide4"
fi
if shape_on chain; then
  shape_prepare chain "$chain" -- "$chain"
  run_shape chain "$rounds" "$warmup" "" -- "$chain" -- "$chain"
fi
if shape_on roots; then
  # 2,000 where lines, each of the 20 small trees named 100 times, as the
  # client prints them; the peers are given the same 2,000 directories.
  awk -v r="$roots" 'BEGIN { for (i = 0; i < 2000; i++) {
      t = i % 20; printf "//depot/v%d/... //%s/v%d/... %s/t%d/...\n", i, "bench-ws", i, r, t } }' >"$work/roots.where"
  mapfile -t root_dirs < <(awk -v r="$roots" 'BEGIN { for (i = 0; i < 2000; i++) printf "%s/t%d\n", r, i % 20 }')
  export FAKE_Q9_OUTPUT="$work/roots.where"
  old_path=$PATH
  export PATH="$q9dir:$PATH"
  shape_prepare roots "//depot/..." -- "${root_dirs[@]}"
  run_shape roots "$long_rounds" "$warmup" "" -- "//depot/..." -- "${root_dirs[@]}"
  export PATH=$old_path
  unset FAKE_Q9_OUTPUT
fi
if shape_on single; then
  shape_prepare single "$single" -- "$single"
  run_shape single "$rounds" "$warmup" "" -- "$single" -- "$single"
fi
if shape_on dense; then
  shape_prepare dense "$dense" -- "$dense"
  run_shape dense "$long_rounds" "$warmup" "" -- "$dense" -- "$dense"
fi
cold_note=""
if shape_on cold; then
  drop="sync; echo 3 > /proc/sys/vm/drop_caches"
  if [ "$(id -u)" -ne 0 ]; then
    cold_note="left out: not root, so the caches cannot be dropped"
  elif ! sh -c "$drop" 2>/dev/null; then
    cold_note="left out: the system refuses to drop its caches (/proc/sys/vm/drop_caches not writable here)"
  else
    run_shape cold "$cold_rounds" 0 "$drop" -- "$ws" -- "$ws"
  fi
  [ -n "$cold_note" ] && say "cold cache $cold_note"
fi
if shape_on latency; then
  say "shape latency: the walk under a listing latency of 200 us ($long_rounds rounds)..."
  "$latency" "$ws" --delay-us 200 --rounds "$long_rounds" --warmup 1 \
    --jobs "$(printf '%s,' "${shape_jobs[@]}")default" >"$work/latency.txt"
  # The minimal walker with the same delay, where it is a sleep: the time
  # asked of sleep_for, as calibrated.
  read -r method asked < <(awk '$1 == "wait" { print $2, $6 }' "$work/latency.txt")
  if [ "$method" != spin ]; then
    asked_ns=$(awk -v a="$asked" 'BEGIN { printf "%.0f", a * 1000 }')
    "$timer" --rounds "$long_rounds" --warmup 1 \
      --case walker -- "$minwalk" --sleep-ns "$asked_ns" "$ws" \
      --case pool -- "$pool" -j "$pool_jobs" --sleep-ns "$asked_ns" "$ws" \
      --case pool64 -- "$pool" -j 64 --sleep-ns "$asked_ns" "$ws" >"$work/latency-walker.txt"
  fi
fi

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
rss_first=$(kib_of ws-first)
# shape_block NAME FILE TITLE TARGETS: the rows of one shape. TARGETS holds
# KEY=LIMIT words: best (default / best -j N), j1 (default / -j 1), find
# (default / find), walker (-j 1 / the minimal walker), rss1 and rssd (peak
# RSS in MiB at -j 1 and with the default jobs). A missed target is marked
# and added to missed.txt; a summary line goes to summary.md.
shape_block() {
  awk -v shape="$1" -v title="$3" -v targets="$4" -v missed="$work/missed.txt" -v summary="$work/summary.md" \
    -v pool="$pool_jobs" -v jobs_list="${shape_jobs[*]}" -v engines="${engine_names[*]}" -v revs="${engine_revs[*]}" \
    -v threads="$work/threads-$1.txt" -v cores="$(nproc)" '
    function kv(   i) { for (i = 3; i < NF; i += 2) f[$2, $i] = $(i + 1) }
    function ms(c) { return ((c, "median_ms") in f) ? f[c, "median_ms"] : "" }
    function ok(c) { return ms(c) != "" && ms(c) != "nan" && ms(c) != "-nan" }
    function row(label, c,   fl) {
      if (!((c, "median_ms") in f)) return
      fl = ((c, "failed") in f && f[c, "failed"] > 0) ? sprintf("  FAILED %d of %d runs (status %d)", f[c, "failed"], f[c, "failed"] + f[c, "runs"], f[c, "status"]) : ""
      if (ok(c)) printf "    %-48s %9.1f ms   %8.1f - %-8.1f %6.2f MiB%s\n", label, ms(c), f[c, "min_ms"], f[c, "max_ms"], f[c, "maxrss_kib"] / 1024, fl
      else printf "    %-48s %9s      %19s %6.2f MiB%s\n", label, "-", "", f[c, "maxrss_kib"] / 1024, fl
    }
    function ratio(label, r, key,   t, v) {
      if (!(r in rm)) return
      t = (key in lim) ? lim[key] : ""
      v = ""
      if (t != "" && rm[r] ~ /^[0-9.]+$/) {
        v = (rm[r] <= t + 0) ? "ok" : "MISSED"
        if (v == "MISSED") { printf "%s: %s %.3f, target <= %.2f\n", shape, label, rm[r], t >> missed; miss = miss (miss == "" ? "" : "; ") short[key] " " sprintf("%.2f", rm[r]) }
      }
      printf "    %-48s %9s      %8s - %-8s %-8s %s\n", label, rm[r], rlo[r], rhi[r], (t != "") ? sprintf("<= %.2f", t) : "", v
    }
    function rss(label, c, key,   t, v, m) {
      if (!((c, "maxrss_kib") in f)) return
      m = f[c, "maxrss_kib"] / 1024
      t = (key in lim) ? lim[key] : ""
      v = (t == "") ? "" : (m <= t + 0) ? "ok" : "MISSED"
      if (v == "MISSED") { printf "%s: %s %.2f MiB, target <= %d MiB\n", shape, label, m, t >> missed; miss = miss (miss == "" ? "" : "; ") short[key] " " sprintf("%.1f MiB", m) }
      printf "    %-48s %9.2f MiB  %19s %-8s %s\n", label, m, "", (t != "") ? sprintf("<= %d", t) : "", v
    }
    function rcell(r) { return (r in rm) ? sprintf("%.2f", rm[r]) : "-" }
    function cell(c) { return ok(c) ? sprintf("%.1f", ms(c)) : ((c, "failed") in f && f[c, "failed"] > 0) ? "failed" : "-" }
    $1 == "case" { kv() }
    $1 == "best" { best = (NF >= 3) ? $3 : $2 }
    $1 == "jobs" && $2 == "default" { ljobs = $3 }
    $1 == "wait" { wait = $0; sub(/^wait /, "", wait) }
    $1 == "ratio" { rm[$2] = $4; rlo[$2] = $6; rhi[$2] = $8 }
    END {
      short["best"] = "default/best"; short["j1"] = "default/-j 1"; short["find"] = "default/find"
      short["walker"] = "-j 1/walker"; short["rss1"] = "RSS -j 1"; short["rssd"] = "RSS default"
      short["pool"] = "default/pool"; short["first"] = "default/first"
      n = split(targets, tw, " ")
      for (i = 1; i <= n; i++) { split(tw[i], kvp, "="); lim[kvp[1]] = kvp[2] }
      printf "  %s\n", title
      if (wait != "") printf "    (the delay: %s)\n", wait
      printf "    %-48s %12s   %-19s %s\n", "", "median", "min - max", "peak RSS"
      row(sprintf("default jobs (%d)", ljobs != "" ? ljobs : pool), "default")
      row("best -j N: -j " substr(best, 2), best)
      row("-j 1", "j1")
      row("find -print", "find"); row("bfs", "bfs"); row("fd -HI", "fd")
      row("minimal walker, 1 thread", "walker"); row(sprintf("naive pool of %d", pool), "pool")
      row("naive pool of 64", "pool64")
      ne = split(engines, en, " "); split(revs, ev, " ")
      for (i = 1; i <= ne; i++) row(sprintf("corvane as of %s (%s)", ev[i], en[i]), en[i])
      m = split(jobs_list, js, " ")
      line = ""
      for (i = 1; i <= m; i++) line = line sprintf("  %s %s", js[i], cell("j" js[i]))
      printf "    %-48s%s\n", "-j N, median ms:", line
      ratio("default / best -j N", "default-vs-best", "best")
      ratio("default / -j 1", "default-vs-j1", "j1")
      ratio("default / find", "default-vs-find", "find")
      ratio("-j 1 / minimal walker", "j1-vs-walker", "walker")
      ratio("default / naive pool", "default-vs-pool", "pool")
      for (i = 1; i <= ne; i++) {
        ratio(sprintf("default / %s", en[i]), "default-vs-" en[i], en[i])
        ratio(sprintf("%s / naive pool", en[i]), en[i] "-vs-pool", "")
      }
      # Threads started: the workers, and (corvane from 0.2 on) the thread
      # that flushes standard output now and then, which stands for the
      # calling thread in the count of walking threads; the first engine
      # has none. At most the processors is the target alone and beside
      # busy processes, at most 2 on two processors.
      while ((getline tl < threads) > 0) {
        nt = split(tl, tv, " "); most = -1; list = ""
        for (k = 2; k <= nt; k++) { list = list " " tv[k]; if (tv[k] + 0 > most) most = tv[k] + 0 }
        if (most < 0) continue
        walking = (tv[1] == "first-alone") ? most + 1 : (most > 0 ? most : 1)
        lim_t = (tv[1] == "two-processors") ? 2 : (tv[1] == "first-alone") ? "" : cores
        v = ""
        if (lim_t != "") {
          v = (walking <= lim_t) ? "ok" : "MISSED"
          if (v == "MISSED") { printf "%s: walking threads %s %d, target <= %d\n", shape, tv[1], walking, lim_t >> missed; miss = miss (miss == "" ? "" : "; ") "threads " tv[1] " " walking }
        }
        printf "    %-48s %9s      %-19s %-8s %s\n", "threads started, " tv[1] ":", list, sprintf("(%d walking)", walking), (lim_t != "") ? sprintf("<= %d", lim_t) : "", v
      }
      close(threads)
      rss("peak RSS, -j 1", "j1", "rss1")
      rss("peak RSS, default jobs", "default", "rssd")
      printf "| %s | %s | %s | %s (-j %s) | %s | %s | %s | %s | %s | %s | %s | %s | %s | %.1f / %.1f | %s |\n", shape, cell("default"), cell("first"), cell(best), substr(best, 2),
        cell("j1"), cell("find"), cell("bfs"), cell("walker"), cell("pool"), rcell("default-vs-first"), rcell("default-vs-pool"), rcell("default-vs-best"), rcell("default-vs-j1"),
        f["j1", "maxrss_kib"] / 1024, f["default", "maxrss_kib"] / 1024, (miss == "") ? "none" : miss >> summary
    }' "$2"
}
load_end=$(cut -d' ' -f1-3 /proc/loadavg)
: >"$work/missed.txt"
{
  echo "| shape | default | first engine | best -j N | -j 1 | find | bfs | minimal walker | naive pool | default / first | default / pool | default / best | default / -j 1 | peak RSS, MiB: -j 1 / default | targets missed |"
  echo "| --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- |"
} >"$work/summary.md"

{
  echo
  echo "corvane benchmark: $(nproc) cores ($cpu), $mem_total memory, $(uname -sr), $fs_type; warm cache"
  echo "load average (1, 5, 15 min) before the timing: $load_start; after it: $load_end (other work on the machine shows here)"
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
  if [ ${#shape_list[@]} -gt 0 ] || [ -f "$work/latency.txt" ] || [ -n "$cold_note" ]; then
    echo "  shapes: each timed on its own, cases interleaved round by round; ratios per round, then median"
    echo "  (warm cache unless said; $rounds rounds of the short shapes, $long_rounds of the long ones, $cold_rounds cold; +$warmup warm-up)"
    for sh in "${shape_list[@]}"; do
      case "$sh" in
        workspace) shape_block workspace "$work/shape-workspace.txt" "workspace: $(info workspace dirs) directories, $(info workspace files) files" "best=1.1 j1=$t_j1 find=$t_find rss1=4 rssd=8 first=1.0 pool=1.1" ;;
        large) shape_block large "$work/shape-large.txt" "100,000 directories: $(info large dirs) directories, $(info large files) files" "best=1.1 rss1=4 rssd=8 first=1.0 pool=1.1" ;;
        wide4) shape_block wide4 "$work/shape-wide4.txt" "4 x 100,000 entries: four directories of 100,000 files, 250 project files each" "best=1.1 walker=1.1 rss1=4 rssd=8" ;;
        chain) shape_block chain "$work/shape-chain.txt" "chain: $(info chain dirs) levels, one directory inside the other, $(info chain bound_files) project files" "best=1.1 j1=1.1 rss1=4 rssd=8" ;;
        roots) shape_block roots "$work/shape-roots.txt" "where lines: 2,000 lines of the client over $(info roots walked_dirs) one-directory trees (peers: the same 2,000 directories)" "best=1.1 j1=0.5 rss1=4 rssd=8 pool=1.5" ;;
        single) shape_block single "$work/shape-single.txt" "single directory: $(info single files) files, $(info single bound_files) project files" "best=1.1 j1=1.1 rss1=4 rssd=8" ;;
        dense) shape_block dense "$work/shape-dense.txt" "dense: $(info dense walked_dirs) directories, $(info dense binding_dirs) of them with a binding file" "best=1.1 rss1=4 rssd=8 first=1.0 pool=1.5" ;;
        cold) shape_block cold "$work/shape-cold.txt" "cold cache: the workspace, the kernel's caches dropped before each run" "best=1.1 rss1=4 rssd=8" ;;
      esac
    done
    [ -n "$cold_note" ] && printf '  %s\n    %s\n' "cold cache:" "$cold_note"
    if [ -f "$work/latency.txt" ]; then
      cat "$work"/latency*.txt >"$work/latency-all.txt"
      shape_block latency "$work/latency-all.txt" "listing latency: the workspace, 200 us per listing, walked in-process (check mode)" "best=1.1 rss1=4 rssd=8"
    fi
    echo
    echo "  summary (median ms; peak RSS in MiB at -j 1 / default), also in $work/summary.md:"
    sed 's/^/  /' "$work/summary.md"
    echo
    if [ -s "$work/missed.txt" ]; then
      echo "  targets missed:"
      sed 's/^/    /' "$work/missed.txt"
    else
      echo "  targets missed: none"
    fi
    echo
  fi
  echo "Absolute times vary by machine; the ratios are what to compare. Details: $work/{timing.txt,shape-*.txt,latency.txt,micro.txt,strace-*.txt}"
} | tee "$work/table.txt"
exit $status
