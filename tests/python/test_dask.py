"""dmgratio.dask on a real cluster of worker processes, listening on the loopback only."""

import asyncio

import dask
import dask.dataframe as dd
import distributed
import numpy as np
import pandas as pd
import pytest

import dmgratio
import dmgratio.dask

WEIGHTS = [f"w{k}" for k in range(1, 10)]


def portfolio(count, n, seed=14):
    rng = np.random.default_rng(seed)
    rows = count * n
    building = np.repeat(np.arange(count), n)
    heights = rng.uniform(250, 450, rows).astype(np.float32)
    storeys = pd.DataFrame({"building": building, "storey": np.tile(np.arange(1, n + 1), count),
                            "height": heights,
                            "displacement": (heights * rng.uniform(-0.03, 0.03, rows)).astype(np.float32),
                            "acceleration": rng.uniform(-2500, 2500, rows).astype(np.float32),
                            "area": rng.uniform(10, 500, rows).astype(np.float32)},
                           index=pd.Index(building, name="part_key"))
    weights = pd.DataFrame(rng.dirichlet(np.ones(9), count).astype(np.float32), columns=WEIGHTS,
                           index=pd.Index(np.arange(count), name="building"))
    # A few buildings without weights: error rows come through the cluster too.
    return storeys, weights.drop(index=[7, 70_007])


def test_a_local_cluster_gives_one_calls_result():
    storeys, weights = portfolio(100_000, 4)
    expected = dmgratio.assess_many(storeys, weights)
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  host="127.0.0.1", dashboard_address=None) as cluster, \
            distributed.Client(cluster) as client:
        # Divided on a key of their own (the rows are shuffled by building), and
        # indexed by building with known divisions, held on the workers or not
        # (each partition's weights sent ahead to the worker that holds it).
        keyed = dd.from_pandas(storeys.set_index("building"), npartitions=8)
        for parts in (dd.from_pandas(storeys, npartitions=8, sort=True), keyed,
                      client.persist(keyed)):
            got = client.compute(dmgratio.dask.assess_many(parts, weights)).result(timeout=240)
            assert len(got) == 100_000
            assert (got["status"] == "error").sum() == 2
            pd.testing.assert_frame_equal(got, expected, check_exact=True)
        # Made for the cluster, computed in this process.
        made = dmgratio.dask.assess_many(keyed, weights)
        with pytest.warns(UserWarning, match="single-machine scheduler"):
            got = made.compute(scheduler="sync")
        pd.testing.assert_frame_equal(got, expected, check_exact=True)
        with pytest.raises(ValueError, match="no building of storeys has weights"):
            client.compute(dmgratio.dask.assess_many(
                parts, weights.set_axis(weights.index + 10**6))).result(timeout=240)


def scattered(count=300, seed=3):
    """Buildings of 1 to 12 storeys whose rows lie anywhere in the table, with string keys
    and an error or two among them."""
    rng = np.random.default_rng(seed)
    n = rng.integers(1, 13, count)
    rows = int(n.sum())
    heights = rng.uniform(250, 450, rows).astype(np.float32)
    storeys = pd.DataFrame({"building": np.repeat([f"b{k:03d}" for k in range(count)], n),
                            "storey": np.concatenate([np.arange(1, m + 1) for m in n]),
                            "height": heights,
                            "displacement": (heights * rng.uniform(-0.03, 0.03, rows)),
                            "acceleration": rng.uniform(-2500, 2500, rows).astype(np.float32),
                            "area": rng.uniform(10, 500, rows).astype(np.float32)})
    storeys.loc[17, "area"] = np.nan
    weights = pd.DataFrame(rng.dirichlet(np.ones(9), count), columns=WEIGHTS,
                           index=pd.Index([f"b{k:03d}" for k in range(count)], name="building"))
    return storeys.sample(frac=1, random_state=seed).reset_index(drop=True), weights.drop("b005")


