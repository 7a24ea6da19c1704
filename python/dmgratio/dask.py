"""assess_many over a Dask DataFrame: one dmgratio.assess_many call a partition, each on
one thread with only its own buildings' weights.

Every building must lie in one partition. When the storeys are indexed by
``building`` with known divisions, each building is in one partition already;
otherwise the rows are shuffled on ``building`` first. Either way the result,
computed, is exactly what dmgratio.assess_many gives for the whole table: the
same rows in the same order (buildings in order of first appearance).
"""

import dask
import dask.dataframe as dd
import numpy as np
import pandas as pd

import dmgratio

# A row's place in the input: its partition in the high bits, its row there
# in the low ones, so that places order as the rows of the whole table do.
_ROW_BITS = 40


def _keyed_by_building(storeys):
    """True when the index is `building` and its known divisions put each building in
    one partition."""
    if storeys.index.name != "building" or not storeys.known_divisions:
        return False
    return "building" not in storeys.columns


def _own_weights(weights, divisions):
    """The weights of each partition's buildings, by the partitions' divisions; None for
    weights that are the same for every building or that cannot be cut so."""
    if not isinstance(weights, pd.DataFrame):
        return None
    keys = weights["building"] if "building" in weights.columns else weights.index
    keys = pd.Index(keys)
    try:
        order = np.argsort(keys.to_numpy(), kind="stable")
        ordered = keys.take(order)
        cuts = ordered.searchsorted(list(divisions[:-1]), side="left")
        end = ordered.searchsorted(divisions[-1], side="right")
    except TypeError:
        return None
    bounds = list(cuts) + [end]
    return [weights.iloc[order[bounds[i]:bounds[i + 1]]] for i in range(len(divisions) - 1)]


def _assess_part(part, weights, per_storey):
    """One partition of whole buildings, in its own rows' order."""
    got, weighted = dmgratio._assess_many(part, weights, per_storey, 1, False)
    table = got[0] if per_storey else got
    table = table.assign(_weighted=weighted)
    return (table, got[1]) if per_storey else (table,)


def _tag(part, number):
    """The partition with each row's place in the whole table, and building as a column."""
    part = part.reset_index() if part.index.name == "building" else part
    return part.assign(_row=(np.int64(number) << _ROW_BITS) + np.arange(len(part), dtype=np.int64))


def _assess_shuffled(part, weights, per_storey):
    """A partition of whole buildings gathered from anywhere: its rows back in the
    table's order, each result row with the place of its building's first row."""
    part = part.sort_values("_row", kind="stable")
    first = part.drop_duplicates("building")["_row"].to_numpy()
    rows = part.drop(columns="_row")
    got = _assess_part(rows, weights, per_storey)
    table = got[0].assign(_first=first)
    if not per_storey:
        return (table,)
    per = got[1]
    at = table.index.get_indexer(per.index)
    return table, per.assign(_first=first[at])


def _in_order(part, by):
    part = part.reset_index().sort_values(by, kind="stable")
    return part.drop(columns="_first").set_index("building")


def _judged(part, weighted, buildings):
    """The partition, or the error of an input where no building has weights."""
    if buildings and not weighted:
        raise ValueError("no building of storeys has weights")
    part = part.drop(columns="_weighted") if "_weighted" in part.columns else part
    part.attrs = {"dmgratio_version": dmgratio.__version__}
    return part


def _meta(frame, weighted):
    meta = frame.iloc[:0].copy()
    if weighted:
        meta["_weighted"] = np.array([], dtype=bool)
    return meta


