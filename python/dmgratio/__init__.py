"""dmgratio: a building's weighted earthquake damage ratio, storey by storey.

The same library as the ``dmgratio`` command, with the same numbers bit for
bit: heights, displacements, accelerations and areas of N storeys (1 to 99)
and nine component weights, all in IEEE single precision.
"""

import os
from collections import namedtuple

import numpy as np

from . import _core
from ._report import report

__version__ = _core.__version__

__all__ = [
    "Assessment",
    "Building",
    "DiagnosticError",
    "DiagnosticFileError",
    "Statement",
    "assess",
    "assess_file",
    "assess_many",
    "read_data_file",
    "report",
    "__version__",
]

Statement = namedtuple("Statement", ["number", "routine"])


class DiagnosticError(ValueError):
    """A failure as the dmgratio command reports it.

    ``code`` is the README's code ("EOF", "INPUT", "EXTENT", ...), ``message`` the
    command's message, ``statements`` the active statements, innermost first, as
    ``Statement(number, routine)``; ``text`` is the diagnostic exactly as the
    command prints it (lines ended by CR LF).
    """

    def __init__(self, code, message, statements, text):
        super().__init__(f"{code}: {message}")
        self.code = code
        self.message = message
        self.statements = tuple(Statement(n, r) for n, r in statements)
        self.text = text


class DiagnosticFileError(OSError, DiagnosticError):
    """A data file that cannot be opened or read: an OSError with the command's code."""

    def __init__(self, code, message, statements, text, filename=None):
        OSError.__init__(self, f"{code}: {message}")
        self.code = code
        self.message = message
        self.statements = tuple(Statement(n, r) for n, r in statements)
        self.text = text
        self.filename = filename

    def __str__(self):
        return f"{self.code}: {self.message}"


def _raise(diagnostic, filename=None):
    code, message, statements, text = diagnostic
    if filename is not None and code == "IO":
        raise DiagnosticFileError(code, message, statements, text, filename)
    raise DiagnosticError(code, message, statements, text)


def _float32(values, name):
    """float32 as it is; anything else through float64, then rounded once to float32."""
    array = np.asarray(values)
    if array.dtype != np.float32:
        array = np.asarray(array, dtype=np.float64).astype(np.float32)
    if array.ndim != 1:
        raise ValueError(f"{name} must be one-dimensional, not of shape {array.shape}")
    return np.ascontiguousarray(array)


class Building:
    """A building as the reader stores it: ``n`` and float32 arrays of its storeys."""

    __slots__ = ("_read",)

    def __init__(self, read):
        self._read = read

    n = property(lambda self: self._read.n)
    heights = property(lambda self: self._read.heights)
    displacements = property(lambda self: self._read.displacements)
    accelerations = property(lambda self: self._read.accelerations)
    areas = property(lambda self: self._read.areas)
    weights = property(lambda self: self._read.weights)
    hints = property(lambda self: self._read.hints)

    def __repr__(self):
        return f"<dmgratio.Building of {self.n} storeys>"


