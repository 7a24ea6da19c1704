"""dmgratio: a building's weighted earthquake damage ratio, storey by storey.

The same library as the ``dmgratio`` command, with the same numbers bit for
bit: heights, displacements, accelerations and areas of N storeys (1 to 99)
and nine component weights, all in IEEE single precision.
"""

import operator
import os
from collections import namedtuple

import numpy as np

from . import _core
from ._report import report
from .realisations import assess_realisation_arrays, assess_realisations

__version__ = _core.__version__

__all__ = [
    "assess_realisation_arrays",
    "assess_realisations",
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
    "to_csv",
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

    # Rebuilt from its fields, so that it crosses to another process (pickle,
    # multiprocessing) and back as an equal error.
    def __reduce__(self):
        return type(self), (self.code, self.message, self.statements, self.text)

    def _fields(self):
        return (type(self), self.code, self.message, self.statements, self.text,
                getattr(self, "filename", None))

    def __eq__(self, other):
        if not isinstance(other, DiagnosticError):
            return NotImplemented
        return self._fields() == other._fields()

    def __hash__(self):
        return hash(self._fields())


class DiagnosticFileError(OSError, DiagnosticError):
    """A data file that cannot be opened or read: an OSError with the command's code."""

    def __init__(self, code, message, statements, text, filename=None):
        OSError.__init__(self, f"{code}: {message}")
        self.code = code
        self.message = message
        self.statements = tuple(Statement(n, r) for n, r in statements)
        self.text = text
        self.filename = filename

    def __reduce__(self):
        return type(self), (self.code, self.message, self.statements, self.text, self.filename)

    def __str__(self):
        return f"{self.code}: {self.message}"


def _raise(diagnostic, filename=None):
    code, message, statements, text = diagnostic
    if filename is not None and code == "IO":
        raise DiagnosticFileError(code, message, statements, text, filename)
    raise DiagnosticError(code, message, statements, text)


def _numbers(values, name):
    """``values`` as a numpy array of float32 (used as it is) or float64 (rounded once to
    float32 by the library, which judges its range as the command judges a value read).

    Integers go through float64; pandas' nullable numbers give NaN where they hold NA.
    Dates, durations, objects, texts and masked arrays raise TypeError naming ``name``.
    """
    if isinstance(values, np.ma.MaskedArray):
        raise TypeError(f"{name} is a masked array: give a missing value as NaN")
    dtype = getattr(values, "dtype", None)
    if dtype is not None and not isinstance(dtype, np.dtype):
        import pandas as pd

        if not (pd.api.types.is_numeric_dtype(dtype) and not pd.api.types.is_bool_dtype(dtype)):
            raise TypeError(f"{name} holds {dtype} values, not numbers")
        values = values.to_numpy(dtype=np.float64, na_value=np.nan)
    array = np.asarray(values)
    if array.dtype.kind not in "iuf":
        raise TypeError(f"{name} holds {array.dtype} values, not numbers")
    if array.dtype != np.float32 and array.dtype != np.float64:
        array = array.astype(np.float64)
    return np.ascontiguousarray(array)


def _storey_numbers(column):
    """The storey numbers as the library takes them: an integer column as int64, in place
    when it is int64 (any other integer that int64 holds cast once); others as float64."""
    dtype = getattr(column, "dtype", None)
    if isinstance(dtype, np.dtype) and (dtype.kind == "i" or (dtype.kind == "u"
                                                            and dtype.itemsize < 8)):
        return np.ascontiguousarray(column, dtype=np.int64)
    storey = _numbers(column, "storeys column 'storey'")
    return storey if storey.dtype == np.float64 else storey.astype(np.float64)


def _one_dimensional(values, name):
    array = _numbers(values, name)
    if array.ndim != 1:
        raise ValueError(f"{name} must be one-dimensional, not of shape {array.shape}")
    return array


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

    def __reduce__(self):
        return Building, (self._read,)

    def __eq__(self, other):
        if not isinstance(other, Building):
            return NotImplemented
        return self._read.state() == other._read.state()

    __hash__ = None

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

    def __reduce__(self):
        return Assessment, (self._result,)

    def __eq__(self, other):
        if not isinstance(other, Assessment):
            return NotImplemented
        return self._result.state() == other._result.state()

    __hash__ = None

    def __repr__(self):
        return f"<dmgratio.Assessment {self.result.strip()} of {self.n} storeys>"


def assess(heights, displacements, accelerations, areas, weights):
    """Assesses N storeys (1 to 99) and 9 component weights; returns an Assessment.

    Arrays of unequal length, or weights not 9 long, raise ValueError; values
    that are not numbers raise TypeError. What the command refuses raises its
    DiagnosticError: an N outside 1 to 99, a value beyond float32's range
    ("REALOVF"); a NaN anywhere is "MISSING", as in assess_many.
    """
    arrays = [_one_dimensional(v, name) for v, name in ((heights, "heights"),
                                                         (displacements, "displacements"),
                                                         (accelerations, "accelerations"),
                                                         (areas, "areas"))]
    lengths = {len(a) for a in arrays}
    if len(lengths) != 1:
        raise ValueError("heights, displacements, accelerations and areas differ in length: "
                         + ", ".join(str(len(a)) for a in arrays))
    w = _one_dimensional(weights, "weights")
    if len(w) != 9:
        raise ValueError(f"weights must hold 9 values, not {len(w)}")
    diagnostic, result = _core.assess(*arrays, w)
    if diagnostic is not None:
        _raise(diagnostic)
    return Assessment(result)


def _path(path):
    """The path's bytes; a NUL in it raises ValueError, as open() does."""
    name = os.fsencode(path)
    if b"\0" in name:
        raise ValueError("embedded null byte")
    return name


def read_data_file(path):
    """Reads a data file by path with the command's reader; returns a Building.

    The path is used as it is: no 20-character cut, no variable redirecting
    it, nothing read in place of a missing file. FIFOs, sockets and devices
    are refused unopened ("IO"). The GIL is released while the file is read.
    """
    diagnostic, read = _core.read_file(_path(path))
    if diagnostic is not None:
        _raise(diagnostic, path)
    return Building(read)


def assess_file(path):
    """Reads and assesses a data file as read_data_file reads it; returns an Assessment."""
    diagnostic, result = _core.assess_file(_path(path))
    if diagnostic is not None:
        _raise(diagnostic, path)
    return Assessment(result)


STOREY_COLUMNS = ("building", "storey", "height", "displacement", "acceleration", "area")
WEIGHT_COLUMNS = tuple(f"w{k}" for k in range(1, 10))
# The result's columns, in the order dmgratio-batch writes them; the key,
# `building`, is the index.
RESULT_COLUMNS = tuple(_core.result_columns)
STOREY_RESULT_COLUMNS = tuple(_core.storey_result_columns)


def _cpus():
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:
        return os.cpu_count() or 1


def _threads(threads):
    """The threads asked for: a whole number, at least 1 (the library caps it)."""
    if threads is None:
        return _cpus()
    if isinstance(threads, bool):
        raise ValueError(f"threads must be a whole number, not {threads!r}")
    try:
        count = operator.index(threads)
    except TypeError:
        raise ValueError(f"threads must be a whole number, not {threads!r}") from None
    if count < 1:
        raise ValueError(f"threads must be at least 1, not {count}")
    # Far above any cap, and within the library's integer.
    return min(count, 1 << 62)


def _column(frame, name, what):
    """The column or index level `name` of `frame`, or None; ValueError when ambiguous."""
    count = 0
    if name in frame.columns:
        at = frame.columns.get_loc(name)
        count = 1 if isinstance(at, int) else int(np.count_nonzero(np.asarray(at)))
    in_index = name in frame.index.names
    if count > 1:
        raise ValueError(f"{what} has more than one column {name!r}")
    if count and in_index:
        raise ValueError(f"{what} has {name!r} both as a column and as an index level")
    if count:
        return frame[name]
    if in_index:
        return frame.index.get_level_values(name)
    return None


def _numbered(column):
    """Each row's building numbered in order of first appearance, and the buildings.

    Integer names in non-decreasing order, as a sorted table holds them, are
    numbered by where they change, with no hashing; others as factorize does,
    a missing name being a building too.
    """
    import pandas as pd

    if isinstance(column.dtype, np.dtype) and column.dtype.kind in "iu" and len(column) > 1 \
            and (column.dtype.kind == "i" or column.dtype.itemsize < 8):
        keys = np.ascontiguousarray(column.to_numpy(), dtype=np.int64)
        numbered = _core.number_sorted(keys)
        if numbered is not None:
            codes, firsts = numbered
            return codes, pd.Index(column.to_numpy()[firsts], name="building")
    codes, buildings = pd.factorize(column, use_na_sentinel=False)
    return (np.ascontiguousarray(codes, dtype=np.int64),
            pd.Index(buildings, name="building", tupleize_cols=False))


def _same_weights(values, count):
    """Nine values as nine columns of `count` buildings each."""
    w = _one_dimensional(values, "weights")
    if len(w) != 9:
        raise ValueError(f"weights must hold 9 values, not {len(w)}")
    return [np.full(count, w[k], dtype=w.dtype) for k in range(9)], None


def _weight_columns(weights, buildings, judged=True):
    """The nine weight columns, row b for building b, and which buildings have weights
    (None: all of them).

    A DataFrame is per building, keyed by its `building` column or else its index;
    a Series or a sequence of nine is the same for every building.
    """
    import pandas as pd

    if isinstance(weights, pd.Series):
        if set(WEIGHT_COLUMNS) <= set(weights.index):
            weights = weights[list(WEIGHT_COLUMNS)]
        return _same_weights(weights, len(buildings))
    if not isinstance(weights, pd.DataFrame):
        return _same_weights(weights, len(buildings))
    found = [_column(weights, c, "weights") for c in WEIGHT_COLUMNS]
    absent = [c for c, v in zip(WEIGHT_COLUMNS, found) if v is None]
    if absent:
        raise ValueError("weights lacks the columns " + ", ".join(absent))
    keys = _column(weights, "building", "weights")
    keys = pd.Index(weights.index if keys is None else keys, tupleize_cols=False)
    columns = [_numbers(v, f"weights column {c!r}") for c, v in zip(WEIGHT_COLUMNS, found)]
    # The buildings are unique: keys equal to them are too.
    if keys.equals(buildings):
        return columns, None
    if not keys.is_unique:
        twice = keys[keys.duplicated()][0]
        raise ValueError(f"weights holds building {twice!r} more than once")
    at = keys.get_indexer(buildings)
    present = at >= 0
    if judged and len(buildings) and not present.any():
        raise ValueError("no building of storeys has weights: the weights' buildings "
                         f"({keys[:3].tolist()}...) match none of storeys' "
                         f"({buildings[:3].tolist()}...)")
    if present.all():
        return [c[at] for c in columns], None
    take = np.where(present, at, 0)
    if len(keys) == 0:
        return [np.zeros(len(buildings), dtype=np.float32) for _ in columns], \
            np.zeros(len(buildings), dtype=np.uint8)
    return [c[take] for c in columns], present.astype(np.uint8)


def _result_table(out, buildings):
    """The buildings' table from the library's columns, held as they are: the object
    columns as one block (a frame of many one-column blocks is concatenated far more
    slowly), the ratio as another."""
    import pandas as pd

    table = pd.DataFrame(out["objects"].T, index=buildings, columns=list(_core.object_columns),
                         copy=False)
    table.insert(RESULT_COLUMNS.index("ratio"), "ratio", out["ratio"])
    return table


def assess_many(storeys, weights, per_storey=False, threads=None):
    """Assesses every building of a long table in one call into the library.

    ``storeys``: a DataFrame with building, storey, height, displacement,
    acceleration and area as columns or index levels, a building's rows in any
    order, its storeys 1 to N. ``weights``: a DataFrame of w1 to w9 per
    building (indexed by building, or with a building column), or a Series or
    sequence of nine values for every building. Values are as assess() takes
    them; a NaN is a missing value.

    Returns a DataFrame indexed by ``building``, one row per building in order
    of first appearance, with the columns of dmgratio-batch's table in its
    order: status ("ok" or "error"), result, ratio, collapsed_storeys (a
    tuple), code, statements (a tuple), message and hints (a tuple); NA where
    the batch leaves a cell empty. A building that cannot be assessed is an
    error row. With ``per_storey``, returns (buildings, storeys), the second
    with a row per storey of every building assessed, indexed by building.
    ``attrs`` holds ``dmgratio_version`` and ``input_rows``.

    ``threads``: a whole number, at least 1 (ValueError otherwise); default the
    CPUs this process may use; capped at 4 times them. The GIL is released
    while the buildings are assessed, and Ctrl-C stops the call.
    """
    got, _ = _assess_many(storeys, weights, per_storey, threads, True)
    return got


def _assess_many(storeys, weights, per_storey, threads, judged):
    """assess_many's result, and whether any building has weights; with `judged`, no
    building having weights is a ValueError."""
    import pandas as pd

    if not isinstance(storeys, pd.DataFrame):
        raise TypeError("storeys must be a pandas DataFrame")
    threads = _threads(threads)
    found = {c: _column(storeys, c, "storeys") for c in STOREY_COLUMNS}
    absent = [c for c, v in found.items() if v is None]
    if absent:
        raise ValueError("storeys lacks the columns (or index levels) " + ", ".join(absent))
    values = [_numbers(found[c], f"storeys column {c!r}") for c in STOREY_COLUMNS[2:]]
    storey = _storey_numbers(found["storey"])
    codes, buildings = _numbered(found["building"])
    w, present = _weight_columns(weights, buildings, judged)
    weighted = len(buildings) > 0 and (present is None or bool(present.any()))
    out = _core.assess_table(codes, len(buildings), storey, *values, w, present, threads,
                             bool(per_storey), pd.NA)
    attrs = {"dmgratio_version": __version__, "input_rows": len(storeys)}
    table = _result_table(out, buildings)
    table.attrs.update(attrs)
    if not per_storey:
        return table, weighted
    ranks = out["s_ranks"]
    ratios = out["s_ratios"]
    columns = {"storey": out["s_storey"], "drift_ratio": out["s_drift"],
               "area_ratio": out["s_area"]}
    for k in range(9):
        rank = np.ascontiguousarray(ranks[:, k])
        # A component with no rank has no value, not rank 0.
        columns[f"rank{k + 1}"] = pd.arrays.IntegerArray(rank, rank == 0)
    for k in range(9):
        columns[f"ratio{k + 1}"] = np.ascontiguousarray(ratios[:, k])
    per = pd.DataFrame(columns, index=buildings.take(out["s_building"]), copy=False)
    per.attrs.update(attrs)
    return (table, per), weighted


def to_csv(table, path):
    """Writes a table of assess_many (the buildings' or the storeys') to ``path`` as
    dmgratio-batch writes its CSV, byte for byte for the same buildings, the key
    column named as the table's index. ``path`` may be a file opened for writing.
    """
    key = table.index.name or _core.building_key
    keys = [str(k) for k in table.index]
    if list(table.columns) == list(RESULT_COLUMNS):
        text = _core.csv_buildings(
            key, keys, table["status"].tolist(), table["result"].tolist(),
            np.ascontiguousarray(table["ratio"].to_numpy(dtype=np.float32)),
            table["collapsed_storeys"].tolist(), table["code"].tolist(),
            table["statements"].tolist(), table["message"].tolist(), table["hints"].tolist())
    elif list(table.columns) == list(STOREY_RESULT_COLUMNS):
        def block(prefix, dtype):
            return np.ascontiguousarray(np.column_stack(
                [table[f"{prefix}{k}"].to_numpy(dtype=dtype, na_value=0) for k in range(1, 10)]))

        text = _core.csv_storeys(
            key, keys, np.ascontiguousarray(table["storey"].to_numpy(dtype=np.int32)),
            np.ascontiguousarray(table["drift_ratio"].to_numpy(dtype=np.float32)),
            np.ascontiguousarray(table["area_ratio"].to_numpy(dtype=np.float32)),
            block("rank", np.int8), block("ratio", np.float32))
    else:
        raise ValueError("to_csv writes a table of assess_many, whose columns this is not")
    if hasattr(path, "write"):
        try:
            path.write(text)
        except TypeError:
            path.write(text.decode("utf-8", "surrogateescape"))
    else:
        with open(path, "wb") as out:
            out.write(text)
