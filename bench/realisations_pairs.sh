#!/usr/bin/env bash
# Two builds' engine with statistics on one thread (bench/realisations with no
# kernel target alone, so that each run is the engine's call), run in turns,
# PAIRS times each; of each run the median of its three rounds. Per storey
# count: each build's median over the pairs with the least and greatest, and
# the pairs' ratios (new over base), median [least, greatest]. On a shared
# host the least of each build is the steadiest sign of what a change does.
# CPU=N pins every run to CPU N.
# Usage: [CPU=N] bench/realisations_pairs.sh BASE_BUILD NEW_BUILD [PAIRS] [BUILDINGS] [REALISATIONS]
#        (default 11 pairs, 1000 buildings, 1000 realisations)
set -euo pipefail
base=$1/bench/realisations
new=$2/bench/realisations
pairs=${3:-11}
buildings=${4:-1000}
realisations=${5:-1000}
pin=()
[ -n "${CPU:-}" ] && pin=(taskset -c "$CPU")
out=$(mktemp /tmp/dmgratio-realisation-pairs-XXXXXX)
trap 'rm -f "$out"' EXIT
for ((k = 0; k < pairs; ++k)); do
  for build in base new; do
    program=$base
    [ "$build" = new ] && program=$new
    "${pin[@]}" "$program" "$buildings" "$realisations" 3 1 0 |
      awk -v build="$build" '/^n /{n = $2} /engine/{print build, n, $5}' >>"$out"
  done
done
uptime
python3 - "$out" <<'EOF'
import statistics
import sys

runs = {}
for line in open(sys.argv[1]):
    build, n, ns = line.split()
    runs.setdefault(n, {}).setdefault(build, []).append(float(ns))
for n, by in sorted(runs.items(), key=lambda item: int(item[0])):
    base, new = by["base"], by["new"]
    ratios = [b / a for a, b in zip(base, new)]

    def figure(xs, digits=2):
        return f"{statistics.median(xs):.{digits}f} [{min(xs):.{digits}f}, {max(xs):.{digits}f}]"

    print(f"n {n}: base {figure(base)}  new {figure(new)}  new/base {figure(ratios, 3)}")
EOF
