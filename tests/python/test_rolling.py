"""Rolling windows, run(..., window=W): every position is, bit for bit, the
package's own run of the W values ending there, in every mode, under every
nan_policy, along any axis, for pandas and Dask input; what it refuses; and
Ctrl-C stopping a long rolling run."""
import importlib.util
import sys
import warnings

import numpy as np
import pytest

import kestravol
from interrupt import interrupt_child

pd = pytest.importorskip("pandas")
HAVE_DASK = all(importlib.util.find_spec(m) is not None
                for m in ("dask", "dask.dataframe", "distributed"))
if HAVE_DASK:
    import dask
    import dask.array as da
    import dask.dataframe as dd
    from test_dask import client  # noqa: F401  (the LocalCluster fixture)

QUIET_NAN = 0x7FF8000000000000
SMOOTHS = ["none", "single", "single-stretched", "converge-stretched"]
MEANS = ["equal", "linear", "quadratic"]


def as_bits(x):
    return np.asarray(x, dtype=np.float64).view(np.uint64)


def windowwise(x, w, tol=1e-3, smooth="single", mean="equal", nan_policy="propagate"):
    """The four results of a 1-D series, one run() per window: what position
    t must hold. Before w - 1: the quiet NaN."""
    out = np.full((4, len(x)), np.nan)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        for t in range(w - 1, len(x)):
            r = kestravol.run(x[t - w + 1:t + 1], tol, smooth, mean, nan_policy=nan_policy,
                              workers=1)
            out[:, t] = r.smoothed[-1], r.standardized[-1], r.mean, r.deviation
    return out


def assert_windowwise(got, want):
    for field, g, wt in zip(kestravol.Result._fields, got, want):
        assert np.shape(g) == np.shape(wt), field
        g, wt = as_bits(g).reshape(-1), as_bits(wt).reshape(-1)
        bad = np.flatnonzero(g != wt)
        assert not bad.size, \
            "%s differs at %s: %s against %s" % (field, bad[:5], g[bad[:5]], wt[bad[:5]])


def series(kind, n=45):
    rng = np.random.default_rng(7)
    if kind == "noise":
        return rng.normal(loc=1000.0, scale=3.0, size=n)
    # Tiny values (subnormals, signed zeros), a flat stretch whose deviation
    # is zero, and a step of many orders of magnitude.
    x = rng.normal(scale=1e-310, size=n)
    x[5:9] = [5e-324, -0.0, 0.0, -5e-324]
    x[20:28] = 2.5
    x[33:] *= 1e300
    return x


@pytest.mark.parametrize("kind", ["noise", "tiny, flat and a step"])
@pytest.mark.parametrize("smooth", SMOOTHS)
@pytest.mark.parametrize("mean", MEANS)
def test_every_position_is_the_run_of_its_window(kind, smooth, mean):
    x = series(kind)
    for w in (1, 2, 3, 20, len(x)):
        got = kestravol.run(x, 1e-4, smooth, mean, window=w, workers=3 if w == 3 else 1)
        assert_windowwise(got, windowwise(x, w, 1e-4, smooth, mean))
    assert (as_bits(got.standardized[:len(x) - 1]) == QUIET_NAN).all()


def with_nans():
    """NaNs alone, side by side (windows of 1 and 2 of NaNs only) and at
    either end, among tiny values."""
    x = series("tiny, flat and a step", 60)
    x[[0, 10, 11, 12, 30, 59]] = np.nan
    return x


@pytest.mark.parametrize("smooth", SMOOTHS)
@pytest.mark.parametrize("w", [1, 2, 3, 20])
def test_omit_runs_each_window_on_its_values_present(smooth, w):
    x = with_nans()
    got = kestravol.run(x, smooth=smooth, mean="linear", window=w, nan_policy="omit")
    assert_windowwise(got, windowwise(x, w, smooth=smooth, mean="linear", nan_policy="omit"))
    if w <= 2:  # windows of NaNs only: NaN in all four
        assert np.isnan([f[11] for f in got]).all()


@pytest.mark.parametrize("smooth", SMOOTHS)
def test_propagate_runs_windows_with_nans_as_they_are_and_warns(smooth):
    x = with_nans()[:40]
    x[25] = np.inf
    with pytest.warns(RuntimeWarning, match="the series holds a NaN or an infinity") as caught:
        got = kestravol.run(x, smooth=smooth, window=3)
    assert caught[0].filename == __file__  # raised at the caller
    assert_windowwise(got, windowwise(x, 3, smooth=smooth))


def test_raise_refuses_a_series_holding_a_nan_and_omit_still_warns_of_infinities():
    frame = pd.DataFrame({"a": np.arange(8.0), "b": np.arange(8.0), "c": np.arange(8.0)})
    frame.loc[3, "b"] = np.nan
    frame.loc[5, "c"] = np.inf
    with pytest.raises(ValueError, match=r"column 'b' holds a NaN \(nan_policy='raise'"):
        kestravol.run(frame, window=3, nan_policy="raise")
    with pytest.warns(RuntimeWarning, match=r"1 of 3 series holds an infinity \(column 'c'\)"):
        kestravol.run(frame, window=3, nan_policy="omit")


