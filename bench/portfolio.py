"""dmgratio.assess_many against the plain numpy model a user would write instead.

    env -u OPENBLAS_CORETYPE -u OPENBLAS_L2_SIZE build/venv/bin/python bench/portfolio.py

From a pandas long table with integer building keys to the result DataFrame,
side by side in one process and interleaved (each round runs every contender
once, in a rotating order), medians of the rounds with their spread, in
storeys per second:

  - the package on one thread and on every CPU this process may use;
  - the numpy peer (PEER below, or --peer) on one thread and cut into as many
    chunks as threads (its threaded form);
  - the C++ engine alone, columns to columns, on one thread and on all;
  - N separate one-thread processes of the package at once, for the host's own
    scaling, beside the package's scaling over N threads in one process;
  - dmgratio.dask.assess_many on a LocalCluster of 4 one-thread workers, each
    on a CPU of this process's, the storeys indexed by building with known
    divisions and persisted four partitions a worker, timed from the persisted
    frame to the result persisted, computed (compute()) and computed by
    client.compute(); beside it the floor, the same calls over the same
    partitions by one process on each worker's CPU, with no Dask.
    --dask runs this alone; start it under taskset to choose the CPUs.

--pin CPU runs the one-thread contenders in process on that CPU alone (a CPU
kept for benchmarks on a shared host); the rest run on every CPU.

--one-thread runs the one-thread contenders alone; --sizes chooses the sizes
(e.g. 100000x20,1000000x20). bench/portfolio_paired.sh runs it for two
builds of the package in turns.

--steps times the steps of one-thread calls instead, each call after the
peer's as in the rounds above: the columns and the numbering of the
buildings, the weights, the library's call (the engine and the result's
Python objects), the frame; with the page faults of each and the engine
alone beside them.

Goals: one thread at least 2x numpy at 10^5 x 5 and 3x at 20 storeys; all CPUs
at least 0.8 of the separate processes' scaling and 2x numpy's threaded form;
Dask at least 0.5 x 4 x the in-process one-thread rate.
"""

import argparse
import contextlib
import multiprocessing
import os
import resource
import runpy
import statistics
import time
import types
from pathlib import Path

import numpy as np
import pandas as pd

import dmgratio
from dmgratio import _core

ROOT = Path(__file__).resolve().parents[1]
PEER = ROOT.parent / "shared" / "peers" / "numpy_model.py"
WEIGHTS = [f"w{k}" for k in range(1, 10)]
SIZES = [(100_000, 5), (100_000, 20), (1_000_000, 20)]


def portfolio(count, n, seed=5):
    """`count` buildings of `n` storeys, rows sorted by integer building key."""
    rng = np.random.default_rng(seed)
    rows = count * n
    heights = rng.uniform(250, 450, rows).astype(np.float32)
    storeys = pd.DataFrame({
        "building": np.repeat(np.arange(count, dtype=np.int64), n),
        "storey": np.tile(np.arange(1, n + 1), count),
        "height": heights,
        "displacement": (heights * rng.uniform(-0.03, 0.03, rows)).astype(np.float32),
        "acceleration": rng.uniform(-2500, 2500, rows).astype(np.float32),
        "area": rng.uniform(10, 500, rows).astype(np.float32)})
    weights = pd.DataFrame(rng.dirichlet(np.ones(9), count).astype(np.float32), columns=WEIGHTS,
                           index=pd.Index(np.arange(count, dtype=np.int64), name="building"))
    return storeys, weights


def load_peer(path):
    """The numpy model's functions, from its file."""
    return types.SimpleNamespace(**runpy.run_path(str(path)))


def timed(call):
    """Seconds to the result; freeing it is not counted, as it is not for the peer."""
    start = time.perf_counter()
    result = call()
    seconds = time.perf_counter() - start
    del result
    return seconds


def numbers_of_storeys(column):
    """The storey numbers as the package gives them to the library (float64 in a build
    that takes no integers)."""
    if hasattr(dmgratio, "_storey_numbers"):
        return dmgratio._storey_numbers(column)
    return np.ascontiguousarray(column.to_numpy(dtype=np.float64))


