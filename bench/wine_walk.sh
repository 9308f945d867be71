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
# (for instance "-j 1").
# TREE is a host path; WINEPREFIX must name a prefix (the Windows build
# tree's own: build/mingw/wineprefix).
set -euo pipefail
rounds=$1 tree=$2 walker=$3; shift 3
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=d"
programs=("$walker" "$@")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
run() {  # program index, round
  local exe=${programs[$1]} f="$tmp/$1"
  if [ "$1" = 0 ]; then
    /usr/bin/time -f "%e %M" -o "$f.now" wine "$exe" "Z:$tree" >/dev/null 2>"$f.err" || true
  else
    /usr/bin/time -f "%e %M" -o "$f.now" wine "$exe" ${CORVANE_ARGS:-} 1666 ann ws "Z:$tree" >/dev/null 2>"$f.err" || true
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
  printf '%-40s time %6.2f s  peak %7.1f MiB  x walker %.2f\n' "$(basename "${programs[$i]}")" "$t" "$(echo "$m / 1024" | bc -l)" "$ratio"
done
