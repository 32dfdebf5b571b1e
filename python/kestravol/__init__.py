"""Smoothing and standardisation of series of doubles, exact to the last bit.

A binding of the native kestravol library's reentrant interface (ArrSmtNormR
in libkestravolr.so) through ctypes and NumPy::

    import kestravol
    r = kestravol.run([2, 8, 4, 10, 6], smooth="single-stretched")
    r.smoothed, r.standardized, r.mean, r.deviation

    r = kestravol.run(X)                             # each column of X a series
    r = kestravol.run(X, axis=1)                     # each row of X a series
    r = kestravol.run(frame)                         # each column of a DataFrame

Each series is one call into the library, and the calls run on several
threads at once (workers=); the results are NumPy float64 arrays, or pandas
objects with the input's index and columns for pandas input. For Dask
arrays and DataFrames see run_dask(). Ctrl-C stops a run: run() then
raises KeyboardInterrupt and returns nothing.

The library is found through the environment variable KESTRAVOL_LIBRARY (the
path of libkestravolr.so, or of KESTRAVOLR.dll on Windows) when it is set;
otherwise next to this package (where pip puts it), then in the source
tree's build directory (build/default), then on the system's library path
(where `cmake --install` puts it). It is loaded on first use.
"""
import concurrent.futures
import ctypes
import itertools
import numbers
import operator
import os
import threading
import time
import warnings
from typing import Any, Callable, Dict, List, NamedTuple, Optional, Tuple, Union

import numpy as np

from . import _inputs, _library
from ._version import __version__

__all__ = ["Result", "run", "run_dask", "library_path", "SMOOTH_MODES", "MEAN_MODES",
           "NAN_POLICIES", "MAX_COUNT", "__version__"]

# The names of the modes: the command-line tool's (its --smoothing and
# --weights, and its JSON), then the older names, which still work.
SMOOTH_MODES: Dict[str, int] = {"none": -1, "single": 2, "single-stretched": 0,
                                "converge-stretched": 1, "once": 0, "converge": 1, "plain": 2}
MEAN_MODES: Dict[str, int] = {"equal": 0, "linear": 1, "quadratic": 2, "plain": 0}
# What run() does with a series that holds a NaN.
NAN_POLICIES: Tuple[str, ...] = ("propagate", "omit", "raise")
# The most values one series may have: the library refuses counts of 2**29
# and more for want of storage.
MAX_COUNT: int = 2**29 - 1

_DOCUMENTED = {"smooth": list(SMOOTH_MODES)[:4], "mean": list(MEAN_MODES)[:3]}
_SMOOTH_NAMES = {SMOOTH_MODES[name]: name for name in _DOCUMENTED["smooth"]}
_CONVERGE = 1
_MAX_PASSES = 10001
# A run whose values, times the passes it may make, stay within this bound
# ends within a few milliseconds: it runs on the calling thread, where
# Ctrl-C takes effect as soon as it returns. A longer one runs on a thread
# of the pool while the calling thread waits, so that Ctrl-C can stop it.
_INLINE_WORK = 2**20
# How often a waiting thread wakes to look for Ctrl-C, and how long it then
# gives the jobs to stop before it raises KeyboardInterrupt (seconds).
_WAKE = 0.05
_STOPPING = 0.1


class Result(NamedTuple):
    """The results of a run.

    For one series: smoothed and standardized are float64 arrays of its
    length (pandas Series for a pandas Series), mean and deviation floats.
    For several (an array of two or more dimensions, a DataFrame):
    smoothed and standardized have the input's shape, and mean and
    deviation hold one value per series (the input's shape without `axis`;
    pandas Series indexed by the DataFrame's columns, or by its index with
    axis=1). With axis=None the input is one series: smoothed and
    standardized have its shape, mean and deviation are floats. With
    window= (rolling windows) all four have the input's shape.
    """
    smoothed: Any
    standardized: Any
    mean: Any
    deviation: Any


_Loaded = Tuple[Any, Any, Optional[Tuple[Any, Any]]]
_loaded: Optional[_Loaded] = None  # (function, path, (row loop, progress) or None)
_load_lock = threading.Lock()