def assess_many(storeys, weights, per_storey=False):
    """Assesses a Dask DataFrame of storeys (long form, as dmgratio.assess_many takes, with
    `building` as a column or as the index).

    ``weights``: as dmgratio.assess_many takes them, a pandas DataFrame or the same
    nine values for every building; each partition is given only its own
    buildings' weights. Returns a Dask DataFrame indexed by building (with
    ``per_storey``, two of them); computed, it equals dmgratio.assess_many's result
    over the whole table, row for row. ValueError when no building has weights.
    """
    if not isinstance(storeys, dd.DataFrame):
        raise TypeError("storeys must be a Dask DataFrame; use dmgratio.assess_many for pandas")
    per_storey = bool(per_storey)
    # The schema, and the faults of the input's form, found before any work.
    meta_got, _ = dmgratio._assess_many(storeys._meta, weights, True, 1, False)
    delayed_part = dask.delayed(_assess_part, nout=2 if per_storey else 1, pure=True)
    if _keyed_by_building(storeys):
        own = _own_weights(weights, storeys.divisions)
        parts = storeys.to_delayed()
        if own is None:
            shared = dask.delayed(weights, pure=True)
            got = [delayed_part(p, shared, per_storey) for p in parts]
        else:
            got = [delayed_part(p, w, per_storey) for p, w in zip(parts, own)]
        table = dd.from_delayed([g[0] for g in got], meta=_meta(meta_got[0], True),
                                divisions=storeys.divisions, verify_meta=False)
        per = None
        if per_storey:
            per = dd.from_delayed([g[1] for g in got], meta=_meta(meta_got[1], False),
                                  divisions=storeys.divisions, verify_meta=False)
    else:
        count = storeys.npartitions
        tagged_meta = _tag(storeys._meta, 0)
        tagged = dd.from_delayed([dask.delayed(_tag, pure=True)(p, k)
                                  for k, p in enumerate(storeys.to_delayed())],
                                 meta=tagged_meta, verify_meta=False)
        shuffled = tagged.shuffle("building", npartitions=count, ignore_index=True)
        shared = dask.delayed(weights, pure=True)
        run = dask.delayed(_assess_shuffled, nout=2 if per_storey else 1, pure=True)
        got = [run(p, shared, per_storey) for p in shuffled.to_delayed()]
        # Buildings back in order of their first rows: partition k of the result
        # holds those whose first row is in partition k of the input.
        divisions = [k << _ROW_BITS for k in range(count)] + [(count << _ROW_BITS) - 1]
        table_meta = _meta(meta_got[0], True).assign(_first=np.array([], dtype=np.int64))
        table = dd.from_delayed([g[0] for g in got], meta=table_meta, verify_meta=False)
        table = table.reset_index().set_index("_first", divisions=divisions)
        table = table.map_partitions(_in_order, ["_first"],
                                     meta=_meta(meta_got[0], True), align_dataframes=False)
        per = None
        if per_storey:
            per_meta = meta_got[1].iloc[:0].assign(_first=np.array([], dtype=np.int64))
            per = dd.from_delayed([g[1] for g in got], meta=per_meta, verify_meta=False)
            per = per.reset_index().set_index("_first", divisions=divisions)
            per = per.map_partitions(_in_order, ["_first", "storey"],
                                     meta=meta_got[1].iloc[:0], align_dataframes=False)
    # "No building has weights" is judged over the whole input.
    weighted = table["_weighted"].any()
    buildings = table["_weighted"].count()
    out = table.map_partitions(_judged, weighted, buildings, meta=meta_got[0].iloc[:0],
                               align_dataframes=False)
    if not per_storey:
        return out
    return out, per.map_partitions(_judged, weighted, buildings, meta=meta_got[1].iloc[:0],
                                   align_dataframes=False)


# Realisations: every row of a building's demands in one partition, so that a
# partition's call sees each of its buildings' realisations whole.

_DEMAND_COLUMNS = ("building", "realisation", "storey", "displacement", "acceleration")


def _realisation_meta(demands_meta, storeys, quantiles, storey_collapse, per_realisation):
    """Empty tables of the result's columns and types, from a call on one realisation
    of one storey; the index takes the demands' building type."""
    from . import realisations as r

    one = pd.DataFrame({"building": [0], "realisation": [0], "storey": [1],
                        "displacement": [0.0], "acceleration": [0.0]})
    got = r.assess_realisations(
        one, pd.DataFrame({"building": [0], "storey": [1], "height": [1.0], "area": [1.0]}),
        pd.DataFrame([[0.1] * 9], columns=list(r.WEIGHT_COLUMNS)), quantiles=quantiles,
        storey_collapse=storey_collapse, per_realisation=per_realisation, threads=1)
    tables = list(got[:2]) if per_realisation else [got]
    key = pd.Index(demands_meta["building"].iloc[:0], name="building")
    out = []
    for table in tables:
        table = table.iloc[:0].copy()
        table.index = key
        if "realisation" in table.columns:
            table["realisation"] = demands_meta["realisation"].iloc[:0].to_numpy()
        table.attrs = {}
        out.append(table)
    return out


def _assess_realisation_part(part, storeys, weights, classes, class_weights, quantiles,
                             storey_collapse, per_realisation, metas):
    """One partition of whole buildings, in its own rows' order: its tables (each with
    the row's place among them) and whether any building had weights."""
    from . import realisations as r

    if len(part) == 0:
        return tuple(m.assign(_weighted=False) for m in metas)
    got, weighted = r._assess_realisations(part, storeys, weights, classes, class_weights,
                                           quantiles, storey_collapse, per_realisation, False, 1,
                                           False)
    tables = list(got[:2]) if per_realisation else [got]
    return tuple(t.assign(_weighted=weighted) for t in tables)


def _assess_realisations_shuffled(part, *args):
    """A partition of whole buildings gathered from anywhere: its rows back in the
    input's order, each result row with the place of its building's first row and
    its own place after it."""
    part = part.sort_values("_row", kind="stable")
    first = part.drop_duplicates("building").set_index("building")["_row"]
    got = _assess_realisation_part(part.drop(columns="_row"), *args)
    return tuple(t.assign(_first=first.reindex(t.index).to_numpy(dtype=np.int64),
                          _seq=np.arange(len(t), dtype=np.int64)) for t in got)


def _realisations_in_order(part):
    part = part.reset_index().sort_values(["_first", "_seq"], kind="stable")
    return part.drop(columns=["_first", "_seq"]).set_index("building")


