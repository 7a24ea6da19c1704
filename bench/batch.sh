#!/usr/bin/env bash
# dmgratio-batch against its goals, on 10^5 generated data files (N from 1
# to 99) with a warm cache: files per second on one thread and on every core,
# a floor program that only opens, reads whole and closes each file, and
# dmgratio run once per file on a sample; peak memory from /usr/bin/time.
# Usage: bench/batch.sh [BUILD_DIR] [FILES]   (default build/release, 100000)
set -euo pipefail
build=$(cd "${1:-build/release}" && pwd)
files=${2:-100000}
cd "$(dirname "$0")/.."
work=$(mktemp -d /tmp/dmgratio-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
cc -O2 -o "$work/floor" bench/batch_floor.c
"$build/tests/batch/dmgbatch-generate" "$work/in" "$files" >"$work/list"
cores=$(nproc)

once() { # command...: its wall time, in seconds
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1 || true
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", b - a }'
}
less() { awk -v t="$1" -v b="$2" 'BEGIN { exit !(b == "" || t < b) }'; }
seconds() { # command...: the best wall time of three runs, in seconds
  local best= t
  for _ in 1 2 3; do
    t=$(once "$@")
    if less "$t" "$best"; then best=$t; fi
  done
  echo "$best"
}
rate() { awk -v n="$1" -v t="$2" 'BEGIN { printf "%.0f", n / t }'; }

"$work/floor" "$work/list" >/dev/null  # warms the cache
# The floor and -j 1 taken in turns, the best of five of each, so that a
# busy spell of the machine weighs on both alike.
floor= one=
for _ in 1 2 3 4 5; do
  f=$(once "$work/floor" "$work/list")
  o=$(once "$build/batch/dmgratio-batch" -j 1 --files-from "$work/list" --out "$work/t.csv")
  if less "$f" "$floor"; then floor=$f; fi
  if less "$o" "$one"; then one=$o; fi
done
echo "floor (open, read, close):   $(rate "$files" "$floor") files/s  (${floor} s)"
echo "dmgratio-batch -j 1:         $(rate "$files" "$one") files/s  (${one} s), $(awk -v a="$one" -v b="$floor" 'BEGIN { printf "%.2f", a / b }') x the floor (goal: at most 2.0)"
# What the machine itself gives j workers: j processes of -j 1 at once, each
# over a slice of the list. A virtual machine's CPUs may share cores, so that
# j of anything together do not reach j times one.
apart() { # j: j processes of -j 1 over j slices of the list
  local k
  split -n "l/$1" -d "$work/list" "$work/slice."
  for k in "$work"/slice.*; do
    "$build/batch/dmgratio-batch" -j 1 --files-from "$k" --out "$k.csv" >/dev/null 2>&1 &
  done
  wait
  rm -f "$work"/slice.*
}
for j in 2 4 8 "$cores"; do
  [ "$j" -le "$cores" ] || continue
  # The threads and the processes in turns too, the best of five of each.
  t= p=
  for _ in 1 2 3 4 5; do
    a=$(once "$build/batch/dmgratio-batch" -j "$j" --files-from "$work/list" --out "$work/t.csv")
    b=$(once apart "$j")
    if less "$a" "$t"; then t=$a; fi
    if less "$b" "$p"; then p=$b; fi
  done
  echo "dmgratio-batch -j $j:         $(rate "$files" "$t") files/s  (${t} s), $(awk -v a="$one" -v b="$t" -v j="$j" 'BEGIN { printf "%.2f", a / b / j }') of linear (goal: at least 0.7 up to 8); $j processes of -j 1 apart: $(awk -v a="$one" -v b="$p" -v j="$j" 'BEGIN { printf "%.2f", a / b / j }') of linear"
done
logs=$(seconds "$build/batch/dmgratio-batch" -j 1 --files-from "$work/list" --out "$work/t.csv" --logs "$work/logs")
echo "dmgratio-batch -j 1 --logs:  $(rate "$files" "$logs") files/s"
if [ -x /usr/bin/time ]; then
  /usr/bin/time -f %M -o "$work/peak" "$build/batch/dmgratio-batch" --files-from "$work/list" --out "$work/t.csv" 2>/dev/null || true
  echo "peak memory, -j $cores:        $(($(cat "$work/peak") / 1024)) MiB (goal: under 64)"
fi
sample=1000
head -n "$sample" "$work/list" | sed -n '1~1p' >"$work/sample"
start=$(date +%s.%N)
mkdir -p "$work/single" && cd "$work/single"
while read -r path; do env "d.dat=$path" "$build/dmgratio" <<<"'d.dat'" >/dev/null || true; done <"$work/sample"
end=$(date +%s.%N)
echo "dmgratio once per file:      $(awk -v n="$sample" -v a="$start" -v b="$end" 'BEGIN { printf "%.0f", n / (b - a) }') files/s (a sample of $sample)"
