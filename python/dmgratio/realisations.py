"""Many realisations of each building's demands, and their statistics.

A building has its heights, areas and weights once and R realisations of its
displacements and accelerations; each realisation is assessed exactly as a
single run over a data file holding that building with that realisation's
values, and each building gets the statistics of its realisations.
"""

from collections import namedtuple

import numpy as np

from . import _core

DEFAULT_QUANTILES = (0.05, 0.5, 0.95)
WEIGHT_COLUMNS = tuple(f"w{k}" for k in range(1, 10))

# Each building's statistics, the per-realisation rows and the aggregate by
# class; the last two are None unless asked for.
Realisations = namedtuple("Realisations", ["statistics", "realisations", "classes"])


def _quantile_name(q):
    return f"q{q}"


def _quantiles(quantiles):
    qs = [float(q) for q in quantiles]
    for q in qs:
        if not 0.0 <= q <= 1.0:
            raise ValueError(f"quantile {q} is not within 0 to 1")
    if len(set(map(_quantile_name, qs))) != len(qs):
        raise ValueError("a quantile is asked for twice")
    return qs


def _reals(values, name):
    """float32 kept as it is, anything else as float64, rounded once by the engine."""
    array = np.asarray(values)
    if array.dtype.kind not in "fiub":
        raise TypeError(f"{name} must hold numbers, not {array.dtype}")
    if array.dtype != np.float32:
        array = array.astype(np.float64)
    return np.ascontiguousarray(array).reshape(-1)


def _thread_count(threads):
    from . import _threads

    return _threads(threads)


def _statistics_frame(stats, index, quantiles, storey_collapse):
    import pandas as pd

    columns = {c: stats[c] for c in ("realisations", "failed", "nan", "mean", "std", "min", "max")}
    for k, q in enumerate(quantiles):
        columns[_quantile_name(q)] = stats["quantiles"][:, k]
    columns["collapse_fraction"] = stats["collapse_fraction"]
    if storey_collapse:
        at = stats["storey_at"]
        fractions = stats["storey_collapse"]
        columns["storey_collapse"] = [tuple(fractions[at[b]:at[b + 1]].tolist())
                                      for b in range(len(index))]
    return pd.DataFrame(columns, index=index, copy=False)


def _rows_frame(rows, buildings, labels):
    import pandas as pd

    count = len(rows["ok"])
    ok = rows["ok"].astype(bool)
    at = rows["collapsed_at"]
    collapsed = rows["collapsed"]
    empty = ()
    collapses = np.empty(count, dtype=object)
    for r in range(count):
        collapses[r] = tuple(collapsed[at[r]:at[r + 1]].tolist()) if at[r + 1] > at[r] else empty
    code = np.full(count, None, dtype=object)
    statements = np.full(count, None, dtype=object)
    message = np.full(count, None, dtype=object)
    for r, (c, m, s) in zip(rows["failed"], rows["failures"]):
        code[r], message[r], statements[r] = c, m, s
    frame = pd.DataFrame({
        "realisation": rows["realisation"] if labels is None else labels,
        "status": np.where(ok, "ok", "error").astype(object),
        "ratio": rows["ratio"],
        "collapsed_storeys": collapses,
        "code": pd.array(code, dtype="string"),
        "statements": statements,
        "message": pd.array(message, dtype="string"),
    }, index=buildings.take(rows["building"]), copy=False)
    return frame


def _classes_frame(stats, names, quantiles):
    import pandas as pd

    frame = _statistics_frame(stats, pd.Index(names, name="class"), quantiles, False)
    frame.insert(0, "buildings", stats["buildings"])
    frame.insert(frame.columns.get_loc("mean"), "mean_of_means", stats["mean_of_means"])
    return frame


def _attrs(frame, rows):
    from . import __version__

    frame.attrs["dmgratio_version"] = __version__
    frame.attrs["input_rows"] = rows
    return frame


def _run(n, storey_at, heights, areas, weights, has_weights, counts, demand_at, displacements,
         accelerations, classes, class_names, quantiles, storey_collapse, per_realisation,
         threads, index, rows, labels=None):
    qs = _quantiles(quantiles)
    out = _core.assess_realisations(
        np.ascontiguousarray(n, dtype=np.int64), np.ascontiguousarray(storey_at, dtype=np.int64),
        heights, areas, weights, np.ascontiguousarray(has_weights, dtype=bool),
        np.ascontiguousarray(counts, dtype=np.int64), np.ascontiguousarray(demand_at, dtype=np.int64),
        displacements, accelerations, np.ascontiguousarray(classes, dtype=np.int64),
        len(class_names), qs, bool(storey_collapse), bool(per_realisation), _thread_count(threads))
    stats = _attrs(_statistics_frame(out["buildings"], index, qs, storey_collapse), rows)
    per = _attrs(_rows_frame(out["rows"], index, labels), rows) if per_realisation else None
    by_class = _attrs(_classes_frame(out["classes"], class_names, qs), rows) \
        if len(class_names) else None
    if per is None and by_class is None:
        return stats
    return Realisations(stats, per, by_class)


