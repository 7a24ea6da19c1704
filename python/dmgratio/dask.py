"""assess_many over a Dask DataFrame: one dmgratio.assess_many call a partition, each on
one thread with only its own buildings' weights.

Every building must lie in one partition. When the storeys are indexed by
``building`` with known divisions, each building is in one partition already;
otherwise the rows are shuffled on ``building`` first. Either way the result,
computed, is exactly what dmgratio.assess_many gives for the whole table: the
same rows in the same order (buildings in order of first appearance).
"""

import asyncio
import operator

import dask
import dask.dataframe as dd
import numpy as np
import pandas as pd
from dask.base import tokenize
from dask.core import quote
from dask.dataframe.core import new_dd_object
from dask.delayed import Delayed
from dask.highlevelgraph import HighLevelGraph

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


def _weight_keys(weights):
    """The weights' buildings; asked first whether they are in order, which tells in
    the same pass whether they are unique."""
    keys = weights["building"] if "building" in weights.columns else weights.index
    keys = pd.Index(keys, tupleize_cols=False)
    keys.is_monotonic_increasing
    return keys


def _checked(meta, weights, keys):
    """The result's empty tables, from a call on no storeys; the faults of the weights'
    form found as one call over the whole table finds them. Only their columns are
    read for it, and their keys for a building given twice."""
    if keys is None:
        got, _ = dmgratio._assess_many(meta, weights, True, 1, False)
        return got
    got, _ = dmgratio._assess_many(meta, weights.iloc[:0], True, 1, False)
    if not keys.is_unique:
        dmgratio._assess_many(meta, weights, True, 1, False)
    return got


def _own_weights(weights, keys, divisions):
    """The weights of each partition's buildings, by the partitions' divisions; None for
    weights that are the same for every building or that cannot be cut so."""
    if keys is None:
        return None
    try:
        if keys.is_monotonic_increasing:
            ordered, order = keys, None
        else:
            order = np.argsort(keys.to_numpy(), kind="stable")
            ordered = keys.take(order)
        cuts = ordered.searchsorted(list(divisions[:-1]), side="left")
        end = ordered.searchsorted(divisions[-1], side="right")
    except TypeError:
        return None
    bounds = list(cuts) + [end]
    if order is None:
        return [weights.iloc[bounds[i]:bounds[i + 1]] for i in range(len(divisions) - 1)]
    return [weights.iloc[order[bounds[i]:bounds[i + 1]]] for i in range(len(divisions) - 1)]


def _client():
    """The distributed Client that computes collections made now, or None; None too for
    an asynchronous one, which cannot be waited on here."""
    try:
        from distributed import Client
    except ImportError:
        return None
    owner = getattr(dask.base.get_scheduler(), "__self__", None)
    return owner if isinstance(owner, Client) and not owner.asynchronous else None


def _shipped(pieces, storeys):
    """The pieces, one a partition of storeys, as the graph is to hold them. On a
    distributed Client they are scattered ahead, each to a worker holding its
    partition: inside the graph they would travel through the scheduler, which
    costs far more than the work they are for."""
    client = _client()
    if client is None:
        return pieces
    from dask.utils import stringify
    from distributed import futures_of

    futures = futures_of(storeys)
    held = client.who_has(futures) if futures else {}
    places = {}
    for i in range(len(pieces)):
        key = (storeys._name, i)
        where = held.get(key) or held.get(stringify(key)) or [None]
        places.setdefault(where[0], []).append(i)

    async def scatter():
        return await asyncio.gather(*[
            client.scatter([pieces[i] for i in at], workers=where, direct=True, hash=False,
                           asynchronous=True) for where, at in places.items()])

    out = list(pieces)
    for at, got in zip(places.values(), client.sync(scatter)):
        for i, future in zip(at, got):
            out[i] = future
    return out


def _shared(values, name):
    """Values that every partition's call takes whole, as the graph is to hold them:
    the graph's own entries, and what the tasks are given. On a distributed Client
    they are scattered ahead, each to one worker, whence the others fetch it as they
    need it; else held in the graph once."""
    client = _client()
    if client is not None:
        return {}, client.scatter(list(values), direct=True, hash=False)
    extra, given = {}, []
    for k, value in enumerate(values):
        key = f"{name}-shared-{k}-{tokenize(value)}"
        extra[key] = quote(value)
        given.append(key)
    return extra, given


def _fetched(value):
    """The value itself, where a scheduler of this process computes a graph made for a
    Client and is handed what was scattered to the cluster."""
    if type(value).__module__.startswith("distributed") and hasattr(value, "result"):
        return value.result()
    return value


def _assess_part(part, weights, per_storey):
    """One partition of whole buildings, in its own rows' order: its tables, then
    whether it has buildings and whether any has weights."""
    got, weighted = dmgratio._assess_many(part, _fetched(weights), per_storey, 1, False)
    tables = list(got) if per_storey else [got]
    return (*tables, (len(tables[0]) > 0, weighted))