@pytest.mark.parametrize("axis", [0, 1, None])
@pytest.mark.parametrize("nan_policy", ["propagate", "omit"])
def test_each_series_of_an_array_rolls_on_its_own(axis, nan_policy):
    x = np.random.default_rng(2).normal(size=(24, 5))
    x[4, 1] = x[17, 3] = np.nan
    x = x if axis != 1 else x.T.copy()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        got = kestravol.run(x, smooth="single-stretched", window=4, axis=axis,
                            nan_policy=nan_policy, workers=2)
    assert all(g.shape == x.shape for g in got)
    if axis is None:
        want = windowwise(x.reshape(-1), 4, smooth="single-stretched", nan_policy=nan_policy)
        assert_windowwise([g.reshape(-1) for g in got], want)
        return
    for k in range(x.shape[1 - axis]):
        line = np.take(x, k, axis=1 - axis)
        want = windowwise(line, 4, smooth="single-stretched", nan_policy=nan_policy)
        assert_windowwise([np.take(g, k, axis=1 - axis) for g in got], want)


def test_pandas_input_keeps_its_index_and_columns():
    x = np.random.default_rng(3).normal(size=(12, 3))
    index = pd.date_range("2027-01-01", periods=12, name="day")
    frame = pd.DataFrame(x, index=index, columns=["p", "q", "r"])
    for axis, lines in ((0, frame.items()), (1, frame.iterrows())):
        got = kestravol.run(frame, window=3, axis=axis)
        for part in got:
            assert isinstance(part, pd.DataFrame)
            assert part.index.equals(index) and list(part.columns) == ["p", "q", "r"]
        for label, line in lines:
            want = windowwise(line.to_numpy(), 3)
            taken = [part[label] if axis == 0 else part.loc[label] for part in got]
            assert_windowwise([t.to_numpy() for t in taken], want)
    got = kestravol.run(frame["q"], window=5)
    for part in got:
        assert isinstance(part, pd.Series) and part.name == "q" and part.index.equals(index)
    assert_windowwise([p.to_numpy() for p in got], windowwise(x[:, 1], 5))


@pytest.mark.parametrize("window, error, words", [
    (0, ValueError, r"window must be 1\.\.6 \(the length of a series\), got 0"),
    (7, ValueError, r"window must be 1\.\.6 .*got 7"),
    (-2, ValueError, r"window must be 1\.\.6"),
    (True, TypeError, "window must be an integer, not a bool"),
    (3.0, TypeError, "window must be an integer, not float 3.0"),
    ("3", TypeError, "window must be an integer, not str"),
])
def test_what_a_window_refuses(window, error, words):
    with pytest.raises(error, match=words):
        kestravol.run(np.ones((6, 2)), window=window)
    if HAVE_DASK:  # when the graph is built
        with pytest.raises(error, match=words):
            kestravol.run_dask(da.ones((6, 2), chunks=(2, 1)), window=window)
    # A NumPy integer is an integer; along axis=1 each series has 2 values.
    assert kestravol.run(np.ones((6, 2)), window=np.int16(2), axis=1).mean.shape == (6, 2)
    with pytest.raises(ValueError, match=r"window must be 1\.\.2"):
        kestravol.run(np.ones((6, 2)), window=3, axis=1)


@pytest.mark.parametrize("workers", [1, 3])
def test_a_run_made_as_several_calls_gives_what_one_call_gives(monkeypatch, workers):
    """A long run on the main thread is made as several calls, the last
    windows first, so that Ctrl-C is seen between them; each call's NaN
    before its first window is overwritten by the next. Series and the
    parts between NaNs run side by side on the package's threads, a call on
    several of the library's."""
    x = with_nans()
    x[40:43] = np.nan  # parts of 10, 17 and 16 values without a NaN
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        for values in (x, np.stack([x, x[::-1]])):
            for nan_policy in ("propagate", "omit"):
                for w in (1, 3, 9):
                    kwargs = dict(smooth="single", window=w, nan_policy=nan_policy, axis=-1)
                    whole = kestravol.run(values, workers=1, **kwargs)
                    with monkeypatch.context() as m:
                        m.setattr(kestravol, "_INLINE_WORK", 0)
                        for name in ("_CALL_WINDOWS_PER_WORKER", "_WORKER_VALUES",
                                     "_THREAD_VALUES"):
                            m.setattr(kestravol._rolling, name, 1)
                        for size in (1, 2, 7):
                            m.setattr(kestravol._rolling, "_CALL_VALUES", size * w)
                            split = kestravol.run(values, workers=workers, **kwargs)
                            assert_windowwise(split, whole)