def assess_realisation_arrays(heights, areas, weights, displacements, accelerations, *,
                              quantiles=DEFAULT_QUANTILES, storey_collapse=False,
                              per_realisation=False, threads=None):
    """Realisations given as dense numpy blocks.

    One building: ``heights`` and ``areas`` of shape (N,), ``weights`` (9,),
    ``displacements`` and ``accelerations`` (R, N). A portfolio of B buildings
    of N storeys each: (B, N), (B, 9) and (B, R, N). float32 values are taken as
    they are, float64 rounded once to float32. Returns a DataFrame of each
    building's statistics (with per_realisation, a Realisations tuple).
    """
    import pandas as pd

    d = np.asarray(displacements)
    if d.ndim == 2:
        d = d[np.newaxis]
    if d.ndim != 3:
        raise ValueError("displacements must be (R, N) or (B, R, N)")
    b, r, n = d.shape
    shapes = {"heights": (b, n), "areas": (b, n), "weights": (b, 9), "accelerations": (b, r, n)}
    given = {"heights": heights, "areas": areas, "weights": weights,
             "accelerations": accelerations}
    arrays = {}
    for name, shape in shapes.items():
        array = np.asarray(given[name])
        if array.shape != shape and array.shape != shape[1:]:
            raise ValueError(f"{name} has shape {array.shape}, not {shape[1:]} or {shape}")
        arrays[name] = _reals(np.broadcast_to(array, shape) if array.shape != shape else array,
                              name)
    return _run(np.full(b, n), np.arange(b) * n, arrays["heights"], arrays["areas"],
                arrays["weights"], np.ones(b, dtype=bool), np.full(b, r), np.arange(b) * r * n,
                _reals(d, "displacements"), arrays["accelerations"], np.full(b, -1), [],
                quantiles, storey_collapse, per_realisation, threads,
                pd.RangeIndex(b, name="building"), b * r * n)


def _codes(values):
    import pandas as pd

    codes, uniques = pd.factorize(values, use_na_sentinel=False)
    return codes.astype(np.int64), pd.Index(uniques)


def _integers(column):
    """The column as int64 when it holds plain integers that fit, else None."""
    dtype = column.dtype
    if isinstance(dtype, np.dtype) and (dtype.kind == "i" or (dtype.kind == "u"
                                                               and dtype.itemsize < 8)):
        return column.to_numpy(dtype=np.int64)
    return None


def _building_codes(column):
    """Codes in order of first appearance: integer keys in order numbered in
    one pass where they change, any others by hashing."""
    import pandas as pd

    keys = _integers(column)
    numbered = _core.number_sorted(np.ascontiguousarray(keys)) if keys is not None else None
    if numbered is None:
        codes, buildings = _codes(column)
        return codes, pd.Index(buildings, name="building")
    codes, firsts = numbered
    return codes, pd.Index(column.to_numpy()[firsts], name="building")


def _label_codes(column):
    """Any codes, one a label (the realisations are numbered within their
    building after): integers within a range no wider than the rows are their
    own codes less the least, any others are hashed."""
    import pandas as pd

    labels = _integers(column)
    if labels is None or len(labels) == 0:
        return _codes(column)
    least, most = int(labels.min()), int(labels.max())
    if most - least >= max(len(labels), 1024):
        return _codes(column)
    return labels - least, pd.Index(np.arange(least, most + 1).astype(column.dtype))


def assess_realisations(demands, storeys, weights=None, *, classes=None, class_weights=None,
                        quantiles=DEFAULT_QUANTILES, storey_collapse=False,
                        per_realisation=False, by_class=False, threads=None):
    """Realisations given as pandas long tables.

    ``demands``: building, realisation, storey, displacement, acceleration, a
    row per storey of each realisation (building may be the index instead). ``storeys``: building, storey, height,
    area. ``weights``: a DataFrame indexed by building with w1 to w9, or None.
    ``classes``: a Series mapping building to its class (archetype);
    ``class_weights``: a DataFrame indexed by class with w1 to w9. A
    building's own weights win over its class's. Buildings come in order of
    first appearance in ``demands``, realisations in order of first
    appearance within their building; a realisation's row (per_realisation)
    carries its label as given.
    """
    return _assess_realisations(demands, storeys, weights, classes, class_weights, quantiles,
                                storey_collapse, per_realisation, by_class, threads, True)[0]