def _weights_judged(parts, message):
    """The tables' attrs; `message` raised when some partition has buildings and none
    has weights."""
    if any(p[0] for p in parts) and not any(p[1] for p in parts):
        raise ValueError(message)
    return {"dmgratio_version": dmgratio.__version__}


def _held(got, k, attrs):
    """Table k of a partition's call, once the judgement of the whole input is in."""
    table = got[k].copy(deep=False)
    table.attrs = attrs
    return table


def _calls(name, calls, extra, dependencies, judge, judge_args, metas, divisions, held):
    """One call a partition (`calls`: the tasks, each giving its tables and then what
    the judgement of the whole input needs of it; `extra`: what else they need) and
    `judge`, over those last parts alone, raising on a fault of the whole input or
    giving the tables' attrs. With `held`, each partition of the tables waits for the
    judgement and takes its attrs; else the tables are the calls' own, for a last step
    of the caller's to wait for it. Returns the tables and the judgement (Delayed)."""
    token = tokenize(name, calls, judge_args)
    call, part = f"{name}-{token}", f"{name}-part-{token}"
    judged = f"{name}-judged-{token}"
    outs = [f"{name}-{k}-{token}" for k in range(len(metas))]
    layer = dict(extra)
    layer[judged] = (judge, [(part, i) for i in range(len(calls))], *judge_args)
    for i, task in enumerate(calls):
        layer[(call, i)] = task
        layer[(part, i)] = (operator.getitem, (call, i), -1)
        for k, out in enumerate(outs):
            layer[(out, i)] = ((_held, (call, i), k, judged) if held
                               else (operator.getitem, (call, i), k))
    tables = [new_dd_object(HighLevelGraph.from_collections(out, layer, dependencies), out, meta,
                            divisions) for out, meta in zip(outs, metas)]
    return tables, Delayed(judged, HighLevelGraph.from_collections(judged, layer, dependencies))


def _tag(part, number):
    """The partition with each row's place in the whole table, and building as a column."""
    part = part.reset_index() if part.index.name == "building" else part
    return part.assign(_row=(np.int64(number) << _ROW_BITS) + np.arange(len(part), dtype=np.int64))


def _assess_shuffled(part, weights, per_storey):
    """A partition of whole buildings gathered from anywhere: its rows back in the
    table's order, each result row with the place of its building's first row."""
    part = part.sort_values("_row", kind="stable")
    first = part.drop_duplicates("building")["_row"].to_numpy()
    got = _assess_part(part.drop(columns="_row"), weights, per_storey)
    table = got[0].assign(_first=first)
    if not per_storey:
        return table, got[-1]
    per = got[1]
    at = table.index.get_indexer(per.index)
    return table, per.assign(_first=first[at]), got[-1]


def _in_order(part, by, attrs):
    part = part.reset_index().sort_values(by, kind="stable")
    part = part.drop(columns="_first").set_index("building")
    part.attrs = attrs
    return part


def assess_many(storeys, weights, per_storey=False):
    """Assesses a Dask DataFrame of storeys (long form, as dmgratio.assess_many takes, with
    `building` as a column or as the index).

    ``weights``: as dmgratio.assess_many takes them, a pandas DataFrame or the same
    nine values for every building; each partition is given only its own
    buildings' weights (on a distributed Client, scattered ahead to the worker
    that holds the partition). Returns a Dask DataFrame indexed by building (with
    ``per_storey``, two of them); computed, it equals dmgratio.assess_many's result
    over the whole table, row for row. ValueError when no building has weights.
    """
    if not isinstance(storeys, dd.DataFrame):
        raise TypeError("storeys must be a Dask DataFrame; use dmgratio.assess_many for pandas")
    per_storey = bool(per_storey)
    # The schema, and the faults of the input's form, found before any work.
    keys = _weight_keys(weights) if isinstance(weights, pd.DataFrame) else None
    metas = [t.iloc[:0] for t in _checked(storeys._meta, weights, keys)][:2 if per_storey else 1]
    message = "no building of storeys has weights"
    if _keyed_by_building(storeys):
        own = _own_weights(weights, keys, storeys.divisions)
        parts = [(storeys._name, i) for i in range(storeys.npartitions)]
        if own is None:
            extra, (shared,) = _shared([weights], "dmgratio-assess-many")
            calls = [(_assess_part, p, shared, per_storey) for p in parts]
        else:
            extra = {}
            own = _shipped(own, storeys)
            calls = [(_assess_part, p, w, per_storey) for p, w in zip(parts, own)]
        got, _ = _calls("dmgratio-assess-many", calls, extra, [storeys], _weights_judged,
                        (message,), metas, storeys.divisions, True)
        return got[0] if not per_storey else tuple(got)
    count = storeys.npartitions
    tagged_meta = _tag(storeys._meta, 0)
    tagged = dd.from_delayed([dask.delayed(_tag, pure=True)(p, k)
                              for k, p in enumerate(storeys.to_delayed())],
                             meta=tagged_meta, verify_meta=False)
    shuffled = tagged.shuffle("building", npartitions=count, ignore_index=True)
    extra, (shared,) = _shared([weights], "dmgratio-assess-shuffled")
    calls = [(_assess_shuffled, (shuffled._name, i), shared, per_storey) for i in range(count)]
    placed = [metas[0].assign(_first=np.array([], dtype=np.int64))]
    if per_storey:
        placed.append(metas[1].assign(_first=np.array([], dtype=np.int64)))
    got, judged = _calls("dmgratio-assess-shuffled", calls, extra, [shuffled],
                         _weights_judged, (message,), placed, [None] * (count + 1), False)
    # Buildings back in order of their first rows: partition k of the result
    # holds those whose first row is in partition k of the input.
    divisions = [k << _ROW_BITS for k in range(count)] + [(count << _ROW_BITS) - 1]
    out = []
    for table, meta, by in zip(got, metas, (["_first"], ["_first", "storey"])):
        table = table.reset_index().set_index("_first", divisions=divisions)
        out.append(table.map_partitions(_in_order, by, judged, meta=meta,
                                        align_dataframes=False))
    return out[0] if not per_storey else tuple(out)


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
    """One partition of whole buildings, in its own rows' order: its tables, then what
    the judgement of the whole input needs of it (whether it has buildings, whether any
    has weights, its rows, its buildings)."""
    from . import realisations as r

    if len(part) == 0:
        return (*metas, (False, False, 0, metas[0].index))
    storeys, weights, classes, class_weights = map(_fetched, (storeys, weights, classes,
                                                                class_weights))
    got, weighted = r._assess_realisations(part, storeys, weights, classes, class_weights,
                                           quantiles, storey_collapse, per_realisation, False, 1,
                                           False)
    tables = list(got[:2]) if per_realisation else [got]
    return (*tables, (True, weighted, len(part), tables[0].index))


