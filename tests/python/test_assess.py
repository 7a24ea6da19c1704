"""One building at a time: assess, read_data_file and assess_file against the command."""

import numpy as np
import pandas as pd
import pytest

import dmgratio
from conftest import EXAMPLES, command_lines, data_text, run_command

WORKED = dict(heights=[300, 300, 400], displacements=[6.0, 1.5, 0.3],
              accelerations=[1600, 1000, 500], areas=[120, 100, 80],
              weights=[0.3, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.05, 0.05])


def bits(value):
    return int(np.float32(value).view(np.uint32))


def test_worked_example_from_arrays_and_from_its_file():
    for a in (dmgratio.assess(**WORKED), dmgratio.assess_file(EXAMPLES / "worked.dat")):
        assert isinstance(a.ratio, np.float32) and bits(a.ratio) == 0x3E81B4E7
        assert a.result == "       0.2533333"
        assert a.collapsed_storeys == (1,)
        assert a.hints == ()
        assert a.drift_ratios.dtype == np.float32 and a.drift_ratios[0] == np.float32(6.0) / np.float32(300)
        assert a.area_ratios.dtype == np.float32 and a.area_ratios[1] == np.float32(100) / np.float32(300)
        assert a.ratios.shape == (9, 3) and a.ratios.dtype == np.float32
        # Storey 1 beyond every structural rank, storey 2 in rank 2 of every
        # component, storey 3 in structural rank 5 only.
        assert a.ranks.tolist() == [[0, 2, 5]] + [[1, 2, 0]] * 8
        assert a.ratios[0, 0] == np.float32(0.5) and a.ratios[3, 0] == np.float32(0.25)
        assert a.ratios[3, 1] == np.float32(0.1) and a.ratios[0, 2] == 0


def test_log_is_the_commands(tmp_path):
    (tmp_path / "d.dat").write_bytes((EXAMPLES / "worked.dat").read_bytes())
    command = run_command(tmp_path, "d.dat")
    a = dmgratio.assess(**WORKED)
    assert a.log() == command.log
    assert command_lines(a) == command.out


def test_read_data_file_gives_the_stored_values():
    b = dmgratio.read_data_file(EXAMPLES / "worked.dat")
    assert b.n == 3
    for name in ("heights", "displacements", "accelerations", "areas", "weights"):
        values = getattr(b, name)
        assert values.dtype == np.float32
        assert values.tolist() == np.array(WORKED[name], dtype=np.float32).tolist()


def test_values_other_than_float32_go_through_float64():
    as_float32 = {k: np.array(v, dtype=np.float32) for k, v in WORKED.items()}
    # pandas' nullable numbers, as read_csv may give them.
    as_nullable = {k: pd.Series(v, dtype="Float64") for k, v in WORKED.items()}
    reference = dmgratio.assess(**WORKED)
    for kwargs in (as_float32, as_nullable):
        assert bits(dmgratio.assess(**kwargs).ratio) == bits(reference.ratio)
    # 2^53 + 2^29 + 1 rounds to 2^53 + 2^29 in float64 and then, a tie, to
    # 2^53 in float32; rounded to float32 at once it would be 2^53 + 2^30.
    wide = np.array([2**53 + 2**29 + 1, 1, 1], dtype=np.int64)
    a = dmgratio.assess(**dict(WORKED, areas=wide))
    once = dmgratio.assess(**dict(WORKED, areas=np.array([2.0**53, 1, 1], dtype=np.float32)))
    assert a.area_ratios.tolist() == once.area_ratios.tolist()
    assert bits(a.ratio) == bits(once.ratio)
    assert dmgratio.assess(**dict(WORKED, areas=[2.0**53 + 2**30, 1, 1])).area_ratios[1] != \
        a.area_ratios[1]


@pytest.mark.parametrize("change, words", [
    (dict(heights=[300, 300]), "differ in length"),
    (dict(areas=[1, 2, 3, 4]), "differ in length"),
    (dict(weights=[0.5] * 8), "9 values"),
    (dict(weights=[0.1] * 10), "9 values"),
    (dict(heights=[[300, 300, 400]]), "one-dimensional"),
])
def test_malformed_arrays_raise_value_error(change, words):
    with pytest.raises(ValueError, match=words) as caught:
        dmgratio.assess(**dict(WORKED, **change))
    assert not isinstance(caught.value, dmgratio.DiagnosticError)


@pytest.mark.parametrize("n", [0, 100, 150])
def test_storey_counts_the_command_refuses_fail_as_it_does(tmp_path, n):
    arrays = dict(heights=[300.0] * n, displacements=[1.0] * n, accelerations=[100.0] * n,
                  areas=[10.0] * n, weights=WORKED["weights"])
    (tmp_path / "d.dat").write_text(data_text(**arrays))
    command = run_command(tmp_path, "d.dat")
    with pytest.raises(dmgratio.DiagnosticError) as caught:
        dmgratio.assess(**arrays)
    assert command.status == 1
    # The same diagnostic, but for the place of N: arrays have no file.
    assert caught.value.text == command.out.replace("d.dat:1: ", "", 1)
    assert caught.value.code in ("EXTENT", "SUBSCRIPT")
