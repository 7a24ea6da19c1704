"""assess_file against the dmgratio command: the same result, warning storeys and log
for the examples and for generated buildings, and the same diagnostic for files of
every kind of failure."""

import shutil

import numpy as np
import pytest

import dmgratio
from conftest import EXAMPLES, command_lines, data_text, run_command

HUNDRED = "100\n" + "1 " * 100 + "\n"
WEIGHTS = "0.3 0.1 0.1 0.1 0.1 0.1 0.1 0.05 0.05\n"

FAILURES = [
    ("EOF", ""),
    ("EOF", "3\n1 2 3\n"),
    ("INPUT", "3\n1 2 x3\n"),
    ("INPUT", "3.5\n"),
    ("INPUT", "2\n0*1 2\n"),
    ("KIND", "3\n1 2 'three'\n"),
    ("KIND", "2\n1 .true.\n"),
    ("INTOVF", "3000000000\n"),
    ("REALOVF", "1\n1e39\n"),
    ("SUBSCRIPT", HUNDRED),
    ("EXTENT", "0\n\n\n\n\n" + WEIGHTS),
    ("EXTENT", "-2\n1\n1\n1\n1\n" + WEIGHTS),
]


def rng_buildings(count, seed=1408):
    rng = np.random.default_rng(seed)
    for _ in range(count):
        n = int(rng.integers(1, 100))
        heights = rng.uniform(250, 450, n).astype(np.float32)
        yield dict(heights=heights,
                   # Drifts around every rank limit, collapse included.
                   displacements=(heights * rng.uniform(-0.03, 0.03, n)).astype(np.float32),
                   accelerations=rng.uniform(-2500, 2500, n).astype(np.float32),
                   areas=rng.uniform(10, 500, n).astype(np.float32),
                   weights=rng.dirichlet(np.ones(9)).astype(np.float32))


def check_same_as_command(tmp_path, monkeypatch, data):
    (tmp_path / "d.dat").write_bytes(data)
    command = run_command(tmp_path, "d.dat")
    assert command.status == 0, command.out
    monkeypatch.chdir(tmp_path)
    a = dmgratio.assess_file("d.dat")
    assert command_lines(a) == command.out
    assert a.log() == command.log
    return a


@pytest.mark.parametrize("example", ["worked.dat", "storeys99.dat"])
def test_examples(tmp_path, monkeypatch, example):
    check_same_as_command(tmp_path, monkeypatch, (EXAMPLES / example).read_bytes())


def test_generated_buildings_bit_for_bit(tmp_path, monkeypatch):
    for arrays in rng_buildings(40):
        a = check_same_as_command(tmp_path, monkeypatch, data_text(**arrays).encode())
        # The same values given as arrays assess to the same bits.
        b = dmgratio.assess(**arrays)
        assert b.ratio.view(np.uint32) == a.ratio.view(np.uint32)
        assert b.result == a.result and b.collapsed_storeys == a.collapsed_storeys
        assert np.array_equal(b.ratios.view(np.uint32), a.ratios.view(np.uint32))


@pytest.mark.parametrize("code, data", FAILURES)
def test_failures_are_the_commands_diagnostics(tmp_path, monkeypatch, code, data):
    (tmp_path / "d.dat").write_text(data)
    command = run_command(tmp_path, "d.dat")
    monkeypatch.chdir(tmp_path)
    with pytest.raises(dmgratio.DiagnosticError) as caught:
        dmgratio.assess_file("d.dat")
    e = caught.value
    assert command.status == 1
    assert e.text == command.out
    assert e.code == code
    first, *statements = command.out.split("\r\n")[:-1]
    assert first == f"*** ERROR {e.code} " + first.split(" ", 3)[3] and first.endswith(e.message)
    assert [f"    statement {s.number} in {s.routine}" for s in e.statements] == statements
    assert not isinstance(e, OSError)
    # read_data_file fails alike unless only the assessment fails.
    if code != "EXTENT":
        with pytest.raises(dmgratio.DiagnosticError, match=code):
            dmgratio.read_data_file("d.dat")


def test_a_file_that_cannot_be_opened_is_an_os_error(tmp_path, monkeypatch):
    (tmp_path / "d.dat").mkdir()
    command = run_command(tmp_path, "d.dat")
    monkeypatch.chdir(tmp_path)
    for path in ("d.dat", tmp_path / "absent" / "d.dat"):
        with pytest.raises(OSError) as caught:
            dmgratio.assess_file(path)
        e = caught.value
        assert isinstance(e, dmgratio.DiagnosticError) and isinstance(e, ValueError)
        assert e.code == "IO" and e.statements == (dmgratio.Statement(29, "DMGRATIO"),)
        assert e.filename == path
    with pytest.raises(OSError) as caught:
        dmgratio.assess_file("d.dat")
    assert caught.value.text == command.out


def test_hints_of_a_file_and_of_arrays(tmp_path):
    data = ("3 storeys\n300 0 400\n6.0 1.5 0.3\n1600 1000 500\n" + " " * 1030 + "x\n"
            + "120 100 -80\n0.3 0.1 0.1 0.1 0.1 0.1 0.1 0.05 0.5\n")
    (tmp_path / "h.dat").write_text(data)
    hints = ("text after the last value read from record 1",
             "record 5 cut at 1024 characters",
             "weights sum to 1.4500000216066837, not 1",
             "zero or negative area at storey 3",
             "zero height at storey 2")
    assert dmgratio.read_data_file(tmp_path / "h.dat").hints == hints
    assert dmgratio.assess_file(tmp_path / "h.dat").hints == hints
    b = dmgratio.read_data_file(tmp_path / "h.dat")
    weights = b.weights.copy()
    weights[0] = np.inf
    a = dmgratio.assess(b.heights, b.displacements, b.accelerations, b.areas, weights)
    assert a.result.strip().endswith("nan")
    assert a.hints == ("weights sum to inf, not 1",) + hints[3:] + ("result is NaN",)
    # A D exponent beyond float32's range reads as an infinity, as given here.
    (tmp_path / "i.dat").write_text(data.replace("0.3 0.1", "1D39 0.1", 1))
    f = dmgratio.assess_file(tmp_path / "i.dat")
    assert f.result == a.result and f.hints == hints[:2] + a.hints