def _assess_realisations_shuffled(part, *args):
    """A partition of whole buildings gathered from anywhere: its rows back in the
    input's order, each result row with the place of its building's first row and
    its own place after it."""
    part = part.sort_values("_row", kind="stable")
    first = part.drop_duplicates("building").set_index("building")["_row"]
    got = _assess_realisation_part(part.drop(columns="_row"), *args)
    return (*(t.assign(_first=first.reindex(t.index).to_numpy(dtype=np.int64),
                       _seq=np.arange(len(t), dtype=np.int64)) for t in got[:-1]), got[-1])


def _realisations_in_order(part, attrs):
    part = part.reset_index().sort_values(["_first", "_seq"], kind="stable")
    part = part.drop(columns=["_first", "_seq"]).set_index("building")
    part.attrs = attrs
    return part


def _realisations_judged(parts, storeys):
    """The tables' attrs; a building of storeys that no partition's demands hold, or no
    building with weights, raised as one call over the whole table raises them."""
    held = pd.Index([]).append([p[3] for p in parts]) if parts else pd.Index([])
    storeys = _fetched(storeys)
    stray = ~storeys["building"].isin(held)
    if stray.any():
        raise ValueError(f"storeys holds building {storeys['building'][stray].iloc[0]!r}, "
                         "which has no demands")
    if any(p[0] for p in parts) and not any(p[1] for p in parts):
        raise ValueError("no building has weights")
    return {"dmgratio_version": dmgratio.__version__, "input_rows": int(sum(p[2] for p in parts))}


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
    extra, shared = _shared([storeys, weights, classes, class_weights], "dmgratio-realisations")
    rest = (*shared, quantiles, storey_collapse, per_realisation, quote(metas))
    judge = (_realisations_judged, (shared[0],))
    if keyed and demands.known_divisions:
        calls = [(_assess_realisation_part, (demands._name, i), *rest)
                 for i in range(demands.npartitions)]
        tables, _ = _calls("dmgratio-realisations", calls, extra, [demands], *judge, metas,
                           demands.divisions, True)
    else:
        count = demands.npartitions
        tagged = dd.from_delayed([dask.delayed(_tag, pure=True)(p, k)
                                  for k, p in enumerate(demands.to_delayed())],
                                 meta=_tag(demands._meta, 0), verify_meta=False)
        shuffled = tagged.shuffle("building", npartitions=count, ignore_index=True)
        calls = [(_assess_realisations_shuffled, (shuffled._name, i), *rest)
                 for i in range(count)]
        placed = [m.assign(_first=np.array([], dtype=np.int64), _seq=np.array([], dtype=np.int64))
                  for m in metas]
        got, judged = _calls("dmgratio-realisations-shuffled", calls, extra, [shuffled], *judge,
                             placed, [None] * (count + 1), False)
        # Buildings back in order of their first rows: partition k of the result
        # holds those whose first row is in partition k of the input.
        divisions = [k << _ROW_BITS for k in range(count)] + [(count << _ROW_BITS) - 1]
        tables = [t.reset_index().set_index("_first", divisions=divisions).map_partitions(
            _realisations_in_order, judged, meta=m, align_dataframes=False)
            for t, m in zip(got, metas)]
    if not per_realisation:
        return tables[0]
    return r.Realisations(tables[0], tables[1], None)