def _index(table):
    return table.index


def _stray(storeys, *indexes):
    """The first building of storeys that no partition's demands hold, or None."""
    held = pd.Index([]).append(list(indexes)) if indexes else pd.Index([])
    stray = ~storeys["building"].isin(held)
    return storeys["building"][stray].iloc[0] if stray.any() else None


def _realisations_judged(part, weighted, buildings, rows, stray):
    if stray is not None:
        raise ValueError(f"storeys holds building {stray!r}, which has no demands")
    if buildings and not weighted:
        raise ValueError("no building has weights")
    part = part.drop(columns="_weighted")
    part.attrs = {"dmgratio_version": dmgratio.__version__, "input_rows": int(rows)}
    return part


def assess_realisations(demands, storeys, weights=None, *, classes=None, class_weights=None,
                        quantiles=None, storey_collapse=False, per_realisation=False):
    """dmgratio.assess_realisations over a Dask DataFrame of demands (the long table,
    with `building` as a column or as the index); ``storeys``, ``weights``,
    ``classes`` and ``class_weights`` are pandas, as that function takes them.

    Each partition's call sees only whole buildings: unless the demands are indexed
    by building with known divisions, the rows are shuffled on building first.
    Computed, the result equals dmgratio.assess_realisations' over the whole table:
    the same rows in the same order. The aggregate by class is not offered here,
    since a class's quantiles cannot be merged from partitions' parts.
    """
    from . import realisations as r

    if not isinstance(demands, dd.DataFrame):
        raise TypeError("demands must be a Dask DataFrame; use dmgratio.assess_realisations "
                        "for pandas")
    if isinstance(storeys, dd.DataFrame):
        raise TypeError("storeys must be a pandas DataFrame: one row a storey, not a "
                        "realisation")
    quantiles = r.DEFAULT_QUANTILES if quantiles is None else tuple(quantiles)
    keyed = demands.index.name == "building" and "building" not in demands.columns
    present = set(demands.columns) | ({"building"} if keyed else set())
    absent = [c for c in _DEMAND_COLUMNS if c not in present]
    if absent:
        raise ValueError("demands lacks the columns " + ", ".join(absent))
    per_realisation = bool(per_realisation)
    metas = _realisation_meta(demands._meta.reset_index() if keyed else demands._meta, storeys,
                              quantiles, storey_collapse, per_realisation)
    outs = len(metas)
    rest = (dask.delayed(storeys, pure=True), dask.delayed(weights, pure=True),
            dask.delayed(classes, pure=True), dask.delayed(class_weights, pure=True),
            quantiles, storey_collapse, per_realisation, metas)
    flagged = [m.assign(_weighted=np.array([], dtype=bool)) for m in metas]
    if keyed and demands.known_divisions:
        run = dask.delayed(_assess_realisation_part, nout=outs, pure=True)
        got = [run(p, *rest) for p in demands.to_delayed()]
        tables = [dd.from_delayed([g[k] for g in got], meta=flagged[k],
                                  divisions=demands.divisions, verify_meta=False)
                  for k in range(outs)]
    else:
        count = demands.npartitions
        tagged = dd.from_delayed([dask.delayed(_tag, pure=True)(p, k)
                                  for k, p in enumerate(demands.to_delayed())],
                                 meta=_tag(demands._meta, 0), verify_meta=False)
        shuffled = tagged.shuffle("building", npartitions=count, ignore_index=True)
        run = dask.delayed(_assess_realisations_shuffled, nout=outs, pure=True)
        got = [run(p, *rest) for p in shuffled.to_delayed()]
        # Buildings back in order of their first rows: partition k of the result
        # holds those whose first row is in partition k of the input.
        divisions = [k << _ROW_BITS for k in range(count)] + [(count << _ROW_BITS) - 1]
        tables = []
        for k in range(outs):
            placed = flagged[k].assign(_first=np.array([], dtype=np.int64),
                                       _seq=np.array([], dtype=np.int64))
            table = dd.from_delayed([g[k] for g in got], meta=placed, verify_meta=False)
            table = table.reset_index().set_index("_first", divisions=divisions)
            tables.append(table.map_partitions(_realisations_in_order, meta=flagged[k],
                                               align_dataframes=False))
    # "No building has weights" is judged over the whole input.
    weighted = tables[0]["_weighted"].any()
    buildings = tables[0]["_weighted"].count()
    rows = demands.shape[0]
    # So is a building of storeys that has no demands, as one call over the whole
    # table finds it.
    index = dask.delayed(_index, pure=True)
    stray = dask.delayed(_stray, pure=True)(rest[0], *[index(g[0]) for g in got])
    out = [t.map_partitions(_realisations_judged, weighted, buildings, rows, stray, meta=m,
                            align_dataframes=False) for t, m in zip(tables, metas)]
    if not per_realisation:
        return out[0]
    return r.Realisations(out[0], out[1], None)
