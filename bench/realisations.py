"""Realisations from Python against the engine alone, side by side, round after round.

    build/venv/bin/python bench/realisations.py [--full] [--rounds 7]

B buildings x 1000 realisations x 10 storeys, and the same at 20 storeys,
statistics included (the default quantiles). B is 1000 by default, so that
seven rounds of every form take a few minutes on a shared host; --full takes
the 10^4 buildings (10^8 storey-realisations at 10 storeys) of the C++
benchmark. In turns, each round:

- the engine alone on one thread (_core._realisation_seconds: the same arrays,
  statistics included, no Python object made) and on all CPUs;
- dmgratio.assess_realisation_arrays from dense float32 [B, R, N] numpy
  arrays to the statistics table, on one thread and on all CPUs;
- as many one-thread processes as CPUs, each over its share of the buildings
  (started once, timed from a common start; the rate is the slowest's);
- dmgratio.assess_realisations from the pandas long table, one thread, on the
  first --pandas buildings (information only);
- dmgratio.dask.assess_realisations on a LocalCluster of 4 one-thread workers,
  the demands indexed by building with known divisions and persisted, timed
  from the persisted frame to the computed statistics.

Figures are ns per storey-realisation of wall time: the median of the rounds,
with their least and greatest. Goals: the dense form on one thread at most
1.5x the engine's; Dask at least 0.5 x 4 x one in-process thread's rate, quoted
against the dense form and against the long table Dask itself takes.
"""

import argparse
import multiprocessing
import os
import statistics
import time

import numpy as np
import pandas as pd

from portfolio import pin_workers, pinned

R = 1000
PARTS_PER_WORKER = 2
WORKERS = 4


def chunk(b0, b1, n, seed=17):
    """Buildings b0 to b1 (excluded), the same wherever they are made."""
    rng = np.random.default_rng([seed, n, b0, b1])
    count = b1 - b0
    heights = rng.uniform(250, 450, (count, n)).astype(np.float32)
    areas = rng.uniform(10, 500, (count, n)).astype(np.float32)
    weights = rng.dirichlet(np.ones(9), count).astype(np.float32)
    d = (heights[:, None, :] * rng.uniform(-0.02, 0.06, (count, R, n))).astype(np.float32)
    a = rng.uniform(0, 2500, (count, R, n)).astype(np.float32)
    return heights, areas, weights, d, a


def cuts(count, parts):
    return [int(c) for c in np.linspace(0, count, parts + 1).round()]


def portfolio(count, n, parts):
    got = [chunk(b0, b1, n) for b0, b1 in zip(cuts(count, parts)[:-1], cuts(count, parts)[1:])]
    return [np.concatenate(x) for x in zip(*got)]


def long_demands(b0, d, a):
    b, r, n = d.shape
    return pd.DataFrame({"realisation": np.tile(np.repeat(np.arange(r), n), b),
                         "storey": np.tile(np.arange(1, n + 1), b * r),
                         "displacement": d.reshape(-1), "acceleration": a.reshape(-1)},
                        index=pd.Index(np.repeat(np.arange(b0, b0 + b), r * n),
                                       name="building"))


def long_storeys(heights, areas):
    b, n = heights.shape
    return pd.DataFrame({"building": np.repeat(np.arange(b), n),
                         "storey": np.tile(np.arange(1, n + 1), b),
                         "height": heights.reshape(-1), "area": areas.reshape(-1)})


def weight_frame(weights):
    return pd.DataFrame(weights, columns=[f"w{k}" for k in range(1, 10)],
                        index=pd.Index(np.arange(len(weights)), name="building"))


def demand_part(b0, b1, n):
    _, _, _, d, a = chunk(b0, b1, n)
    return long_demands(b0, d, a)


def engine_args(heights, areas, weights, d, a):
    """What dmgratio.assess_realisation_arrays hands the engine."""
    b, r, n = d.shape
    from dmgratio.realisations import DEFAULT_QUANTILES

    return (np.full(b, n, dtype=np.int64), np.arange(b, dtype=np.int64) * n,
            heights.reshape(-1), areas.reshape(-1), weights.reshape(-1), np.ones(b, dtype=bool),
            np.full(b, r, dtype=np.int64), np.arange(b, dtype=np.int64) * r * n, d.reshape(-1),
            a.reshape(-1), np.full(b, -1, dtype=np.int64), 0, list(DEFAULT_QUANTILES), False,
            False)


def process_worker(b0, b1, n, start, done):
    """One of the one-thread processes: its share made once, then assessed each round."""
    from dmgratio.realisations import assess_realisation_arrays

    data = chunk(b0, b1, n) if b1 > b0 else None
    while True:
        start.wait()
        if data is None:
            done.put(0.0)
            continue
        t = time.perf_counter()
        assess_realisation_arrays(*data, threads=1)
        done.put(time.perf_counter() - t)


def timed(call):
    t = time.perf_counter()
    call()
    return time.perf_counter() - t


