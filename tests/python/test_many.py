"""assess_many: one call for a table of buildings, against assess building by building."""

import sys
import threading
import time

import numpy as np
import pandas as pd
import pytest

import dmgratio
from test_files import rng_buildings

WEIGHTS = [f"w{k}" for k in range(1, 10)]


def table_of(buildings, names=None):
    """Long-form storeys and the weights table of a list of assess() argument dicts."""
    names = list(range(len(buildings))) if names is None else names
    frames = []
    for name, b in zip(names, buildings):
        n = len(b["heights"])
        frames.append(pd.DataFrame({"building": [name] * n, "storey": np.arange(1, n + 1),
                                    "height": b["heights"], "displacement": b["displacements"],
                                    "acceleration": b["accelerations"], "area": b["areas"]}))
    weights = pd.DataFrame([np.asarray(b["weights"]) for b in buildings], columns=WEIGHTS,
                           index=pd.Index(names, name="building"))
    return pd.concat(frames, ignore_index=True), weights


def test_every_building_as_assess_gives_it_in_any_row_order_and_thread_count():
    buildings = list(rng_buildings(60, seed=7))
    storeys, weights = table_of(buildings, names=[f"b{k}" for k in range(60)])
    shuffled = storeys.sample(frac=1, random_state=3)
    # Buildings come out in order of first appearance in the rows.
    order = list(dict.fromkeys(shuffled["building"]))
    results = [dmgratio.assess_many(shuffled, weights, threads=t) for t in (1, 4)]
    pd.testing.assert_frame_equal(results[0], results[1], check_exact=True)
    table = results[0]
    assert list(table.columns) == list(dmgratio.RESULT_COLUMNS)
    assert table.index.name == "building" and table.index.tolist() == order
    assert table["ratio"].dtype == np.float32
    for row in table.itertuples():
        one = dmgratio.assess(**buildings[int(row.Index[1:])])
        # Absent cells are NA, as the batch leaves them empty.
        assert row.status == "ok" and row.code is pd.NA and row.message is pd.NA
        assert row.statements is pd.NA
        assert np.float32(row.ratio).view(np.uint32) == one.ratio.view(np.uint32)
        assert row.result == one.result.lstrip()
        assert row.collapsed_storeys == one.collapsed_storeys and row.hints == one.hints
    assert any(row.collapsed_storeys for row in table.itertuples())


def test_the_table_is_held_as_one_block_of_objects_and_joins_as_its_columns_do():
    buildings = list(rng_buildings(40, seed=11))
    storeys, weights = table_of(buildings)
    table = dmgratio.assess_many(storeys, weights.drop(index=[3]))
    # Column by column, as a frame of one block a column holds them.
    plain = pd.DataFrame({c: table[c].to_numpy() for c in table.columns}, index=table.index)
    pd.testing.assert_frame_equal(table, plain, check_exact=True)
    # The objects one block, the ratio another: what pd.concat and Dask's
    # joined partitions take quickly.
    assert table._mgr.nblocks == 2
    halves = pd.concat([table.iloc[:17], table.iloc[17:]])
    pd.testing.assert_frame_equal(halves, plain, check_exact=True)
    assert table.loc[3, "code"] == "WEIGHTS"


def test_sorted_integer_buildings_are_numbered_as_any_others():
    storeys, weights = table_of(list(rng_buildings(20, seed=9)), names=[3 * k for k in range(20)])
    storeys.loc[storeys.index[:4], "building"] = -1  # a run of rows at the start
    weights.loc[-1] = weights.iloc[0]
    storeys.loc[storeys.index[9], "storey"] = 0  # an error row, whose storeys are left out
    named = storeys.astype({"building": np.float64})  # numbered by factorize
    for rows in (storeys, storeys.iloc[::-1]):
        fast, slow = (dmgratio.assess_many(t, weights, threads=1, per_storey=True)
                      for t in (rows, named.loc[rows.index]))
        for a, b in zip(fast, slow):
            assert a.index.tolist() == b.index.tolist()
            pd.testing.assert_frame_equal(a.reset_index(drop=True), b.reset_index(drop=True),
                                          check_exact=True)
        assert (fast[0]["status"] == "error").sum() == 1


def test_per_storey_columns_are_the_assessments():
    buildings = list(rng_buildings(12, seed=8))
    storeys, weights = table_of(buildings)
    storeys.loc[storeys.index[-1], "storey"] = 0  # one error row, whose storeys are left out
    table, per = dmgratio.assess_many(storeys.sample(frac=1, random_state=5), weights,
                                      per_storey=True)
    assert list(per.columns) == list(dmgratio.STOREY_RESULT_COLUMNS)
    ok = table[table["status"] == "ok"]
    assert len(ok) == 11
    assert per.index.name == "building"
    assert per.index.unique().tolist() == ok.index.tolist()
    for name, rows in per.groupby(level="building", sort=False):
        one = dmgratio.assess(**buildings[name])
        assert rows["storey"].tolist() == list(range(1, one.n + 1))
        assert np.array_equal(rows["drift_ratio"].to_numpy().view(np.uint32),
                              one.drift_ratios.view(np.uint32))
        assert np.array_equal(rows["area_ratio"].to_numpy(), one.area_ratios)
        for k in range(9):
            assert rows[f"ratio{k + 1}"].dtype == np.float32
            assert np.array_equal(rows[f"ratio{k + 1}"].to_numpy(), one.ratios[k])
            rank = rows[f"rank{k + 1}"]
            # No rank is a missing value, not 0.
            assert rank.isna().tolist() == (one.ranks[k] == 0).tolist()
            assert rank.fillna(0).astype(int).tolist() == one.ranks[k].tolist()


