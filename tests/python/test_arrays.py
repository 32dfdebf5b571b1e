"""Many series at once: arrays of two or more dimensions along any axis, on
several threads, and pandas objects, each bit for bit what one call per
series gives; what the binding refuses, and what it warns about."""
import re
import warnings
from pathlib import Path

import numpy as np
import pytest

import kestravol
from case_table import from_bits, read_cases, refused

SOURCE = Path(__file__).resolve().parents[2]
CASES = read_cases(SOURCE / "tests" / "cases" / "cases.txt")


def as_bits(x):
    return np.asarray(x, dtype=np.float64).view(np.uint64)


def same(a, b):
    a, b = as_bits(a), as_bits(b)
    return a.shape == b.shape and (a == b).all()


def clamp(v, low, high):
    return max(low, min(high, v))


def random_series(rng, rows, n):
    """Ordinary values with NaNs, infinities, signed zeros, subnormals and
    values beyond 1e90 sprinkled in."""
    x = rng.normal(scale=10.0, size=(rows, n))
    special = np.array([0.0, -0.0, np.inf, -np.inf, np.nan, 1e90, -1e90, 3e95, 5e-324, 1e300])
    mask = rng.random(x.shape) < 0.05
    x[mask] = rng.choice(special, size=int(mask.sum()))
    return x


def test_case_table_as_one_batch_per_length():
    """Every accepted call of the table, stacked with the others of its
    length and modes into one 2-D run, gives the table's results."""
    groups = {}
    for case in CASES:
        accepted = [c for c in case.calls if not refused(c)]
        if not accepted:
            continue
        last = accepted[-1]
        key = (last.count, last.tol, clamp(last.smooth, -1, 2), clamp(last.mean, 0, 2))
        groups.setdefault(key, []).append((case, last))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)  # the table's NaN cases
        for (count, tol, smooth, mean), members in groups.items():
            x = np.array([[from_bits(b) for b in call.values] for _, call in members])
            r = kestravol.run(x, from_bits(tol), smooth, mean, axis=1, workers=3)
            for k, (case, _) in enumerate(members):
                assert list(as_bits(r.smoothed[k])) == case.smoothed, case.name
                assert list(as_bits(r.standardized[k])) == case.normal, case.name
                assert int(as_bits(r.mean[k])) == case.mean, case.name
                assert int(as_bits(r.deviation[k])) == case.dev, case.name


@pytest.mark.parametrize("smooth", ["none", "single", "single-stretched", "converge-stretched"])
@pytest.mark.parametrize("mean", ["equal", "quadratic"])
def test_any_axis_on_any_number_of_workers_is_a_loop_of_single_runs(smooth, mean):
    rng = np.random.default_rng(12)
    x = random_series(rng, 6, 40).reshape(2, 3, 40)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        for axis in (0, 1, 2, -1):
            loop_shape = np.moveaxis(x, axis, -1)
            for workers in (1, 4):
                r = kestravol.run(x, 1e-6, smooth, mean, axis=axis, workers=workers)
                assert r.smoothed.shape == x.shape and r.standardized.shape == x.shape
                assert r.mean.shape == loop_shape.shape[:-1]
                for index in np.ndindex(*loop_shape.shape[:-1]):
                    one = kestravol.run(loop_shape[index], 1e-6, smooth, mean)
                    assert same(np.moveaxis(r.smoothed, axis, -1)[index], one.smoothed)
                    assert same(np.moveaxis(r.standardized, axis, -1)[index], one.standardized)
                    assert same(r.mean[index], one.mean)
                    assert same(r.deviation[index], one.deviation)


