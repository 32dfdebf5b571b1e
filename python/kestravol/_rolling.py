"""Rolling windows: run(values, ..., window=W) and run_dask(..., window=W).

Position t of a series (t >= W - 1) holds the run of the W values ending at
t: the last smoothed and the last standardised value of that run, its mean
and its deviation, bit for bit what kestravol.run(x[t - W + 1:t + 1]) gives.
The positions before W - 1 have no window and hold NaN in all four results.
A series runs through the library's rolling entry, ArrSmtNormRollingR, on
the library's own threads; under nan_policy="omit" the windows that hold a
NaN run one by one on their values present (see run()).
"""
import ctypes
import operator
import sys
import threading
from typing import Any, Callable, Iterator, List, Optional, Tuple

import numpy as np

import kestravol
from . import _inputs, _library

# Under nan_policy="omit" the windows holding a NaN are copied out of their
# series into rows, this many values at most at a time (32 MiB).
_GATHER_VALUES = 2**22

_Label = Callable[[int], str]


def window_of(value: Any) -> int:
    """`window` as an int, refusing what is not an integer (its range is
    checked once the length of the series is known)."""
    if kestravol._is_bool(value):
        raise TypeError("window must be an integer, not a bool")
    try:
        return operator.index(value)  # int and NumPy's integer scalars
    except TypeError:
        raise TypeError("window must be an integer, not %s"
                        % kestravol._describe(value)) from None


def _check_window(window: int, n: int) -> None:
    if not 1 <= window <= n:
        raise ValueError("window must be 1..%d (the length of a series), got %d" % (n, window))


# The callback the rolling entry calls after each group of windows, which
# stops the run once the stop flag (its context) is set: KvBatchProgress of
# the package's row loop (_rows.c) where it was built, else one in Python.
_CallbackType = getattr(ctypes, "WINFUNCTYPE", ctypes.CFUNCTYPE) \
    if sys.platform == "win32" else ctypes.CFUNCTYPE
_python_progress = _CallbackType(ctypes.c_int32, ctypes.c_void_p, ctypes.c_int32,
                                 ctypes.c_int32)(
    lambda context, done, total: int(ctypes.c_int32.from_address(context).value != 0))
_progress: Optional[Any] = None
_progress_lock = threading.Lock()


def _entry() -> Tuple[Any, Any]:
    """(ArrSmtNormRollingR, its progress callback)."""
    global _progress
    fn, path, _ = kestravol._load()
    if fn.rolling is None:
        raise OSError("%s has no ArrSmtNormRollingR: rolling windows need a newer build of the "
                      "library" % path)
    if _progress is None:
        with _progress_lock:
            if _progress is None:
                found = _library.load_batch_progress(path)
                _progress = found if found is not None else \
                    ctypes.cast(_python_progress, ctypes.c_void_p)
    return fn.rolling, _progress


# A part of a run: row `row` of the data, positions start..end-1, through
# the rolling entry (its first window - 1 positions get NaN).
_Part = Tuple[int, int, int]

# Where the stop flag must be seen (a run Ctrl-C may stop), a part runs as
# several calls, each of about this many values (window times windows) per
# worker, and at least this many windows per worker (8 windows to a group),
# so that the flag is read between calls every few milliseconds while every
# worker still has its share. The library's progress callback
# would read it after every group of windows, at a quarter of the run's
# time at W = 20; the converging mode, whose windows each make up to 10001
# passes, runs each part as one call with the callback instead.
_CALL_VALUES = 2**22
_CALL_WINDOWS_PER_WORKER = 512


def _calls(start: int, end: int, window: int, size: int) -> List[Tuple[int, int]]:
    """The calls that make up the part start..end-1, as (first value, end),
    the last windows first: a call's leading window - 1 positions get NaN,
    which the call after it, on the windows before, then overwrites with
    their results, so the part ends as one call would leave it."""
    first = start + window - 1  # the end of the part's first window
    calls = []
    for last in range(end, first, -size):
        begin = max(first, last - size)
        calls.append((begin - (window - 1), last))
    return calls


