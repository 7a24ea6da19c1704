"""dmgratio.dask.assess_realisations: a building's realisations whole in one partition,
whatever the partitioning, and the pandas result exactly."""

import dask
import dask.dataframe as dd
import distributed
import numpy as np
import pandas as pd
import pytest

import dmgratio
import dmgratio.dask
from dmgratio.realisations import WEIGHT_COLUMNS, assess_realisations


def scattered(count=60, seed=11):
    """Buildings of 1 to 5 storeys and 1 to 9 realisations with labels out of order,
    their rows anywhere in the table; a missing value, a zero height and a building
    without weights among them."""
    rng = np.random.default_rng(seed)
    keys = [f"b{k:02d}" for k in range(count)]
    n = rng.integers(1, 6, count)
    r = rng.integers(1, 10, count)
    storeys = pd.DataFrame({"building": np.repeat(keys, n),
                            "storey": np.concatenate([np.arange(1, m + 1) for m in n]),
                            "height": rng.uniform(250, 450, int(n.sum())),
                            "area": rng.uniform(10, 500, int(n.sum()))})
    storeys.loc[3, "height"] = 0.0
    parts = []
    for key, m, k in zip(keys, n, r):
        labels = rng.permutation(100)[:k]
        parts.append(pd.DataFrame({"building": key, "realisation": np.repeat(labels, m),
                                   "storey": np.tile(np.arange(1, m + 1), k)}))
    demands = pd.concat(parts, ignore_index=True)
    demands["displacement"] = rng.uniform(-4, 12, len(demands))
    demands["acceleration"] = rng.uniform(0, 2500, len(demands))
    demands.loc[5, "displacement"] = np.nan
    weights = pd.DataFrame(rng.dirichlet(np.ones(9), count), columns=list(WEIGHT_COLUMNS),
                           index=pd.Index(keys, name="building"))
    demands = demands.sample(frac=1, random_state=seed).reset_index(drop=True)
    return demands, storeys, weights.drop("b04")


# How a user may come to hold the demands as a Dask DataFrame.
PARTITIONINGS = {
    "read_csv, small blocks": lambda path: dd.read_csv(path, blocksize="2KB"),
    "from_pandas, 4 parts": lambda path: dd.from_pandas(pd.read_csv(path), npartitions=4,
                                                        sort=False),
    "from_pandas, 7 parts of an index": lambda path: dd.from_pandas(pd.read_csv(path),
                                                                    npartitions=7),
    "indexed by building, known divisions":
        lambda path: dd.from_pandas(pd.read_csv(path).set_index("building"), npartitions=5),
    "indexed by building, divisions unknown":
        lambda path: dd.from_pandas(pd.read_csv(path).set_index("building"), npartitions=3,
                                    sort=False),
    "one part": lambda path: dd.from_pandas(pd.read_csv(path), npartitions=1),
}


@pytest.mark.parametrize("options", [{}, {"per_realisation": True, "storey_collapse": True,
                                          "quantiles": (0.0, 0.25, 1.0)}])
@pytest.mark.parametrize("how", list(PARTITIONINGS))
def test_any_partitioning_gives_the_pandas_result(tmp_path, how, options):
    demands, storeys, weights = scattered()
    demands.to_csv(tmp_path / "demands.csv", index=False)
    parts = PARTITIONINGS[how](tmp_path / "demands.csv")
    # The whole table as the Dask DataFrame holds it.
    whole = parts.compute()
    whole = whole.reset_index() if whole.index.name == "building" else whole
    expected = assess_realisations(whole, storeys, weights, **options)
    with dask.config.set(scheduler="sync"):
        got = dask.compute(dmgratio.dask.assess_realisations(parts, storeys, weights,
                                                             **options))[0]
    if options:
        assert got.classes is None
        pairs = [(got.statistics, expected.statistics), (got.realisations, expected.realisations)]
    else:
        pairs = [(got, expected)]
    for mine, theirs in pairs:
        pd.testing.assert_frame_equal(mine, theirs, check_exact=True)
        assert mine.attrs == theirs.attrs
        assert mine.attrs["dmgratio_version"] == dmgratio.__version__
    table = pairs[0][0]
    assert table.loc["b04", "failed"] == table.loc["b04", "realisations"]
    assert table["failed"].sum() > table.loc["b04", "failed"]


