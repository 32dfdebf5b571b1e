"""Smoothing and standardisation of series of doubles, exact to the last bit.

A binding of the native kestravol library's reentrant interface (ArrSmtNormR
in libkestravolr.so) through ctypes and NumPy::

    import kestravol
    r = kestravol.run([2, 8, 4, 10, 6], smooth="single-stretched")
    r.smoothed, r.standardized, r.mean, r.deviation

    r = kestravol.run(X, smooth="single", axis=1)    # each row of X a series
    r = kestravol.run(frame)                         # each column of a DataFrame

Each series is one call into the library, and the calls run on several
threads at once (workers=); the results are NumPy float64 arrays, or pandas
objects with the input's index and columns for pandas input. For Dask
arrays and DataFrames see run_dask().

The library is found through the environment variable KESTRAVOL_LIBRARY (the
path of libkestravolr.so, or of KESTRAVOLR.dll on Windows) when it is set;
otherwise next to this package (where pip puts it), then in the source
tree's build directory (build/default), then on the system's library path
(where `cmake --install` puts it). It is loaded on first use.
"""
import concurrent.futures
import ctypes
import itertools
import operator
import os
import threading
import warnings
from typing import Any, NamedTuple

import numpy as np

from . import _inputs, _library
from ._version import __version__

__all__ = ["Result", "run", "run_dask", "library_path", "SMOOTH_MODES", "MEAN_MODES",
           "__version__"]

# The names of the modes: the command-line tool's (its --smoothing and
# --weights, and its JSON), then the older names, which still work.
SMOOTH_MODES = {"none": -1, "single": 2, "single-stretched": 0, "converge-stretched": 1,
                "once": 0, "converge": 1, "plain": 2}
MEAN_MODES = {"equal": 0, "linear": 1, "quadratic": 2, "plain": 0}
_DOCUMENTED = {"smooth": list(SMOOTH_MODES)[:4], "mean": list(MEAN_MODES)[:3]}
_SMOOTH_NAMES = {SMOOTH_MODES[name]: name for name in _DOCUMENTED["smooth"]}

_INT32_MAX = 2**31 - 1


class Result(NamedTuple):
    """The results of a run.

    For one series: smoothed and standardized are float64 arrays of its
    length (pandas Series for a pandas Series), mean and deviation floats.
    For several (a 2-D or larger array, a DataFrame): smoothed and
    standardized have the input's shape, and mean and deviation hold one
    value per series (the input's shape without `axis`; pandas Series
    indexed by the DataFrame's columns, or by its index with axis=1).
    """
    smoothed: Any
    standardized: Any
    mean: Any
    deviation: Any


_loaded = None  # (function, path, row loop or None) once loaded
_load_lock = threading.Lock()


def _load():
    global _loaded
    if _loaded is None:
        with _load_lock:
            if _loaded is None:
                fn, path = _library.load()
                _loaded = (fn, path, _library.load_rows(path))
    return _loaded


def _fn():
    return _load()[0]


def library_path():
    """The path of the native library in use (loading it if need be)."""
    return _load()[1]


def _mode(value, names, kind):
    if isinstance(value, str):
        if value in names:
            return names[value]
        raise ValueError("unknown %s mode %r; expected one of %s, or %d..%d"
                         % (kind, value, ", ".join(_DOCUMENTED[kind]), min(names.values()),
                            max(names.values())))
    if isinstance(value, (bool, np.bool_)):
        raise TypeError("%s mode must be a name or an integer, not a bool" % kind)
    try:
        number = operator.index(value)  # int and NumPy's integer scalars
    except TypeError:
        raise TypeError("%s mode must be a name or an integer, not %s"
                        % (kind, type(value).__name__)) from None
    low, high = min(names.values()), max(names.values())
    if low <= number <= high:
        return number
    raise ValueError("%s mode %d is outside %d..%d" % (kind, number, low, high))


def _default_workers():
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:  # not on every platform
        return os.cpu_count() or 1


_pool = None
_pool_lock = threading.Lock()
# Whether batches go through the row loop in C when it is there (the
# benchmark turns it off to measure the loop in Python).
_use_rows = True


def _executor(workers):
    """The process's pool of threads, grown to at least `workers`."""
    global _pool
    with _pool_lock:
        if _pool is None or _pool._max_workers < workers:
            old, _pool = _pool, concurrent.futures.ThreadPoolExecutor(
                max_workers=workers, thread_name_prefix="kestravol")
            if old is not None:
                old.shutdown(wait=False)
        return _pool