@pytest.mark.parametrize("row_loop", ["C", "Python"])
def test_many_series_on_every_core_match_one_worker(row_loop, monkeypatch):
    """Through the row loop in C and through the one in Python alike (the
    binding falls back on it where the C loop was not built)."""
    monkeypatch.setattr(kestravol, "_use_rows", row_loop == "C")
    rng = np.random.default_rng(5)
    x = random_series(rng, 300, 57)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        one = kestravol.run(x, 1e-4, "converge-stretched", "linear", axis=1, workers=1)
        every = kestravol.run(x, 1e-4, "converge-stretched", "linear", axis=1)
        odd = kestravol.run(np.asfortranarray(x), 1e-4, "converge-stretched", "linear", axis=1,
                            workers=7)
        singles = [kestravol.run(row, 1e-4, "converge-stretched", "linear") for row in x]
    for a, b, c in zip(one, every, odd):
        assert same(a, b) and same(a, c)
    for k, r in enumerate(singles):
        assert same(one.smoothed[k], r.smoothed) and same(one.mean[k], r.mean)


@pytest.mark.parametrize("smooth", ["none", "single", "single-stretched"])
@pytest.mark.parametrize("pool", ["library's", "package's"])
def test_many_series_on_either_pool_match_single_runs(smooth, pool, monkeypatch):
    """A run on several threads is one batch call on the library's pool of
    threads, or shared among the package's: 203 series, groups of the
    batch's lanes and a last one short, of values with NaNs, infinities and
    subnormals, give what each series gives on its own."""
    monkeypatch.setattr(kestravol, "_use_batch", pool == "library's")
    rng = np.random.default_rng(8)
    x = random_series(rng, 203, 37)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        r = kestravol.run(x, 1e-3, smooth, "linear", axis=1, workers=5)
        for k in range(len(x)):
            one = kestravol.run(x[k], 1e-3, smooth, "linear")
            assert same(r.smoothed[k], one.smoothed) and same(r.standardized[k], one.standardized)
            assert same(r.mean[k], one.mean) and same(r.deviation[k], one.deviation)


def test_a_stop_flag_ends_a_batch_at_its_next_group():
    """What Ctrl-C sets during a run on the library's pool: the batch's
    progress callback stops it after the group of series under way, and
    every series not run holds the NaN."""
    import ctypes

    batch = kestravol._one_batch(2)
    if batch is None:
        pytest.skip("no batch entry with its progress callback (Windows, or no row loop)")
    call, progress = batch
    x = np.ones((40, 5))
    out = [np.full((40, 5), 7.0), np.full((40, 5), 7.0), np.full(40, 7.0), np.full(40, 7.0)]
    statuses = np.full(40, -1, dtype=np.int32)
    stop = ctypes.c_int32(1)
    status = call(1e-3, 5, 40, x.ctypes.data, 5, 2, 0, out[0].ctypes.data, out[1].ctypes.data, 5,
                  out[2].ctypes.data, out[3].ctypes.data, statuses.ctypes.data, progress,
                  ctypes.addressof(stop), 1)
    done = int((statuses == 0).sum())
    assert status == 9 and 0 < done < 40
    assert (statuses[:done] == 0).all() and (statuses[done:] == 9).all()
    assert (out[2][:done] == 1.0).all() and np.isnan(out[2][done:]).all()
    assert np.isnan(out[0][done:]).all() and np.isnan(out[1][done:]).all()


def test_pandas_in_pandas_out():
    pd = pytest.importorskip("pandas")
    rng = np.random.default_rng(7)
    x = rng.normal(size=(9, 4))
    index = pd.date_range("2024-01-01", periods=9, freq="D", name="day")
    frame = pd.DataFrame(x, index=index, columns=["a", "b", "c", "d"])

    r = kestravol.run(frame, smooth="single-stretched")  # each column a series
    assert isinstance(r.smoothed, pd.DataFrame) and isinstance(r.mean, pd.Series)
    assert r.smoothed.index.equals(index) and list(r.standardized.columns) == list("abcd")
    assert list(r.mean.index) == list("abcd")
    plain = kestravol.run(x, smooth="single-stretched", axis=0)
    for got, want in zip(r, plain):
        assert same(got, want)

    rows = kestravol.run(frame, smooth="single-stretched", axis=1)  # each row a series
    assert rows.mean.index.equals(index)
    for got, want in zip(rows, kestravol.run(x, smooth="single-stretched", axis=1)):
        assert same(got, want)

    series = frame["b"]
    s = kestravol.run(series, smooth="single")
    assert isinstance(s.smoothed, pd.Series) and s.smoothed.index.equals(index)
    assert s.smoothed.name == "b" and isinstance(s.mean, float)
    for got, want in zip(s, kestravol.run(x[:, 1], smooth="single")):
        assert same(got, want)

    # Nullable columns without missing values are numbers like any other.
    nullable = pd.Series([3, 1, 4, 1, 5], dtype="Int64")
    assert same(kestravol.run(nullable).smoothed, kestravol.run([3, 1, 4, 1, 5]).smoothed)


