"""assess_many's rate against the goals, beside the engine's own over the same buildings.

    build/venv/bin/python bench/python_bench.py

10^5 buildings of 5 and of 20 storeys: storeys per second through
dmgratio.assess_many on one thread and on all this process may use, and the
engine alone (columns to columns, one thread) over the same buildings with no
Python around it. Goals: at least 5e6 storeys per second per thread; the
package's time per building within 2x the engine's at 5 storeys and 1.5x at
20. Best of five runs. bench/portfolio.py compares with numpy.
"""

import os
import time

import numpy as np
import pandas as pd

import dmgratio
from dmgratio import _core

COUNT = 100_000
GOALS = {5: 2.0, 20: 1.5}


def portfolio(n, seed=5):
    rng = np.random.default_rng(seed)
    rows = COUNT * n
    heights = rng.uniform(250, 450, rows).astype(np.float32)
    storeys = pd.DataFrame({
        "building": np.repeat(np.arange(COUNT), n), "storey": np.tile(np.arange(1, n + 1), COUNT),
        "height": heights,
        "displacement": (heights * rng.uniform(-0.03, 0.03, rows)).astype(np.float32),
        "acceleration": rng.uniform(-2500, 2500, rows).astype(np.float32),
        "area": rng.uniform(10, 500, rows).astype(np.float32)})
    weights = pd.DataFrame(rng.dirichlet(np.ones(9), COUNT).astype(np.float32),
                           columns=[f"w{k}" for k in range(1, 10)], index=np.arange(COUNT))
    return storeys, weights


def best(run, times=5):
    return min(run() for _ in range(times))


def timed(call):
    def run():
        start = time.perf_counter()
        call()
        return time.perf_counter() - start
    return run


def main():
    cpus = len(os.sched_getaffinity(0))
    print(f"{COUNT} buildings, {cpus} CPUs; rates in storeys per second (best of 5)")
    for n in (5, 20):
        storeys, weights = portfolio(n)
        rows = COUNT * n
        codes = np.repeat(np.arange(COUNT, dtype=np.int64), n)
        storey = storeys["storey"].to_numpy(dtype=np.float64)
        values = [np.ascontiguousarray(storeys[c].to_numpy())
                  for c in ("height", "displacement", "acceleration", "area")]
        w = [np.ascontiguousarray(weights[c].to_numpy()) for c in weights.columns]
        api = best(lambda: _core._engine_seconds(codes, COUNT, storey, *values, w, 1))
        one = best(timed(lambda: dmgratio.assess_many(storeys, weights, threads=1)))
        every = best(timed(lambda: dmgratio.assess_many(storeys, weights)))
        per_thread = rows / one
        print(f"{n:2d} storeys: engine {rows / api / 1e6:6.2f}M/s ({api / COUNT * 1e6:.2f} us a building)"
              f" | assess_many 1 thread {per_thread / 1e6:6.2f}M/s ({one / COUNT * 1e6:.2f} us),"
              f" {cpus} threads {rows / every / 1e6:6.2f}M/s")
        print(f"           goal 5.00M/s a thread: {'met' if per_thread >= 5e6 else 'missed'};"
              f" package / engine = {one / api:.2f} (goal {GOALS[n]}):"
              f" {'met' if one / api <= GOALS[n] else 'missed'}")


if __name__ == "__main__":
    main()
