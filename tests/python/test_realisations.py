"""Realisations: each one as an assessment of it alone, and the statistics as numpy gives them."""

import numpy as np
import pandas as pd
import pytest

import dmgratio
from dmgratio.realisations import assess_realisation_arrays, assess_realisations


def portfolio(seed=3, buildings=12, storeys=6, realisations=25):
    rng = np.random.default_rng(seed)
    heights = rng.uniform(250, 450, (buildings, storeys))
    b, r, n = buildings, realisations, storeys
    heights[0, 2 % n] = 0.0  # a zero height: a collapse, no failure
    areas = rng.uniform(50, 150, (buildings, storeys))
    weights = rng.uniform(0.05, 0.15, (buildings, 9))
    d = rng.uniform(-2, 8, (buildings, realisations, storeys))
    a = rng.uniform(0, 2500, (buildings, realisations, storeys))
    d[1 % b, 3 % r, 0] = np.nan      # a missing value: MISSING
    a[2 % b, 4 % r, 1 % n] = 1e39    # beyond float32: REALOVF, as the command refuses it
    a[3 % b, 5 % r, 2 % n] = np.inf  # an infinity given as such stays one
    return heights, areas, weights, d, a


def alone(h, area, w, d, a):
    """An assessment of one realisation alone, or the diagnostic's code."""
    try:
        return dmgratio.assess(h, d, a, area, w)
    except dmgratio.DiagnosticError as e:
        return e.code


def long_tables(h, area, d, a, keys=None, labels=None):
    """The demands and storeys of dense blocks as long tables, buildings keyed by `keys` and
    realisations labelled by `labels` (0 to B - 1 and 0 to R - 1 unless given)."""
    b, r, n = d.shape
    keys = np.arange(b) if keys is None else keys
    labels = np.arange(r) if labels is None else labels
    demands = pd.DataFrame({
        "building": np.repeat(keys, r * n), "realisation": np.tile(np.repeat(labels, n), b),
        "storey": np.tile(np.arange(1, n + 1), b * r),
        "displacement": d.reshape(-1), "acceleration": a.reshape(-1)})
    storeys = pd.DataFrame({"building": np.repeat(keys, n), "storey": np.tile(np.arange(1, n + 1), b),
                            "height": h.reshape(-1), "area": area.reshape(-1)})
    return demands, storeys


def test_each_realisation_is_what_an_assessment_of_it_alone_gives():
    h, area, w, d, a = portfolio()
    stats, rows, _ = assess_realisation_arrays(h, area, w, d, a, per_realisation=True,
                                               threads=3)
    assert len(rows) == d.shape[0] * d.shape[1]
    codes = set()
    for k, (building, row) in enumerate(rows.iterrows()):
        b, r = divmod(k, d.shape[1])
        assert (building, row["realisation"]) == (b, r)
        single = alone(h[b], area[b], w[b], d[b, r], a[b, r])
        if isinstance(single, str):
            assert row["status"] == "error" and row["code"] == single
            codes.add(single)
            continue
        assert row["status"] == "ok" and pd.isna(row["code"])
        assert np.float32(row["ratio"]).tobytes() == np.float32(single.ratio).tobytes()
        assert row["collapsed_storeys"] == single.collapsed_storeys
    assert codes == {"MISSING", "REALOVF"}
    assert stats.loc[0, "collapse_fraction"] == 1.0


def test_statistics_are_numpys_over_the_counted_ratios():
    h, area, w, d, a = portfolio(seed=5)
    qs = (0.0, 0.05, 0.5, 0.95, 1.0)
    stats, rows, _ = assess_realisation_arrays(h, area, w, d, a, quantiles=qs,
                                               per_realisation=True)
    assert list(stats.columns[:7]) == ["realisations", "failed", "nan", "mean", "std", "min",
                                       "max"]
    for b in range(len(stats)):
        mine = rows.loc[[b]]
        counted = mine.loc[(mine["status"] == "ok") & mine["ratio"].notna(), "ratio"]
        x = counted.to_numpy(np.float64)
        s = stats.loc[b]
        assert s["realisations"] == len(mine)
        assert s["failed"] == (mine["status"] == "error").sum()
        np.testing.assert_allclose([s["mean"], s["std"], s["min"], s["max"]],
                                   [x.mean(), x.std(ddof=0), x.min(), x.max()], rtol=1e-12)
        np.testing.assert_allclose([s[f"q{q}"] for q in qs], np.quantile(x, qs), rtol=1e-12)