def test_numpy_integer_scalars_as_modes():
    x = [3.0, -1.0, 4.0, 1.5, -9.0, 2.5]
    want = kestravol.run(x, 0.5, 0, 2)
    for smooth, mean in [(np.int64(0), np.int32(2)), (np.uint8(0), np.int16(2))]:
        got = kestravol.run(x, np.float32(0.5), smooth, mean)
        for a, b in zip(got, want):
            assert same(a, b)


def refusals():
    cases = [
        (np.ma.array([1.0, 2.0, 3.0], mask=[0, 1, 0]), TypeError, "masked"),
        (np.ma.array([1.0, 2.0, 3.0]), TypeError, "masked"),
        (np.array(["1", "2", "3"]), TypeError, "strings"),
        (np.array(["1.5", 2.0, 3.0], dtype=object), TypeError, "string"),
        (["1", "2"], TypeError, "strings"),
        ([1.0, None, 3.0], ValueError, "missing"),
        (np.array([1 + 2j, 3]), TypeError, "complex"),
        (np.array(["2024-01-01"], dtype="datetime64[D]"), TypeError, "datetime"),
        (7.0, ValueError, "single number"),
    ]
    try:
        import pandas as pd
    except ImportError:
        return cases
    return cases + [
        (pd.Series(["x", "y"]), TypeError, "string"),
        (pd.DataFrame({"a": [1.0, 2.0], "b": ["x", "y"]}), TypeError, "string"),
        (pd.Series([1.0, None], dtype=object), ValueError, "missing value (None)"),
        (pd.DataFrame({"a": [1.0, 2.0], "b": pd.Series([pd.NA, pd.NaT], dtype=object)}),
         ValueError, "missing value (NaT) in column 'b'"),
        (pd.Series(pd.array([1.0, None], dtype="Float64").astype("string")), TypeError, "string"),
    ]


@pytest.mark.parametrize("shape, axis", [((0,), 0), ((0,), None), ((0, 3), 0), ((0, 3), 1),
                                         ((3, 0), 0), ((3, 0), 1), ((0, 3), None),
                                         ((2, 0, 4), 1), ((2, 0, 4), 2)])
@pytest.mark.parametrize("policy", ["propagate", "omit", "raise"])
def test_series_without_values_give_empty_results_as_scipy_does(shape, axis, policy):
    """SciPy's zscore gives an empty float64 array of the input's shape, and
    no warning; each series without values has a NaN mean and deviation."""
    stats = pytest.importorskip("scipy.stats")
    x = np.empty(shape, dtype=np.int32)
    want = stats.zscore(x, axis=axis, nan_policy=policy)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        r = kestravol.run(x, axis=axis, nan_policy=policy, workers=4)
    for part in (r.smoothed, r.standardized):
        assert part.shape == want.shape and part.dtype == want.dtype == np.float64
    outer = () if axis is None else shape[:axis] + shape[axis + 1:]
    assert np.shape(r.mean) == np.shape(r.deviation) == outer
    # NaN for a series of no values, none where there is no series.
    assert np.isnan(r.mean).all() and np.isnan(r.deviation).all()
    assert isinstance(r.mean, float) == (outer == ())