# A child that starts a long rolling run, then reports how it ended and how
# long after its parent's SIGINT: seconds of windows of 2000 values, or
# converging windows holding a NaN, which run all 10001 passes each.
CTRL_C = """
import ctypes, sys, time, warnings
import numpy as np
import kestravol
warnings.simplefilter("ignore", RuntimeWarning)
smooth, workers, callback = sys.argv[1], int(sys.argv[2]), sys.argv[3]
kestravol.run(np.ones(3), window=2)  # loaded before the clock starts
if callback == "Python":  # as without the row loop's library
    kestravol._rolling._progress = ctypes.cast(kestravol._rolling._python_progress,
                                               ctypes.c_void_p)
if smooth == "single":
    x, w = np.random.default_rng(1).normal(size=10**6), 2000
elif smooth == "single, 4 series":  # side by side on the package's threads
    x, w, smooth = np.random.default_rng(1).normal(size=(250000, 4)), 2000, "single"
else:
    x, w = np.ones(100000), 20
    x[::50] = np.nan
print("ready", flush=True)
try:
    kestravol.run(x, smooth=smooth, window=w, workers=workers)
    print("returned", flush=True)
except KeyboardInterrupt:
    print("interrupted", time.monotonic(), flush=True)
busy = time.process_time()
time.sleep(0.5)
print("busy", time.process_time() - busy, flush=True)
r = kestravol.run(np.array([2.0, 8, 4, 10, 6]), smooth="single-stretched", window=5)
print("after", r.smoothed[-1], flush=True)
"""


@pytest.mark.skipif(sys.platform == "win32", reason="needs SIGINT")
@pytest.mark.parametrize("smooth, workers, callback", [
    ("converge-stretched", 1, "C"), ("converge-stretched", 3, "C"),
    ("converge-stretched", 3, "Python"), ("single", 1, "C"), ("single", 3, "C"),
    ("single, 4 series", 3, "C")])
def test_ctrl_c_stops_a_rolling_run_at_once(smooth, workers, callback, tmp_path):
    lines, out, err, sent = interrupt_child(tmp_path, CTRL_C, [smooth, str(workers), callback])
    assert lines[0].startswith("interrupted"), (out, err)
    assert float(lines[0].split()[1]) - sent < 0.2
    # Stopped, not left running: no thread of the library spends time now.
    assert lines[1].startswith("busy") and float(lines[1].split()[1]) < 0.1, (out, err)
    assert lines[2] == "after 10.0", (out, err)  # the package still runs


needs_dask = pytest.mark.skipif(not HAVE_DASK, reason="needs Dask and distributed")


@needs_dask
def test_dask_blocks_overlap_so_a_series_need_not_fit_in_one(client):  # noqa: F811
    """Blocks along the series shorter than the window, on worker
    processes: every position sees exactly its window."""
    x = np.random.default_rng(5).normal(size=(70, 3))
    x[33, 1] = np.nan
    for w, chunks in ((1, (9, 2)), (6, (9, 2)), (20, (7, 1)), (70, (30, 3))):
        kwargs = dict(smooth="single-stretched", mean="quadratic", window=w, nan_policy="omit")
        got = dask.compute(*kestravol.run_dask(da.from_array(x, chunks=chunks), **kwargs))
        want = kestravol.run(x, **kwargs)
        for g, wt in zip(got, want):
            assert g.shape == x.shape and (as_bits(g) == as_bits(wt)).all(), (w, chunks)


@needs_dask
@pytest.mark.parametrize("axis", [0, "columns", None])
def test_dask_frames_and_arrays_along_every_axis(axis):
    x = np.random.default_rng(6).normal(size=(40, 4))
    frame = pd.DataFrame(x, columns=list("wxyz"), index=pd.RangeIndex(10, 50, name="t"))
    got = dask.compute(*kestravol.run_dask(dd.from_pandas(frame, npartitions=3), window=3,
                                           axis=axis), scheduler="synchronous")
    for g, wt in zip(got, kestravol.run(frame, window=3, axis=axis)):
        assert list(g.columns) == list("wxyz") and g.index.equals(frame.index)
        assert (as_bits(g.to_numpy()) == as_bits(wt.to_numpy())).all()
    along = 1 if axis == "columns" else axis
    got = dask.compute(*kestravol.run_dask(da.from_array(x, chunks=(6, 3)), window=3, axis=along),
                       scheduler="synchronous")
    for g, wt in zip(got, kestravol.run(x, window=3, axis=along)):
        assert (as_bits(g) == as_bits(wt)).all()
    s = frame["y"]
    got = dask.compute(*kestravol.run_dask(dd.from_pandas(s, npartitions=4), window=9),
                       scheduler="synchronous")
    for g, wt in zip(got, kestravol.run(s, window=9)):
        assert g.name == "y" and g.index.equals(s.index)
        assert (as_bits(g.to_numpy()) == as_bits(wt.to_numpy())).all()
