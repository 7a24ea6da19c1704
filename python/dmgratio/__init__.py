"""dmgratio: a building's weighted earthquake damage ratio, storey by storey.

The same library as the ``dmgratio`` command, with the same numbers bit for
bit: heights, displacements, accelerations and areas of N storeys (1 to 99)
and nine component weights, all in IEEE single precision.
"""

import os
from collections import namedtuple

import numpy as np

from . import _core

__version__ = _core.__version__

__all__ = [
    "Assessment",
    "Building",
    "DiagnosticError",
    "DiagnosticFileError",
    "Statement",
    "assess",
    "assess_file",
    "read_data_file",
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
