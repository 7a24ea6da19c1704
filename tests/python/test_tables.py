"""The package's input rules (the command's own) and its tables as pandas users hold them:
what is refused and how, the forms of storeys and weights, the result's schema, and
to_csv against dmgratio-batch."""

import subprocess

import numpy as np
import pandas as pd
import pytest

import dmgratio
from conftest import batch_binary, data_text, run_command
from test_files import rng_buildings
from test_many import WORKED, table_of

WEIGHTS = [f"w{k}" for k in range(1, 10)]


def worked_table():
    storeys, weights = table_of([WORKED, WORKED], names=[10, 20])
    return storeys, weights


# (how a column is spoilt, the error) for any column of storeys or weights.
SPOILT = [
    ("datetime64", lambda s: pd.to_datetime(s, unit="s"), TypeError),
    ("timedelta64", lambda s: pd.to_timedelta(s, unit="s"), TypeError),
    ("object", lambda s: s.astype(object), TypeError),
    ("string", lambda s: s.astype(str), TypeError),
    ("pandas string", lambda s: s.astype(str).astype("string"), TypeError),
    ("bool", lambda s: s > 0, TypeError),
]


@pytest.mark.parametrize("column", ["storey", "height", "area", "w4"])
@pytest.mark.parametrize("kind, spoil, error", SPOILT, ids=[s[0] for s in SPOILT])
def test_columns_that_are_not_numbers_raise_type_error_naming_them(column, kind, spoil, error):
    storeys, weights = worked_table()
    frame = weights if column.startswith("w") else storeys
    frame[column] = spoil(frame[column])
    with pytest.raises(error, match=repr(column)):
        dmgratio.assess_many(storeys, weights)


@pytest.mark.parametrize("name", ["heights", "weights"])
@pytest.mark.parametrize("values", [
    np.ma.masked_array([300.0, 300.0, 400.0], mask=[0, 1, 0]),
    np.array(["300", "300", "400"]),
    np.array([300, None, 400], dtype=object),
    np.array(["2020-01-01"] * 3, dtype="datetime64[D]"),
    np.array([1, 2, 3], dtype="timedelta64[s]"),
], ids=["masked", "string", "object", "datetime64", "timedelta64"])
def test_arrays_that_are_not_numbers_raise_type_error_naming_them(name, values):
    arguments = dict(WORKED)
    arguments[name] = np.resize(values, 9) if name == "weights" else values
    with pytest.raises(TypeError, match=name):
        dmgratio.assess(**arguments)


@pytest.mark.parametrize("frame, column", [("storeys", "height"), ("storeys", "building"),
                                           ("weights", "w2")])
def test_a_duplicated_column_raises_value_error_naming_it(frame, column):
    storeys, weights = worked_table()
    tables = {"storeys": storeys, "weights": weights}
    spoilt = tables[frame]
    tables[frame] = pd.concat([spoilt, spoilt[[column]]], axis=1)
    with pytest.raises(ValueError, match=f"more than one column '{column}'"):
        dmgratio.assess_many(tables["storeys"], tables["weights"])


# Values the command judges as it reads them: what it gives for the value in a
# data file, the package gives for the same float64.
JUDGED = [1e39, -1e39, 3.4028235e38, 3.4028235677973366e38, 3.402823669209385e38, 1e-39,
          1e-46, -0.0]


@pytest.mark.parametrize("value", JUDGED, ids=repr)
def test_a_float64_is_judged_as_the_command_judges_it_read(tmp_path, value):
    heights = [value, 300.0, 400.0]
    arrays = dict(WORKED, heights=heights)
    text = data_text(**dict(WORKED, heights=[1.0, 300.0, 400.0])).replace(
        "1.0 300.0 400.0", f"{value!r} 300.0 400.0", 1)
    (tmp_path / "d.dat").write_text(text)
    command = run_command(tmp_path, "d.dat")
    storeys, weights = table_of([arrays])
    storeys["height"] = storeys["height"].astype(np.float64)
    row = dmgratio.assess_many(storeys, weights).iloc[0]
    if command.status == 0:
        a = dmgratio.assess(**arrays)
        assert a.result + "\r\n" == command.out.split("\r\n")[-2] + "\r\n"
        assert row["status"] == "ok" and row["result"] == a.result.lstrip()
    else:
        code = command.out.split()[2]
        with pytest.raises(dmgratio.DiagnosticError) as caught:
            dmgratio.assess(**arrays)
        assert caught.value.code == code == row["code"] == "REALOVF"
        assert caught.value.message == row["message"]