def _load() -> _Loaded:
    global _loaded
    if _loaded is None:
        with _load_lock:
            if _loaded is None:
                fn, path = _library.load()
                _loaded = (fn, path, _library.load_rows(path))
    return _loaded


def _fn() -> Any:
    return _load()[0]


def library_path() -> str:
    """The path of the native library in use (loading it if need be)."""
    return str(_load()[1])


def _describe(value: Any) -> str:
    """The type of `value` and a short form of it, for messages."""
    text = repr(value)
    if len(text) > 40:
        text = text[:37] + "..."
    return "%s %s" % (type(value).__name__, text)


def _is_bool(value: Any) -> bool:
    return isinstance(value, (bool, np.bool_))


def _mode(value: Any, names: Dict[str, int], kind: str) -> int:
    if isinstance(value, str):
        if value in names:
            return names[value]
        raise ValueError("unknown %s mode %r; expected one of %s, or %d..%d"
                         % (kind, value, ", ".join(_DOCUMENTED[kind]), min(names.values()),
                            max(names.values())))
    if _is_bool(value):
        raise TypeError("%s must be a mode's name or an integer, not a bool" % kind)
    try:
        number = operator.index(value)  # int and NumPy's integer scalars
    except TypeError:
        raise TypeError("%s must be a mode's name or an integer, not %s"
                        % (kind, _describe(value))) from None
    low, high = min(names.values()), max(names.values())
    if low <= number <= high:
        return number
    raise ValueError("%s mode %d is outside %d..%d" % (kind, number, low, high))


def _tol(value: Any) -> float:
    if _is_bool(value) or not isinstance(value, numbers.Real):
        raise TypeError("tol must be a real number, not %s" % _describe(value))
    tol = float(value)
    if not tol > 0.0:
        raise ValueError("tol must be greater than zero, got %r: the library refuses such a call "
                         "in every mode and computes nothing" % tol)
    return tol


def _workers(value: Any) -> int:
    if value is None:
        return _default_workers()
    if _is_bool(value):
        raise TypeError("workers must be an integer or None, not a bool")
    try:
        workers = operator.index(value)
    except TypeError:
        raise TypeError("workers must be an integer or None, not %s" % _describe(value)) from None
    if workers < 1:
        raise ValueError("workers must be at least 1, got %d" % workers)
    return workers


def _nan_policy(value: Any) -> str:
    if not isinstance(value, str):
        raise TypeError("nan_policy must be one of %s, not %s"
                        % (", ".join(map(repr, NAN_POLICIES)), _describe(value)))
    if value not in NAN_POLICIES:
        raise ValueError("nan_policy must be one of %s, not %r"
                         % (", ".join(map(repr, NAN_POLICIES)), value))
    return value


class _Arguments(NamedTuple):
    tol: float
    smooth: int
    mean: int
    nan_policy: str
    workers: int


def _arguments(tol: Any, smooth: Any, mean: Any, nan_policy: Any, workers: Any) -> _Arguments:
    """Every argument but the values and the axis, checked (as run() and
    run_dask() check them before anything is read)."""
    return _Arguments(_tol(tol), _mode(smooth, SMOOTH_MODES, "smooth"),
                      _mode(mean, MEAN_MODES, "mean"), _nan_policy(nan_policy),
                      _workers(workers))


def _axis(value: Any, ndim: int, pandas: bool) -> Optional[int]:
    """`axis` as None (every value one series) or an axis 0..ndim-1."""
    if value is None:
        return None
    if isinstance(value, str):
        if not pandas:
            raise TypeError("axis must be an integer or None, not %s ('index' and 'columns' "
                            "name the axes of pandas objects only)" % _describe(value))
        names = {"index": 0, "rows": 0, "columns": 1}
        if value not in names or (value == "columns" and ndim < 2):
            raise ValueError("axis %r is not an axis of a pandas %s; expected %s or an integer"
                             % (value, "DataFrame" if ndim == 2 else "Series",
                                "'index' or 'columns'" if ndim == 2 else "'index'"))
        return names[value]
    if _is_bool(value):
        raise TypeError("axis must be an integer or None, not a bool")
    try:
        axis = operator.index(value)
    except TypeError:
        raise TypeError("axis must be an integer or None, not %s" % _describe(value)) from None
    if not -ndim <= axis < ndim:
        raise ValueError("axis %d is out of range for %d-dimensional values" % (axis, ndim))
    return axis % ndim