def _assess_realisations(demands, storeys, weights, classes, class_weights, quantiles,
                         storey_collapse, per_realisation, by_class, threads, judged):
    """assess_realisations, and whether any building has weights; unless judged, no
    weights at all is no error and storeys of buildings the demands lack are left
    out (dmgratio.dask judges both over the whole input). The demands' buildings
    may be their index, named building."""
    import pandas as pd

    keyed = demands.index.name == "building" and "building" not in demands.columns
    for name, table, columns in (
            ("demands", demands, ("realisation", "storey", "displacement", "acceleration")
             + (() if keyed else ("building",))),
            ("storeys", storeys, ("building", "storey", "height", "area"))):
        absent = [c for c in columns if c not in table.columns]
        if absent:
            raise ValueError(f"{name} lacks the columns " + ", ".join(absent))

    building_codes, buildings = _building_codes(
        demands.index if keyed else demands["building"])
    count = len(buildings)
    label_codes, labels = _label_codes(demands["realisation"])

    # Storeys: N is each building's row count in the storeys table.
    s_codes = buildings.get_indexer(storeys["building"])
    if (s_codes < 0).any():
        if judged:
            stray = storeys["building"].iloc[int(np.flatnonzero(s_codes < 0)[0])]
            raise ValueError(f"storeys holds building {stray!r}, which has no demands")
        storeys = storeys[s_codes >= 0]
        s_codes = s_codes[s_codes >= 0]
    n = np.bincount(s_codes, minlength=count).astype(np.int64)
    storey_at = np.concatenate([[0], np.cumsum(n)[:-1]]).astype(np.int64)
    s_number = storeys["storey"].to_numpy(dtype=np.float64)
    _check_storeys(s_number, s_codes, n, buildings, "storeys")
    slot = storey_at[s_codes] + s_number.astype(np.int64) - 1
    heights = np.full(int(n.sum()), np.nan)
    areas = np.full(int(n.sum()), np.nan)
    heights[slot] = storeys["height"].to_numpy(dtype=np.float64, na_value=np.nan)
    areas[slot] = storeys["area"].to_numpy(dtype=np.float64, na_value=np.nan)

    # Demands: a dense R x N block a building, NaN where a row is absent,
    # realisations numbered in order of first appearance within their building.
    d_number = demands["storey"].to_numpy(dtype=np.float64)
    placed = _core.place_demands(building_codes, label_codes, d_number, n, len(labels),
                                 _demand_column(demands["displacement"]),
                                 _demand_column(demands["acceleration"]))
    fault = placed[0] if isinstance(placed[0], str) else None
    if fault == "storey":
        k = placed[1]
        code = building_codes[k]
        raise ValueError(f"demands: storey {d_number[k]} of building {buildings[code]!r} is not "
                         f"one of 1 to {n[code]}")
    if fault == "twice":
        raise ValueError("demands holds a storey of a realisation twice")
    per_building, demand_at, label_of, displacements, accelerations = placed

    w, has_weights, class_codes, class_names = _weights(buildings, weights, classes,
                                                        class_weights, by_class, judged)
    return _run(n, storey_at, heights, areas, w, has_weights, per_building, demand_at,
                displacements, accelerations, class_codes, class_names, quantiles,
                storey_collapse, per_realisation, threads, buildings, len(demands),
                labels=labels.take(label_of).to_numpy()), bool(has_weights.any())


def _demand_column(column):
    """float32 kept as it is, anything else as float64 (a missing value NaN)."""
    if column.dtype == np.float32:
        return np.ascontiguousarray(column.to_numpy())
    return np.ascontiguousarray(column.to_numpy(dtype=np.float64, na_value=np.nan))


def _check_storeys(numbers, codes, n, buildings, table):
    bad = (np.isnan(numbers) | (numbers != np.floor(numbers)) | (numbers < 1)
           | (numbers > n[codes]))
    if bad.any():
        k = int(np.flatnonzero(bad)[0])
        raise ValueError(f"{table}: storey {numbers[k]} of building {buildings[codes[k]]!r} is not "
                         f"one of 1 to {n[codes[k]]}")
    if len(np.unique(codes * 100 + numbers.astype(np.int64))) != len(codes):
        raise ValueError(f"{table} holds a storey of a building twice")


def _weight_matrix(table, index, name):
    absent = [c for c in WEIGHT_COLUMNS if c not in table.columns]
    if absent:
        raise ValueError(f"{name} lacks the columns " + ", ".join(absent))
    if not table.index.is_unique:
        raise ValueError(f"{name} holds a row more than once")
    at = table.index.get_indexer(index)
    values = np.column_stack([table[c].to_numpy(dtype=np.float64, na_value=np.nan)
                              for c in WEIGHT_COLUMNS])
    matrix = np.where((at >= 0)[:, None], values[np.maximum(at, 0)] if len(values) else 0.0,
                      np.nan)
    return matrix, at >= 0


def _weights(buildings, weights, classes, class_weights, by_class, judged=True):
    import pandas as pd

    count = len(buildings)
    w = np.full((count, 9), np.nan)
    has = np.zeros(count, dtype=bool)
    class_codes = np.full(count, -1, dtype=np.int64)
    class_names = []
    if classes is not None:
        named = pd.Series(classes).reindex(buildings)
        codes, names = pd.factorize(named)
        class_codes = codes.astype(np.int64)
        class_names = list(names)
        if class_weights is not None:
            cw, found = _weight_matrix(class_weights, pd.Index(class_names), "class_weights")
            ok = class_codes >= 0
            w[ok] = cw[class_codes[ok]]
            has[ok] = found[class_codes[ok]]
    if weights is not None:
        own, found = _weight_matrix(weights, buildings, "weights")
        w[found] = own[found]
        has |= found
    if judged and not has.any():
        raise ValueError("no building has weights")
    if not by_class:
        class_names = []
    return np.ascontiguousarray(w.reshape(-1)), has, class_codes, class_names