def test_empty_pandas_objects_keep_their_labels():
    pd = pytest.importorskip("pandas")
    s = kestravol.run(pd.Series([], dtype=float, name="s"))
    assert s.smoothed.name == "s" and len(s.standardized) == 0 and np.isnan(s.mean)
    frame = pd.DataFrame(columns=["a", "b"], dtype=float)
    r = kestravol.run(frame)
    assert list(r.smoothed.columns) == ["a", "b"] and r.standardized.shape == (0, 2)
    assert list(r.mean.index) == ["a", "b"] and r.deviation.isna().all()
    rows = kestravol.run(frame, axis=1)
    assert rows.mean.shape == (0,) and rows.smoothed.shape == (0, 2)


def missing_values():
    """(pd.NA in some form, the same values with NaN in its places)."""
    pd = pytest.importorskip("pandas")
    na, nan = pd.NA, np.nan
    frame = pd.DataFrame({"a": [1.5, 2.0, None, 4.0, 7.0, -3.0], "b": [1, 2, 3, None, 5, 8],
                          "c": [3.0, 1.0, 4.0, 1.0, 5.0, 9.0], "d": [True, None, False, True,
                                                                      True, False]})
    holed = pd.DataFrame({"a": [1.5, 2.0, nan, 4.0, 7.0, -3.0], "b": [1, 2, 3, nan, 5, 8],
                          "c": [3.0, 1.0, 4.0, 1.0, 5.0, 9.0],
                          "d": [1.0, nan, 0.0, 1.0, 1.0, 0.0]})
    return [
        ("Float64", pd.Series([2.0, na, 8.0, 4.0, na, 6.0], dtype="Float64", name="f"),
         pd.Series([2.0, nan, 8.0, 4.0, nan, 6.0], name="f")),
        ("Int64", pd.Series([9, 2, na, 4, 10, 6], dtype="Int64"),
         pd.Series([9, 2, nan, 4, 10, 6], dtype=float)),
        ("convert_dtypes", frame.convert_dtypes(), holed),
        ("pd.array", pd.array([1, 5, na, 3], dtype="Int32"), np.array([1, 5, nan, 3])),
        ("objects", pd.Series([1.0, na, 3, 7.5], dtype=object), pd.Series([1.0, nan, 3, 7.5])),
        ("list", [[1.0, na], [3.0, 4.0], [na, 2.5], [6.0, 1.0]],
         np.array([[1.0, nan], [3.0, 4.0], [nan, 2.5], [6.0, 1.0]])),
    ]


@pytest.mark.parametrize("smooth", ["single", "converge-stretched"])
@pytest.mark.parametrize("name, values, holed", missing_values(), ids=lambda v: v
                         if isinstance(v, str) else "")
def test_pd_na_is_a_hole_as_nan_is_under_every_policy(name, values, holed, smooth):
    """Nullable columns and objects with pd.NA run as the same values with
    NaN would: NaN throughout under "propagate" (with its warning), left
    out under "omit", refused with the same error under "raise"."""
    def outcome(x, policy):
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            try:
                r = kestravol.run(x, 1e-3, smooth, nan_policy=policy)
            except ValueError as e:
                return "raised", str(e)
        return [as_bits(part).tolist() for part in r], [str(w.message) for w in caught]

    for policy in kestravol.NAN_POLICIES:
        got, want = outcome(values, policy), outcome(holed, policy)
        assert got == want, policy
        assert (got[0] == "raised") == (policy == "raise") and (policy != "propagate" or got[1])


@pytest.mark.parametrize("values, error, words", refusals(),
                         ids=lambda v: type(v).__name__ if not isinstance(v, str) else v)
def test_what_has_no_float64_meaning_is_refused_with_the_reason(values, error, words):
    with pytest.raises(error, match=re.escape(words)):
        kestravol.run(values)


