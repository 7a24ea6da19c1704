#!/usr/bin/env bash
# dmgratio-batch --table against its goal: a CSV table of BUILDINGS x STOREYS
# on one thread within 2.0 x a floor that only splits the same two CSV files
# into fields with the same parser (bench/table_floor.cpp), with a warm cache.
# The floor links the libcsv the batch's build links (its CMake cache names
# it): the shared library's csv_parse runs about a quarter slower than the
# archive's, which would flatter the ratio.
# The two are run in turns, ROUNDS times; medians and the spread (lowest to
# highest) of each and of their ratio, and the peak memory of one run. With
# BASE_BUILD set, that build's dmgratio-batch runs in the same turns as well,
# and the ratio of the two builds' times, round by round, is given.
# CPU=N pins every run to CPU N. Times are GNU time's, to 10 ms.
# Usage: [BASE_BUILD=DIR] [CPU=N] bench/table.sh [BUILD_DIR] [BUILDINGS] [STOREYS] [ROUNDS]
#        (default build/release, 1000000, 20, 7)
set -euo pipefail
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (GNU time)" >&2; exit 2; }
build=$(cd "${1:-build/release}" && pwd)
buildings=${2:-1000000}
storeys=${3:-20}
rounds=${4:-7}
base=${BASE_BUILD:+$(cd "$BASE_BUILD" && pwd)}
pin=()
[ -n "${CPU:-}" ] && pin=(taskset -c "$CPU")
cd "$(dirname "$0")/.."
work=$(mktemp -d /tmp/dmgratio-table-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
libcsv=$(sed -n 's/^DMG_LIBCSV:FILEPATH=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
c++ -O2 -std=c++20 -o "$work/floor" bench/table_floor.cpp "${libcsv:--lcsv}"
"$work/floor" generate "$buildings" "$storeys" "$work"
args=(-j 1 --table "$work/storeys.csv" --weights "$work/weights.csv")
batch=("$build/batch/dmgratio-batch" "${args[@]}" --out "$work/t.csv")
[ -n "$base" ] && based=("$base/batch/dmgratio-batch" "${args[@]}" --out "$work/b.csv")

once() { # command...: its wall and CPU (user and system) times, in seconds
  /usr/bin/time -f "%e %U %S" -o "$work/time" "${pin[@]}" "$@" >/dev/null 2>&1 || true
  awk '{ printf "%.3f %.3f", $1, $2 + $3 }' "$work/time"
}
# The median, lowest and highest of the numbers on standard input.
spread() { sort -g | awk '{ v[NR] = $1 } END { printf "%.3f (%.3f to %.3f)", v[int((NR + 1) / 2)], v[1], v[NR] }'; }
column() { awk -v k="$1" '{ print $k }' "$work/rounds"; }
ratio() { awk -v a="$1" -v b="$2" '{ printf "%.4f\n", $a / $b }' "$work/rounds"; }

"${pin[@]}" "$work/floor" split "$work/storeys.csv" "$work/weights.csv" >/dev/null # warms the cache
: >"$work/rounds"
for _ in $(seq "$rounds"); do
  f=$(once "$work/floor" split "$work/storeys.csv" "$work/weights.csv")
  b=$(once "${batch[@]}")
  o="0 0"
  [ -n "$base" ] && o=$(once "${based[@]}")
  echo "$f $b $o" >>"$work/rounds"
done
rows=$((buildings * storeys))
median() { column "$1" | spread | cut -d' ' -f1; }
echo "table: $buildings buildings x $storeys storeys, $(du -m "$work/storeys.csv" | cut -f1) MiB; $rounds rounds in turns; load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "floor (libcsv split), wall:  $(column 1 | spread) s; CPU $(column 2 | spread) s"
echo "dmgratio-batch -j 1 --table: $(column 3 | spread) s; CPU $(column 4 | spread) s; $(awk -v n="$rows" -v t="$(median 3)" 'BEGIN { printf "%.2f", n / t / 1e6 }')e6 storeys/s"
echo "ratio to the floor, wall:    $(ratio 3 1 | spread) (goal: at most 2.0); CPU $(ratio 4 2 | spread)"
if [ -n "$base" ]; then
  echo "base build, wall:            $(column 5 | spread) s; CPU $(column 6 | spread) s; ratio to the floor $(ratio 5 1 | spread)"
  echo "this build / base, paired:   wall $(ratio 3 5 | spread); CPU $(ratio 4 6 | spread)"
  cmp -s "$work/t.csv" "$work/b.csv" || echo "the two builds' tables differ"
fi
/usr/bin/time -f %M -o "$work/peak" "${pin[@]}" "${batch[@]}" >/dev/null 2>&1 || true
echo "peak memory:                 $(($(cat "$work/peak") / 1024)) MiB"
