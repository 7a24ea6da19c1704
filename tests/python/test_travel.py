"""Errors and results cross to other processes: pickled and back they are equal, and a
pool over files with one malformed raises that file's error in the parent."""

import concurrent.futures
import multiprocessing
import pickle

import numpy as np
import pytest

import dmgratio
from conftest import EXAMPLES, data_text
from test_many import WORKED


def failure(tmp_path, data, name="bad.dat"):
    """The error of a data file holding `data`; None for no file at all."""
    if data is not None:
        (tmp_path / name).write_text(data)
    with pytest.raises(dmgratio.DiagnosticError) as caught:
        dmgratio.assess_file(tmp_path / name)
    return caught.value


def made(tmp_path):
    """One of each kind of thing that may travel."""
    hinted = data_text(**WORKED).replace("\n", " x\n", 1)
    (tmp_path / "hinted.dat").write_text(hinted)
    return {
        "DiagnosticError": failure(tmp_path, "3\n1 2 x3\n"),
        "DiagnosticFileError": failure(tmp_path, None, name="absent.dat"),
        "Assessment of arrays": dmgratio.assess(**WORKED),
        "Assessment of a file": dmgratio.assess_file(tmp_path / "hinted.dat"),
        "Building": dmgratio.read_data_file(EXAMPLES / "storeys99.dat"),
    }


@pytest.mark.parametrize("kind", ["DiagnosticError", "DiagnosticFileError",
                                  "Assessment of arrays", "Assessment of a file", "Building"])
def test_pickled_and_back_is_equal(tmp_path, kind):
    thing = made(tmp_path)[kind]
    again = pickle.loads(pickle.dumps(thing))
    assert type(again) is type(thing) and again == thing
    if isinstance(thing, dmgratio.DiagnosticError):
        assert (again.code, again.message, again.statements, again.text, str(again)) == \
            (thing.code, thing.message, thing.statements, thing.text, str(thing))
        assert getattr(again, "filename", None) == getattr(thing, "filename", None)
        assert again != dmgratio.DiagnosticError("EOF", again.message, again.statements, again.text)
    elif isinstance(thing, dmgratio.Assessment):
        assert again.ratio.view(np.uint32) == thing.ratio.view(np.uint32)
        assert (again.result, again.collapsed_storeys, again.hints) == \
            (thing.result, thing.collapsed_storeys, thing.hints)
        assert np.array_equal(again.ranks, thing.ranks) and again.log() == thing.log()
    else:
        assert np.array_equal(again.heights, thing.heights) and again.hints == thing.hints


def files(tmp_path):
    paths = []
    for k in range(6):
        path = tmp_path / f"b{k}.dat"
        path.write_text(data_text(**WORKED) if k != 3 else "3\n1 2 x3\n")
        paths.append(str(path))
    return paths


def test_a_pool_over_files_raises_the_malformed_files_error_in_the_parent(tmp_path):
    paths = files(tmp_path)
    expected = failure(tmp_path, "3\n1 2 x3\n", name="b3.dat")
    with multiprocessing.get_context("spawn").Pool(2) as pool:
        with pytest.raises(dmgratio.DiagnosticError) as caught:
            pool.map_async(dmgratio.assess_file, paths).get(timeout=60)
    assert caught.value == expected
    with concurrent.futures.ProcessPoolExecutor(2) as executor:
        futures = [executor.submit(dmgratio.assess_file, p) for p in paths]
        results = []
        for f in futures:
            try:
                results.append(f.result(timeout=60))
            except dmgratio.DiagnosticError as e:
                results.append(e)
    assert results[3] == expected
    assert all(r == dmgratio.assess_file(p) for k, (r, p) in enumerate(zip(results, paths))
               if k != 3)