def engine_call(storeys, weights, threads):
    """The engine alone over the same columns; returns its own seconds."""
    codes = storeys["building"].to_numpy()
    storey = numbers_of_storeys(storeys["storey"])
    values = [np.ascontiguousarray(storeys[c].to_numpy())
              for c in ("height", "displacement", "acceleration", "area")]
    w = [np.ascontiguousarray(weights[c].to_numpy()) for c in WEIGHTS]
    return lambda: _core._engine_seconds(codes, len(weights), storey, *values, w, threads)


def summary(rows, seconds):
    rates = sorted(rows / s for s in seconds)
    return statistics.median(rates), rates[0], rates[-1]


def fmt(rate):
    return f"{rate[0] / 1e6:7.2f}M/s ({rate[1] / 1e6:.2f}-{rate[2] / 1e6:.2f})"


@contextlib.contextmanager
def pinned(cpu):
    """The calling thread on `cpu` alone (None: as it was) while the block runs; threads
    started meanwhile inherit it, so only one-thread contenders are run so."""
    if cpu is None:
        yield
        return
    was = os.sched_getaffinity(0)
    os.sched_setaffinity(0, {cpu})
    try:
        yield
    finally:
        os.sched_setaffinity(0, was)


def in_process(peer, rounds, cpus, sizes, pin=None, one_thread=False):
    """Every contender over each size, interleaved; the medians by size."""
    found = {}
    for count, n in sizes:
        storeys, weights = portfolio(count, n)
        rows = count * n
        contenders = {
            "package, 1 thread": lambda: dmgratio.assess_many(storeys, weights, threads=1),
            "numpy, 1 thread": lambda: peer.assess_np(storeys, weights),
            f"package, {cpus} threads": lambda: dmgratio.assess_many(storeys, weights,
                                                                    threads=cpus),
            f"numpy, {cpus} threads": lambda: peer.assess_np_threads(storeys, weights, cpus),
        }
        engine = {"engine, 1 thread": engine_call(storeys, weights, 1),
                  f"engine, {cpus} threads": engine_call(storeys, weights, cpus)}
        if one_thread:
            contenders = {k: v for k, v in contenders.items() if "1 thread" in k}
            engine = {k: v for k, v in engine.items() if "1 thread" in k}
        names = list(contenders) + list(engine)
        seconds = {name: [] for name in names}
        for call in list(contenders.values()):
            call()  # warm: pages touched, pools made
        for r in range(rounds):
            for name in names[r % len(names):] + names[:r % len(names)]:
                with pinned(pin if "1 thread" in name else None):
                    if name in contenders:
                        seconds[name].append(timed(contenders[name]))
                    else:
                        seconds[name].append(engine[name]())
        rates = {name: summary(rows, s) for name, s in seconds.items()}
        found[(count, n)] = rates
        print(f"\n{count} buildings x {n} storeys ({rows} storeys), {rounds} rounds,"
              " median (min-max):")
        for name in names:
            ns = 1e9 / rates[name][0]
            print(f"  {name:22s} {fmt(rates[name])}  {ns:6.1f} ns a storey")
        one = rates["package, 1 thread"][0] / rates["numpy, 1 thread"][0]
        goal = 2 if n == 5 else 3
        if one_thread:
            print(f"  package / numpy, 1 thread: {one:.2f} (goal {goal}: "
                  f"{'met' if one >= goal else 'missed'})")
            continue
        every = rates[f"package, {cpus} threads"][0] / rates[f"numpy, {cpus} threads"][0]
        print(f"  package / numpy, 1 thread: {one:.2f} (goal {goal}: "
              f"{'met' if one >= goal else 'missed'});"
              f" {cpus} threads: {every:.2f} (goal 2: {'met' if every >= 2 else 'missed'})")
        print(f"  package's scaling over {cpus} threads: "
              f"{rates[f'package, {cpus} threads'][0] / rates['package, 1 thread'][0]:.2f}")
    return found