@pytest.mark.parametrize("kwargs, error", [
    (dict(axis=2), ValueError),
    (dict(axis=-3), ValueError),
    (dict(axis=1.0), TypeError),
    (dict(workers=0), ValueError),
    (dict(smooth=np.bool_(True)), TypeError),
    (dict(smooth=np.int64(3)), ValueError),
    (dict(mean=np.float64(1.0)), TypeError),
])
def test_bad_arguments_of_a_batch(kwargs, error):
    with pytest.raises(error):
        kestravol.run(np.ones((2, 5)), **kwargs)


def test_version_is_the_librarys():
    cmake = (SOURCE / "CMakeLists.txt").read_text()
    version = re.search(r"project\(kestravol VERSION ([0-9.]+)", cmake).group(1)
    assert kestravol.__version__ == version


def loop_of_columns(x, **kwargs):
    """One run per column of a 2-D array, stacked as a batch's results."""
    runs = [kestravol.run(x[:, k], **kwargs) for k in range(x.shape[1])]
    return (np.stack([r.smoothed for r in runs], axis=1),
            np.stack([r.standardized for r in runs], axis=1),
            np.array([r.mean for r in runs]), np.array([r.deviation for r in runs]))


def test_axis_as_in_scipy_and_pandas():
    """The first axis by default (each column of a 2-D array one series);
    axis=None one series of every value in C order; DataFrames by columns,
    or by rows with axis=1 or "columns"."""
    x = np.arange(12.0).reshape(3, 4) ** 1.5
    for got, want in zip(kestravol.run(x, smooth="none"), loop_of_columns(x, smooth="none")):
        assert same(got, want)
    flat = kestravol.run(x, smooth="single-stretched", axis=None)
    one = kestravol.run(x.reshape(-1), smooth="single-stretched")
    assert same(flat.smoothed, one.smoothed.reshape(3, 4))
    assert same(flat.standardized, one.standardized.reshape(3, 4))
    assert isinstance(flat.mean, float) and same(flat.mean, one.mean)

    pd = pytest.importorskip("pandas")
    frame = pd.DataFrame(x, columns=list("abcd"), index=["p", "q", "r"])
    by_columns = kestravol.run(frame)
    assert list(by_columns.mean.index) == list("abcd")
    assert same(by_columns.standardized, kestravol.run(x).standardized)
    for axis in (1, "columns"):
        by_rows = kestravol.run(frame, axis=axis)
        assert list(by_rows.mean.index) == ["p", "q", "r"]
        assert same(by_rows.standardized, kestravol.run(x, axis=1).standardized)
    whole = kestravol.run(frame, axis=None)
    assert isinstance(whole.smoothed, pd.DataFrame) and whole.smoothed.index.equals(frame.index)
    assert same(whole.smoothed, kestravol.run(x, axis=None).smoothed)
    assert isinstance(whole.deviation, float)


def holed(rng):
    x = rng.normal(scale=3.0, size=(9, 5))
    x[[1, 4, 6], 2] = np.nan
    x[[0, 7], 3] = np.nan  # columns 2 and 3 have three and two holes
    x[:, 4] = np.nan       # column 4 nothing but holes
    return x


@pytest.mark.parametrize("smooth", ["none", "single", "single-stretched", "converge-stretched"])
def test_nan_policy_omit_runs_each_series_on_its_values_present(smooth):
    x = holed(np.random.default_rng(9))
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # nothing to warn of: every NaN is skipped
        r = kestravol.run(x, 1e-4, smooth, "linear", nan_policy="omit", workers=2)
    for k in range(4):
        keep = ~np.isnan(x[:, k])
        one = kestravol.run(x[keep, k], 1e-4, smooth, "linear")
        for got, want in ((r.smoothed[:, k], one.smoothed), (r.standardized[:, k],
                                                              one.standardized)):
            assert same(got[keep], want) and np.isnan(got[~keep]).all()
        assert same(r.mean[k], one.mean) and same(r.deviation[k], one.deviation)
    assert np.isnan(r.smoothed[:, 4]).all() and np.isnan([r.mean[4], r.deviation[4]]).all()
    # Along the other axis and flattened, the same rule.
    rows = kestravol.run(x.T, 1e-4, smooth, "linear", axis=1, nan_policy="omit")
    assert same(rows.standardized, r.standardized.T) and same(rows.mean, r.mean)
    flat = kestravol.run(x, 1e-4, smooth, "linear", axis=None, nan_policy="omit")
    keep = ~np.isnan(x)
    assert same(flat.smoothed[keep], kestravol.run(x[keep], 1e-4, smooth, "linear").smoothed)