def _run_rows(fn, rows_fn, tol, smooth, mean, data, smoothed, normal, means, devs, start, stop):
    """One C call per row start..stop-1 of the C-contiguous 2-D arrays: all
    of them in one call of the row loop where there is one, else one ctypes
    call each. Returns (row, status) of the first call that failed, or None."""
    n = data.shape[1]
    if rows_fn is not None:
        status = ctypes.c_int32(0)
        row = rows_fn(ctypes.cast(fn, ctypes.c_void_p), start, stop, n, data.ctypes.data,
                      smoothed.ctypes.data, normal.ctypes.data, means.ctypes.data,
                      devs.ctypes.data, tol, smooth, mean, ctypes.byref(status))
        return None if row == stop else (row, status.value)
    step = n * 8
    offset = start * step
    x = data.ctypes.data + offset
    s = smoothed.ctypes.data + offset
    z = normal.ctypes.data + offset
    m = means.ctypes.data + start * 8
    d = devs.ctypes.data + start * 8
    for row in range(start, stop):
        status = fn(tol, n, x, smooth, mean, s, z, m, d, None, None)
        if status:
            return row, status
        x += step
        s += step
        z += step
        m += 8
        d += 8
    return None


def _run_all(data, tol, smooth, mean, workers):
    """Runs every row of `data` (C-contiguous float64, 2-D) as one series."""
    rows, n = data.shape
    smoothed = np.empty((rows, n), dtype=np.float64)
    normal = np.empty((rows, n), dtype=np.float64)
    means = np.empty(rows, dtype=np.float64)
    devs = np.empty(rows, dtype=np.float64)
    fn, _, rows_fn = _load()
    if not _use_rows:
        rows_fn = None
    args = (fn, rows_fn, tol, smooth, mean, data, smoothed, normal, means, devs)
    workers = max(1, min(workers, rows))
    if workers == 1:
        failures = [_run_rows(*args, 0, rows)]
    else:
        # Each worker takes the next few rows until none are left, so that
        # uneven series (mode 1 runs to different pass counts) and cores
        # busy with other work even out: no worker holds much when the rest
        # are done. next() on the shared counter is atomic under the GIL.
        chunk = max(1, min(64, rows // (workers * 8)))
        starts = itertools.count(0, chunk)

        def worker():
            for start in starts:
                if start >= rows:
                    return None
                failure = _run_rows(*args, start, min(start + chunk, rows))
                if failure is not None:
                    return failure
            return None

        pool = _executor(workers)
        failures = [f.result() for f in [pool.submit(worker) for _ in range(workers)]]
    for failure in failures:
        if failure is not None:
            row, status = failure
            if status == _library.NO_STORAGE:
                raise MemoryError("the library could not get the storage for a series of %d "
                                  "values (series %d)" % (n, row))
            if status in _library.REFUSED:
                raise ValueError("the library refused argument %s (series %d)"
                                 % (_library.REFUSED[status], row))
            raise RuntimeError("the library returned status %d (series %d)" % (status, row))
    return smoothed, normal, means, devs


def run(values, tol: float = 1e-3, smooth="converge-stretched", mean="equal", *, axis=None,
        workers=None) -> Result:
    """Smooths each series in `values`, then standardises it.

    values: one series (a sequence of numbers, a 1-D array, a pandas
        Series), or several: an array of two or more dimensions, whose
        series run along `axis`, or a pandas DataFrame. Read as float64.
        Refused: masked arrays, strings, missing values (None, pd.NA in a
        nullable column), complex numbers, dates.
    tol: the tolerance of the "converge-stretched" mode; it must be greater
        than zero in every mode.
    smooth: the smoothing, named as the tool's --smoothing names it: "none"
        (-1), "single" (2: one three-point pass), "single-stretched" (0: one
        pass stretched back onto the input's range) or "converge-stretched"
        (1: passes, each stretched back onto that range, until the change
        between passes settles within tol, at most 10001); a name, an int or
        a NumPy integer. The older names "once" (0), "converge" (1) and
        "plain" (2) still work.
    mean: the weights of the reference mean, named as the tool's --weights
        names them: "equal" (0), "linear" (1) or "quadratic" (2), the first
        value weighing most; the older "plain" (0) still works.
    axis: the axis along which each series runs. By default the last axis
        of an array (each row of a 2-D array is a series, as in SciPy) and
        the index of a DataFrame (each column is a series, as in pandas).
    workers: the number of threads that run series at once (default: every
        core this process may use). The results do not depend on it.

    Returns Result(smoothed, standardized, mean, deviation), bit for bit what
    the library gives for each series on its own.

    This binding is stricter than the C interface: where a C call would be
    refused (tol not greater than zero, NaN included, or no values) run()
    raises ValueError, and modes outside the ranges above raise ValueError
    instead of being clamped. More than 2**31 - 1 values in one series raise
    ValueError too; a series the library has no storage for raises
    MemoryError. A series holding a NaN or an infinity under the
    "single-stretched" or "converge-stretched" modes gives a RuntimeWarning:
    every smoothed value then comes out NaN (or infinite), and
    "converge-stretched" runs its full 10001 passes.
    """
    smooth_mode = _mode(smooth, SMOOTH_MODES, "smooth")
    mean_mode = _mode(mean, MEAN_MODES, "mean")
    tol = float(tol)
    if not tol > 0.0:
        raise ValueError("tol must be greater than zero, got %r: the library refuses such a call "
                         "in every mode and computes nothing" % tol)
    if workers is None:
        workers = _default_workers()
    else:
        workers = operator.index(workers)
        if workers < 1:
            raise ValueError("workers must be at least 1, got %d" % workers)

    frame = values if _inputs.is_pandas_table(values) else None
    array = _inputs.as_float64(values)
    if array.ndim == 0:
        raise ValueError("values must hold a series, got a single number")
    if axis is None:
        axis = 0 if frame is not None and array.ndim == 2 else -1
    axis = operator.index(axis)
    if not -array.ndim <= axis < array.ndim:
        raise ValueError("axis %d is out of range for %d-dimensional values" % (axis, array.ndim))
    axis %= array.ndim

    moved = np.moveaxis(array, axis, -1)
    n = moved.shape[-1]
    if n == 0:
        raise ValueError("values is empty: the library refuses a run without values")
    if n > _INT32_MAX:
        raise ValueError("too many values in one series: %d (at most %d)" % (n, _INT32_MAX))
    outer = moved.shape[:-1]
    data = np.ascontiguousarray(moved.reshape(-1, n))

    # A sum is NaN or infinite when a term is (and, rarely, when it
    # overflows): only then are the values themselves looked at.
    if smooth_mode in (0, 1) and data.size and not np.isfinite(data.sum()) \
            and not np.isfinite(data).all():
        bad = int((~np.isfinite(data)).any(axis=1).sum())
        warnings.warn("%d of %d series hold a NaN or an infinity: under the %r smoothing mode "
                      "every smoothed and standardised value of such a series comes out NaN or "
                      "infinite%s" % (bad, data.shape[0], _SMOOTH_NAMES[smooth_mode],
                                      ", and it runs its full 10001 passes"
                                      if smooth_mode == 1 else ""),
                      RuntimeWarning, stacklevel=2)

    smoothed, normal, means, devs = _run_all(data, tol, smooth_mode, mean_mode, workers)
    smoothed = np.moveaxis(smoothed.reshape(outer + (n,)), -1, axis)
    normal = np.moveaxis(normal.reshape(outer + (n,)), -1, axis)
    means = means.reshape(outer)
    devs = devs.reshape(outer)

    if frame is not None:
        return _as_pandas(frame, axis, smoothed, normal, means, devs)
    if array.ndim == 1:
        return Result(smoothed, normal, float(means), float(devs))
    return Result(smoothed, normal, means, devs)


def _as_pandas(frame, axis, smoothed, normal, means, devs):
    import pandas as pd

    if isinstance(frame, pd.Series):
        return Result(pd.Series(smoothed, index=frame.index, name=frame.name),
                      pd.Series(normal, index=frame.index, name=frame.name),
                      float(means), float(devs))
    labels = frame.columns if axis == 0 else frame.index
    return Result(pd.DataFrame(smoothed, index=frame.index, columns=frame.columns),
                  pd.DataFrame(normal, index=frame.index, columns=frame.columns),
                  pd.Series(means, index=labels, name="mean"),
                  pd.Series(devs, index=labels, name="deviation"))


def __getattr__(name):
    # run_dask lives with the Dask glue, imported only when asked for.
    if name == "run_dask":
        from ._dask import run_dask
        return run_dask
    raise AttributeError("module %r has no attribute %r" % (__name__, name))