def _check_count(n: int) -> None:
    if n > MAX_COUNT:
        raise ValueError("a series of %d values is beyond what the library takes: at most %d "
                         "(2**29 - 1) values per series" % (n, MAX_COUNT))


def _check_shape_early(values: Any, axis: Any, pandas: bool) -> None:
    """Refuses a series too long for the library from the shape of `values`
    alone, before anything is converted, copied or allocated."""
    shape = getattr(values, "shape", None)
    if not isinstance(shape, tuple) or not all(isinstance(d, int) for d in shape) or not shape:
        return
    try:
        where = _axis(axis, len(shape), pandas)
    except (TypeError, ValueError):
        return  # reported, with the values' own dimensions, once they are read
    n = int(np.prod(shape, dtype=object)) if where is None else shape[where]
    _check_count(n)


def _default_workers() -> int:
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:  # not on every platform
        return os.cpu_count() or 1


_pool: Optional[concurrent.futures.ThreadPoolExecutor] = None
_pool_lock = threading.Lock()
# Whether batches go through the row loop in C when it is there (the
# benchmark turns it off to measure the loop in Python).
_use_rows = True


def _submit(workers: int, job: Callable[[], Any]) -> List["concurrent.futures.Future[Any]"]:
    """Submits `job` `workers` times to the process's pool of threads, grown
    to at least `workers` first. The submission is made under the pool's
    lock, so no other call can replace the pool in between; a replaced pool
    still runs every job it was given."""
    global _pool
    with _pool_lock:
        if _pool is None or _pool._max_workers < workers:
            old, _pool = _pool, concurrent.futures.ThreadPoolExecutor(
                max_workers=workers, thread_name_prefix="kestravol")
            if old is not None:
                old.shutdown(wait=False)
        return [_pool.submit(job) for _ in range(workers)]


def _wait(futures: List["concurrent.futures.Future[Any]"], stop: Any) -> None:
    """Waits for every job, waking now and then so that Ctrl-C is seen at
    once. On KeyboardInterrupt (or any other exception raised here) it sets
    the stop flag, which the row loop and the library's progress callback
    read, gives the jobs a moment to stop, and raises it again. A library
    call the flag cannot stop (the modes without passes run a series whole)
    finishes on its thread into arrays nobody is given."""
    try:
        for future in futures:
            while True:
                try:
                    future.exception(timeout=_WAKE)  # the job's own failure is for result()
                    break
                except concurrent.futures.TimeoutError:
                    continue
    except BaseException:
        stop.value = 1
        deadline = time.monotonic() + _STOPPING
        for future in futures:
            try:
                future.exception(timeout=max(0.0, deadline - time.monotonic()))
            except (concurrent.futures.TimeoutError, KeyboardInterrupt):
                pass  # still stopping, or a second Ctrl-C
        raise


def _run_rows(fn: Any, rows: Any, tol: float, smooth: int, mean: int, data: Any, smoothed: Any,
              normal: Any, means: Any, devs: Any, stop: Any, start: int,
              end: int) -> Optional[Tuple[int, int]]:
    """Rows start..end-1 of the C-contiguous 2-D arrays: all of them in one
    call of the row loop where there is one (which runs blocks of rows
    through the library's batch entry, the series in the vector lanes, where
    the mode does not converge), else one ctypes call each. rows: (row loop or None, progress callback or None), or None.
    Returns (row, status) of the first call that failed (or that the stop
    flag kept from being made), or None."""
    n = data.shape[1]
    rows_fn, progress = rows if rows is not None else (None, None)
    if rows_fn is not None:
        code = ctypes.c_int32(0)
        row = rows_fn(ctypes.cast(fn, ctypes.c_void_p), fn.batch, start, end, n, data.ctypes.data,
                      smoothed.ctypes.data, normal.ctypes.data, means.ctypes.data,
                      devs.ctypes.data, tol, smooth, mean, ctypes.byref(stop),
                      ctypes.byref(code))
        return None if row == end else (int(row), code.value)
    if n * _MAX_PASSES <= _INLINE_WORK:
        progress = None  # a few milliseconds at most: the flag is read between rows
    step = n * 8
    offset = start * step
    x = data.ctypes.data + offset
    s = smoothed.ctypes.data + offset
    z = normal.ctypes.data + offset
    m = means.ctypes.data + start * 8
    d = devs.ctypes.data + start * 8
    for row in range(start, end):
        if stop.value:
            return row, _library.CANCELLED
        status: int = fn(tol, n, x, smooth, mean, s, z, m, d, progress,
                         ctypes.byref(stop) if progress is not None else None)
        if status:
            return row, status
        x += step
        s += step
        z += step
        m += 8
        d += 8
    return None