def steps(peer, rounds, sizes, pin):
    """The steps of one-thread calls, each after the peer's; medians by step."""
    # The steps are _assess_many's own, for a long table with integer keys.
    def faults():
        return resource.getrusage(resource.RUSAGE_THREAD).ru_minflt

    names = ["columns", "numbering", "weights", "library call", "frame", "whole call"]
    for count, n in sizes:
        storeys, weights = portfolio(count, n)
        took = {name: [] for name in names + ["engine alone"]}
        faulted = {name: [] for name in names}
        for _ in range(rounds + 1):
            peer.assess_np(storeys, weights)
            with pinned(pin):
                marks = [(time.perf_counter(), faults())]
                found = {c: dmgratio._column(storeys, c, "storeys")
                         for c in dmgratio.STOREY_COLUMNS}
                values = [dmgratio._numbers(found[c], c) for c in dmgratio.STOREY_COLUMNS[2:]]
                storey = numbers_of_storeys(found["storey"])
                marks.append((time.perf_counter(), faults()))
                codes, buildings = dmgratio._numbered(found["building"])
                marks.append((time.perf_counter(), faults()))
                w, present = dmgratio._weight_columns(weights, buildings)
                marks.append((time.perf_counter(), faults()))
                out = _core.assess_table(codes, len(buildings), storey, *values, w, present, 1,
                                         False, pd.NA)
                marks.append((time.perf_counter(), faults()))
                table = dmgratio._result_table(out, buildings)
                marks.append((time.perf_counter(), faults()))
                del table, out
                alone = _core._engine_seconds(codes, len(buildings), storey, *values, w, 1)
            for k, name in enumerate(names[:-1]):
                took[name].append(marks[k + 1][0] - marks[k][0])
                faulted[name].append(marks[k + 1][1] - marks[k][1])
            took["whole call"].append(marks[-1][0] - marks[0][0])
            faulted["whole call"].append(marks[-1][1] - marks[0][1])
            took["engine alone"].append(alone)
        print(f"\n{count} buildings x {n} storeys, one thread, {rounds} calls each after the"
              " peer's, median (min-max):")
        for name, seconds in took.items():
            ms = sorted(1e3 * s for s in seconds[1:])
            line = f"  {name:14s} {statistics.median(ms):8.2f} ms ({ms[0]:.2f}-{ms[-1]:.2f})"
            if name in faulted:
                line += f"  {statistics.median(faulted[name][1:]):7.0f} page faults"
            print(line)


def one_process(count, n, calls, barrier, out):
    storeys, weights = portfolio(count, n)
    dmgratio.assess_many(storeys, weights, threads=1)
    barrier.wait()
    start = time.perf_counter()
    for _ in range(calls):
        dmgratio.assess_many(storeys, weights, threads=1)
    out.put(count * n * calls / (time.perf_counter() - start))


def processes_rate(count, n, processes, calls):
    """The storeys per second of `processes` one-thread processes at once, summed."""
    context = multiprocessing.get_context("spawn")
    barrier = context.Barrier(processes)
    out = context.Queue()
    workers = [context.Process(target=one_process, args=(count, n, calls, barrier, out))
               for _ in range(processes)]
    for w in workers:
        w.start()
    total = sum(out.get() for _ in workers)
    for w in workers:
        w.join()
    return total


