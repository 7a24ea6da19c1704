#!/bin/sh
# Two builds of bench/engine_bench side by side on one CPU, in pairs, the
# order within a pair alternating, so that a busy spell of a shared host
# weighs on both alike. Of each run are taken the median CPU time a storey
# over its rounds and its least wall time a storey (the round the host
# disturbed least); printed are each build's figures as the median over the
# pairs [least, greatest], and each pair's ratio, new over old, the same way.
#
#   bench/engine_paired.sh OLD NEW [pairs [cpu [engine_bench arguments...]]]
#   (defaults: 9 pairs, CPU 11, --rounds 5 --repeat 3 100000 5)
set -eu

[ $# -ge 2 ] || { echo "usage: $0 OLD NEW [pairs [cpu [arguments...]]]" >&2; exit 2; }
old=$1 new=$2
pairs=${3:-9}
cpu=${4:-11}
if [ $# -gt 4 ]; then shift 4; else set -- --rounds 5 --repeat 3 100000 5; fi
work=$(mktemp -d "${TMPDIR:-/tmp}/dmgratio-engine-paired-XXXXXX")
trap 'rm -rf "$work"' EXIT

# "CPU-median least-wall" of one run.
run() {
  b=$1
  shift
  taskset -c "$cpu" "$b" "$@" | sed -n 's/.* min \([0-9.]*\) .* cpu \([0-9.]*\)$/\2 \1/p'
}

k=1
while [ "$k" -le "$pairs" ]; do
  if [ $((k % 2)) -eq 1 ]; then
    o=$(run "$old" "$@")
    n=$(run "$new" "$@")
  else
    n=$(run "$new" "$@")
    o=$(run "$old" "$@")
  fi
  echo "$o $n" >>"$work/pairs"
  echo "pair $k: old $o, new $n (CPU median, least wall; ns a storey)"
  k=$((k + 1))
done

summary() { sort -g | awk '{ v[NR] = $1 } END { printf "%.3f [%.3f, %.3f]", v[int((NR + 1) / 2)], v[1], v[NR] }'; }
echo "engine_bench $*; CPU $cpu; load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "CPU time a storey: old $(awk '{ print $1 }' "$work/pairs" | summary), new $(awk '{ print $3 }' "$work/pairs" | summary) ns"
echo "  paired new / old: $(awk '{ print $3 / $1 }' "$work/pairs" | summary)"
echo "least wall a storey: old $(awk '{ print $2 }' "$work/pairs" | summary), new $(awk '{ print $4 }' "$work/pairs" | summary) ns"
echo "  paired new / old: $(awk '{ print $4 / $2 }' "$work/pairs" | summary)"