def test_no_building_with_weights_is_judged_over_the_whole_input():
    demands, storeys, weights = scattered()
    parts = dd.from_pandas(demands, npartitions=6, sort=False)
    # Weights for one building only: every partition but one has none.
    one = weights.loc[[demands["building"].iloc[0]]]
    with dask.config.set(scheduler="sync"):
        got = dmgratio.dask.assess_realisations(parts, storeys, one).compute()
        pd.testing.assert_frame_equal(got, assess_realisations(demands, storeys, one),
                                      check_exact=True)
        with pytest.raises(ValueError, match="no building has weights"):
            dmgratio.dask.assess_realisations(
                parts, storeys, weights.rename(index=lambda b: b + "x")).compute()


@pytest.mark.parametrize("demands, storeys, error", [
    (lambda d: dd.from_pandas(d.drop(columns="realisation"), npartitions=2), lambda s: s,
     "demands lacks the columns realisation"),
    (lambda d: d, lambda s: s, "use dmgratio.assess_realisations for pandas"),
    (lambda d: dd.from_pandas(d, npartitions=2), lambda s: dd.from_pandas(s, npartitions=2),
     "storeys must be a pandas DataFrame"),
])
def test_refused_inputs(demands, storeys, error):
    d, s, w = scattered(count=6)
    with pytest.raises((TypeError, ValueError), match=error):
        dmgratio.dask.assess_realisations(demands(d), storeys(s), w)


def test_a_building_of_storeys_without_demands_is_found_over_the_whole_input():
    demands, storeys, weights = scattered(count=6)
    storeys = pd.concat([storeys, storeys.iloc[[0]].assign(building="zz")], ignore_index=True)
    error = "storeys holds building 'zz', which has no demands"
    with pytest.raises(ValueError, match=error):
        assess_realisations(demands, storeys, weights)
    for parts in (dd.from_pandas(demands, npartitions=3, sort=False),
                  dd.from_pandas(demands.set_index("building"), npartitions=3)):
        with pytest.raises(ValueError, match=error):
            dmgratio.dask.assess_realisations(parts, storeys, weights).compute(scheduler="sync")


def test_a_local_cluster_gives_one_calls_result():
    demands, storeys, weights = scattered(count=400, seed=5)
    expected = assess_realisations(demands, storeys, weights, per_realisation=True)
    # Indexed by building with known divisions, the same rows in the buildings' order.
    keyed = dd.from_pandas(demands.set_index("building").sort_index(kind="stable"),
                           npartitions=8)
    in_order = assess_realisations(keyed.compute().reset_index(), storeys, weights,
                                   per_realisation=True)
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  host="127.0.0.1", dashboard_address=None) as cluster, \
            distributed.Client(cluster) as client:
        for parts, want in ((dd.from_pandas(demands, npartitions=8, sort=False), expected),
                            (client.persist(keyed), in_order)):
            got = dmgratio.dask.assess_realisations(parts, storeys, weights, per_realisation=True)
            statistics, rows = client.compute([got.statistics, got.realisations], sync=True)
            pd.testing.assert_frame_equal(statistics, want.statistics, check_exact=True)
            pd.testing.assert_frame_equal(rows, want.realisations, check_exact=True)
        # Made for the cluster, computed in this process.
        made = dmgratio.dask.assess_realisations(keyed, storeys, weights)
        with pytest.warns(UserWarning, match="single-machine scheduler"):
            got = made.compute(scheduler="sync")
        pd.testing.assert_frame_equal(got, in_order.statistics, check_exact=True)