def test_long_tables_give_what_dense_blocks_give_whatever_the_row_order():
    h, area, w, d, a = portfolio(seed=8, buildings=5, storeys=4, realisations=6)
    b, r, _ = d.shape
    keys = [f"B{k}" for k in range(b)]
    demands, storeys = long_tables(h, area, d, a, keys, np.arange(r) * 10)
    weights = pd.DataFrame(w, index=pd.Index(keys, name="building"),
                           columns=[f"w{k}" for k in range(1, 10)])
    dense = assess_realisation_arrays(h, area, w, d, a)
    # The rows shuffled within each building keep the buildings' order and
    # each building's realisations in order of first appearance.
    shuffled = demands.groupby("building", sort=False, group_keys=False).apply(
        lambda g: g.iloc[::-1] if g.name != "B0" else g)
    # The buildings' rows interleaved, and float32 values taken as they are.
    interleaved = demands.sort_values(["storey", "realisation"], kind="stable")
    with np.errstate(over="ignore"):
        narrow = demands.astype({"displacement": np.float32, "acceleration": np.float32})
    keyed = demands.set_index("building")
    for table in (demands, shuffled, interleaved, narrow, keyed):
        long = assess_realisations(table, storeys.sample(frac=1, random_state=1), weights)
        assert list(long.index) == keys
        assert long.index.name == "building"
        assert long.attrs == {"dmgratio_version": dmgratio.__version__,
                              "input_rows": len(demands)}
        np.testing.assert_array_equal(long.to_numpy(np.float64)[0], dense.to_numpy(np.float64)[0])
    for table in (demands, interleaved):
        np.testing.assert_array_equal(assess_realisations(table, storeys, weights).to_numpy(),
                                      dense.to_numpy())
    # A realisation's row keeps its label; the reversed building lists them so.
    rows = assess_realisations(shuffled, storeys, weights, per_realisation=True).realisations
    assert list(rows.loc["B1", "realisation"]) == [50, 40, 30, 20, 10, 0]
    assert list(rows.loc["B0", "realisation"]) == [0, 10, 20, 30, 40, 50]


@pytest.mark.parametrize("keys, labels", [
    ([3, 5, 9], [0, 1, 2, 3]),                # in order, labels in a narrow range
    ([9, 3, 5], [7, -2, 10**12, 5]),           # out of order, labels spread wide
    (np.array([1, 2, 4], dtype=np.uint16), np.array([3, 2, 1, 0], dtype=np.int8)),
])
def test_integer_keys_and_labels_give_what_texts_give(keys, labels):
    h, area, w, d, a = portfolio(seed=4, buildings=3, storeys=2, realisations=4)

    def tables(keys, labels):
        demands, storeys = long_tables(h, area, d, a, keys, labels)
        weights = pd.DataFrame(w, index=pd.Index(keys, name="building"),
                               columns=[f"w{k}" for k in range(1, 10)])
        # Each building's realisations from the last, so that their order is
        # that of the rows, not of the labels.
        demands = demands.iloc[::-1].sort_values("building", kind="stable", key=lambda c: c.map(
            {k: i for i, k in enumerate(keys)}))
        return assess_realisations(demands, storeys, weights, per_realisation=True)

    texts = tables([f"B{k}" for k in keys], [f"r{x}" for x in labels])
    got = tables(keys, labels)
    assert list(got.statistics.index) == list(keys)
    assert got.statistics.index.dtype == pd.Index(np.asarray(keys)).dtype
    assert got.realisations["realisation"].dtype == pd.Index(np.asarray(labels)).dtype
    np.testing.assert_array_equal(got.statistics.to_numpy(), texts.statistics.to_numpy())
    assert list(got.realisations["realisation"]) == [
        int(x[1:]) for x in texts.realisations["realisation"]]


