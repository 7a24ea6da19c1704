"""The portfolio report's time and size for a portfolio of 10^5 buildings.

    python3 bench/report.py [--buildings N] [--rounds R]

Generates a portfolio (tests/report/portfolio.py: assessed by the package,
written as the batch's CSV tables with made-up realisation statistics), then
in turns, R rounds each: the command `python3 -m dmgratio report` on the three
CSV tables, a fresh process timed from its start; and dmgratio.report() on the
package's DataFrames in this process. Prints each form's median wall time with
its range, and the page's size, against the goals: at most 10 s and 5 MB.
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "report"))

import portfolio  # noqa: E402

import dmgratio  # noqa: E402

GOAL_SECONDS = 10.0
GOAL_BYTES = 5 * 2**20


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--buildings", type=int, default=100_000)
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        tmp = Path(tmp)
        table, per_storey = portfolio.write(tmp, args.buildings, key="file")
        stats = portfolio.stats(table)
        sizes = {name: (tmp / name).stat().st_size for name in ("table.csv", "storeys.csv",
                                                                "stats.csv")}
        print(f"{args.buildings:,} buildings, {len(per_storey):,} storeys; "
              + ", ".join(f"{n} {s / 2**20:.1f} MiB" for n, s in sizes.items()))
        times = {"command on CSV": [], "function on DataFrames": []}
        out = {}
        for _ in range(args.rounds):
            start = time.perf_counter()
            subprocess.run([sys.executable, "-m", "dmgratio", "report", "table.csv",
                            "--storeys", "storeys.csv", "--realisations", "stats.csv",
                            "--out", "cli.html"], cwd=tmp, check=True)
            times["command on CSV"].append(time.perf_counter() - start)
            out["command on CSV"] = (tmp / "cli.html").stat().st_size
            start = time.perf_counter()
            dmgratio.report(table, per_storey=per_storey, realisations=stats,
                            path=tmp / "api.html")
            times["function on DataFrames"].append(time.perf_counter() - start)
            out["function on DataFrames"] = (tmp / "api.html").stat().st_size
        for name, values in times.items():
            median = statistics.median(values)
            print(f"{name:24s} median {median:6.2f} s (range {min(values):.2f} to "
                  f"{max(values):.2f}, {len(values)} rounds); page {out[name] / 2**20:.2f} MiB "
                  f"({out[name]:,} bytes); goals {'met' if median <= GOAL_SECONDS and out[name] <= GOAL_BYTES else 'MISSED'}")
    print(f"host: {os.cpu_count()} CPUs, load {os.getloadavg()[0]:.1f}")


if __name__ == "__main__":
    main()
