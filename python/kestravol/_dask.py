"""Runs over Dask collections, block by block on Dask's own workers."""
import importlib
import warnings
from typing import Any, Callable, Optional, Tuple, Union

import numpy as np

import kestravol


def run_dask(values: Any, tol: float = 1e-3, smooth: Union[str, int] = "single",
             mean: Union[str, int] = "equal", *, axis: Union[int, str, None] = 0,
             nan_policy: str = "propagate", workers: Optional[int] = 1,
             window: Optional[int] = None) -> "kestravol.Result":
    """kestravol.run() over a Dask array, DataFrame or Series, lazily: each
    block is run by kestravol.run() on whichever Dask worker holds it, and
    the results are Dask collections of the same blocks (compute them
    together, for instance with dask.compute(*result), so that each block
    runs once). Every argument is checked here, before anything is
    computed, as kestravol.run() checks it.

    values: a Dask array, whose series run along `axis`; a Dask DataFrame,
        by default each column a series (axis=0, as pandas and
        kestravol.run() have it), or each row (axis=1 or "columns"); or a
        Dask Series, one series. A series must lie whole within one block:
        along `axis` an array is first gathered into one chunk (the other
        axes keep their chunks), and a DataFrame by columns is read as an
        array of whole columns (its partitions' lengths are computed for
        that when the graph is built). axis=None: every value one series.
    tol, smooth, mean, nan_policy: as for kestravol.run().
    workers: int or None, default 1. Threads per block (Dask's workers
        already run blocks in parallel; None: every core).
    window: int or None, default None. Rolling windows, as for
        kestravol.run(): the four results have the input's shape. A series
        need not lie within one block: each block along `axis` runs with the
        window - 1 values before it (Dask's map_overlap), so every position
        sees exactly its window, whatever the chunks.

    Returns Result(smoothed, standardized, mean, deviation): Dask arrays (the
    input's shape, and its shape without `axis`), or for a DataFrame two
    Dask DataFrames with its index and columns and two Dask Series (indexed
    by its columns, or by its index with axis=1), or for a Dask Series two
    Dask Series and two 0-d Dask arrays. Every bit is what kestravol.run()
    gives on the same data. The NaN warning of kestravol.run() is raised
    on the worker and, through distributed's warn(), in the client that
    computes the results.
    """
    args = kestravol._arguments(tol, smooth, mean, nan_policy, workers)
    da: Any = importlib.import_module("dask.array")
    dd: Any = importlib.import_module("dask.dataframe")
    if window is not None:
        return kestravol._rolling.run_dask(values, args, axis, window, da, dd)

    if isinstance(values, (dd.DataFrame, dd.Series)):
        return _run_frame(values, args, axis, da, dd)
    if not isinstance(values, da.Array):
        raise TypeError("values must be a Dask array, DataFrame or Series, not %s; "
                        "kestravol.run() takes data in memory" % type(values).__name__)
    return _run_array(values, args, axis, da, None)


def _warn(message: str) -> None:
    """The NaN warning, on the worker and in every client connected to it
    (distributed's warn()); outside a worker, and without distributed, a
    plain warning where the block runs."""
    try:
        from distributed import warn
    except ImportError:
        warnings.warn(message, RuntimeWarning, stacklevel=2)
    else:
        warn(message, RuntimeWarning)


_Labels = Callable[[Tuple[int, ...], Tuple[int, ...]], Callable[[int], str]]


def _block_labels(names: Optional[Tuple[str, Any]], ndim: int, where: Optional[int],
                  outer_all: Tuple[int, ...], offset: Tuple[int, ...]) -> _Labels:
    """What names the series of a block at `offset` (its place among the
    series, outer_all of them in all) in messages: make(outer, shape) gives
    the function naming the block's series k by its place in the whole."""
    def make(outer: Tuple[int, ...], shape: Tuple[int, ...]) -> Callable[[int], str]:
        if names is not None:
            kind, labels = names
            return lambda k: "%s %r" % (kind, labels[offset[0] + k])
        whole = kestravol._labeller(None, ndim, where, outer_all)

        def label(k: int) -> str:
            at = np.unravel_index(k, outer) if outer else ()
            global_at = tuple(int(i) + o for i, o in zip(at, offset))
            return whole(int(np.ravel_multi_index(global_at, outer_all)) if outer_all else 0)

        return label

    return make


