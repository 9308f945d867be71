#!/usr/bin/env bash
# corvane.exe against the minimal Windows walker (win_walker.cpp) under
# Wine, over trees that corvane_gen_tree made and corvane.exe bound once:
# each round runs every program once over the tree, in turn, so that the
# machine's load falls alike on all; the medians of the times, of the peak
# resident memory (the Wine process's, as /usr/bin/time sees it) and of
# the per-round ratio of each program's time to the walker's are printed.
#
#   bench/wine_walk.sh ROUNDS TREE WALKER.exe CORVANE.exe [CORVANE.exe ...]
#
# CORVANE_ARGS, when set, is put before corvane.exe's connection values
# (for instance "-j 1"). OUTPUT is where every program's standard output
# goes: "null" (the default: the host's /dev/null, which Wine shows the
# program as the character device NUL) or "file" (a file of the host).
# TREE is a host path; WINEPREFIX must name a prefix (the Windows build
# tree's own: build/mingw/wineprefix).
set -euo pipefail
rounds=$1 tree=$2 walker=$3; shift 3
output=${OUTPUT:-null}
case $output in null | file) ;; *) echo "OUTPUT is null or file, not '$output'" >&2; exit 2 ;; esac
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=d"
programs=("$walker" "$@")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
run() {  # program index, round
  local exe=${programs[$1]} f="$tmp/$1" out=/dev/null
  [ "$output" = file ] && out="$tmp/$1.out"
  if [ "$1" = 0 ]; then
    /usr/bin/time -f "%e %M" -o "$f.now" wine "$exe" "Z:$tree" >"$out" 2>"$f.err" || true
  else
    /usr/bin/time -f "%e %M" -o "$f.now" wine "$exe" ${CORVANE_ARGS:-} 1666 ann ws "Z:$tree" >"$out" 2>"$f.err" || true
  fi
  tail -1 "$f.now" >>"$f.times"
}
for ((r = 0; r < rounds; ++r)); do
  for i in "${!programs[@]}"; do run "$i" "$r"; done
done
median() { sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
for i in "${!programs[@]}"; do
  t=$(cut -d' ' -f1 "$tmp/$i.times" | median)
  m=$(cut -d' ' -f2 "$tmp/$i.times" | median)
  ratio=$(paste -d' ' "$tmp/0.times" "$tmp/$i.times" | awk '{print $3 / $1}' | median)
  printf '%-6s %-40s time %6.2f s  peak %7.1f MiB  x walker %.2f\n' "$output" "$(basename "${programs[$i]}")" "$t" "$(echo "$m / 1024" | bc -l)" "$ratio"
done
