"""Smoothing and standardisation of one series of doubles, exact to the last bit.

A binding of the native kestravol library through ctypes (standard library
only)::

    import kestravol
    r = kestravol.run([2, 8, 4, 10, 6], smooth="once")
    r.smoothed, r.standardized, r.mean, r.deviation

The library is found through the environment variable KESTRAVOL_LIBRARY (the
path of libkestravol.so, or of KESTRAVOL.dll on Windows) when it is set;
otherwise next to this package, then in the source tree's build directory
(build/default). It is loaded on first use.
"""
import ctypes
import threading
from typing import NamedTuple, Sequence, Union

from . import _library

try:
    import numpy as _np
except ImportError:  # NumPy is optional
    _np = None

__all__ = ["Result", "run", "library_path", "SMOOTH_MODES", "MEAN_MODES"]

SMOOTH_MODES = {"none": -1, "once": 0, "converge": 1, "plain": 2}
MEAN_MODES = {"plain": 0, "linear": 1, "quadratic": 2}

_INT32_MAX = 2**31 - 1


class Result(NamedTuple):
    """The results of one run: two series of the input's length, two numbers."""
    smoothed: Sequence[float]
    standardized: Sequence[float]
    mean: float
    deviation: float


# The library keeps its results in one process-wide store that is not
# guarded; a run and the reads that follow it must not interleave with
# another run.
_lock = threading.Lock()
_loaded = None  # (library, path) once loaded


def _lib():
    global _loaded
    if _loaded is None:
        _loaded = _library.load()
    return _loaded[0]


def library_path():
    """The path of the native library in use (loading it if need be)."""
    _lib()
    return _loaded[1]


def _mode(value, names, kind):
    if isinstance(value, str):
        if value in names:
            return names[value]
        raise ValueError("unknown %s mode %r; expected one of %s" % (kind, value, ", ".join(names)))
    if isinstance(value, int) and not isinstance(value, bool):
        low, high = min(names.values()), max(names.values())
        if low <= value <= high:
            return value
        raise ValueError("%s mode %d is outside %d..%d" % (kind, value, low, high))
    raise TypeError("%s mode must be a name or an int, not %s" % (kind, type(value).__name__))


def run(values, tol: float = 1e-3, smooth: Union[str, int] = "converge",
        mean: Union[str, int] = "plain") -> Result:
    """Smooths `values`, then standardises the result.

    values: an iterable of numbers, or a one-dimensional NumPy array (any real
        dtype; it is read as float64). For a NumPy array the two series come
        back as float64 arrays, otherwise as lists of floats.
    tol: the tolerance of the "converge" mode; it must be greater than zero
        in every mode.
    smooth: "none" (-1), "once" (0: one three-point pass stretched back onto
        the input's range), "converge" (1: passes, each stretched back onto
        that range, until the change between passes settles within tol) or
        "plain" (2: one pass).
    mean: "plain" (0), "linear" (1) or "quadratic" (2): the weighting of the
        reference mean, the first value weighing most.

    Returns Result(smoothed, standardized, mean, deviation), bit for bit what
    the library stores.

    This binding is stricter than the C interface, which never reports an
    error: where a C call would silently do nothing (tol not greater than
    zero, NaN included, or no values), run() raises ValueError, and modes
    outside the ranges above raise ValueError instead of being clamped.
    More than 2**31 - 1 values raise ValueError too.
    """
    smooth_mode = _mode(smooth, SMOOTH_MODES, "smooth")
    mean_mode = _mode(mean, MEAN_MODES, "mean")
    tol = float(tol)
    if not tol > 0.0:
        raise ValueError("tol must be greater than zero, got %r: the library refuses such a call "
                         "in every mode and computes nothing" % tol)

    as_array = _np is not None and isinstance(values, _np.ndarray)
    if as_array:
        if values.ndim != 1:
            raise ValueError("values must be one-dimensional, got shape %r" % (values.shape,))
        buffer = _np.ascontiguousarray(values, dtype=_np.float64)
        pointer = buffer.ctypes.data_as(ctypes.POINTER(ctypes.c_double))
        count = buffer.size
    else:
        data = [float(v) for v in values]
        count = len(data)
        buffer = (ctypes.c_double * count)(*data)
        pointer = ctypes.cast(buffer, ctypes.POINTER(ctypes.c_double))
    if count == 0:
        raise ValueError("values is empty: the library refuses a run without values")
    if count > _INT32_MAX:
        raise ValueError("too many values: %d (at most %d)" % (count, _INT32_MAX))

    lib = _lib()
    with _lock:
        lib.ArrSmtNorm(tol, count, pointer, smooth_mode, mean_mode)
        smoothed = [lib.GetVSmooth(i) for i in range(count)]
        standardized = [lib.GetVNormal(i) for i in range(count)]
        result_mean = lib.GetMeanVal()
        deviation = lib.GetDStdDev()
    del buffer  # kept alive until the call has returned

    if as_array:
        smoothed = _np.array(smoothed, dtype=_np.float64)
        standardized = _np.array(standardized, dtype=_np.float64)
    return Result(smoothed, standardized, result_mean, deviation)
