"""A generated portfolio, assessed by the package and written as dmgratio-batch's CSV tables
by dmgratio.to_csv.

    python3 portfolio.py DIRECTORY BUILDINGS [SEED [KEY]]

writes DIRECTORY/table.csv, storeys.csv and stats.csv (made-up realisation
statistics with classes), keyed by KEY: `building` (numbers) or `file` (names
of data files). The browser test, the report's benchmark and the
README's screenshot use it.
"""

import sys
from pathlib import Path

import numpy as np
import pandas as pd

import dmgratio

WEIGHTS = [f"w{k}" for k in range(1, 10)]
CLASSES = ("RC frame", "RC wall", "steel frame", "masonry")


def buildings(count, seed=2026):
    """The storeys and weights tables of `count` buildings, a few of them faulty on purpose."""
    rng = np.random.default_rng(seed)
    n = np.minimum(rng.geometric(0.12, count), 40)
    key = np.repeat(np.arange(count), n)
    storey = np.concatenate([np.arange(1, k + 1) for k in n]) if count else np.zeros(0, int)
    rows = len(key)
    height = rng.uniform(280, 420, rows)
    # Drift ratios spread over every rank, a few beyond the last: collapses.
    severity = rng.lognormal(np.log(1 / 300), 0.5, count)[key]
    drift = severity * rng.lognormal(0, 0.45, rows)
    storeys = pd.DataFrame({
        "building": key, "storey": storey, "height": height,
        "displacement": height * drift * rng.choice([-1, 1], rows),
        "acceleration": rng.uniform(200, 2200, rows) * (severity / (1 / 300)) ** 0.3,
        "area": rng.uniform(50, 1000, rows)})
    weights = pd.DataFrame(rng.dirichlet(np.ones(9), count), columns=WEIGHTS,
                           index=pd.Index(np.arange(count), name="building"))
    # Faults as users make them: a building without weights, a missing height,
    # a storey numbered past the building's count.
    faulty = rng.permutation(count)[:max(count // 50, 3 if count >= 10 else 0)]
    weights = weights.drop(index=faulty[0::3])
    first = np.searchsorted(key, faulty[1::3])
    storeys.loc[first, "height"] = np.nan
    last = np.searchsorted(key, faulty[2::3], side="right") - 1
    storeys.loc[last, "storey"] = storeys.loc[last, "storey"] + 1
    return storeys, weights


def stats(table, seed=7, realisations=200):
    """Made-up statistics of `realisations` samples around each assessed building's ratio."""
    rng = np.random.default_rng(seed)
    ok = table[table["status"] == "ok"]
    centre = np.clip(ok["ratio"].to_numpy(np.float64), 0.01, 0.95)[:, None]
    samples = rng.beta(8 * centre / (1 - centre) + 0.1, 8, (len(ok), realisations))
    collapse = rng.random((len(ok), realisations)) < np.clip(centre * 1.5 - 0.2, 0, 1)
    quantiles = np.quantile(samples, [0.05, 0.5, 0.95], axis=1)
    return pd.DataFrame({
        "building": ok.index.to_numpy(), "realisations": realisations,
        "failed": rng.integers(0, 3, len(ok)), "nan": 0,
        "mean": samples.mean(axis=1), "std": samples.std(axis=1),
        "min": samples.min(axis=1), "max": samples.max(axis=1),
        "q0.05": quantiles[0], "q0.5": quantiles[1], "q0.95": quantiles[2],
        "collapse_fraction": collapse.mean(axis=1),
        "class": rng.choice(CLASSES, len(ok))})


def write(directory, count, seed=2026, key="building"):
    directory = Path(directory)
    directory.mkdir(parents=True, exist_ok=True)
    storeys, weights = buildings(count, seed)
    if key == "file":
        names = pd.Series([f"portfolio/b{k:06d}.dat" for k in range(count)])
        storeys["building"] = names.to_numpy()[storeys["building"].to_numpy()]
        weights.index = pd.Index(names.to_numpy()[weights.index.to_numpy()], name="building")
    table, per_storey = dmgratio.assess_many(storeys, weights, per_storey=True)
    dmgratio.to_csv(table.rename_axis(key), directory / "table.csv")
    dmgratio.to_csv(per_storey.rename_axis(key), directory / "storeys.csv")
    stats(table).to_csv(directory / "stats.csv", index=False, float_format="%.17g")
    return table, per_storey


if __name__ == "__main__":
    write(sys.argv[1], int(sys.argv[2]), *(int(a) for a in sys.argv[3:4]), *sys.argv[4:5])
