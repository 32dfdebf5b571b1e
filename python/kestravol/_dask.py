"""Runs over Dask collections, block by block on Dask's own workers."""
import numpy as np

import kestravol


def run_dask(values, tol=1e-3, smooth="converge-stretched", mean="equal", *, axis=None,
             workers=1):
    """kestravol.run() over a Dask array or DataFrame, lazily: each block is
    run by kestravol.run() on whichever Dask worker holds it, and the
    results are Dask collections of the same blocks (compute them together,
    for instance with dask.compute(*result), so that each block runs once).

    values: a Dask array, whose series run along `axis` (default: the last
        axis); a series must lie whole within one block, so that axis is
        first gathered into one chunk (the other axes keep their chunks). Or
        a Dask DataFrame, each of whose rows is a series (axis=1, the only
        axis a DataFrame's partitions keep whole).
    tol, smooth, mean: as for kestravol.run().
    workers: threads per block (default 1: Dask's workers already run
        blocks in parallel).

    Returns Result(smoothed, standardized, mean, deviation): Dask arrays (the
    input's shape, and its shape without `axis`), or for a DataFrame two
    Dask DataFrames with its index and columns and two Dask Series with its
    index. Every bit is what kestravol.run() gives on the same data.
    """
    import dask.array as da
    import dask.dataframe as dd

    if isinstance(values, dd.DataFrame):
        if axis not in (None, 1):
            raise ValueError("a Dask DataFrame is split by rows, so each row is a series: "
                             "axis must be 1, got %r" % (axis,))
        return _run_frame(values, tol, smooth, mean, workers)
    if not isinstance(values, da.Array):
        raise TypeError("run_dask takes a Dask array or DataFrame, not %s; use kestravol.run() "
                        "for data in memory" % type(values).__name__)
    axis = -1 if axis is None else axis
    if not -values.ndim <= axis < values.ndim:
        raise ValueError("axis %d is out of range for a %d-dimensional array"
                         % (axis, values.ndim))
    axis %= values.ndim
    # Checked here, before anything is computed, as kestravol.run() would.
    kestravol._mode(smooth, kestravol.SMOOTH_MODES, "smooth")
    kestravol._mode(mean, kestravol.MEAN_MODES, "mean")

    def block(x):
        r = kestravol.run(x, tol, smooth, mean, axis=-1, workers=workers)
        return r.smoothed, r.standardized, np.asarray(r.mean), np.asarray(r.deviation)

    gathered = values.rechunk({axis: -1})
    results = da.apply_gufunc(block, "(n)->(n),(n),(),()", gathered, axes=[(axis,), (axis,),
                                                                         (axis,), (), ()],
                              output_dtypes=[np.float64] * 4, allow_rechunk=False)
    return kestravol.Result(*results)


def _run_frame(frame, tol, smooth, mean, workers):
    import pandas as pd

    columns = frame.columns
    k = len(columns)

    def block(part):
        r = kestravol.run(part, tol, smooth, mean, axis=1, workers=workers)
        out = pd.concat([r.smoothed.set_axis(range(k), axis=1),
                         r.standardized.set_axis(range(k, 2 * k), axis=1),
                         r.mean.rename(2 * k), r.deviation.rename(2 * k + 1)], axis=1)
        return out

    meta = pd.DataFrame({c: pd.Series(dtype=np.float64) for c in range(2 * k + 2)},
                        index=frame._meta.index)
    both = frame.map_partitions(block, meta=meta)

    def relabel(part):
        return part.set_axis(columns, axis=1)

    smoothed = both[list(range(k))].map_partitions(relabel)
    standardized = both[list(range(k, 2 * k))].map_partitions(relabel)
    return kestravol.Result(smoothed, standardized, both[2 * k].rename("mean"),
                            both[2 * k + 1].rename("deviation"))
