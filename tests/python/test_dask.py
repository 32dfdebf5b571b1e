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


@pytest.mark.parametrize("axis", [None, 0, "columns"])
def test_a_dask_dataframe_by_columns_as_pandas_or_by_rows(client, axis):
    x = np.random.default_rng(4).normal(size=(30, 6))
    frame = pd.DataFrame(x, columns=list("uvwxyz"), index=pd.RangeIndex(100, 130, name="t"))
    kwargs = {} if axis is None else dict(axis=axis)  # by default each column a series
    r = kestravol.run_dask(dd.from_pandas(frame, npartitions=3), 1e-4, "single-stretched",
                           "linear", **kwargs)
    smoothed, standardized, mean, deviation = dask.compute(*r)
    by_rows = axis == "columns"
    want = loop(x, "single-stretched", 1 if by_rows else 0)
    assert list(smoothed.columns) == list("uvwxyz") and smoothed.index.equals(frame.index)
    assert mean.name == "mean" and deviation.name == "deviation"
    assert mean.index.equals(frame.index if by_rows else frame.columns)
    for g, w in zip((smoothed, standardized, mean, deviation), want):
        assert (as_bits(g.to_numpy()) == as_bits(w)).all()


def test_a_dask_series_is_one_series(client):
    x = np.random.default_rng(5).normal(size=40)
    s = pd.Series(x, index=pd.RangeIndex(10, 50), name="level")
    r = kestravol.run_dask(dd.from_pandas(s, npartitions=4), smooth="converge-stretched")
    smoothed, standardized, mean, deviation = dask.compute(*r)
    want = kestravol.run(s, smooth="converge-stretched")
    assert smoothed.name == "level" and smoothed.index.equals(s.index)
    for g, w in zip((smoothed, standardized, mean, deviation), want):
        assert (as_bits(np.asarray(g)) == as_bits(np.asarray(w))).all()


def test_the_nan_warning_reaches_the_client_that_computes(client):
    import time
    import warnings

    x = np.ones((6, 4))
    x[2, 1] = np.nan
    frame = pd.DataFrame(x, columns=list("abcd"))
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        dask.compute(*kestravol.run_dask(dd.from_pandas(frame, npartitions=2)))
        deadline = time.monotonic() + 10  # the worker's event may come just after the result
        while not caught and time.monotonic() < deadline:
            time.sleep(0.05)
    messages = [str(w.message) for w in caught if issubclass(w.category, RuntimeWarning)]
    assert any("(column 'b')" in m for m in messages), messages


@pytest.mark.parametrize("values, kwargs, error, words", [
    (np.ones((2, 3)), {}, TypeError, "values must be a Dask array, DataFrame or Series"),
    ("array", dict(tol=0.0), ValueError, "tol must be greater than zero"),
    ("array", dict(tol="x"), TypeError, "tol must be a real number"),
    ("array", dict(smooth="sideways"), ValueError, "unknown smooth mode"),
    ("array", dict(nan_policy="skip"), ValueError, "nan_policy must be one of"),
    ("array", dict(workers=0), ValueError, "workers must be at least 1"),
    ("array", dict(axis=2), ValueError, "axis 2 is out of range"),
    ("frame", dict(axis=2), ValueError, "axis 2 is out of range"),
    ("series", dict(axis="columns"), ValueError, "axis 'columns' is not an axis"),
])
def test_what_run_dask_refuses_when_the_graph_is_built(values, kwargs, error, words):
    made = {"array": lambda: da.ones((2, 3)),
            "frame": lambda: dd.from_pandas(pd.DataFrame({"a": [1.0, 2.0]}), npartitions=1),
            "series": lambda: dd.from_pandas(pd.Series([1.0, 2.0]), npartitions=1)}
    if isinstance(values, str):
        values = made[values]()
    with pytest.raises(error, match=words):
        kestravol.run_dask(values, **kwargs)


def test_one_series_split_into_chunks_is_gathered_whole():
    x = np.arange(20.0) ** 1.5
    got = dask.compute(*kestravol.run_dask(da.from_array(x, chunks=7), smooth="single-stretched"),
                       scheduler="synchronous")
    for g, w in zip(got, kestravol.run(x, smooth="single-stretched")):
        assert (as_bits(g) == as_bits(w)).all()


def test_axis_none_and_nan_policy_as_run_has_them():
    x = np.arange(24.0).reshape(4, 6) ** 1.5
    x[1, 2] = np.nan
    arr = da.from_array(x, chunks=(2, 3))
    for kwargs in (dict(axis=None, nan_policy="omit"), dict(axis=0, nan_policy="omit")):
        got = dask.compute(*kestravol.run_dask(arr, smooth="single-stretched", **kwargs),
                           scheduler="synchronous")
        for g, w in zip(got, kestravol.run(x, smooth="single-stretched", **kwargs)):
            assert (as_bits(g) == as_bits(w)).all()


@pytest.mark.parametrize("axis", [0, 1])
def test_nullable_columns_with_pd_na_as_run_has_them(client, axis):
    """pd.NA in a Dask DataFrame's nullable columns is a hole, on the workers
    too, by columns (read as an array of objects) and by rows."""
    frame = pd.DataFrame({"a": [1.5, 2.0, None, 4.0, 7.0, 3.0], "b": [1, 2, 3, None, 5, 1],
                          "c": [3.0, 1.0, 4.0, 1.0, 5.0, 9.0]}).convert_dtypes()
    r = kestravol.run_dask(dd.from_pandas(frame, npartitions=2), nan_policy="omit", axis=axis)
    for got, want in zip(dask.compute(*r), kestravol.run(frame, nan_policy="omit", axis=axis)):
        assert (as_bits(got) == as_bits(want)).all()


@pytest.mark.parametrize("shape, axis", [((0, 3), 0), ((0, 3), 1), ((3, 0), 1), ((0, 3), None)])
def test_arrays_without_values_as_run_has_them(client, shape, axis):
    x = np.empty(shape)
    got = dask.compute(*kestravol.run_dask(da.from_array(x), axis=axis))
    for g, w in zip(got, kestravol.run(x, axis=axis)):
        assert np.shape(g) == np.shape(w) and (as_bits(g) == as_bits(w)).all()