@pytest.mark.parametrize("smooth", ["none", "single", "single-stretched", "converge-stretched"])
def test_a_nan_or_infinity_warns_in_every_mode_naming_the_series(smooth):
    x = np.array([[1.0, 1.0, 5.0], [2.0, np.nan, 6.0], [4.0, 4.0, -np.inf], [3.0, 3.0, 0.0]])
    with pytest.warns(RuntimeWarning) as caught:
        r = kestravol.run(x, 1e-3, smooth)
    assert len(caught) == 1
    message = str(caught[0].message)
    assert message.startswith("2 of 3 series hold a NaN or an infinity (column 1, column 2)")
    assert "nan_policy='omit'" in message
    assert np.isnan(r.standardized[:, 1]).all() and np.isnan(r.mean[1])
    # propagate runs the values as they are: what one call of the library gives.
    fn = kestravol._fn()
    out = [np.empty(4), np.empty(4), np.empty(1), np.empty(1)]
    assert fn(1e-3, 4, np.ascontiguousarray(x[:, 1]).ctypes.data, kestravol.SMOOTH_MODES[smooth],
              0, *[o.ctypes.data for o in out], None, None) == 0
    assert same(r.smoothed[:, 1], out[0]) and same(r.standardized[:, 1], out[1])

    with pytest.warns(RuntimeWarning, match=r"^1 of 3 series holds an infinity \(column 2\)"):
        kestravol.run(x, 1e-3, smooth, nan_policy="omit")
    with pytest.raises(ValueError, match=r"column 1 holds a NaN \(nan_policy='raise'"):
        kestravol.run(x, 1e-3, smooth, nan_policy="raise")
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        kestravol.run(x[:, [0]], 1e-3, smooth)  # finite series: no warning


def test_series_are_named_by_their_labels():
    pd = pytest.importorskip("pandas")
    frame = pd.DataFrame({"price": [1.0, np.nan, 3.0], "volume": [4.0, 5.0, 6.0]},
                         index=pd.Index(["mon", "tue", "wed"], name="day"))
    with pytest.warns(RuntimeWarning, match=r"\(column 'price'\)"):
        kestravol.run(frame)
    with pytest.raises(ValueError, match=r"^row 'tue' holds a NaN"):
        kestravol.run(frame, axis=1, nan_policy="raise")
    with pytest.raises(ValueError, match=r"^series 'price' holds a NaN"):
        kestravol.run(frame["price"], nan_policy="raise")
    with pytest.raises(ValueError, match=re.escape("values[:, 0, 1] holds a NaN")):
        cube = np.ones((4, 2, 3))
        cube[2, 0, 1] = np.nan
        kestravol.run(cube, nan_policy="raise")