# How a user may come to hold the storeys as a Dask DataFrame.
PARTITIONINGS = {
    "read_csv, small blocks": lambda s, path: dd.read_csv(path, blocksize="4KB"),
    "from_pandas, 4 parts": lambda s, path: dd.from_pandas(s, npartitions=4, sort=False),
    "from_pandas, 7 parts of an index": lambda s, path: dd.from_pandas(s, npartitions=7),
    "indexed by building, known divisions":
        lambda s, path: dd.from_pandas(s.set_index("building"), npartitions=5),
    "one part": lambda s, path: dd.from_pandas(s, npartitions=1),
}


@pytest.mark.parametrize("per_storey", [False, True])
@pytest.mark.parametrize("how", list(PARTITIONINGS))
def test_any_partitioning_gives_the_pandas_result(tmp_path, how, per_storey):
    storeys, weights = scattered()
    # Not in the buildings' order: each partition's are found all the same.
    weights = weights.sample(frac=1, random_state=2)
    storeys.to_csv(tmp_path / "storeys.csv", index=False)
    # What pandas reads from the same file, as the partitions are read.
    whole = pd.read_csv(tmp_path / "storeys.csv")
    parts = PARTITIONINGS[how](whole, tmp_path / "storeys.csv")
    expected = dmgratio.assess_many(whole, weights, per_storey=per_storey)
    if "known divisions" in how:
        # Sorted by building, as its index holds it.
        expected = dmgratio.assess_many(whole.set_index("building").sort_index(kind="stable"),
                                        weights, per_storey=per_storey)
    with dask.config.set(scheduler="sync"):
        got = dask.compute(dmgratio.dask.assess_many(parts, weights, per_storey=per_storey))[0]
    for mine, theirs in zip(got if per_storey else [got], expected if per_storey else [expected]):
        pd.testing.assert_frame_equal(mine, theirs, check_exact=True)
        assert mine.attrs["dmgratio_version"] == dmgratio.__version__
    table = got[0] if per_storey else got
    assert set(table.loc[["b005", table.index[0]], "code"].fillna("")) >= {"WEIGHTS"}


@pytest.mark.parametrize("keyed", [False, True])
def test_no_building_with_weights_is_judged_over_the_whole_input(keyed):
    storeys, weights = scattered()
    if keyed:
        # Indexed by building with known divisions: partitions of their own
        # buildings, no shuffle.
        storeys = storeys.set_index("building").sort_index(kind="stable")
    parts = dd.from_pandas(storeys, npartitions=6, sort=keyed)
    assert parts.known_divisions == keyed
    # Weights for one building only: every partition but one has none.
    first = storeys.index[0] if keyed else storeys["building"].iloc[0]
    one = weights.loc[[first]]
    with dask.config.set(scheduler="sync"):
        got = dmgratio.dask.assess_many(parts, one).compute()
        pd.testing.assert_frame_equal(got, dmgratio.assess_many(storeys, one), check_exact=True)
        with pytest.raises(ValueError, match="no building of storeys has weights"):
            dmgratio.dask.assess_many(parts, weights.rename(index=lambda b: b + "x")).compute()


@pytest.mark.parametrize("in_order", [False, True])
@pytest.mark.parametrize("keyed", [False, True])
def test_a_building_given_twice_in_the_weights_is_refused_before_any_work(keyed, in_order):
    storeys, weights = scattered()
    if keyed:
        storeys = storeys.set_index("building").sort_index(kind="stable")
    parts = dd.from_pandas(storeys, npartitions=6, sort=keyed)
    twice = pd.concat([weights, weights.loc[["b100"]]])
    twice = twice.sort_index(kind="stable") if in_order else twice
    with pytest.raises(ValueError, match="weights holds building 'b100' more than once"):
        dmgratio.dask.assess_many(parts, twice)


def test_an_asynchronous_client_gets_the_pandas_result():
    storeys, weights = portfolio(80_000, 2)
    expected = dmgratio.assess_many(storeys, weights)

    async def computed():
        async with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=False,
                                            asynchronous=True, dashboard_address=None) as cluster, \
                distributed.Client(cluster, asynchronous=True) as client:
            keyed = dd.from_pandas(storeys.set_index("building"), npartitions=4)
            return await client.compute(dmgratio.dask.assess_many(keyed, weights))

    pd.testing.assert_frame_equal(asyncio.run(computed()), expected, check_exact=True)