@pytest.mark.parametrize("where", ["heights", "displacements", "accelerations", "areas",
                                   "weights"])
def test_a_nan_is_missing_in_assess_as_in_assess_many(where):
    arrays = {k: np.array(v, dtype=np.float64) for k, v in WORKED.items()}
    arrays[where][1] = np.nan
    with pytest.raises(dmgratio.DiagnosticError) as caught:
        dmgratio.assess(**arrays)
    storeys, weights = table_of([arrays])
    row = dmgratio.assess_many(storeys, weights).iloc[0]
    assert caught.value.code == row["code"] == "MISSING"
    assert caught.value.message == row["message"]
    assert caught.value.statements == () and row["statements"] == ()
    # An infinity given as such is a value, not a missing one.
    arrays[where][1] = np.inf
    assert dmgratio.assess(**arrays).ratio.dtype == np.float32


def reference():
    buildings = list(rng_buildings(6, seed=21))
    storeys, weights = table_of(buildings, names=[5, 3, 9, 1, 7, 2])
    return storeys.sample(frac=1, random_state=2), weights


def same_weights_table():
    storeys, weights = reference()
    one = weights.iloc[0]
    every = pd.DataFrame([one.to_numpy()] * len(weights), columns=WEIGHTS, index=weights.index)
    return storeys, one, every


@pytest.mark.parametrize("form", [
    lambda one: one,                               # a Series labelled w1 to w9
    lambda one: pd.Series(one.to_numpy()),         # a Series of nine
    lambda one: one.tolist(),                      # a list
    lambda one: tuple(one.to_numpy(np.float64)),   # float64, rounded once
    lambda one: one.to_numpy(),                    # an array
], ids=["series", "unlabelled series", "list", "tuple", "array"])
def test_nine_weights_are_the_same_for_every_building(form):
    storeys, one, every = same_weights_table()
    expected = dmgratio.assess_many(storeys, every)
    pd.testing.assert_frame_equal(dmgratio.assess_many(storeys, form(one)), expected,
                                  check_exact=True)


@pytest.mark.parametrize("form", [
    lambda w: w,                                   # indexed by building
    lambda w: w.reset_index(),                     # a building column
    lambda w: w.reset_index().rename(index=lambda i: i + 5),  # a column beside another index
    lambda w: w.iloc[::-1],                        # in another order
    lambda w: pd.concat([w, w.rename(index=lambda b: b + 1000)]),  # more buildings
], ids=["index", "column", "column and index", "reversed", "more"])
def test_per_building_weights_as_pandas_holds_them(form):
    storeys, weights = reference()
    expected = dmgratio.assess_many(storeys, weights)
    pd.testing.assert_frame_equal(dmgratio.assess_many(storeys, form(weights)), expected,
                                  check_exact=True)


@pytest.mark.parametrize("weights", [
    lambda w: w.iloc[:0],
    lambda w: w.rename(index=str),  # keys as text, the storeys' are integers
    lambda w: w.reset_index(drop=True).rename(index=lambda b: b + 100),
], ids=["empty", "text keys", "other buildings"])
def test_no_building_with_weights_is_a_value_error(weights):
    storeys, w = reference()
    with pytest.raises(ValueError, match="no building of storeys has weights"):
        dmgratio.assess_many(storeys, weights(w))


@pytest.mark.parametrize("form", [
    lambda s: s.set_index(["building", "storey"]),
    lambda s: s.set_index(["storey", "building"]),
    lambda s: s.set_index("building"),
    lambda s: s.set_index("storey"),
], ids=["building, storey", "storey, building", "building", "storey"])
def test_storeys_with_keys_as_index_levels(form):
    storeys, weights = reference()
    expected = dmgratio.assess_many(storeys, weights)
    pd.testing.assert_frame_equal(dmgratio.assess_many(form(storeys), weights), expected,
                                  check_exact=True)
    both = form(storeys)
    both["building"] = storeys["building"].to_numpy()
    if "building" in both.index.names:
        with pytest.raises(ValueError, match="both as a column and as an index level"):
            dmgratio.assess_many(both, weights)


