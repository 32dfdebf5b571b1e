"""Smoothing and standardisation of series of doubles, exact to the last bit.

A binding of the native kestravol library's reentrant interface (ArrSmtNormR
in libkestravolr.so) through ctypes and NumPy::

    import kestravol
    r = kestravol.run([2, 8, 4, 10, 6], smooth="single-stretched")
    r.smoothed, r.standardized, r.mean, r.deviation

    r = kestravol.run(X)                             # each column of X a series
    r = kestravol.run(X, axis=1)                     # each row of X a series
    r = kestravol.run(frame)                         # each column of a DataFrame
    r = kestravol.run(x, out=(s, z))                 # into the arrays s and z

Each series is one call into the library, and the calls run on several
threads at once (workers=): on POSIX systems one batch call on the
library's own threads, elsewhere on the package's. The results are NumPy
float64 arrays, or pandas objects with the input's index and columns for
pandas input. For Dask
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
from ._modes import TABLES as _MODE_TABLES
from ._version import __version__

__all__ = ["Result", "run", "run_dask", "library_path", "set_output_cache", "SMOOTH_MODES",
           "MEAN_MODES", "NAN_POLICIES", "MAX_COUNT", "__version__"]


def _mode_names(kind: str) -> Dict[str, int]:
    rows = _MODE_TABLES[kind]
    names = {m.name: m.number for m in rows}
    names.update((old, m.number) for m in rows for old in m.older)
    return names


# The names of the modes, from the library's table of them
# (kestravol_modes.h): the command-line tool's (its --smoothing and
# --weights, and its JSON), then the older names, which still work.
SMOOTH_MODES: Dict[str, int] = _mode_names("smooth")
MEAN_MODES: Dict[str, int] = _mode_names("mean")
# What run() does with a series that holds a NaN.
NAN_POLICIES: Tuple[str, ...] = ("propagate", "omit", "raise")
# The most values one series may have: the library refuses counts of 2**29
# and more for want of storage.
MAX_COUNT: int = 2**29 - 1

_DOCUMENTED = {kind: [m.name for m in rows] for kind, rows in _MODE_TABLES.items()}
# Each smoothing mode's row, by number: its name, the most passes it makes,
# whether they are stretched.
_SMOOTHING = {m.number: m for m in _MODE_TABLES["smooth"]}
_MAX_PASSES = max(m.passes for m in _SMOOTHING.values())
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
# The compiled entry's one(): one series through ArrSmtNormR without ctypes
# (_call.c), once the library is loaded and where the entry was built.
_one: Optional[Callable[..., Any]] = None
# Its empty(n): new float64 arrays for results, from the storage it keeps
# for reuse (see set_output_cache()); None without the compiled entry.
_new_array: Optional[Callable[[int], Any]] = None


def _load() -> _Loaded:
    global _loaded, _one, _new_array
    if _loaded is None:
        with _load_lock:
            if _loaded is None:
                fn, path = _library.load()
                call = _library.load_call(fn, path, Result, _INLINE_WORK, _ONE_SMOOTH,
                                          MEAN_MODES)
                _loaded = (fn, path, _library.load_rows(path))
                _one = call.one if call is not None else None
                _new_array = call.empty if call is not None else None
                _call_module[:] = [call] if call is not None else []
    return _loaded


def _fn() -> Any:
    return _load()[0]


_call_module: List[Any] = []


def _new(rows: int, n: int) -> Any:
    """A new (rows, n) float64 array for results."""
    if _new_array is None:
        return np.empty((rows, n), dtype=np.float64)
    return _new_array(rows * n).reshape(rows, n)


def set_output_cache(max_bytes: int) -> int:
    """Sets how much storage (in bytes) the package keeps for the result
    arrays it makes, and returns the setting before.

    When a result array of 64 KiB or more is freed, its storage is kept (up
    to max_bytes in all, 64 MiB unless set, the oldest given back first) for
    the next array of its size: a loop over many series, each result
    dropped before the next call, then writes its results into storage that
    is already in memory instead of new pages (whose first touch costs
    about as much as the run on short series). Arrays larger than
    max_bytes are NumPy's own, as with 0, which keeps none. Where the
    package's compiled entry was not built there is no such storage, and
    this returns 0.
    """
    if _is_bool(max_bytes):
        raise TypeError("max_bytes must be an integer, not a bool")
    limit = operator.index(max_bytes)
    if limit < 0:
        raise ValueError("max_bytes must be 0 or more, got %d" % limit)
    _load()
    if not _call_module:
        return 0
    return int(_call_module[0].set_cache_limit(limit))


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


def _raise_status(status: int, n: int, name: str) -> None:
    """Raises what a library call that returned `status` means, for a series
    of n values that `name` names."""
    if status == _library.NO_STORAGE:
        raise MemoryError("the library could not get the storage for a series of %d values (%s)"
                          % (n, name))
    if status == _library.REFUSED_OVERLAP:
        raise ValueError("the library refused the out arrays: they overlap the values or each "
                         "other (%s)" % name)
    if status in _library.REFUSED:
        raise ValueError("the library refused argument %s (%s)" % (_library.REFUSED[status], name))
    raise RuntimeError("the library returned status %d (%s)" % (status, name))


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


def _after_fork_in_child() -> None:
    """In the child of a fork only the forking thread lives on: the pool's
    threads are gone (a job given to the inherited pool would wait for them
    forever), and a lock another thread of the parent held at the fork stays
    held. The child drops the pool, which the next run starts afresh, and
    takes new locks; the loaded library stays (its mapping is inherited)."""
    global _pool, _pool_lock, _load_lock, _library_pool_inherited
    _pool = None
    _pool_lock = threading.Lock()
    _load_lock = threading.Lock()
    # The library's own pool came along as it was, without its threads, its
    # lock perhaps held by one of them: the child, and its own children,
    # leave it alone and run on the package's pool.
    _library_pool_inherited = _library_pool_inherited or _library_pool_used


if hasattr(os, "register_at_fork"):  # POSIX
    os.register_at_fork(after_in_child=_after_fork_in_child)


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


# ArrSmtNormBatchR's type, for a call of it by its address.
_BATCH_TYPE = ctypes.CFUNCTYPE(ctypes.c_int32, ctypes.c_double, ctypes.c_int32, ctypes.c_int32,
                               ctypes.c_void_p, ctypes.c_int64, ctypes.c_int32, ctypes.c_int32,
                               ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int64, ctypes.c_void_p,
                               ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p,
                               ctypes.c_int32)
# The most series one batch call takes, and the most threads it asks for
# (the library's pool has at most 255 besides the caller's).
_BATCH_MOST_SERIES = 2**31 - 1
_BATCH_MOST_WORKERS = 256
# Whether a run on several threads may be one batch call (the benchmark
# turns it off to measure the package's pool; turning _use_rows off, to
# measure the loop in Python, turns it off too).
_use_batch = True
_batch_entry: Optional[Tuple[Any, Any, Any]] = None  # (function, batch, progress)
# Whether this process asked the library's pool for threads, and whether
# it is the child of a fork of a process that had (see _after_fork_in_child).
_library_pool_used = False
_library_pool_inherited = False


def _one_batch(smooth: int) -> Optional[Tuple[Any, Any]]:
    """(ArrSmtNormBatchR, the row loop's KvBatchProgress) where a run on
    several threads is one batch call on the library's own pool of threads,
    else None: the run is then shared among the package's pool.

    One batch call is as fast as the package's pool or faster wherever it
    was measured (bench/python_pools.py: smoothing -1 and 2, 10^4 series of
    10^3 values and 10^5 of 100, one core and four): the same within the
    noise for the long series, and for the short ones 1.04 to 1.14 times
    faster on one core, 1.8 to 3.3 times on four, where the package's
    threads queue for the interpreter's lock at every block of rows. The
    package's pool stays where the library has no pool (Windows: a batch
    runs on the caller's thread alone), in the child of a fork of a process
    that used the library's pool, and for the converging mode, whose
    batch could be stopped only between groups of whole series, each
    perhaps 10001 passes long, where the package's row loop stops a run
    within a pass."""
    global _batch_entry
    if not (_use_batch and _use_rows) or _library._WINDOWS or \
            _SMOOTHING[smooth].passes > 1 or _library_pool_inherited:
        return None
    fn, _, rows = _load()
    entry = _batch_entry
    if entry is None or entry[0] is not fn:
        progress = getattr(rows[0], "batch_progress", None) if rows is not None else None
        usable = fn.batch.value and progress is not None and progress.value
        entry = (fn, _BATCH_TYPE(fn.batch.value) if usable else None, progress)
        _batch_entry = entry
    return None if entry[1] is None else (entry[1], entry[2])


def _run_batch(batch: Tuple[Any, Any], data: Any, smoothed: Any, normal: Any, means: Any,
               devs: Any, args: _Arguments, workers: int, stop: Any) -> Optional[Tuple[int, int]]:
    """Every row of `data` in one ArrSmtNormBatchR call (more only beyond
    _BATCH_MOST_SERIES rows) on `workers` threads: the calling thread's and
    the library's pool's. From the main thread the call is made on a thread
    of the package's pool while the main thread waits, so that Ctrl-C is
    seen: the stop flag then stops the batch at its next group of series.
    Returns (row, status) of the first row that failed, or None."""
    global _library_pool_used
    call, progress = batch
    rows, n = data.shape
    statuses = np.zeros(rows, dtype=np.int32)
    workers = min(workers, _BATCH_MOST_WORKERS)
    if workers > 1:
        _library_pool_used = True
    waited = threading.current_thread() is threading.main_thread()

    def job() -> Optional[Tuple[int, int]]:
        for first in range(0, rows, _BATCH_MOST_SERIES):
            if stop.value:
                return first, _library.CANCELLED
            count = min(_BATCH_MOST_SERIES, rows - first)
            at, row_at = first * n * 8, first * 8
            status = call(args.tol, n, count, data.ctypes.data + at, n, args.smooth, args.mean,
                          smoothed.ctypes.data + at, normal.ctypes.data + at, n,
                          means.ctypes.data + row_at, devs.ctypes.data + row_at,
                          statuses.ctypes.data + first * 4, progress if waited else None,
                          ctypes.addressof(stop) if waited else None, workers)
            if status != _library.OK:
                failed = np.flatnonzero(statuses[first:first + count] != _library.OK)
                if not failed.size:  # the call itself refused
                    return first, int(status)
                return first + int(failed[0]), int(statuses[first + failed[0]])
        return None

    if not waited:
        return job()
    futures = _submit(1, job)
    _wait(futures, stop)
    result: Optional[Tuple[int, int]] = futures[0].result()
    return result


def _run_all(data: Any, args: _Arguments, label: Callable[[int], str],
             outs: Optional[Tuple[Any, Any]] = None) -> Tuple[Any, ...]:
    """Runs every row of `data` (C-contiguous float64, 2-D) as one series;
    label(k) names row k in messages. outs: C-contiguous float64 arrays of
    data's shape to write the smoothed and standardised series into, or None
    for new ones."""
    rows, n = data.shape
    if outs is None:
        smoothed = _new(rows, n)
        normal = _new(rows, n)
    else:
        smoothed, normal = outs
    means = np.empty(rows, dtype=np.float64)
    devs = np.empty(rows, dtype=np.float64)
    if n == 0:
        # Series without values, as SciPy's zscore takes them: empty results
        # and a NaN mean and deviation, with no call (the library refuses it).
        means.fill(np.nan)
        devs.fill(np.nan)
        return smoothed, normal, means, devs
    fn, _, rows_fn = _load()
    if not _use_rows and rows_fn is not None:
        rows_fn = (None, rows_fn[1])  # the loop in Python, with the progress callback
    stop = ctypes.c_int32(0)
    part = (fn, rows_fn, args.tol, args.smooth, args.mean, data, smoothed, normal, means, devs,
            stop)
    workers = max(1, min(args.workers, rows))
    work = data.size * max(_SMOOTHING[args.smooth].passes, 1)
    batch = _one_batch(args.smooth)
    if workers == 1 and (work <= _INLINE_WORK
                         or threading.current_thread() is not threading.main_thread()):
        # Short, or on a thread Ctrl-C does not reach: on this thread.
        failures = [_run_rows(*part, 0, rows)]
    elif batch is not None:
        failures = [_run_batch(batch, data, smoothed, normal, means, devs, args, workers, stop)]
    else:
        # Each worker takes the next few rows until none are left, so that
        # uneven series (mode 1 runs to different pass counts) and cores
        # busy with other work even out: no worker holds much when the rest
        # are done. next() on the shared counter is atomic under the GIL.
        # One worker takes every row at once: the row loop reads the stop
        # flag between its batch calls all the same.
        chunk = rows if workers == 1 else max(1, min(64, rows // (workers * 8)))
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
            _raise_status(status, n, label(row))
    return smoothed, normal, means, devs


def _run_omitting_nans(data: Any, args: _Arguments, label: Callable[[int], str],
                       holes: Any, outs: Optional[Tuple[Any, Any]] = None) -> Tuple[Any, ...]:
    """Runs each row on its values that are not NaN, with NaN put back at
    the holes (and as the mean and deviation of a row of NaNs only). Rows
    with as many values present run together as one batch. outs: as for
    _run_all."""
    rows, n = data.shape
    if outs is None:
        smoothed = np.full((rows, n), np.nan)
        normal = np.full((rows, n), np.nan)
    else:
        smoothed, normal = outs
        smoothed.fill(np.nan)
        normal.fill(np.nan)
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
        mode = _SMOOTHING[args.smooth]
        if mode.stretched:
            effect = "every smoothed and standardised value of such a series comes out NaN or " \
                     "infinite%s" % (", and it runs its full %d passes" % mode.passes
                                     if mode.passes > 1 else "")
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
             % (who, mode.name, effect, hint))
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


# The modes one() takes by name: every mode but the converging one, which
# reads the values first and may run long (see _run).
_ONE_SMOOTH = {name: mode for name, mode in SMOOTH_MODES.items()
               if _SMOOTHING[mode].passes <= 1}


def run(values: Any, tol: float = 1e-3, smooth: Union[str, int] = "single",
        mean: Union[str, int] = "equal", *, axis: Union[int, str, None] = 0,
        nan_policy: str = "propagate", workers: Optional[int] = None,
        out: Optional[Tuple[Any, Any]] = None, window: Optional[int] = None) -> Result:
    """Smooths each series in `values`, then standardises it.

    values: one series (a sequence of numbers, a 1-D array, a pandas
        Series), or several: an array of two or more dimensions, whose
        series run along `axis`, or a pandas DataFrame. Read as float64;
        pd.NA (in nullable columns such as Float64 and Int64, as
        convert_dtypes() makes them, or among objects) is a hole, as NaN is
        (see nan_policy). Refused: masked arrays, strings, None and NaT,
        complex numbers, dates, generators. At most MAX_COUNT (2**29 - 1)
        values per series.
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
    out: tuple of two arrays or None, default None. Two writable float64
        NumPy arrays (smoothed, standardized) of the results' shape, as
        NumPy's functions with two outputs take them: the results are
        written into them, and the Result holds these very arrays (for a
        loop over many series: no new arrays). Each series must lie in
        consecutive values of both (for the default axis=0 of a 2-D array,
        arrays made with order="F"; for axis=1, C order), the series at a
        fixed stride; other layouts raise ValueError. Either may be the values' own
        float64 array (smoothing or standardising in place); any other
        overlap with the values or with each other raises ValueError.
        Not for pandas input.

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

    Series without values (an empty array, Series or axis) give empty
    results of the input's shape, as SciPy's zscore does, and a mean and
    deviation of NaN each.

    This binding is stricter than the C interface: where a C call would be
    refused (tol not greater than zero, NaN included) run() raises
    ValueError, and modes outside the ranges above raise ValueError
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
    if type(values) is list:
        values = np.asarray(values)  # as as_float64 reads it, once
    one = _one
    # The common call, one float64 series with named modes and the other
    # arguments in their plain forms, goes to the compiled entry, which
    # checks them itself; whatever it does not take (see _call.c) it
    # returns None for, untouched, and the general path below checks and
    # runs it.
    if one is not None and window is None:
        done = one(values, out, tol, smooth, mean, axis, nan_policy, workers)
        if type(done) is Result:
            return done
        if done is not None:
            modes = _mode(smooth, SMOOTH_MODES, "smooth"), _mode(mean, MEAN_MODES, "mean")
            return _one_ended(done, values, _Arguments(tol, *modes, nan_policy, 1))

    def warn(message: str) -> None:
        # Raised at the caller of run(): warn, _check_nans, _run, run, the caller.
        warnings.warn(message, RuntimeWarning, stacklevel=5)

    if window is not None:  # raised at the caller: warn, _check, _rolling.run, run, the caller
        if out is not None:
            raise TypeError("out= is not taken with window=: a rolling run gives four arrays "
                            "of the input's length")
        return _rolling.run(values, _arguments(tol, smooth, mean, nan_policy, workers), axis,
                            window, warn)
    return _run(values, _arguments(tol, smooth, mean, nan_policy, workers), axis, warn, out=out)


def _one_ended(done: Any, values: Any, args: _Arguments) -> Result:
    """What the compiled entry returned other than a Result: the library's
    status of a call that failed, or the results of a series whose mean or
    deviation came out NaN or infinite, to be warned of as run() warns."""
    if isinstance(done, int):
        _raise_status(done, values.shape[0], "the series")

    def warn(message: str) -> None:
        # Raised at the caller of run(): warn, _check_nans, _one_ended, run, the caller.
        warnings.warn(message, RuntimeWarning, stacklevel=5)

    _check_nans(values.reshape(1, -1), args, lambda k: "the series", warn, np.zeros(1, np.intp))
    return Result(*done)


def _out_rows(out: Any, array: Any, where: Optional[int], n: int) -> List[Tuple[Any, Any]]:
    """The out arrays, checked, each as (target, rows): rows the C-contiguous
    (series, n) array the run writes into, target the (series, n) view of
    the caller's array to copy it into afterwards, or None where rows is a
    view of the caller's array itself (the library writes it in place)."""
    if not isinstance(out, tuple) or len(out) != 2:
        raise TypeError("out must be a tuple of two float64 arrays (smoothed, standardized), "
                        "not %s" % _describe(out))
    found = []
    for k, o in enumerate(out):
        what = "out[%d] (the %s values)" % (k, ("smoothed", "standardized")[k])
        if not isinstance(o, np.ndarray):
            raise TypeError("%s must be a NumPy array, not %s" % (what, _describe(o)))
        if o.dtype != np.float64:
            raise TypeError("%s must have dtype float64, not %s" % (what, o.dtype))
        if o.shape != array.shape:
            raise ValueError("%s has shape %s; the results have shape %s"
                             % (what, o.shape, array.shape))
        if not o.flags.writeable:
            raise ValueError("%s is read-only" % what)
        rows: Any = None
        if where is None:
            if o.flags.c_contiguous:
                rows = o.reshape(1, -1)
        else:
            rows = (o if where == o.ndim - 1 else np.moveaxis(o, where, -1)).view()
            try:
                rows.shape = (-1, n)  # only as a view of the same storage
            except AttributeError:
                rows = None
        if rows is None or not (n == 1 or rows.strides[1] == 8) or not (
                rows.shape[0] <= 1 or (rows.strides[0] >= 8 * n and rows.strides[0] % 8 == 0)):
            raise ValueError("%s cannot be written as the library writes: each series must lie "
                             "in consecutive values and the series at one stride (for axis=0 of "
                             "a 2-D array np.empty(shape, order='F'), for the last axis C order%s)"
                             % (what, "; for axis=None C order" if where is None else ""))
        if rows.flags.c_contiguous:
            found.append((None, rows))
        else:  # series at a wider stride: written through a C-ordered copy
            found.append((rows, np.empty(rows.shape)))
    if np.shares_memory(out[0], out[1]):
        raise ValueError("out[0] and out[1] overlap: the smoothed and the standardized values "
                         "need storage of their own")
    for k, o in enumerate(out):
        if np.shares_memory(o, array) and not (
                o.dtype == array.dtype and o.strides == array.strides
                and o.__array_interface__["data"][0] == array.__array_interface__["data"][0]):
            raise ValueError("out[%d] overlaps the values without being the values' float64 "
                             "array itself (which it may be, to work in place)" % k)
    return found


def _run(values: Any, args: _Arguments, axis: Any, warn: Callable[[str], None],
         label: Optional[Callable[[Tuple[int, ...], Tuple[int, ...]],
                                  Callable[[int], str]]] = None,
         out: Any = None) -> Result:
    """run() on checked arguments. warn(message) gives the NaN
    warning; label(outer, ...) makes the function naming series k, where
    the values are a part of a larger whole (run_dask's blocks); out: as
    for run()."""
    pandas = _inputs.is_pandas_table(values)
    if out is not None and pandas:
        raise TypeError("out= takes NumPy arrays: pandas input gives pandas results, which "
                        "out= cannot hold")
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
        # (np.moveaxis costs microseconds even where it has nothing to move)
        moved = array if where == array.ndim - 1 else np.moveaxis(array, where, -1)
        outer = moved.shape[:-1]
    n = moved.shape[-1]
    _check_count(n)
    data = np.ascontiguousarray(moved.reshape(int(np.prod(outer, dtype=np.int64)), n))
    outs: Optional[List[Tuple[Any, Any]]] = None
    if out is not None:
        outs = _out_rows(out, array, where, n)
        if np.may_share_memory(data, array) and (np.shares_memory(out[0], array)
                                                  or np.shares_memory(out[1], array)):
            # Working in place: the run reads a copy, so that every path
            # (the row loop, the batch entry, the NaN check after the run)
            # sees the values as they were.
            data = data.copy()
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
    before = args.nan_policy != "propagate" or _SMOOTHING[args.smooth].passes > 1
    holes = _check_nans(data, args, name, warn) if before else None
    written = None if outs is None else (outs[0][1], outs[1][1])
    if holes is None:
        smoothed, normal, means, devs = _run_all(data, args, name, written)
    else:
        smoothed, normal, means, devs = _run_omitting_nans(data, args, name, holes, written)
    if not before:
        _check_nans(data, args, name, warn,
                    np.flatnonzero(~(np.isfinite(means) & np.isfinite(devs))))
    if out is not None and outs is not None:
        for target, rows in outs:
            if target is not None:
                target[...] = rows
        smoothed, normal = out
    elif where is None:
        smoothed = smoothed.reshape(array.shape)
        normal = normal.reshape(array.shape)
    else:
        smoothed = smoothed.reshape(outer + (n,))
        normal = normal.reshape(outer + (n,))
        if where != array.ndim - 1:
            smoothed = np.moveaxis(smoothed, -1, where)
            normal = np.moveaxis(normal, -1, where)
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