WORKED = dict(heights=[300, 300, 400], displacements=[6.0, 1.5, 0.3],
              accelerations=[1600, 1000, 500], areas=[120, 100, 80],
              weights=[0.3, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.05, 0.05])

# (what is done to building "bad", code, words of its message)
ERRORS = [
    ("no weights", "WEIGHTS", "no row in the weights"),
    ("storey 2 twice", "STOREYS", "storey 2 appears twice"),
    ("storey 4 of 3", "STOREYS", "storey 4 is not one of 1 to 3"),
    ("storey 1.5", "STOREYS", "storey 1.5 is not one of 1 to 3"),
    ("storey missing", "MISSING", "a storey number is missing"),
    ("height missing", "MISSING", "storey 2 has no height"),
    ("area missing", "MISSING", "storey 3 has no area"),
    ("weight missing", "MISSING", "weight w4 has no value"),
    ("100 storeys", "SUBSCRIPT", "(HE(100)) is outside the bounds HE(1:99)"),
]


@pytest.mark.parametrize("fault, code, words", ERRORS)
def test_a_faulty_building_is_an_error_row_among_good_ones(fault, code, words):
    bad = dict(WORKED)
    if fault == "100 storeys":
        bad = {k: (v * 34)[:100] if k != "weights" else v for k, v in WORKED.items()}
    storeys, weights = table_of([WORKED, bad, WORKED], names=["a", "bad", "c"])
    rows = storeys["building"] == "bad"
    where = storeys.index[rows]
    if fault == "no weights":
        weights = weights.drop("bad")
    elif fault == "storey 2 twice":
        storeys.loc[where[2], "storey"] = 2
    elif fault == "storey 4 of 3":
        storeys.loc[where[0], "storey"] = 4
    elif fault == "storey 1.5":
        storeys["storey"] = storeys["storey"].astype(float)
        storeys.loc[where[0], "storey"] = 1.5
    elif fault == "storey missing":
        storeys["storey"] = storeys["storey"].astype(float)
        storeys.loc[where[0], "storey"] = np.nan
    elif fault == "height missing":
        storeys.loc[where[1], "height"] = np.nan
    elif fault == "area missing":
        storeys.loc[where[2], "area"] = np.nan
    elif fault == "weight missing":
        weights.loc["bad", "w4"] = np.nan
    table = dmgratio.assess_many(storeys, weights)
    assert table["status"].tolist() == ["ok", "error", "ok"]
    assert table["result"].fillna("NA").tolist() == ["0.2533333", "NA", "0.2533333"]
    error = table.loc["bad"]
    assert error["code"] == code and words in error["message"]
    assert np.isnan(error["ratio"])
    if code == "SUBSCRIPT":
        with pytest.raises(dmgratio.DiagnosticError) as caught:
            dmgratio.assess(**bad)
        assert (error["code"], error["message"]) == (caught.value.code, caught.value.message)
        assert error["statements"] == tuple(s.number for s in caught.value.statements)


def test_storey_numbers_of_any_numeric_type_give_the_same_table():
    buildings = list(rng_buildings(30, seed=12))
    storeys, weights = table_of(buildings)
    storeys = storeys.sample(frac=1, random_state=4)  # rows in an order of their own
    storeys.loc[storeys.index[5], "storey"] = 0  # one error row
    expected = dmgratio.assess_many(storeys.astype({"storey": np.float64}), weights)
    assert (expected["status"] == "error").sum() == 1
    # Rows of a 2-D array: a frame made of it holds strided columns.
    keys = np.ascontiguousarray(storeys[["building", "storey"]].to_numpy())
    for form in [np.int64, np.int32, np.int8, np.uint8, np.uint32, np.uint64, np.float32,
                 "Int64", "strided", "index level"]:
        if form == "strided":
            table = pd.DataFrame(keys, columns=["building", "storey"], index=storeys.index)
            for c in ("height", "displacement", "acceleration", "area"):
                table[c] = storeys[c]
            assert not table["storey"].to_numpy().flags.c_contiguous
        elif form == "index level":
            table = storeys.set_index(["building", "storey"])
        else:
            table = storeys.astype({"storey": form})
        pd.testing.assert_frame_equal(dmgratio.assess_many(table, weights), expected,
                                      check_exact=True, obj=str(form))


