#!/bin/sh
# Two builds of the Python package in turns, one process each, pinned to one
# CPU: bench/portfolio.py --one-thread, so that each process gives the
# package's one-thread rate and its ratio to the numpy peer in that process.
#
#   bench/portfolio_paired.sh BASE_PYTHON NEW_PYTHON [PAIRS [CPU [SIZES [ROUNDS]]]]
#
# BASE_PYTHON and NEW_PYTHON are the venvs' pythons (e.g. a worktree of main
# with its package installed into build/venv); PEER, when set, is the numpy
# peer's file (portfolio.py's --peer). Prints each process's lines
# as they come, then for each size the medians of the processes' medians,
# least to greatest, and the paired ratios new / base of the package's time.
set -eu
base=$1 new=$2 pairs=${3:-7} cpu=${4:-10} sizes=${5:-100000x20,1000000x20} rounds=${6:-7}
here=$(dirname "$0")
out=$(mktemp)
trap 'rm -f "$out"' EXIT
for pair in $(seq "$pairs"); do
  for side in base new; do
    if [ "$side" = base ]; then python=$base; else python=$new; fi
    env -u OPENBLAS_CORETYPE -u OPENBLAS_L2_SIZE "$python" "$here/portfolio.py" --one-thread ${PEER:+--peer "$PEER"} \
      --pin "$cpu" --sizes "$sizes" --rounds "$rounds" |
      sed -n "s/^\([0-9]*\) buildings x \([0-9]*\) storeys.*/size \1x\2/p
              s/^  package, 1 thread *\([0-9.]*\)M.*/package \1/p
              s/^  numpy, 1 thread *\([0-9.]*\)M.*/numpy \1/p" |
      while read -r what value; do echo "$pair $side $what $value"; done | tee -a "$out"
  done
done
/usr/bin/python3 - "$out" <<'PY'
import statistics, sys
rows = [line.split() for line in open(sys.argv[1])]
found, size = {}, None
for pair, side, what, value in rows:
    if what == "size":
        size = value
        continue
    found.setdefault((size, side, what), {})[int(pair)] = float(value)
def show(values):
    v = sorted(values)
    return f"{statistics.median(v):.3f} ({v[0]:.3f}-{v[-1]:.3f})"
for size in dict.fromkeys(s for s, _, _ in found):
    print(f"\n{size}, {len(found[(size, 'base', 'package')])} pairs:")
    for side in ("base", "new"):
        p, n = found[(size, side, "package")], found[(size, side, "numpy")]
        print(f"  {side}: package {show(p.values())} M storeys/s, numpy {show(n.values())},"
              f" package / numpy {show([p[k] / n[k] for k in p])}")
    b, n = found[(size, "base", "package")], found[(size, "new", "package")]
    print(f"  new / base, the package's rate, paired: {show([n[k] / b[k] for k in b if k in n])}")
PY
