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
            r = kestravol.run(x, from_bits(tol), smooth, mean, workers=3)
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
        one = kestravol.run(x, 1e-4, "converge-stretched", "linear", workers=1)
        every = kestravol.run(x, 1e-4, "converge-stretched", "linear")
        odd = kestravol.run(np.asfortranarray(x), 1e-4, "converge-stretched", "linear", workers=7)
        singles = [kestravol.run(row, 1e-4, "converge-stretched", "linear") for row in x]
    for a, b, c in zip(one, every, odd):
        assert same(a, b) and same(a, c)
    for k, r in enumerate(singles):
        assert same(one.smoothed[k], r.smoothed) and same(one.mean[k], r.mean)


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
        (np.empty((3, 0)), ValueError, "empty"),
    ]
    try:
        import pandas as pd
    except ImportError:
        return cases
    return cases + [
        (pd.Series([1, None, 3], dtype="Int64"), ValueError, "missing values"),
        (pd.array([1.5, None], dtype="Float64"), ValueError, "missing values"),
        (pd.DataFrame({"a": [1.0, 2.0], "b": pd.array([True, None], dtype="boolean")}),
         ValueError, "column 'b'"),
        (pd.Series(["x", "y"]), TypeError, "string"),
        (pd.DataFrame({"a": [1.0, 2.0], "b": ["x", "y"]}), TypeError, "string"),
        (pd.Series([1.0, pd.NA], dtype=object), ValueError, "missing"),
    ]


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


@pytest.mark.parametrize("smooth, warns", [("none", False), ("single", False),
                                           ("single-stretched", True),
                                           ("converge-stretched", True)])
@pytest.mark.parametrize("bad", [np.nan, np.inf, -np.inf])
def test_a_nan_or_infinity_warns_under_the_stretched_and_converging_modes(smooth, warns, bad):
    x = np.array([[1.0, 2.0, 4.0, 3.0], [1.0, bad, 4.0, 3.0], [5.0, 6.0, 1.0, 0.0]])
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        r = kestravol.run(x, 1e-3, smooth)
    messages = [str(w.message) for w in caught if issubclass(w.category, RuntimeWarning)]
    assert len(messages) == (1 if warns else 0)
    if warns:
        assert messages[0].startswith("1 of 3 series")
        assert not np.isfinite(r.smoothed[1]).any(), "the warning says what happens"
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        kestravol.run(x[[0, 2]], 1e-3, smooth)  # finite series: no warning


def test_version_is_the_librarys():
    cmake = (SOURCE / "CMakeLists.txt").read_text()
    version = re.search(r"project\(kestravol VERSION ([0-9.]+)", cmake).group(1)
    assert kestravol.__version__ == version
