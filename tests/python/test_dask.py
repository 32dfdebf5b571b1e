"""run_dask on a LocalCluster of worker processes: the blocks run on the
workers, and every bit is what a local loop gives."""
import numpy as np
import pytest

import kestravol

dask = pytest.importorskip("dask")
da = pytest.importorskip("dask.array")
dd = pytest.importorskip("dask.dataframe")
distributed = pytest.importorskip("distributed")
pd = pytest.importorskip("pandas")


@pytest.fixture(scope="module")
def client():
    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                       dashboard_address=None, silence_logs=40)
    with distributed.Client(cluster) as c:
        yield c
    cluster.close()


def as_bits(x):
    return np.asarray(x, dtype=np.float64).view(np.uint64)


def loop(x, smooth, axis):
    """One kestravol.run() per series, in this process."""
    moved = np.moveaxis(x, axis, -1)
    runs = [kestravol.run(row, 1e-4, smooth, "linear", workers=1) for row in moved]
    return [np.moveaxis(np.array([r.smoothed for r in runs]), -1, axis),
            np.moveaxis(np.array([r.standardized for r in runs]), -1, axis),
            np.array([r.mean for r in runs]), np.array([r.deviation for r in runs])]


@pytest.mark.parametrize("axis", [1, 0])
def test_a_dask_array_block_by_block_on_worker_processes(client, axis):
    x = np.random.default_rng(3).normal(size=(37, 23))
    r = kestravol.run_dask(da.from_array(x, chunks=(10, 8)), 1e-4, "converge-stretched", "linear",
                           axis=axis)
    got = dask.compute(*r)
    for g, w in zip(got, loop(x, "converge-stretched", axis)):
        assert g.shape == w.shape and (as_bits(g) == as_bits(w)).all()
    # The blocks ran on the workers, processes of their own that loaded the
    # package to run them.
    loaded = client.run(lambda: "kestravol" in __import__("sys").modules)
    assert len(loaded) == 2 and any(loaded.values())


def test_a_dask_dataframe_row_by_row(client):
    x = np.random.default_rng(4).normal(size=(30, 6))
    frame = pd.DataFrame(x, columns=list("uvwxyz"), index=pd.RangeIndex(100, 130, name="t"))
    r = kestravol.run_dask(dd.from_pandas(frame, npartitions=3), 1e-4, "single-stretched", "linear")
    smoothed, standardized, mean, deviation = dask.compute(*r)
    want = loop(x, "single-stretched", 1)
    assert list(smoothed.columns) == list("uvwxyz") and smoothed.index.equals(frame.index)
    assert mean.index.equals(frame.index) and mean.name == "mean"
    for g, w in zip((smoothed, standardized, mean, deviation), want):
        assert (as_bits(g.to_numpy()) == as_bits(w)).all()


def test_what_run_dask_refuses():
    with pytest.raises(TypeError):
        kestravol.run_dask(np.ones((2, 3)))
    with pytest.raises(ValueError):
        kestravol.run_dask(dd.from_pandas(pd.DataFrame({"a": [1.0, 2.0]}), npartitions=1),
                           axis=0)
    with pytest.raises(ValueError):
        kestravol.run_dask(da.ones((2, 3)), smooth="sideways")


def test_one_series_split_into_chunks_is_gathered_whole():
    x = np.arange(20.0) ** 1.5
    got = dask.compute(*kestravol.run_dask(da.from_array(x, chunks=7), smooth="single-stretched"),
                       scheduler="synchronous")
    for g, w in zip(got, kestravol.run(x, smooth="single-stretched")):
        assert (as_bits(g) == as_bits(w)).all()