def host_scaling(rounds, cpus, count, n):
    """N one-thread processes at once against one alone, and the package's threads in one
    process against its one thread, in turns."""
    storeys, weights = portfolio(count, n)
    alone, together, one, every = [], [], [], []
    for _ in range(rounds):
        alone.append(processes_rate(count, n, 1, 5))
        together.append(processes_rate(count, n, cpus, 5))
        one.append(count * n / timed(lambda: dmgratio.assess_many(storeys, weights, threads=1)))
        every.append(count * n / timed(lambda: dmgratio.assess_many(storeys, weights,
                                                                    threads=cpus)))
    processes = statistics.median(together) / statistics.median(alone)
    threads = statistics.median(every) / statistics.median(one)
    print(f"\nhost scaling at {count} x {n}, {rounds} rounds, medians:"
          f" {cpus} one-thread processes {statistics.median(together) / 1e6:.2f}M/s"
          f" ({min(together) / 1e6:.2f}-{max(together) / 1e6:.2f}) against one alone"
          f" {statistics.median(alone) / 1e6:.2f}M/s: {processes:.2f}x;"
          f" the package's {cpus} threads {threads:.2f}x its one;"
          f" {threads / processes:.2f} of the processes' (goal 0.8:"
          f" {'met' if threads >= 0.8 * processes else 'missed'})")


def placed(client, frame, npartitions):
    """`frame` in `npartitions` by its index, persisted as evenly over the workers as
    they can be (the scheduler left alone may put five on one and three on another,
    and the slowest worker sets the time)."""
    import dask.dataframe as dd

    parts = dd.from_pandas(frame, npartitions=npartitions)
    workers = sorted(client.scheduler_info()["workers"])
    futures = [client.compute(p, workers=[workers[k % len(workers)]], allow_other_workers=False)
               for k, p in enumerate(parts.to_delayed())]
    return dd.from_delayed(futures, meta=parts._meta, divisions=parts.divisions,
                           verify_meta=False)


def _on_cpu(cpu):
    for task in os.listdir("/proc/self/task"):
        os.sched_setaffinity(int(task), {cpu})


def pin_workers(client):
    """Each worker process on a CPU of this process's own, one a worker, as the
    one-thread contender in process is on one; the scheduler and the client float
    over them. Returns the CPUs."""
    cpus = sorted(os.sched_getaffinity(0))
    workers = sorted(client.scheduler_info()["workers"])
    for k, w in enumerate(workers):
        client.run(_on_cpu, cpus[k % len(cpus)], workers=[w])
    return [cpus[k % len(cpus)] for k in range(len(workers))]


def partition_process(count, n, cpu, mine, parts, start, done):
    """One of the floor's processes: on `cpu` alone, its partitions of the table (the
    16 cut as the benchmark's Dask DataFrame is) made once, then assessed each round."""
    _on_cpu(cpu)
    storeys, weights = portfolio(count, n)
    cuts = np.linspace(0, count, parts + 1).round().astype(np.int64)
    keyed = storeys.set_index("building")
    own = [(keyed.loc[cuts[k]:cuts[k + 1] - 1], weights.loc[cuts[k]:cuts[k + 1] - 1])
           for k in mine]
    del storeys, keyed
    while True:
        start.wait()
        t = time.perf_counter()
        for part, w in own:
            dmgratio.assess_many(part, w, threads=1)
        done.put(time.perf_counter() - t)


def partition_floor(count, n, cpus, parts):
    """The floor of what the cluster's work can take: one process a CPU, each calling
    the package on one thread over its share of the partitions, all at once; no Dask.
    Returns a callable timing one round (the slowest process's), and the processes."""
    context = multiprocessing.get_context("spawn")
    start = context.Barrier(len(cpus) + 1)
    done = context.Queue()
    runners = [context.Process(target=partition_process, daemon=True,
                               args=(count, n, cpu, range(k, parts, len(cpus)), parts, start,
                                     done)) for k, cpu in enumerate(cpus)]
    for r in runners:
        r.start()

    def one_round():
        start.wait()
        return max(done.get() for _ in runners)

    return one_round, runners