# The least work, in values (window times windows; the converging mode's
# windows counted as 16 passes), for which a call takes one more of the
# library's threads: waking one costs more than a few windows take.
_WORKER_VALUES = 2**16
# Series side by side on the package's threads: a thread for every this
# many values (window times windows) of a series' call, at most.
_THREAD_VALUES = 2**12


def _run_parts(parts: Iterator[_Part], data: Any, outs: Tuple[Any, ...], args: Any, window: int,
               share: int, stop: Any, watched: bool) -> Optional[Tuple[int, int]]:
    """Runs parts taken from `parts` (an iterator other threads may share)
    until none is left, one fails or the stop flag is set (watched: read
    between calls, or by the progress callback), each call on up to `share`
    of the library's threads. Returns (row, status) of the part that failed
    or was not run, or None."""
    rolling, progress = _entry()
    converge = kestravol._SMOOTHING[args.smooth].passes > 1
    if not (watched and converge):
        progress = None
    context = ctypes.byref(stop) if progress is not None else None
    size = max(_CALL_VALUES // window, _CALL_WINDOWS_PER_WORKER) * share
    base = [a.ctypes.data for a in (data,) + outs]
    n = data.shape[1]
    for row, start, end in parts:  # next() on a shared iterator is atomic under the GIL
        calls = _calls(start, end, window, size) if watched and not converge else [(start, end)]
        for first, last in calls:
            if stop.value:
                return row, _library.CANCELLED
            work = (last - first - window + 1) * window * (16 if converge else 1)
            workers = max(1, min(share, work // _WORKER_VALUES))
            at = (row * n + first) * 8
            x, s, z, m, d = (b + at for b in base)
            status: int = rolling(args.tol, last - first, x, window, args.smooth, args.mean, s, z,
                                  m, d, progress, context, workers)
            if status:
                return row, status
    return None


def _raise_failure(failure: Tuple[int, int], label: _Label, window: int) -> None:
    row, status = failure
    if status == _library.NO_STORAGE:
        raise MemoryError("the library could not get the storage for windows of %d values (%s)"
                          % (window, label(row)))
    refused = {**_library.REFUSED, _library.REFUSED_WINDOW: "window"}
    if status in refused:
        raise ValueError("the library refused argument %s (%s)" % (refused[status], label(row)))
    raise RuntimeError("the library returned status %d (%s)" % (status, label(row)))


def _run_all_parts(parts: List[_Part], data: Any, outs: Tuple[Any, ...], args: Any, window: int,
                   label: _Label) -> None:
    """Runs the parts: several series side by side on threads of the
    package's pool (each call into the library then gets its share of
    `workers`), one series on the library's own threads. A short run, or
    one on a thread Ctrl-C cannot reach, runs on this thread; otherwise this
    one waits for the pool's, so that Ctrl-C stops the run (the stop flag,
    read between the library calls)."""
    if not parts:
        return
    stop = ctypes.c_int32(0)
    # Each call holds the interpreter lock for some microseconds around it:
    # threads beyond one per _THREAD_VALUES values of a call would only
    # queue for the lock.
    values = sum((end - start - window + 1) * window for _, start, end in parts)
    threads = max(1, min(args.workers, len(parts), values // len(parts) // _THREAD_VALUES))
    share = max(1, args.workers // threads)
    work = sum(end - start for _, start, end in parts) * window * \
        max(kestravol._SMOOTHING[args.smooth].passes, 1)
    if threads == 1 and (work <= kestravol._INLINE_WORK
                         or threading.current_thread() is not threading.main_thread()):
        failures = [_run_parts(iter(parts), data, outs, args, window, share, stop, False)]
    else:
        shared = iter(parts)
        futures = kestravol._submit(
            threads, lambda: _run_parts(shared, data, outs, args, window, share, stop, True))
        kestravol._wait(futures, stop)
        failures = [f.result() for f in futures]
    for failure in failures:
        if failure is not None:
            _raise_failure(failure, label, window)


def _nan_free_parts(row: int, holes: Any, window: int) -> List[_Part]:
    """The runs of at least `window` values without a NaN in row `row`."""
    nans = np.flatnonzero(holes)
    starts = np.concatenate((np.zeros(1, np.int64), nans + 1))
    ends = np.concatenate((nans, np.full(1, holes.size, np.int64)))
    keep = np.flatnonzero(ends - starts >= window)
    return [(row, int(starts[k]), int(ends[k])) for k in keep]


def _run_windows_with_nans(data: Any, holes: Any, outs: Tuple[Any, ...], args: Any, window: int,
                           label: _Label) -> None:
    """Each window that holds a NaN, on its values present, as
    run(..., nan_policy="omit") runs a series: the windows with as many
    values present run together as the rows of one batch, each its own
    library call on those values. Position t takes the last of them where
    the value at t is present, and keeps NaN where it is a NaN (or the
    window holds NaNs only)."""
    smoothed, normal, means, devs = outs
    chunk = max(1, _GATHER_VALUES // window)
    # Rows of fewer than _THREAD_VALUES values in all per block of the
    # package's row loop run on one thread: more would queue for the
    # interpreter lock.
    if window * 64 < _THREAD_VALUES:
        args = args._replace(workers=1)
    for row in np.flatnonzero(holes.any(axis=1)):
        counts: Any = np.concatenate((np.zeros(1, np.int64),
                                      np.cumsum(holes[row], dtype=np.int64)))
        # The values present in the window ending at t, t = window - 1 .. n - 1,
        # and the windows holding a NaN, by their values present.
        present = window - (counts[window:] - counts[:-window])
        held = np.flatnonzero(present < window)
        held = held[np.argsort(present[held], kind="stable")]
        bounds = np.cumsum(np.bincount(present[held], minlength=window))
        views = np.lib.stride_tricks.sliding_window_view(data[row], window)
        for count in range(1, window):  # 0: NaNs only, NaN in all four as they are
            group = held[bounds[count - 1]:bounds[count]]
            for first in range(0, group.size, chunk):
                starts = group[first:first + chunk]
                at = starts + (window - 1)
                rows = views[starts]
                values = rows[~np.isnan(rows)].reshape(at.size, count)

                def name(k: int, at: Any = at) -> str:
                    return "%s, the window ending at %d" % (label(int(row)), int(at[k]))

                s, z, m, d = kestravol._run_all(values, args, name)
                last = ~holes[row, at]
                smoothed[row, at[last]] = s[last, -1]
                normal[row, at[last]] = z[last, -1]
                means[row, at] = m
                devs[row, at] = d


def _check(data: Any, args: Any, label: _Label, warn: Callable[[str], None]) -> Optional[Any]:
    """Looks for NaNs and infinities before the run: raises for a NaN under
    nan_policy="raise", warns of the series with windows they spoil, and
    returns the NaNs' places when nan_policy="omit" has windows to treat
    apart."""
    with np.errstate(all="ignore"):  # inf - inf, overflow: no warning of NumPy's own
        if np.isfinite(data.sum()):
            return None
    holes = np.isnan(data)
    nan_rows = np.flatnonzero(holes.any(axis=1))
    inf_rows = np.flatnonzero(np.isinf(data).any(axis=1))
    if args.nan_policy == "raise" and nan_rows.size:
        raise ValueError("%s hold%s a NaN (nan_policy='raise'; 'omit' runs each window on its "
                         "values present)" % (kestravol._names(nan_rows, label),
                                              "s" if nan_rows.size == 1 else ""))
    spoilt = inf_rows if args.nan_policy == "omit" else np.union1d(nan_rows, inf_rows)
    if spoilt.size:
        what = "a NaN or an infinity" if args.nan_policy == "propagate" else "an infinity"
        mode = kestravol._SMOOTHING[args.smooth]
        if mode.stretched:
            effect = "all four results of every window holding one come out NaN or " \
                     "infinite%s" % (", and each such window runs the full %d passes"
                                     % mode.passes if mode.passes > 1 else "")
        else:
            effect = "the mean, the deviation and the standardised value of every window " \
                     "holding one come out NaN or infinite"
        hint = "; nan_policy='omit' runs each window on its values present" \
            if args.nan_policy == "propagate" and nan_rows.size else ""
        if data.shape[0] == 1:
            who = "%s holds %s" % (label(0), what)
        else:
            who = "%d of %d series %s %s (%s)" % (spoilt.size, data.shape[0],
                                                  "holds" if spoilt.size == 1 else "hold", what,
                                                  kestravol._names(spoilt, label))
        warn("%s: under the %r smoothing mode %s%s"
             % (who, kestravol._SMOOTHING[args.smooth].name, effect, hint))
    return holes if args.nan_policy == "omit" and nan_rows.size else None


def _compute(data: Any, args: Any, window: int, label: _Label, holes: Optional[Any]
             ) -> Tuple[Any, ...]:
    """The four results of every row of `data` (C-contiguous float64, 2-D)
    as rows of the same shape. holes: the NaNs' places under "omit", or
    None. A window longer than the rows (a Dask block shorter than its
    window) gives NaN throughout."""
    rows, n = data.shape
    if window > n:
        return tuple(np.full((rows, n), np.nan) for _ in range(4))
    outs = tuple(np.empty((rows, n)) for _ in range(4))
    if holes is None:
        parts = [(row, 0, n) for row in range(rows)]
    else:
        parts = []
        for row in range(rows):
            if not holes[row].any():
                parts.append((row, 0, n))
                continue
            mine = _nan_free_parts(row, holes[row], window)
            # What the rolling entry does not write starts as NaN: the
            # windows holding a NaN write their results over it.
            edges = np.zeros(n + 1, dtype=np.int8)
            edges[[start for _, start, _ in mine]] = 1
            edges[[end for _, _, end in mine]] -= 1
            uncovered = np.cumsum(edges[:-1]) == 0
            for out in outs:
                out[row, uncovered] = np.nan
            parts += mine
    _run_all_parts(parts, data, outs, args, window, label)
    if holes is not None:
        _run_windows_with_nans(data, holes, outs, args, window, label)
    return outs


def run(values: Any, args: Any, axis: Any, window: Any, warn: Callable[[str], None],
        label: Optional[Callable[[Tuple[int, ...], Tuple[int, ...]], _Label]] = None,
        short: bool = False) -> "kestravol.Result":
    """kestravol.run(values, ..., window=window) on checked arguments.
    warn(message) gives the NaN warning; label(outer, shape) makes the
    function naming series k where the values are a block of a larger whole
    (run_dask's), and short=True lets such a block be shorter than its
    window."""
    w = window_of(window)
    pandas = _inputs.is_pandas_table(values)
    kestravol._check_shape_early(values, axis, pandas)
    frame = values if pandas else None
    array = _inputs.as_float64(values)
    if array.ndim == 0:
        raise ValueError("values must hold a series, got a single number")
    where = kestravol._axis(axis, array.ndim, pandas)
    if where is None:
        moved = array.reshape(-1)
        outer: Tuple[int, ...] = ()
    else:
        moved = np.moveaxis(array, where, -1)
        outer = moved.shape[:-1]
    n = moved.shape[-1]
    kestravol._check_count(n)
    if n == 0:
        raise ValueError("values is empty: the library refuses a run without values")
    if not short or w < 1:
        _check_window(w, n)
    data = np.ascontiguousarray(moved.reshape(-1, n))
    name = kestravol._labeller(frame, array.ndim, where, outer) if label is None \
        else label(outer, array.shape)

    holes = _check(data, args, name, warn)
    results = _compute(data, args, w, name, holes)
    if where is None:
        shaped = [r.reshape(array.shape) for r in results]
    else:
        shaped = [np.moveaxis(r.reshape(outer + (n,)), -1, where) for r in results]
    if frame is None:
        return kestravol.Result(*shaped)
    import pandas as pd

    if isinstance(frame, pd.Series):
        return kestravol.Result(*(pd.Series(r, index=frame.index, name=frame.name)
                                  for r in shaped))
    return kestravol.Result(*(pd.DataFrame(r, index=frame.index, columns=frame.columns)
                              for r in shaped))


# The four results of a position, packed together so that Dask's overlapping
# blocks carry them as one array.
_FIELDS: Tuple[str, ...] = kestravol.Result._fields
_PACKED = np.dtype([(field, np.float64) for field in _FIELDS])


def run_dask(values: Any, args: Any, axis: Any, window: Any, da: Any,
             dd: Any) -> "kestravol.Result":
    """kestravol.run_dask(values, ..., window=window) on checked arguments."""
    w = window_of(window)
    if isinstance(values, (dd.DataFrame, dd.Series)):
        return _dask_frame(values, args, axis, w, da, dd)
    if not isinstance(values, da.Array):
        raise TypeError("values must be a Dask array, DataFrame or Series, not %s; "
                        "kestravol.run() takes data in memory" % type(values).__name__)
    return _dask_array(values, args, axis, w, da, None)


def _dask_array(values: Any, args: Any, axis: Any, window: int, da: Any,
                names: Optional[Tuple[str, Any]]) -> "kestravol.Result":
    """Rolling results of a Dask array as four Dask arrays of its shape:
    each block of a series runs with the window - 1 values before it (Dask's
    map_overlap, nothing added at the series' ends), and keeps its own
    positions, each of which so sees exactly its window."""
    from . import _dask

    where = kestravol._axis(axis, values.ndim, names is not None)
    if where is None:
        whole = values.reshape(-1)
        if not np.isnan(whole.shape[0]):
            kestravol._check_count(int(whole.shape[0]))
        r = _dask_array(whole, args, 0, window, da, None)
        return kestravol.Result(*(part.reshape(values.shape) for part in r))
    n = values.shape[where]
    if np.isnan(n):
        raise ValueError("the length of the series (axis %d) is unknown; compute the chunk "
                         "sizes first (for instance with values.compute_chunk_sizes())" % where)
    kestravol._check_count(int(n))
    if n == 0:
        raise ValueError("values is empty: the library refuses a run without values")
    _check_window(window, int(n))
    ndim = values.ndim
    outer_all = tuple(s for k, s in enumerate(values.shape) if k != where)

    def block(x: Any, block_info: Any = None) -> Any:
        location = block_info[0]["array-location"] if block_info else [(0, 0)] * ndim
        offset = tuple(start for k, (start, _) in enumerate(location) if k != where)
        make = _dask._block_labels(names, ndim, where, outer_all, offset)
        r = run(x, args, where, window, _dask._warn, make, short=True)
        out = np.empty(x.shape, dtype=_PACKED)
        for field, part in zip(_FIELDS, r):
            out[field] = part
        return out

    depth = {k: ((window - 1, 0) if k == where else 0) for k in range(ndim)}
    both = da.map_overlap(block, values, depth=depth, boundary="none", trim=True,
                          dtype=_PACKED, meta=np.empty((0,) * ndim, dtype=_PACKED))
    return kestravol.Result(*(both[field] for field in _FIELDS))


def _dask_frame(frame: Any, args: Any, axis: Any, window: int, da: Any,
                dd: Any) -> "kestravol.Result":
    import pandas as pd

    series = isinstance(frame, dd.Series)
    where = kestravol._axis(axis, 1 if series else 2, True)
    if where == 1:
        # Each row a series: every partition holds whole rows.
        columns = frame.columns
        k = len(columns)
        _check_window(window, k)

        def rows(part: Any) -> Any:
            from . import _dask

            r = run(part, args, 1, window, _dask._warn)
            return pd.concat([f.set_axis(range(j * k, (j + 1) * k), axis=1)
                              for j, f in enumerate(r)], axis=1)

        meta = pd.DataFrame({c: pd.Series(dtype=np.float64) for c in range(4 * k)},
                            index=frame._meta.index)
        both = frame.map_partitions(rows, meta=meta)
        return kestravol.Result(*(both[list(range(j * k, (j + 1) * k))].map_partitions(
            lambda part: part.set_axis(columns, axis=1)) for j in range(4)))
    # By columns, or every value one series: the frame as an array of known
    # chunks; the results are put back into the frame's partitions.
    array = frame.to_dask_array(lengths=True)
    lengths = array.chunks[0]
    names = None if series or where is None else ("column", frame.columns)
    r = _dask_array(array, args, where, window, da, names)

    def as_frame(x: Any) -> Any:
        x = x.rechunk({0: lengths})
        if series:
            return dd.from_dask_array(x, columns=frame.name, index=frame.index)
        return dd.from_dask_array(x, columns=frame.columns, index=frame.index)

    return kestravol.Result(*(as_frame(part) for part in r))