@pytest.mark.parametrize("storey, dtype, words", [
    (-1, np.int64, "storey -1 is not one of 1 to 3"),
    (2 ** 32 + 1, np.int64, "storey 4294967297 is not one of 1 to 3"),
    (2 ** 63 - 1, np.int64, "storey 9223372036854775807 is not one of 1 to 3"),
    (-2 ** 63, np.int64, "storey -9223372036854775808 is not one of 1 to 3"),
    (200, np.uint8, "storey 200 is not one of 1 to 3"),
    (2 ** 63, np.uint64, "storey 9.2233720368547758e+18 is not one of 1 to 3"),
])
def test_integer_storey_numbers_beyond_a_building_are_named_as_given(storey, dtype, words):
    storeys, weights = table_of([WORKED, WORKED], names=["a", "bad"])
    storeys = storeys.astype({"storey": dtype})
    storeys.loc[storeys.index[4], "storey"] = storey
    table = dmgratio.assess_many(storeys, weights)
    assert table["status"].tolist() == ["ok", "error"]
    assert table.loc["bad", "code"] == "STOREYS" and words in table.loc["bad", "message"]


def test_malformed_tables_raise_value_error():
    storeys, weights = table_of([WORKED])
    for bad_storeys, bad_weights in [(storeys.drop(columns="area"), weights),
                                     (storeys, weights.drop(columns="w9")),
                                     (storeys, pd.concat([weights, weights]))]:
        with pytest.raises(ValueError):
            dmgratio.assess_many(bad_storeys, bad_weights)
    empty = dmgratio.assess_many(storeys.iloc[:0], weights)
    assert len(empty) == 0 and list(empty.columns) == list(dmgratio.RESULT_COLUMNS)


def test_the_gil_is_released_while_buildings_are_assessed():
    n = 20
    count = 100_000
    storeys = pd.DataFrame({"building": np.repeat(np.arange(count), n),
                            "storey": np.tile(np.arange(1, n + 1), count),
                            "height": np.float32(300), "displacement": np.float32(2.0),
                            "acceleration": np.float32(900), "area": np.float32(100)})
    weights = pd.DataFrame(np.float32(1 / 9), columns=WEIGHTS, index=np.arange(count))
    ticks = []
    stop = threading.Event()

    def ticker():
        while not stop.is_set():
            ticks.append(time.perf_counter())
            time.sleep(0.001)

    # With a long switch interval, another thread only runs when the GIL is
    # given up of its own accord.
    interval = sys.getswitchinterval()
    sys.setswitchinterval(5.0)
    thread = threading.Thread(target=ticker)
    try:
        thread.start()
        time.sleep(0.05)
        start = time.perf_counter()
        table = dmgratio.assess_many(storeys, weights, threads=1)
        end = time.perf_counter()
    finally:
        stop.set()
        thread.join()
        sys.setswitchinterval(interval)
    assert (table["status"] == "ok").all()
    # Ticks of about 1 ms over at least a third of the call.
    # Most of the call is the buildings' assessment: held, the GIL would
    # stop the ticks for most of it in one stretch.
    during = [start] + [t for t in ticks if start < t < end] + [end]
    longest = max(b - a for a, b in zip(during, during[1:]))
    assert longest < (end - start) / 3, (longest, end - start)


def test_a_shared_tuple_is_held_by_its_rows_alone():
    building = next(b for b in rng_buildings(20, seed=5) if dmgratio.assess(**b).collapsed_storeys)
    storeys, weights = table_of([building] * 50)
    table = dmgratio.assess_many(storeys, weights)
    column = table["collapsed_storeys"].to_numpy()
    shared = column[0]
    assert shared == dmgratio.assess(**building).collapsed_storeys
    assert all(t is shared for t in column)
    del table, column
    # Freed with the table: held now by this name alone, as a tuple just made is.
    alone = tuple(list(shared))
    assert sys.getrefcount(shared) == sys.getrefcount(alone)


def test_rows_alike_in_their_collapses_share_one_tuple_equal_to_their_own():
    from dmgratio import _core

    most = _core._collapse_sets_shared
    # Sets of storeys 1 to 11 from the bits of a number.
    sets = [[s for s in range(1, 12) if (k + 1) >> (s - 1) & 1] for k in range(most + 200)]
    edges = [[64], [65], [1, 64], [1, 65], [64, 65], [99], [1, 2, 99], [128]]
    # Not rising within storeys 1 to 128: a tuple of its own, as given.
    odd = [[129], [0], [-3], [3, 2], [2, 2], [5, 1, 7]]
    few = edges + odd + sets[:most - len(edges) - 1]
    cases = [
        # (the rows met first, whether each is shared when met again)
        (few, [True] * len(edges) + [False] * len(odd) + [True] * (most - len(edges) - 1)),
        # More sets than are kept, none met again while they were kept: no
        # row looks for one after.
        (sets, [False] * len(sets)),
        # Sets met again often before the rest: the first `most` are kept.
        (sets[:8] * 200 + sets, [True] * (8 * 200 + most) + [False] * 200),
    ]
    for first, shared in cases:
        got = _core._collapse_tuples(first + first)
        assert [type(t) for t in got] == [tuple] * len(got)
        assert got == [tuple(r) for r in first + first]
        again = [got[len(first) + k] is got[k] for k in range(len(first))]
        assert again == shared
