#!/bin/sh
# The engine alone, columns to columns (bench/engine_bench), in nanoseconds a
# storey: on one thread at 10^5 x 5, 10^5 x 20 and 10^6 x 20 storeys; then, at
# 10^5 x 20, all CPUs in one engine against as many separate one-thread
# processes started together, the two in turns, ROUNDS times. The scaling of
# each is the one-thread time over its time a storey with all CPUs busy (for
# the processes, the sum of their rates); the engine's goal is at least 0.8 of
# the processes'.
#
#   bench/engine.sh [path/to/engine_bench] [rounds]   (default: build/bench/bench/engine_bench, 5)
#
# Build it with: cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release \
#   -DCMAKE_INTERPROCEDURAL_OPTIMIZATION=ON -DDMGRATIO_BENCH=ON && cmake --build build/bench
set -eu

here=$(cd "$(dirname "$0")/.." && pwd)
bench=$(realpath "${1:-$here/build/bench/bench/engine_bench}")
rounds=${2:-5}
[ -x "$bench" ] || { echo "no engine_bench at $bench; build it first" >&2; exit 2; }
cpus=$(nproc)
work=$(mktemp -d "${TMPDIR:-/tmp}/dmgratio-engine-XXXXXX")
trap 'rm -rf "$work"' EXIT

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
spread() { sort -g | awk 'NR == 1 { lo = $1 } { hi = $1 } END { printf "%s to %s", lo, hi }'; }
field() { sed -n "s/.* $1 \([0-9.]*\).*/\1/p"; }
cpu() { sed -n "s/.* cpu \([0-9.]*\)$/\1/p"; }

echo "one thread, 7 rounds each:"
for size in "100000 5" "100000 20" "1000000 20"; do
  # shellcheck disable=SC2086
  "$bench" --rounds 7 $size
done

echo "all $cpus CPUs at 10^5 x 20, $rounds rounds in turns:"
: >"$work/alone"
: >"$work/engine"
: >"$work/processes"
: >"$work/alone_cpu"
: >"$work/engine_cpu"
: >"$work/processes_cpu"
round=1
while [ "$round" -le "$rounds" ]; do
  "$bench" --rounds 3 100000 20 >"$work/line"
  field median <"$work/line" >>"$work/alone"
  cpu <"$work/line" >>"$work/alone_cpu"
  "$bench" --rounds 3 --threads "$cpus" 100000 20 >"$work/line"
  field median <"$work/line" >>"$work/engine"
  cpu <"$work/line" >>"$work/engine_cpu"
  cat "$work/line"
  mkfifo "$work/go"
  k=1
  while [ "$k" -le "$cpus" ]; do
    "$bench" --rounds 3 --wait "$work/go" 100000 20 >"$work/process.$k" &
    k=$((k + 1))
  done
  # Every process has made its table once it waits at the FIFO; closing it
  # starts them all.
  sleep 2
  : >"$work/go"
  wait
  rm -f "$work/go"
  # The processes' rate together: the sum of each one's storeys a nanosecond.
  cat "$work"/process.* | field median | awk '{ rate += 1 / $1 } END { print 1 / rate }' \
    >>"$work/processes.now"
  echo "processes together: $(cat "$work/processes.now") ns/storey"
  cat "$work/processes.now" >>"$work/processes"
  cat "$work"/process.* | cpu | median >>"$work/processes_cpu"
  rm -f "$work/processes.now"
  round=$((round + 1))
done

alone=$(median <"$work/alone")
engine=$(median <"$work/engine")
processes=$(median <"$work/processes")
echo "one thread: median $alone ns/storey ($(spread <"$work/alone"))"
echo "engine on $cpus threads: median $engine ns/storey ($(spread <"$work/engine"))"
echo "$cpus processes: median $processes ns/storey ($(spread <"$work/processes"))"
awk -v a="$alone" -v e="$engine" -v p="$processes" 'BEGIN {
  printf "scaling: engine %.2f, processes %.2f, engine / processes %.2f (goal >= 0.8)\n",
    a / e, a / p, (a / e) / (a / p) }'
# On a busy host the wall clock tells more of the host's other work than of
# ours; the CPU time a storey, alone and with all CPUs busy, does not.
alone_cpu=$(median <"$work/alone_cpu")
engine_cpu=$(median <"$work/engine_cpu")
processes_cpu=$(median <"$work/processes_cpu")
echo "CPU a storey: one thread $alone_cpu, engine on $cpus threads $engine_cpu, one of $cpus processes $processes_cpu ns"
awk -v a="$alone_cpu" -v e="$engine_cpu" -v p="$processes_cpu" 'BEGIN {
  printf "CPU efficiency with all CPUs busy: engine %.2f, processes %.2f, engine / processes %.2f\n",
    a / e, a / p, (a / e) / (a / p) }'