def _run_all(data: Any, args: _Arguments, label: Callable[[int], str]) -> Tuple[Any, ...]:
    """Runs every row of `data` (C-contiguous float64, 2-D) as one series;
    label(k) names row k in messages."""
    rows, n = data.shape
    smoothed = np.empty((rows, n), dtype=np.float64)
    normal = np.empty((rows, n), dtype=np.float64)
    means = np.empty(rows, dtype=np.float64)
    devs = np.empty(rows, dtype=np.float64)
    fn, _, rows_fn = _load()
    if not _use_rows and rows_fn is not None:
        rows_fn = (None, rows_fn[1])  # the loop in Python, with the progress callback
    stop = ctypes.c_int32(0)
    part = (fn, rows_fn, args.tol, args.smooth, args.mean, data, smoothed, normal, means, devs,
            stop)
    workers = max(1, min(args.workers, rows))
    work = data.size * (_MAX_PASSES if args.smooth == _CONVERGE else 1)
    if workers == 1 and (work <= _INLINE_WORK
                         or threading.current_thread() is not threading.main_thread()):
        # Short, or on a thread Ctrl-C does not reach: on this thread.
        failures = [_run_rows(*part, 0, rows)]
    else:
        # Each worker takes the next few rows until none are left, so that
        # uneven series (mode 1 runs to different pass counts) and cores
        # busy with other work even out: no worker holds much when the rest
        # are done. next() on the shared counter is atomic under the GIL.
        chunk = max(1, min(64, rows // (workers * 8)))
        starts = itertools.count(0, chunk)

        def worker() -> Optional[Tuple[int, int]]:
            for start in starts:
                if start >= rows:
                    return None
                failure = _run_rows(*part, start, min(start + chunk, rows))
                if failure is not None:
                    return failure
            return None

        futures = _submit(workers, worker)
        _wait(futures, stop)
        failures = [f.result() for f in futures]
    for failure in failures:
        if failure is not None:
            row, status = failure
            if status == _library.NO_STORAGE:
                raise MemoryError("the library could not get the storage for a series of %d "
                                  "values (%s)" % (n, label(row)))
            if status in _library.REFUSED:
                raise ValueError("the library refused argument %s (%s)"
                                 % (_library.REFUSED[status], label(row)))
            raise RuntimeError("the library returned status %d (%s)" % (status, label(row)))
    return smoothed, normal, means, devs


def _run_omitting_nans(data: Any, args: _Arguments, label: Callable[[int], str],
                       holes: Any) -> Tuple[Any, ...]:
    """Runs each row on its values that are not NaN, with NaN put back at
    the holes (and as the mean and deviation of a row of NaNs only). Rows
    with as many values present run together as one batch."""
    rows, n = data.shape
    smoothed = np.full((rows, n), np.nan)
    normal = np.full((rows, n), np.nan)
    means = np.full(rows, np.nan)
    devs = np.full(rows, np.nan)
    present = ~holes
    counts = present.sum(axis=1)
    for count in np.unique(counts):
        members = np.flatnonzero(counts == count)
        if count == 0:
            continue
        if count == n:
            s, z, m, d = _run_all(np.ascontiguousarray(data[members]), args,
                                  lambda k: label(int(members[k])))
            smoothed[members], normal[members] = s, z
        else:
            mask = present[members]
            values = data[members][mask].reshape(len(members), int(count))
            s, z, m, d = _run_all(values, args, lambda k: label(int(members[k])))
            for out, result in ((smoothed, s), (normal, z)):
                block = np.full((len(members), n), np.nan)
                block[mask] = result.reshape(-1)
                out[members] = block
        means[members], devs[members] = m, d
    return smoothed, normal, means, devs


def _names(rows: Any, label: Callable[[int], str]) -> str:
    shown = ", ".join(label(int(k)) for k in rows[:5])
    return shown + (", and %d more" % (len(rows) - 5) if len(rows) > 5 else "")


def _check_nans(data: Any, args: _Arguments, label: Callable[[int], str],
                warn: Callable[[str], None], suspects: Optional[Any] = None) -> Optional[Any]:
    """Looks for NaNs and infinities: raises for a NaN under
    nan_policy="raise", warns of the series whose results they spoil, and
    returns the NaNs' places when nan_policy="omit" has holes to skip.
    suspects: after a run, the rows whose mean or deviation came out NaN or
    infinite (as a NaN or an infinity in a series makes them in every
    mode), the only ones then looked at; before a run, None."""
    total = data.shape[0]
    if suspects is None:
        # A sum is NaN or infinite when a term is (and, rarely, when it
        # overflows): only then are the values themselves looked at.
        with np.errstate(all="ignore"):  # inf - inf, overflow: no warning of NumPy's own
            if not data.size or np.isfinite(data.sum()):
                return None
        rows = np.arange(data.shape[0])
    else:
        if not suspects.size:
            return None
        rows = suspects
        data = data[suspects]
    holes = np.isnan(data)
    nan_rows = rows[holes.any(axis=1)]
    inf_rows = rows[np.isinf(data).any(axis=1)]
    if args.nan_policy == "raise" and nan_rows.size:
        raise ValueError("%s hold%s a NaN (nan_policy='raise'; 'omit' runs each series on its "
                         "values present)" % (_names(nan_rows, label),
                                              "s" if nan_rows.size == 1 else ""))
    spoilt = inf_rows if args.nan_policy == "omit" else np.union1d(nan_rows, inf_rows)
    if spoilt.size:
        what = "a NaN or an infinity" if args.nan_policy == "propagate" else "an infinity"
        if args.smooth in (0, _CONVERGE):
            effect = "every smoothed and standardised value of such a series comes out NaN or " \
                     "infinite%s" % (", and it runs its full 10001 passes"
                                     if args.smooth == _CONVERGE else "")
        else:
            effect = "the mean, the deviation and every standardised value of such a series " \
                     "come out NaN or infinite"
        hint = "; nan_policy='omit' runs each series on its values present" \
            if args.nan_policy == "propagate" and nan_rows.size else ""
        if total == 1:
            who = "%s holds %s" % (label(0), what)
        else:
            who = "%d of %d series %s %s (%s)" % (spoilt.size, total,
                                                  "holds" if spoilt.size == 1 else "hold", what,
                                                  _names(spoilt, label))
        warn("%s: under the %r smoothing mode %s%s"
             % (who, _SMOOTH_NAMES[args.smooth], effect, hint))
    return holes if args.nan_policy == "omit" and nan_rows.size else None


def _labeller(frame: Any, ndim: int, axis: Optional[int],
              outer: Tuple[int, ...]) -> Callable[[int], str]:
    """label(k): how messages name series k of a run."""
    if axis is None or ndim == 1:
        name = getattr(frame, "name", None) if frame is not None and ndim == 1 else None
        single = "the series" if name is None else "series %r" % (name,)
        return lambda k: single
    if frame is not None:
        labels = frame.columns if axis == 0 else frame.index
        kind = "column" if axis == 0 else "row"
        return lambda k: "%s %r" % (kind, labels[k])
    if ndim == 2:
        kind = "column" if axis == 0 else "row"
        return lambda k: "%s %d" % (kind, k)

    def label(k: int) -> str:
        at = [str(int(i)) for i in np.unravel_index(k, outer)]
        at.insert(axis or 0, ":")
        return "values[%s]" % ", ".join(at)

    return label


def run(values: Any, tol: float = 1e-3, smooth: Union[str, int] = "single",
        mean: Union[str, int] = "equal", *, axis: Union[int, str, None] = 0,
        nan_policy: str = "propagate", workers: Optional[int] = None,
        window: Optional[int] = None) -> Result:
    """Smooths each series in `values`, then standardises it.

    values: one series (a sequence of numbers, a 1-D array, a pandas
        Series), or several: an array of two or more dimensions, whose
        series run along `axis`, or a pandas DataFrame. Read as float64.
        Refused: masked arrays, strings, missing values (None, pd.NA in a
        nullable column), complex numbers, dates, generators. At most
        MAX_COUNT (2**29 - 1) values per series.
    tol: float, default 0.001. The tolerance of the "converge-stretched"
        mode; it must be greater than zero in every mode.
    smooth: str or int, default "single". The smoothing, named as the
        tool's --smoothing names it: "none" (-1), "single" (2: one
        three-point pass), "single-stretched" (0: one pass stretched back
        onto the input's range) or "converge-stretched" (1: passes, each
        stretched back onto that range, until the change between passes
        settles within tol, at most 10001); a name, an int or a NumPy
        integer. The older names "once" (0), "converge" (1) and "plain" (2)
        still work.
    mean: str or int, default "equal". The weights of the reference mean,
        named as the tool's --weights names them: "equal" (0), "linear" (1)
        or "quadratic" (2), the first value weighing most; the older
        "plain" (0) still works.
    axis: int or None, default 0. The axis along which each series runs, as
        in SciPy: by default the first, so each column of a 2-D array is a
        series (axis=1: each row); for a DataFrame each column (axis=1 or
        "columns": each row), as in pandas. axis=None makes every value one
        series, read in C order (the results keep the input's shape).
    nan_policy: {"propagate", "omit", "raise"}, default "propagate". What a
        NaN does, as in SciPy: "propagate" runs the series as it is (the
        NaN reaches every result it touches, and run() warns naming the
        series); "omit" runs each series on its values that are not NaN and
        puts NaN back at their places (the mean and deviation are those of
        the values present; a series of NaNs only gives NaN throughout);
        "raise" raises ValueError naming the series.
    workers: int or None, default None (every core this process may use).
        The number of threads that run series at once. The results do not
        depend on it.

    window: int or None, default None. Rolling windows: each series runs
        once per position t from window - 1 on, on its `window` values
        ending at t (1 <= window <= the series' length), and the four
        results are arrays of the input's shape (pandas objects of its
        index and columns): at t, the last smoothed and standardised value
        of that window's run, its mean and its deviation, bit for bit what
        run(x[t - window + 1:t + 1]) gives; NaN in all four before
        window - 1. The rolling z-score of pandas' s.rolling(W) with
        ddof=0 is, up to rounding, run(s, smooth="none",
        window=W).standardized. A NaN works
        per window: "propagate" runs each window as it is, "raise" refuses
        a series holding one, and "omit" runs each window holding one on
        its values that are not NaN (smoothed over those values as if they
        were adjacent; its smoothed and standardised results are NaN where
        the value at t is itself NaN, its mean and deviation those of the
        values present; a window of NaNs only gives NaN in all four). The
        windows run on the library's own threads (workers=), and Ctrl-C
        stops them within milliseconds, as it stops any run.

    Returns Result(smoothed, standardized, mean, deviation), bit for bit what
    the library gives for each series on its own.

    This binding is stricter than the C interface: where a C call would be
    refused (tol not greater than zero, NaN included, or no values) run()
    raises ValueError, and modes outside the ranges above raise ValueError
    instead of being clamped; a series longer than MAX_COUNT raises
    ValueError before anything is copied; a series the library has no
    storage for raises MemoryError. A series holding a NaN or an infinity
    gives a RuntimeWarning in every mode: its mean, deviation and every
    standardised value come out NaN or infinite, under the
    "single-stretched" and "converge-stretched" modes every smoothed value
    as well, and "converge-stretched" runs its full 10001 passes. Ctrl-C
    stops a run within a pass: run() raises KeyboardInterrupt and returns
    no partial result.
    """
    def warn(message: str) -> None:
        # Raised at the caller of run(): warn, _check_nans, _run, run, the caller.
        warnings.warn(message, RuntimeWarning, stacklevel=5)

    if window is not None:  # raised at the caller: warn, _check, _rolling.run, run, the caller
        return _rolling.run(values, _arguments(tol, smooth, mean, nan_policy, workers), axis,
                            window, warn)
    return _run(values, _arguments(tol, smooth, mean, nan_policy, workers), axis, warn)


def _run(values: Any, args: _Arguments, axis: Any, warn: Callable[[str], None],
         label: Optional[Callable[[Tuple[int, ...], Tuple[int, ...]], Callable[[int], str]]] = None
         ) -> Result:
    """run() on checked arguments. warn(message) gives the NaN
    warning; label(outer, ...) makes the function naming series k, where
    the values are a part of a larger whole (run_dask's blocks)."""
    pandas = _inputs.is_pandas_table(values)
    _check_shape_early(values, axis, pandas)
    frame = values if pandas else None
    array = _inputs.as_float64(values)
    if array.ndim == 0:
        raise ValueError("values must hold a series, got a single number")
    where = _axis(axis, array.ndim, pandas)
    if where is None:
        moved = array.reshape(-1)
        outer: Tuple[int, ...] = ()
    else:
        moved = np.moveaxis(array, where, -1)
        outer = moved.shape[:-1]
    n = moved.shape[-1]
    _check_count(n)
    if n == 0:
        raise ValueError("values is empty: the library refuses a run without values")
    data = np.ascontiguousarray(moved.reshape(-1, n))
    if label is None:
        name = _labeller(frame, array.ndim, where, outer)
    else:
        name = label(outer, array.shape)

    # Where a NaN or an infinity changes what a run does (omit, raise) or
    # how long it takes (the converging mode, which a NaN keeps from
    # settling), the values are looked at first. Otherwise only the series
    # whose mean or deviation came out NaN or infinite are, afterwards: in
    # every other mode a NaN or an infinity among the values leaves one in
    # the smoothed series (each smoothed value takes its own value, and the
    # stretch maps a NaN or an infinity to a NaN), hence in the mean's sum.
    before = args.nan_policy != "propagate" or args.smooth == _CONVERGE
    holes = _check_nans(data, args, name, warn) if before else None
    if holes is None:
        smoothed, normal, means, devs = _run_all(data, args, name)
    else:
        smoothed, normal, means, devs = _run_omitting_nans(data, args, name, holes)
    if not before:
        _check_nans(data, args, name, warn,
                    np.flatnonzero(~(np.isfinite(means) & np.isfinite(devs))))
    if where is None:
        smoothed = smoothed.reshape(array.shape)
        normal = normal.reshape(array.shape)
    else:
        smoothed = np.moveaxis(smoothed.reshape(outer + (n,)), -1, where)
        normal = np.moveaxis(normal.reshape(outer + (n,)), -1, where)
    means = means.reshape(outer)
    devs = devs.reshape(outer)

    if frame is not None:
        return _as_pandas(frame, where, smoothed, normal, means, devs)
    if array.ndim == 1 or where is None:
        return Result(smoothed, normal, float(means), float(devs))
    return Result(smoothed, normal, means, devs)


def _as_pandas(frame: Any, axis: Optional[int], smoothed: Any, normal: Any, means: Any,
               devs: Any) -> Result:
    import pandas as pd

    if isinstance(frame, pd.Series):
        return Result(pd.Series(smoothed, index=frame.index, name=frame.name),
                      pd.Series(normal, index=frame.index, name=frame.name),
                      float(means), float(devs))
    tables = (pd.DataFrame(smoothed, index=frame.index, columns=frame.columns),
              pd.DataFrame(normal, index=frame.index, columns=frame.columns))
    if axis is None:
        return Result(*tables, float(means), float(devs))
    labels = frame.columns if axis == 0 else frame.index
    return Result(*tables, pd.Series(means, index=labels, name="mean"),
                  pd.Series(devs, index=labels, name="deviation"))


# run_dask lives with the Dask glue, which imports Dask only when called.
from ._dask import run_dask  # noqa: E402
from . import _rolling  # noqa: E402