def test_the_result_follows_the_schema():
    storeys, weights = table_of([WORKED, WORKED, WORKED], names=["a", "b", "c"])
    storeys.loc[storeys.index[4], "storey"] = 7  # b: storey 2 of 3 is 7
    weights.loc["c", "w1"] = 0.0  # c: weights off 1, a hint
    table, per = dmgratio.assess_many(storeys, weights, per_storey=True)
    assert table.index.name == "building" and table.index.tolist() == ["a", "b", "c"]
    assert list(table.columns) == ["status", "result", "ratio", "collapsed_storeys", "code",
                                   "statements", "message", "hints"]
    a, b, c = (table.loc[k] for k in "abc")
    assert (a["status"], a["result"], a["collapsed_storeys"], a["hints"]) == \
        ("ok", "0.2533333", (1,), ())
    assert a["code"] is pd.NA and a["message"] is pd.NA and a["statements"] is pd.NA
    assert b["status"] == "error" and b["result"] is pd.NA and np.isnan(b["ratio"])
    assert b["code"] == "STOREYS" and b["statements"] == () and b["collapsed_storeys"] == ()
    assert c["hints"] == ("weights sum to 0.7000000104308128, not 1",)
    # One shared empty tuple, not one a row.
    assert a["hints"] is b["hints"]
    assert per.index.name == "building" and per.index.unique().tolist() == ["a", "c"]
    assert list(per.columns) == list(dmgratio.STOREY_RESULT_COLUMNS)
    for frame in (table, per):
        assert frame.attrs == {"dmgratio_version": dmgratio.__version__, "input_rows": 9}


@pytest.mark.parametrize("threads, error", [
    (0, ValueError), (-1, ValueError), (2.5, ValueError), ("4", ValueError), (True, ValueError),
    (None, None), (np.int64(2), None), (2**40, None), (2**70, None),
])
def test_threads_are_a_whole_number_of_at_least_one(threads, error):
    storeys, weights = worked_table()
    if error is None:
        assert (dmgratio.assess_many(storeys, weights, threads=threads)["status"] == "ok").all()
    else:
        with pytest.raises(error, match="threads"):
            dmgratio.assess_many(storeys, weights, threads=threads)


def test_a_path_with_a_nul_is_a_value_error_as_open_gives(tmp_path, monkeypatch):
    (tmp_path / "worked.dat").write_bytes(data_text(**WORKED).encode())
    monkeypatch.chdir(tmp_path)
    for path in ("worked.dat\0anything", b"worked.dat\0", tmp_path / "worked.dat\0x"):
        with pytest.raises(ValueError, match="null") as opened:
            open(path, "rb")
        for call in (dmgratio.assess_file, dmgratio.read_data_file):
            with pytest.raises(ValueError) as caught:
                call(path)
            assert type(caught.value) is type(opened.value)
            assert str(caught.value) == str(opened.value)


def csv_differential(tmp_path, buildings, names):
    """dmgratio.to_csv of a package table against dmgratio-batch over data files written
    from the same values: the same bytes but for the key column."""
    storeys, weights = table_of(buildings, names=names)
    table, per = dmgratio.assess_many(storeys, weights, per_storey=True)
    dmgratio.to_csv(table, tmp_path / "package.csv")
    dmgratio.to_csv(per, tmp_path / "package-storeys.csv")
    files = []
    for name, b in zip(names, buildings):
        (tmp_path / f"{name}.dat").write_text(data_text(**b))
        files.append(f"{name}.dat")
    run = subprocess.run([str(batch_binary()), "--out", "batch.csv", "--storeys", "storeys.csv",
                          "-j", "2", *files], cwd=tmp_path, capture_output=True, timeout=120)
    assert run.returncode == 0, run.stderr
    for mine, theirs in (("package.csv", "batch.csv"), ("package-storeys.csv", "storeys.csv")):
        ours = (tmp_path / mine).read_bytes().split(b"\n")
        batch = (tmp_path / theirs).read_bytes().split(b"\n")
        assert ours[0].split(b",", 1) == [b"building", batch[0].split(b",", 1)[1]]
        assert len(ours) == len(batch)
        for line, other in zip(ours[1:], batch[1:]):
            if not line:
                assert not other
                continue
            key, rest = line.split(b",", 1)
            file, expected = other.split(b",", 1)
            assert file == key + b".dat"
            assert rest == expected
    return table


def test_to_csv_writes_what_the_batch_writes(tmp_path):
    buildings = list(rng_buildings(30, seed=33))
    buildings[3] = dict(buildings[3], areas=np.zeros(len(buildings[3]["areas"]), np.float32))
    buildings[4] = dict(WORKED, weights=[0.5] + WORKED["weights"][1:])
    table = csv_differential(tmp_path, buildings, [f"b{k}" for k in range(30)])
    # Results of every kind: collapses, NaN from zero areas, hints.
    assert table["collapsed_storeys"].map(len).gt(1).any()
    assert table["result"].str.contains("nan").any() and table["hints"].map(len).gt(0).sum() >= 2