def _run_array(values: Any, args: Any, axis: Any, da: Any,
               names: Optional[Tuple[str, Any]]) -> "kestravol.Result":
    """The results of a Dask array as Dask arrays. names, for a DataFrame
    read as an array: ("column", labels) naming the series in messages."""
    where = kestravol._axis(axis, values.ndim, names is not None)
    if where is None:
        whole = values.reshape(-1)
        if not np.isnan(whole.shape[0]):
            kestravol._check_count(int(whole.shape[0]))
        results = _run_array(whole, args, 0, da, None)
        shape = values.shape
        return kestravol.Result(results.smoothed.reshape(shape),
                                results.standardized.reshape(shape), results.mean,
                                results.deviation)
    moved = da.moveaxis(values, where, -1)
    n = moved.shape[-1]
    if np.isnan(n):
        raise ValueError("the length of the series (axis %d) is unknown; compute the chunk "
                         "sizes first (for instance with values.compute_chunk_sizes())" % where)
    kestravol._check_count(int(n))
    gathered = moved.rechunk({moved.ndim - 1: -1})
    outer_all = gathered.shape[:-1]
    ndim = values.ndim

    def block(x: Any, block_info: Any = None) -> Any:
        offset = tuple(start for start, _ in block_info[0]["array-location"][:-1])
        labels = _block_labels(names, ndim, where, outer_all, offset)
        r = kestravol._run(x, args, -1, _warn, labels)
        out = np.empty(x.shape[:-1] + (2 * n + 2,))
        out[..., :n] = r.smoothed
        out[..., n:2 * n] = r.standardized
        out[..., 2 * n] = r.mean
        out[..., 2 * n + 1] = r.deviation
        return out

    chunks = gathered.chunks[:-1] + ((2 * n + 2,),)
    both = gathered.map_blocks(block, dtype=np.float64, chunks=chunks)
    return kestravol.Result(da.moveaxis(both[..., :n], -1, where),
                            da.moveaxis(both[..., n:2 * n], -1, where),
                            both[..., 2 * n], both[..., 2 * n + 1])


def _run_frame(frame: Any, args: Any, axis: Any, da: Any, dd: Any) -> "kestravol.Result":
    pd: Any = importlib.import_module("pandas")
    series = isinstance(frame, dd.Series)
    where = kestravol._axis(axis, 1 if series else 2, True)
    if where == 1:
        return _run_rows(frame, args, dd, pd)
    # By columns (or every value one series): the frame as an array of
    # known chunks, each column whole; the results are put back into the
    # frame's partitions.
    array = frame.to_dask_array(lengths=True)
    lengths = array.chunks[0]
    names = None if series or where is None else ("column", frame.columns)
    r = _run_array(array, args, where, da, names)

    def as_frame(x: Any) -> Any:
        x = x.rechunk({0: lengths})
        if series:
            return dd.from_dask_array(x, columns=frame.name, index=frame.index)
        return dd.from_dask_array(x, columns=frame.columns, index=frame.index)

    if series or where is None:
        return kestravol.Result(as_frame(r.smoothed), as_frame(r.standardized), r.mean,
                                r.deviation)
    columns = frame.columns

    def by_columns(part: Any, name: str) -> Any:
        return part.set_axis(columns, axis=0).rename(name)

    def labelled(x: Any, name: str) -> Any:
        meta = pd.Series(np.empty(0), index=columns[:0], name=name)
        return dd.from_dask_array(x.rechunk(-1)).map_partitions(by_columns, name, meta=meta)

    return kestravol.Result(as_frame(r.smoothed), as_frame(r.standardized),
                            labelled(r.mean, "mean"), labelled(r.deviation, "deviation"))


def _run_rows(frame: Any, args: Any, dd: Any, pd: Any) -> "kestravol.Result":
    """Each row a series: every partition holds whole rows."""
    columns = frame.columns
    k = len(columns)

    def block(part: Any) -> Any:
        r = kestravol._run(part, args, 1, _warn)
        return pd.concat([r.smoothed.set_axis(range(k), axis=1),
                          r.standardized.set_axis(range(k, 2 * k), axis=1),
                          r.mean.rename(2 * k), r.deviation.rename(2 * k + 1)], axis=1)

    meta = pd.DataFrame({c: pd.Series(dtype=np.float64) for c in range(2 * k + 2)},
                        index=frame._meta.index)
    both = frame.map_partitions(block, meta=meta)

    def relabel(part: Any) -> Any:
        return part.set_axis(columns, axis=1)

    smoothed = both[list(range(k))].map_partitions(relabel)
    standardized = both[list(range(k, 2 * k))].map_partitions(relabel)
    return kestravol.Result(smoothed, standardized, both[2 * k].rename("mean"),
                            both[2 * k + 1].rename("deviation"))