def summary(values, units):
    per = [v / units * 1e9 for v in values]
    return statistics.median(per), min(per), max(per)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--full", action="store_true", help="10^4 buildings")
    parser.add_argument("--buildings", type=int, default=1000)
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--pandas", type=int, default=1000, help="buildings of the pandas form")
    parser.add_argument("--storeys", type=int, nargs="+", default=[10, 20])
    parser.add_argument("--pin", type=int, metavar="CPU",
                        help="run the one-thread forms in process on this CPU alone")
    parser.add_argument("--dask", action="store_true",
                        help="Dask alone, beside the one-thread forms it is measured against")
    args = parser.parse_args()
    count = 10_000 if args.full else args.buildings

    import dask
    import dask.dataframe as dd
    import distributed

    import dmgratio
    import dmgratio.dask
    from dmgratio import _core
    from dmgratio.realisations import assess_realisation_arrays, assess_realisations

    cpus = len(os.sched_getaffinity(0))
    print(f"{count} buildings x {R} realisations; {cpus} CPUs; {args.rounds} rounds; "
          f"ns per storey-realisation: median (least to greatest)")
    cluster = distributed.LocalCluster(n_workers=WORKERS, threads_per_worker=1, processes=True,
                                       host="127.0.0.1", dashboard_address=None)
    client = distributed.Client(cluster)
    on = pin_workers(client)
    print(f"dask workers on CPUs {on}")
    workers = sorted(client.scheduler_info()["workers"])
    spawn = multiprocessing.get_context("spawn")
    for n in args.storeys:
        units = count * R * n
        data = portfolio(count, n, WORKERS * PARTS_PER_WORKER)
        flat = engine_args(*data)
        p = min(args.pandas, count)
        pandas_units = p * R * n
        pandas_in = (long_demands(0, data[3][:p], data[4][:p]).reset_index(),
                     long_storeys(data[0][:p], data[1][:p]), weight_frame(data[2][:p]))

        # The one-thread processes, each with its share, waiting for a round.
        start = spawn.Barrier(cpus + 1)
        done = spawn.Queue()
        shares = cuts(count, cpus)
        runners = [] if args.dask else [
            spawn.Process(target=process_worker, args=(b0, b1, n, start, done), daemon=True)
            for b0, b1 in zip(shares[:-1], shares[1:])]
        for w in runners:
            w.start()

        # The demands on the cluster, made where they are kept, by building, as
        # many on each worker.
        bounds = cuts(count, WORKERS * PARTS_PER_WORKER)
        meta = long_demands(0, data[3][:0], data[4][:0])
        parts = [client.compute(dask.delayed(demand_part)(b0, b1, n),
                                workers=[workers[k % WORKERS]], allow_other_workers=False)
                 for k, (b0, b1) in enumerate(zip(bounds[:-1], bounds[1:]))]
        demands = dd.from_delayed(parts, meta=meta,
                                  divisions=bounds[:-1] + [bounds[-1] - 1]).persist()
        distributed.wait(demands)
        storeys, weights = long_storeys(data[0], data[1]), weight_frame(data[2])
        # Once before timing, so that every form has been through its first call.
        assess_realisation_arrays(*data, threads=1)
        dmgratio.dask.assess_realisations(demands, storeys, weights).compute()

        def processes():
            start.wait()
            return max(done.get() for _ in runners)

        def one_thread(call):
            with pinned(args.pin):
                return timed(call)

        forms = {
            "engine, 1 thread": (lambda: _core._realisation_seconds(*flat, 1), units),
            "dense numpy, 1 thread": (lambda: one_thread(
                lambda: assess_realisation_arrays(*data, threads=1)), units),
            f"engine, {cpus} threads": (lambda: _core._realisation_seconds(*flat, cpus), units),
            f"dense numpy, {cpus} threads": (lambda: timed(
                lambda: assess_realisation_arrays(*data, threads=cpus)), units),
            f"dense numpy, {cpus} one-thread processes": (processes, units),
            "pandas long table, 1 thread": (lambda: one_thread(
                lambda: assess_realisations(*pandas_in, threads=1)), pandas_units),
            f"dask, {WORKERS} one-thread workers": (lambda: timed(
                lambda: dmgratio.dask.assess_realisations(demands, storeys, weights).compute()),
                units),
        }
        if args.dask:
            forms = {k: v for k, v in forms.items() if "1 thread" in k and "engine" not in k
                     or "dask" in k}
        took = {name: [] for name in forms}
        for k in range(args.rounds):
            # A different form first each round, so that none always follows another.
            names = list(forms)
            names = names[k % len(names):] + names[:k % len(names)]
            for name in names:
                call, _ = forms[name]
                took[name].append(call())
        print(f"\n{n} storeys ({units:.0e} storey-realisations; pandas form on {p} buildings)")
        med = {}
        for name, (_, u) in forms.items():
            m, lo, hi = summary(took[name], u)
            med[name] = m
            print(f"  {name:42s} {m:8.2f} ns ({lo:.2f} to {hi:.2f})")
        if not args.dask:
            ratio = med["dense numpy, 1 thread"] / med["engine, 1 thread"]
            print(f"  dense numpy / engine, 1 thread: {ratio:.2f} (goal at most 1.5: "
                  f"{'met' if ratio <= 1.5 else 'missed'})")
        # Dask takes the long table, so beside the dense form's thread stands the
        # same long table's in one process.
        for against in ("dense numpy, 1 thread", "pandas long table, 1 thread"):
            rate = med[against] / med[f"dask, {WORKERS} one-thread workers"]
            print(f"  dask / {against}: {rate:.2f} (goal at least {0.5 * WORKERS:.1f}: "
                  f"{'met' if rate >= 0.5 * WORKERS else 'missed'})")
        if not args.dask:
            scaling = med[f"dense numpy, {cpus} one-thread processes"] / med[
                f"dense numpy, {cpus} threads"]
            print(f"  {cpus} threads in one process / {cpus} one-thread processes:"
                  f" {scaling:.2f}")
        print(f"  load average {os.getloadavg()[0]:.1f}")
        for w in runners:
            w.terminate()
        del demands, parts
    client.close()
    cluster.close()


if __name__ == "__main__":
    main()
