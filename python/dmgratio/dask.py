"""assess_many over a Dask DataFrame, one task a partition, each on one thread."""

import dask.dataframe as dd

import dmgratio


def _assess_part(part, weights):
    return dmgratio.assess_many(part, weights, threads=1)


def assess_many(storeys, weights):
    """Assesses a Dask DataFrame of storeys (long form, as dmgratio.assess_many takes).

    Every partition must hold whole buildings: a building split over two would
    be two buildings with storeys missing. ``weights`` is a pandas DataFrame
    indexed by building. Returns a Dask DataFrame of one row per building, in
    order of partition and then of first appearance; computed, and its index
    reset, it equals one dmgratio.assess_many call over the whole table.
    """
    if not isinstance(storeys, dd.DataFrame):
        raise TypeError("storeys must be a Dask DataFrame; use dmgratio.assess_many for pandas")
    meta = dmgratio.assess_many(storeys._meta, weights.iloc[:0])
    return storeys.map_partitions(_assess_part, weights, meta=meta, align_dataframes=False)