class Assessment:
    """One building's assessment.

    ``ratio`` (numpy.float32), ``result`` (the command's 16-character field),
    ``collapsed_storeys`` (storeys from 1), ``hints``, ``drift_ratios`` and
    ``area_ratios`` (N), ``ratios`` (repair ratios, 9 components by N storeys)
    and ``ranks`` (0 where no rank holds).
    """

    __slots__ = ("_result", "ratio", "result", "collapsed_storeys", "hints", "drift_ratios",
                 "area_ratios", "ratios", "ranks")

    def __init__(self, result):
        self._result = result
        self.ratio = np.float32(result.ratio)
        self.result = result.result
        self.collapsed_storeys = result.collapsed_storeys
        self.hints = result.hints
        self.drift_ratios = result.drift_ratios
        self.area_ratios = result.area_ratios
        self.ratios = result.ratios
        self.ranks = result.ranks

    @property
    def n(self):
        return self._result.n

    def log(self):
        """The text of the "LOG08" the command writes for this building (CR LF line ends)."""
        return self._result.log()

    def plot(self, ax=None, path=None):
        """Draws the nine components' repair ratios storey by storey, collapsed storeys marked.

        Draws on ``ax`` (a new figure when None); with ``path``, saves the figure
        there. Returns the axes. Needs matplotlib, imported only here.
        """
        import matplotlib
        if ax is None:
            import matplotlib.pyplot as plt
            figure, ax = plt.subplots(figsize=(7, 1.2 + 0.35 * max(self.n, 3)))
        storeys = np.arange(1, self.n + 1)
        image = ax.imshow(self.ratios.T, aspect="auto", origin="lower", cmap="viridis",
                          vmin=0, vmax=max(0.5, float(np.nanmax(self.ratios, initial=0))),
                          extent=(0.5, 9.5, 0.5, self.n + 0.5))
        ax.figure.colorbar(image, ax=ax, label="repair ratio")
        for storey in self.collapsed_storeys:
            ax.add_patch(matplotlib.patches.Rectangle((0.5, storey - 0.5), 9, 1, fill=False,
                                                      edgecolor="red", linewidth=2))
            ax.text(0.6, storey, "collapse", color="red", va="center", fontsize=9,
                    fontweight="bold")
        ax.set_xticks(range(1, 10))
        ax.set_yticks(storeys if self.n <= 30 else storeys[::max(self.n // 15, 1)])
        ax.set_xlabel("component")
        ax.set_ylabel("storey")
        ax.set_title(f"damage ratio {self.result.strip()}")
        if path is not None:
            ax.figure.savefig(path, bbox_inches="tight", dpi=100)
        return ax

    def __repr__(self):
        return f"<dmgratio.Assessment {self.result.strip()} of {self.n} storeys>"


def assess(heights, displacements, accelerations, areas, weights):
    """Assesses N storeys (1 to 99) and 9 component weights; returns an Assessment.

    Arrays of unequal length, or weights not 9 long, raise ValueError; an N the
    command refuses raises its DiagnosticError.
    """
    arrays = [_float32(v, name) for v, name in ((heights, "heights"),
                                                 (displacements, "displacements"),
                                                 (accelerations, "accelerations"),
                                                 (areas, "areas"))]
    lengths = {len(a) for a in arrays}
    if len(lengths) != 1:
        raise ValueError("heights, displacements, accelerations and areas differ in length: "
                         + ", ".join(str(len(a)) for a in arrays))
    w = _float32(weights, "weights")
    if len(w) != 9:
        raise ValueError(f"weights must hold 9 values, not {len(w)}")
    diagnostic, result = _core.assess(*arrays, w)
    if diagnostic is not None:
        _raise(diagnostic)
    return Assessment(result)


def read_data_file(path):
    """Reads a data file by path with the command's reader; returns a Building.

    The path is used as it is: no 20-character cut, no variable redirecting
    it, nothing read in place of a missing file.
    """
    diagnostic, read = _core.read_file(os.fsencode(path))
    if diagnostic is not None:
        _raise(diagnostic, path)
    return Building(read)


def assess_file(path):
    """Reads and assesses a data file; returns an Assessment."""
    building = read_data_file(path)
    diagnostic, result = _core.assess_read(building._read)
    if diagnostic is not None:
        _raise(diagnostic)
    return Assessment(result)


STOREY_COLUMNS = ("building", "storey", "height", "displacement", "acceleration", "area")
WEIGHT_COLUMNS = tuple(f"w{k}" for k in range(1, 10))
RESULT_COLUMNS = ("building", "status", "ratio", "result", "collapsed_storeys", "code",
                  "statements", "message", "hints")
STOREY_RESULT_COLUMNS = (("building", "storey", "drift_ratio", "area_ratio")
                         + tuple(f"rank{k}" for k in range(1, 10))
                         + tuple(f"ratio{k}" for k in range(1, 10)))


def _column_float32(series):
    """A column as float32, missing values as NaN; float32 as it is, the rest through float64."""
    if series.dtype == np.float32:
        return np.ascontiguousarray(series.to_numpy())
    return series.to_numpy(dtype=np.float64, na_value=np.nan).astype(np.float32)


def _cpus():
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:
        return os.cpu_count() or 1


def _numbered(column):
    """Each row's building numbered in order of first appearance, and the buildings.

    Integer names in non-decreasing order, as a sorted table holds them, are
    numbered by where they change, with no hashing; others as factorize does,
    a missing name being a building too.
    """
    import pandas as pd

    if isinstance(column.dtype, np.dtype) and column.dtype.kind in "iu" and len(column) > 1:
        values = column.to_numpy()
        if (values[1:] >= values[:-1]).all():
            changes = np.empty(len(values), dtype=np.int64)
            changes[0] = 0
            np.not_equal(values[1:], values[:-1], out=changes[1:])
            codes = np.cumsum(changes, out=changes)
            return codes, pd.Index(values[np.flatnonzero(np.r_[True, values[1:] != values[:-1]])])
    codes, buildings = pd.factorize(column, use_na_sentinel=False)
    return codes, pd.Index(buildings) if not isinstance(buildings, pd.Index) else buildings


def assess_many(storeys, weights, per_storey=False, threads=None):
    """Assesses every building of a long table in one call into C++.

    ``storeys``: a DataFrame with columns building, storey, height, displacement,
    acceleration and area, a building's rows in any order, its storeys 1 to N.
    ``weights``: a DataFrame indexed by building with columns w1 to w9.
    Returns a DataFrame of one row per building in order of first appearance; a
    building that cannot be assessed is a row with status "error", its code and
    message. With ``per_storey``, returns (buildings, storeys), the second with a
    row per storey of every building assessed. ``threads`` defaults to the CPUs
    this process may use; the GIL is released while the buildings are assessed.
    """
    import pandas as pd

    absent = [c for c in STOREY_COLUMNS if c not in storeys.columns]
    if absent:
        raise ValueError("storeys lacks the columns " + ", ".join(absent))
    absent = [c for c in WEIGHT_COLUMNS if c not in weights.columns]
    if absent:
        raise ValueError("weights lacks the columns " + ", ".join(absent))
    if not weights.index.is_unique:
        raise ValueError("weights holds a building more than once")
    threads = _cpus() if threads is None else int(threads)
    if threads < 1:
        raise ValueError("threads must be at least 1")

    codes, buildings = _numbered(storeys["building"])
    at = weights.index.get_indexer(buildings)
    w = np.column_stack([_column_float32(weights[c]) for c in WEIGHT_COLUMNS]) \
        if len(weights) else np.zeros((0, 9), dtype=np.float32)
    w = np.ascontiguousarray(w[np.where(at >= 0, at, 0)] if len(w)
                             else np.zeros((len(buildings), 9), dtype=np.float32))
    out = _core.assess_table(
        np.ascontiguousarray(codes, dtype=np.int64),
        storeys["storey"].to_numpy(dtype=np.float64, na_value=np.nan),
        _column_float32(storeys["height"]), _column_float32(storeys["displacement"]),
        _column_float32(storeys["acceleration"]), _column_float32(storeys["area"]),
        len(buildings), w, np.ascontiguousarray(at >= 0), threads, bool(per_storey))
    # The columns are new arrays, so the frame may hold them as they are.
    table = pd.DataFrame({"building": buildings, **{c: out[c] for c in RESULT_COLUMNS[1:]}},
                         copy=False)
    if not per_storey:
        return table
    ranks = out["s_ranks"]
    ratios = out["s_ratios"]
    columns = {"building": buildings.take(out["s_building"]), "storey": out["s_storey"],
               "drift_ratio": out["s_drift"], "area_ratio": out["s_area"]}
    for k in range(9):
        rank = np.ascontiguousarray(ranks[:, k])
        # A component with no rank has no value, not rank 0.
        columns[f"rank{k + 1}"] = pd.arrays.IntegerArray(rank, rank == 0)
    for k in range(9):
        columns[f"ratio{k + 1}"] = np.ascontiguousarray(ratios[:, k])
    return table, pd.DataFrame(columns, copy=False)
