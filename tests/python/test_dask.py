"""dmgratio.dask on a real cluster of worker processes, listening on the loopback only."""

import dask.dataframe as dd
import distributed
import numpy as np
import pandas as pd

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
    # Divided on the building key, so that every partition holds whole buildings.
    parts = dd.from_pandas(storeys, npartitions=8, sort=True)
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  host="127.0.0.1", dashboard_address=None) as cluster, \
            distributed.Client(cluster) as client:
        future = client.compute(dmgratio.dask.assess_many(parts, weights))
        got = future.result(timeout=240)
    assert len(got) == 100_000
    assert (got["status"] == "error").sum() == 2
    pd.testing.assert_frame_equal(got, expected, check_exact=True)
