#!/usr/bin/env bash
# dmgratio-batch --table against its goal: a CSV table of BUILDINGS x STOREYS
# on one thread within 2.0 x a floor that only splits the same two CSV files
# into fields with the same parser (bench/table_floor.cpp), with a warm cache.
# The two are run in turns, ROUNDS times; medians and the spread (lowest to
# highest) of each and of their ratio, and the peak memory of one run.
# Usage: bench/table.sh [BUILD_DIR] [BUILDINGS] [STOREYS] [ROUNDS]
#        (default build/release, 1000000, 20, 7)
set -euo pipefail
build=$(cd "${1:-build/release}" && pwd)
buildings=${2:-1000000}
storeys=${3:-20}
rounds=${4:-7}
cd "$(dirname "$0")/.."
work=$(mktemp -d /tmp/dmgratio-table-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
c++ -O2 -std=c++20 -o "$work/floor" bench/table_floor.cpp -lcsv
"$work/floor" generate "$buildings" "$storeys" "$work"
batch=("$build/batch/dmgratio-batch" -j 1 --table "$work/storeys.csv" --weights "$work/weights.csv"
  --out "$work/t.csv")

once() { # command...: its wall time, in seconds
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1 || true
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", b - a }'
}
# The median, lowest and highest of the numbers on standard input.
spread() { sort -g | awk '{ v[NR] = $1 } END { printf "%.3f (%.3f to %.3f)", v[int((NR + 1) / 2)], v[1], v[NR] }'; }

"$work/floor" split "$work/storeys.csv" "$work/weights.csv" >/dev/null # warms the cache
: >"$work/floors"
: >"$work/runs"
: >"$work/ratios"
for _ in $(seq "$rounds"); do
  f=$(once "$work/floor" split "$work/storeys.csv" "$work/weights.csv")
  b=$(once "${batch[@]}")
  echo "$f" >>"$work/floors"
  echo "$b" >>"$work/runs"
  awk -v a="$b" -v f="$f" 'BEGIN { printf "%.4f\n", a / f }' >>"$work/ratios"
done
rows=$((buildings * storeys))
echo "table: $buildings buildings x $storeys storeys, $(du -m "$work/storeys.csv" | cut -f1) MiB; $rounds rounds in turns"
echo "floor (libcsv split):        $(spread <"$work/floors") s"
echo "dmgratio-batch -j 1 --table: $(spread <"$work/runs") s, $(awk -v n="$rows" -v t="$(spread <"$work/runs" | cut -d' ' -f1)" 'BEGIN { printf "%.2f", n / t / 1e6 }')e6 storeys/s"
echo "ratio to the floor:          $(spread <"$work/ratios") (goal: at most 2.0)"
if [ -x /usr/bin/time ]; then
  /usr/bin/time -f %M -o "$work/peak" "${batch[@]}" >/dev/null 2>&1 || true
  echo "peak memory:                 $(($(cat "$work/peak") / 1024)) MiB"
fi