def dask_rate(rounds, count, n, one_thread_rate):
    import distributed

    import dmgratio.dask

    storeys, weights = portfolio(count, n)
    with distributed.LocalCluster(n_workers=4, threads_per_worker=1, processes=True,
                                  host="127.0.0.1", dashboard_address=None) as cluster, \
            distributed.Client(cluster) as client:
        cpus = pin_workers(client)
        parts = client.persist(placed(client, storeys.set_index("building"), 16))
        distributed.wait(parts)
        floor, runners = partition_floor(count, n, cpus, 16)
        # The result kept on the workers (persisted); brought to the client by
        # compute() (the partitions gathered and joined here) and by
        # client.compute() (joined on a worker, then sent whole); and the floor:
        # in turns, the first round of each a warm-up.
        kept, gathered, joined, floors = [], [], [], []

        def settled():
            # What the last step freed is freed before the next is timed, as
            # freeing a result is not counted in process either.
            time.sleep(0.25)

        for r in range(rounds + 1):
            floors.append(floor())
            settled()
            start = time.perf_counter()
            result = client.persist(dmgratio.dask.assess_many(parts, weights))
            distributed.wait(result)
            kept.append(time.perf_counter() - start)
            del result
            settled()
            start = time.perf_counter()
            got = dmgratio.dask.assess_many(parts, weights).compute()
            gathered.append(time.perf_counter() - start)
            assert len(got) == count
            del got
            settled()
            start = time.perf_counter()
            got = client.compute(dmgratio.dask.assess_many(parts, weights)).result()
            joined.append(time.perf_counter() - start)
            assert len(got) == count
            del got
            settled()
        for r in runners:
            r.terminate()
    goal = 0.5 * 4 * one_thread_rate
    print(f"\ndask, LocalCluster of 4 one-thread workers on CPUs {cpus}, {count} x {n},"
          f" 16 partitions by building, persisted, 4 a worker; goal 0.5 x 4 x"
          f" {one_thread_rate / 1e6:.2f}M/s = {goal / 1e6:.2f}M/s;"
          f" load average {os.getloadavg()[0]:.1f}")
    for name, seconds in (("result persisted", kept), ("compute()", gathered),
                          ("client.compute()", joined)):
        rate = summary(count * n, seconds[1:])
        print(f"  {name:30s} {fmt(rate)}: {'met' if rate[0] >= goal else 'missed'}")
    rate = summary(count * n, floors[1:])
    print(f"  {'floor: 4 processes, no Dask':30s} {fmt(rate)}"
          f" ({rate[0] / one_thread_rate:.2f}x one thread in process)")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--peer", default=str(PEER))
    parser.add_argument("--quick", action="store_true", help="the 10^5 sizes only")
    parser.add_argument("--pin", type=int, metavar="CPU",
                        help="run the one-thread contenders in process on this CPU alone")
    parser.add_argument("--dask", action="store_true",
                        help="Dask alone, beside the package's one thread in process")
    parser.add_argument("--steps", action="store_true",
                        help="the steps of one-thread calls, each after the peer's")
    parser.add_argument("--one-thread", action="store_true",
                        help="the one-thread contenders alone (as bench/portfolio_paired.sh runs)")
    parser.add_argument("--sizes", help="sizes as BUILDINGSxSTOREYS,... (default: all)")
    args = parser.parse_args()
    cpus = len(os.sched_getaffinity(0))
    print(f"{cpus} CPUs, dmgratio {dmgratio.__version__}")
    sizes = SIZES[:2] if args.quick else SIZES
    if args.sizes:
        sizes = [tuple(int(x) for x in size.split("x")) for size in args.sizes.split(",")]
    count, n = sizes[-1]
    if args.dask:
        storeys, weights = portfolio(count, n)
        with pinned(args.pin):
            one = summary(count * n, [timed(lambda: dmgratio.assess_many(storeys, weights,
                                                                         threads=1))
                                      for _ in range(args.rounds)])
        print(f"package, 1 thread, {count} x {n}: {fmt(one)}")
        del storeys, weights
        dask_rate(args.rounds, count, n, one[0])
        return
    peer = load_peer(args.peer)
    if args.steps:
        steps(peer, args.rounds, sizes, args.pin)
        return
    found = in_process(peer, args.rounds, cpus, sizes, args.pin, args.one_thread)
    if args.one_thread:
        return
    host_scaling(args.rounds, cpus, 100_000, 20)
    dask_rate(args.rounds, count, n, found[(count, n)]["package, 1 thread"][0])


if __name__ == "__main__":
    main()