def test_class_weights_stand_where_a_building_has_none_of_its_own():
    h, area, w, d, a = portfolio(seed=9, buildings=4, storeys=3, realisations=5)
    b = d.shape[0]
    demands, storeys = long_tables(h, area, d, a)
    columns = [f"w{k}" for k in range(1, 10)]
    own = pd.DataFrame(w[:1], index=pd.Index([0], name="building"), columns=columns)
    by_class = pd.DataFrame(w[1:3], index=["low", "mid"], columns=columns)
    classes = pd.Series(["low", "mid", "low", "mid"], index=range(b))
    result = assess_realisations(demands, storeys, own, classes=classes, class_weights=by_class,
                                 by_class=True)
    expected_w = np.stack([w[0], w[2], w[1], w[2]])
    dense = assess_realisation_arrays(h, area, expected_w, d, a)
    np.testing.assert_array_equal(result.statistics.to_numpy(), dense.to_numpy())
    c = result.classes
    assert list(c.index) == ["low", "mid"]
    assert list(c["buildings"]) == [2, 2]
    assert c.loc["low", "mean_of_means"] == pytest.approx(dense["mean"].iloc[[0, 2]].mean(),
                                                          rel=1e-15)


@pytest.mark.parametrize("bad, error", [
    ({"quantiles": (0.5, 1.5)}, "not within 0 to 1"),
    ({"quantiles": (0.5, 0.5)}, "twice"),
])
def test_refused_requests(bad, error):
    h, area, w, d, a = portfolio(buildings=1, storeys=2, realisations=2)
    with pytest.raises(ValueError, match=error):
        assess_realisation_arrays(h, area, w, d, a, **bad)


def test_drift_ratios_given_as_displacements_over_heights_of_one_are_ranked_as_they_are():
    f32 = np.float32
    limits = [f32(1) / f32(60), f32(0.01), f32(0.005), f32(0.0025), f32(1) / f32(900)]
    drifts = [0.0, 1e-30, -0.003, 0.0123456789, 2.0]
    for x in limits:
        drifts += [float(x), float(np.nextafter(x, f32(0))), float(np.nextafter(x, f32(1))),
                   -float(x)]
    n = len(drifts)
    got = dmgratio.assess(np.ones(n), np.array(drifts), np.full(n, 700.0), np.ones(n),
                          np.full(9, 1 / 9))
    np.testing.assert_array_equal(np.asarray(got.drift_ratios, dtype=np.float32).view(np.uint32),
                                  np.abs(np.array(drifts, dtype=np.float32)).view(np.uint32))
    # A realisation of those drifts gives that building's assessment.
    stats = assess_realisation_arrays(np.ones(n), np.ones(n), np.full(9, 1 / 9),
                                      np.array([drifts]), np.full((1, n), 700.0))
    assert stats.loc[0, "mean"] == np.float64(np.float32(got.ratio))


@pytest.mark.parametrize("spoil, error", [
    (lambda d: pd.concat([d, d.iloc[[7]]], ignore_index=True),
     "demands holds a storey of a realisation twice"),
    (lambda d: d.assign(storey=d["storey"].where(d.index != 3, 4)),
     "demands: storey 4.0 of building 0 is not one of 1 to 3"),
    (lambda d: d.assign(storey=d["storey"].astype(float).where(d.index != 14, 2.5)),
     "demands: storey 2.5 of building 1 is not one of 1 to 3"),
    (lambda d: d.assign(storey=d["storey"].astype(float).where(d.index != 5, np.nan)),
     "demands: storey nan of building 0 is not one of 1 to 3"),
])
def test_refused_long_tables(spoil, error):
    h, area, w, d, a = portfolio(buildings=2, storeys=3, realisations=4)
    demands, storeys = long_tables(h, area, d, a)
    weights = pd.DataFrame(w, columns=[f"w{k}" for k in range(1, 10)])
    assess_realisations(demands, storeys, weights)
    with pytest.raises(ValueError, match=error):
        assess_realisations(spoil(demands), storeys, weights)