def messages():
    """Each refusal names its parameter (or column) and what it was given."""
    cases = [
        (dict(axis="columns"), TypeError, "axis must be an integer or None, not str 'columns'"),
        (dict(axis=1.0), TypeError, "axis must be an integer or None, not float 1.0"),
        (dict(axis=True), TypeError, "axis must be an integer or None, not a bool"),
        (dict(workers=2.5), TypeError, "workers must be an integer or None, not float 2.5"),
        (dict(tol="x"), TypeError, "tol must be a real number, not str 'x'"),
        (dict(tol="0.5"), TypeError, "tol must be a real number, not str '0.5'"),
        (dict(tol=None), TypeError, "tol must be a real number, not NoneType"),
        (dict(smooth=1.0), TypeError, "smooth must be a mode's name or an integer, not float"),
        (dict(mean=None), TypeError, "mean must be a mode's name or an integer, not NoneType"),
        (dict(nan_policy="skip"), ValueError,
         "nan_policy must be one of 'propagate', 'omit', 'raise', not 'skip'"),
        (dict(nan_policy=None), TypeError, "nan_policy must be one of"),
        (dict(values=(v for v in [1.0, 2.0])), TypeError,
         "values must be a sequence or an array of real numbers, not generator (an iterator is "
         "read once"),
        (dict(values={1.0, 2.0}), TypeError, "not set"),
    ]
    try:
        import pandas as pd
    except ImportError:
        return cases
    frame = pd.DataFrame({"a": [1.0, 2.0], "s": ["x", "y"],
                          "d": pd.to_datetime(["2024-01-01", "2024-01-02"]),
                          "c": pd.Categorical([1.0, 2.0]),
                          "o": pd.Series([1.0, None], dtype=object)})
    return cases + [
        (dict(values=frame[["a", "s"]]), TypeError, "found the string 'x' in column 's'"),
        (dict(values=frame[["a", "d"]]), TypeError, "not dtype datetime64[ns] in column 'd'"),
        (dict(values=frame[["a", "c"]]), TypeError, "not dtype category in column 'c'"),
        (dict(values=frame[["a", "o"]]), ValueError,
         "missing value (None) in column 'o'"),
        (dict(values=frame["a"], axis="columns"), ValueError,
         "axis 'columns' is not an axis of a pandas Series"),
        (dict(values=frame[["a"]], axis="rows2"), ValueError, "axis 'rows2' is not an axis"),
    ]


@pytest.mark.parametrize("kwargs, error, words", messages(), ids=str)
def test_refusals_name_the_parameter_and_what_it_was_given(kwargs, error, words):
    args = dict(values=np.ones((3, 2)))
    args.update(kwargs)
    with pytest.raises(error, match=re.escape(words)):
        kestravol.run(**args)


def test_a_series_beyond_the_librarys_limit_is_refused_before_any_copy():
    """A view of one value repeated: refused from its shape alone (a copy
    as float64, or the results, would take gigabytes)."""
    limit = "at most 536870911 (2**29 - 1) values per series"
    for shape, axis in [((2**29,), 0), ((2**34,), 0), ((3, 2**29), 1), ((2**15, 2**14), None)]:
        for dtype in (np.float64, np.int8):  # as it is, and one that would be converted
            view = np.lib.stride_tricks.as_strided(np.zeros(1, dtype), shape=shape,
                                                   strides=(0,) * len(shape), writeable=False)
            with pytest.raises(ValueError, match=re.escape(limit)):
                kestravol.run(view, axis=axis)
    assert kestravol.MAX_COUNT == 2**29 - 1
    assert "2**29 - 1" in kestravol.run.__doc__


@pytest.mark.parametrize("smooth", ["none", "single"])
@pytest.mark.parametrize("mean", ["equal", "linear", "quadratic"])
def test_every_nan_or_infinity_is_found_wherever_it_lies(smooth, mean):
    """Under none and single the binding finds them from the results (a
    NaN or an infinity anywhere makes the mean or the deviation so): at
    every place of short series, under every weighting."""
    for n in range(1, 5):
        for at in range(n):
            for bad in (np.nan, np.inf, -np.inf):
                x = np.ones((2, n)) * [[2.0], [3.0]]
                x[1, at] = bad
                with pytest.warns(RuntimeWarning, match=r"\(row 1\)"):
                    kestravol.run(x, smooth=smooth, mean=mean, axis=1)
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # finite values whose sums overflow: nothing to warn of
        r = kestravol.run([1e308, 1.5e308, 1.7e308], smooth=smooth, mean=mean)
    assert not np.isfinite(r.mean)
