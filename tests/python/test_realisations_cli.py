"""dmgratio-batch --demands against the package's assess_realisations, cell by cell."""

import subprocess

import numpy as np
import pandas as pd
import pytest

from conftest import batch_binary
from dmgratio.realisations import assess_realisations

WEIGHTS = [f"w{k}" for k in range(1, 10)]


def tables(directory, seed=4, buildings=9, storeys=5, realisations=7):
    rng = np.random.default_rng(seed)
    keys = [f"b{k}" for k in range(buildings)]
    n = storeys
    d = rng.uniform(-2, 8, (buildings, realisations, n))
    a = rng.uniform(0, 2500, (buildings, realisations, n))
    d[1, 2, 0] = np.nan   # MISSING
    a[2, 3, 1] = 1e39     # REALOVF
    demands = pd.DataFrame({
        "building": np.repeat(keys, realisations * n),
        "realisation": np.tile(np.repeat([f"gm{r}" for r in range(realisations)], n), buildings),
        "storey": np.tile(np.arange(1, n + 1), buildings * realisations),
        "displacement": d.reshape(-1), "acceleration": a.reshape(-1)})
    # Scattered: the rows of different buildings interleaved.
    demands = demands.sample(frac=1, random_state=seed)
    storey_table = pd.DataFrame({
        "building": np.repeat(keys, n), "storey": np.tile(np.arange(1, n + 1), buildings),
        "height": rng.uniform(250, 450, buildings * n), "area": rng.uniform(50, 150, buildings * n)})
    weights = pd.DataFrame(rng.uniform(0.05, 0.15, (3, 9)), columns=WEIGHTS,
                           index=pd.Index(keys[:3], name="building"))
    classes = pd.Series(["x", "y", "z"] * (buildings // 3), index=pd.Index(keys, name="building"),
                        name="class")
    class_weights = pd.DataFrame(rng.uniform(0.05, 0.15, (3, 9)), columns=WEIGHTS,
                                 index=pd.Index(["x", "y", "z"], name="class"))
    paths = {}
    for name, frame, index in (("demands", demands, False), ("storeys", storey_table, False),
                               ("weights", weights, True), ("classes", classes, True),
                               ("class_weights", class_weights, True)):
        paths[name] = directory / f"{name}.csv"
        frame.to_csv(paths[name], index=index, float_format="%.17g")
    return paths, (demands, storey_table, weights, classes, class_weights)


def batch(directory, *args):
    return subprocess.run([str(batch_binary()), *map(str, args)], cwd=directory,
                          capture_output=True, timeout=120)


def test_the_command_writes_what_the_package_gives(tmp_path):
    paths, (demands, storeys, weights, classes, class_weights) = tables(tmp_path)
    run = batch(tmp_path, "--demands", paths["demands"], "--table", paths["storeys"], "--weights",
                paths["weights"], "--classes", paths["classes"], "--class-weights",
                paths["class_weights"], "--per-realisation", "rows.csv", "--by-class",
                "by_class.csv", "--out", "stats.csv", "-j", "3")
    assert run.returncode == 0, run.stderr
    result = assess_realisations(demands, storeys, weights, classes=classes,
                                 class_weights=class_weights, per_realisation=True, by_class=True)
    stats = pd.read_csv(tmp_path / "stats.csv", index_col="building", float_precision="round_trip")
    pd.testing.assert_frame_equal(stats, pd.DataFrame(result.statistics), check_dtype=False,
                                  check_names=False, rtol=0, atol=0)
    rows = pd.read_csv(tmp_path / "rows.csv", index_col="building", keep_default_na=False, float_precision="round_trip",
                       na_values=[""])
    mine = result.realisations
    assert list(rows.index) == list(mine.index)
    assert list(rows["realisation"]) == list(mine["realisation"])
    assert list(rows["status"]) == list(mine["status"])
    np.testing.assert_array_equal(rows["ratio"].to_numpy(np.float32),
                                  mine["ratio"].to_numpy(np.float32))
    assert list(rows["code"].fillna("")) == list(mine["code"].fillna(""))
    by_class = pd.read_csv(tmp_path / "by_class.csv", index_col="class",
                           float_precision="round_trip")
    pd.testing.assert_frame_equal(by_class, pd.DataFrame(result.classes), check_dtype=False,
                                  check_names=False, rtol=0, atol=0)


def test_shards_merge_to_the_whole(tmp_path):
    paths, _ = tables(tmp_path, seed=6)
    common = ["--demands", paths["demands"], "--table", paths["storeys"], "--weights",
              paths["weights"], "--classes", paths["classes"], "--class-weights",
              paths["class_weights"]]
    whole = batch(tmp_path, *common, "--per-realisation", "rows.csv", "--out", "whole.csv")
    assert whole.returncode == 0, whole.stderr
    for k in range(3):
        part = batch(tmp_path, *common, "--shard", f"{k}/3", "--per-realisation", f"rows{k}.csv",
                     "--out", f"part{k}.csv")
        assert part.returncode == 0, part.stderr
    merged = batch(tmp_path, "merge", "--out", "merged.csv", "--storeys", "merged_rows.csv",
                   *[f"part{k}.csv" for k in range(3)])
    assert merged.returncode == 0, merged.stderr
    assert (tmp_path / "merged.csv").read_bytes() == (tmp_path / "whole.csv").read_bytes()
    assert (tmp_path / "merged_rows.csv").read_bytes() == (tmp_path / "rows.csv").read_bytes()


@pytest.mark.parametrize("extra, said", [
    (["--by-class", "c.csv", "--shard", "0/2", "--out", "o.csv"], "cannot be sharded"),
    (["--quantiles", "0.5,1.5"], "is not a number from 0 to 1"),
    (["--storeys", "s.csv"], "no --storeys"),
])
def test_usage_errors(tmp_path, extra, said):
    paths, _ = tables(tmp_path, buildings=3)
    run = batch(tmp_path, "--demands", paths["demands"], "--table", paths["storeys"],
                "--weights", paths["weights"], "--classes", paths["classes"], *extra)
    assert run.returncode == 2
    assert said in run.stderr.decode()
