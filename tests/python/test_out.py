"""The call path: the compiled entry for one series and the general path it
hands back to, out= (the results written into the caller's arrays), and
the storage the package keeps for reuse by new result arrays."""
import importlib.machinery
import warnings
from pathlib import Path

import numpy as np
import pytest

import kestravol

MODES = ["none", "single", "single-stretched", "converge-stretched"]


def bits(a):
    return np.asarray(a, dtype=np.float64).view(np.uint64)


def same(a, b):
    a, b = bits(a), bits(b)
    return a.shape == b.shape and (a == b).all()


def same_result(a, b):
    return all(same(x, y) for x, y in zip(a, b))


@pytest.fixture(params=["compiled", "ctypes"])
def entry(request, monkeypatch):
    """Each test through the compiled entry and, as where it is not built,
    without it (the general path, and new arrays from numpy.empty)."""
    kestravol._load()
    if request.param == "ctypes":
        monkeypatch.setattr(kestravol, "_one", None)
        monkeypatch.setattr(kestravol, "_new_array", None)
    elif kestravol._one is None:
        pytest.skip("no compiled entry for this interpreter")
    return request.param


def test_the_compiled_entry_is_used_where_it_was_built():
    """Built beside the library for this interpreter, it is loaded (not
    silently left out for the slower path)."""
    library = Path(kestravol.library_path()).resolve().parent
    built = [library / ("_call" + s) for s in importlib.machinery.EXTENSION_SUFFIXES]
    if not any(p.is_file() for p in built):
        pytest.skip("no compiled entry built for this interpreter beside " + str(library))
    assert kestravol._one is not None
    r = kestravol.run(np.arange(5.0), smooth="none")
    assert type(r) is kestravol.Result and r.mean == 2.0


def series_cases():
    """(values, axis, the out arrays' layout) for each path and layout."""
    rng = np.random.default_rng(3)
    x = rng.normal(size=(6, 40)) * 1e3
    x[2, 7] = -0.0
    return {
        "1-D": (x[0].copy(), 0, "C"),
        "1-D, a list": (list(x[0]), 0, "C"),
        "1-D int32": ((x[0] * 10).astype(np.int32), -1, "C"),
        "1-D, values strided": (x[:, 0], None, "C"),
        "rows, C order": (x, 1, "C"),
        "columns, Fortran order": (x, 0, "F"),
        "columns of Fortran-ordered values": (np.asfortranarray(x), 0, "F"),
        "3-D, the middle axis": (x.reshape(2, 3, 40).transpose(0, 2, 1).copy(), 1, "middle"),
        "rows at a wider stride": (x, 1, "wide"),
        "every value one series": (x, None, "C"),
    }


def make_out(shape, layout):
    if layout == "F":
        return np.full(shape, 7.0, order="F"), np.full(shape, 7.0, order="F")
    if layout == "wide":
        wide = np.full(shape[:-1] + (shape[-1] + 9,), 7.0), np.full(shape, 7.0)
        return wide[0][..., 3:3 + shape[-1]], wide[1]
    if layout == "middle":  # each series contiguous along axis 1
        made = [np.full((shape[0], shape[2], shape[1]), 7.0) for _ in range(2)]
        return tuple(np.swapaxes(m, 1, 2) for m in made)
    return np.full(shape, 7.0), np.full(shape, 7.0)


CASES = series_cases()


@pytest.mark.parametrize("name", CASES)
@pytest.mark.parametrize("smooth", MODES)
def test_out_gives_the_allocating_forms_bits_in_the_very_arrays(name, smooth, entry):
    values, axis, layout = CASES[name]
    expected = kestravol.run(values, smooth=smooth, mean="linear", axis=axis)
    out = make_out(np.shape(values), layout)
    r = kestravol.run(values, smooth=smooth, mean="linear", axis=axis, out=out)
    assert r.smoothed is out[0] and r.standardized is out[1]
    assert same_result(r, expected)
    assert type(r.mean) is type(expected.mean)


def test_out_with_nan_policy_omit_and_the_nan_warning(entry):
    x = np.random.default_rng(4).normal(size=(3, 30))
    x[1, 4] = np.nan
    out = np.empty_like(x), np.empty_like(x)
    omitted = kestravol.run(x, axis=1, nan_policy="omit", out=out)
    assert same_result(omitted, kestravol.run(x, axis=1, nan_policy="omit"))
    assert np.isnan(out[0][1, 4]) and omitted.smoothed is out[0]
    with pytest.warns(RuntimeWarning, match="row 1"):
        kestravol.run(x, axis=1, out=out)
    with pytest.warns(RuntimeWarning, match="the series holds a NaN"):
        r = kestravol.run(x[1], out=(out[0][1], out[1][1]))
    assert np.isnan(r.mean) and r.smoothed.base is out[0]


@pytest.mark.parametrize("smooth", MODES)
@pytest.mark.parametrize("which", [0, 1])
@pytest.mark.parametrize("shape, axis", [((50,), 0), ((4, 50), 1), ((50, 4), 0)])
def test_the_values_own_array_may_take_either_result(smooth, which, shape, axis, entry):
    """As ArrSmtNormR allows smoothed == values and normal == values: the
    same bits as into separate arrays, on every path (the batch entry, which
    refuses normal == values, included) and with a NaN to warn of."""
    x = np.random.default_rng(5).normal(size=shape)
    x.flat[7] = np.nan
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        expected = kestravol.run(x, smooth=smooth, axis=axis)
    if axis == 0 and len(shape) == 2:
        x = np.asfortranarray(x)
    values = x.copy(order="A")
    out = [np.empty_like(values), np.empty_like(values)]
    out[which] = values
    with pytest.warns(RuntimeWarning, match="NaN or an infinity"):
        r = kestravol.run(values, smooth=smooth, axis=axis, out=tuple(out))
    assert r[which] is values
    assert same_result(r, expected)


def frozen(shape):
    a = np.zeros(shape)
    a.flags.writeable = False
    return a


def refusal_cases():
    x = np.arange(12.0).reshape(3, 4)
    shared = np.zeros(40)
    return [
        ("a list", x, 1, lambda: [np.empty((3, 4)), np.empty((3, 4))], TypeError, "tuple"),
        ("one array", x, 1, lambda: (np.empty((3, 4)),), TypeError, "tuple"),
        ("not an array", x, 1, lambda: (np.empty((3, 4)), [[0.0] * 4] * 3), TypeError,
         r"out\[1\].*NumPy array"),
        ("float32", x, 1, lambda: (np.empty((3, 4), np.float32), np.empty((3, 4))), TypeError,
         r"out\[0\].*float32"),
        ("big-endian", x, 1, lambda: (np.empty((3, 4)), np.empty((3, 4), ">f8")), TypeError,
         r"out\[1\].*dtype"),
        ("shape", x, 1, lambda: (np.empty((4, 3)), np.empty((3, 4))), ValueError,
         r"out\[0\].*shape \(4, 3\)"),
        ("1-D shape", x[0], 0, lambda: (np.empty(4), np.empty(5)), ValueError,
         r"out\[1\].*shape"),
        ("read-only", x, 1, lambda: (np.empty((3, 4)), frozen((3, 4))), ValueError,
         r"out\[1\].*read-only"),
        ("series not contiguous", x, 0, lambda: (np.empty((3, 4)), np.empty((3, 4))),
         ValueError, r"out\[0\].*order='F'"),
        ("every other value", x[0], 0, lambda: (np.empty(8)[::2], np.empty(4)), ValueError,
         r"out\[0\].*consecutive"),
        ("rows reversed", x, 1, lambda: (np.empty((3, 4))[::-1], np.empty((3, 4))), ValueError,
         r"out\[0\].*consecutive"),
        ("one array twice", x, 1, lambda: (lambda a: (a, a))(np.empty((3, 4))), ValueError,
         "overlap"),
        ("arrays overlapping", x[0], 0, lambda: (shared[:4], shared[2:6]), ValueError,
         "overlap"),
        ("overlapping the values", shared[10:14], 0, lambda: (shared[12:16], np.empty(4)),
         ValueError, r"out\[0\] overlaps the values"),
    ]


REFUSALS = refusal_cases()


@pytest.mark.parametrize("name, values, axis, make, error, words", REFUSALS,
                         ids=[c[0] for c in REFUSALS])
def test_out_arrays_the_library_cannot_write_are_refused_by_name(name, values, axis, make, error,
                                                                  words, entry):
    out = make()
    before = [np.array(o, copy=True) if isinstance(o, np.ndarray) else None for o in out]
    with pytest.raises(error, match=words):
        kestravol.run(values, axis=axis, out=out)
    for o, b in zip(out, before):  # nothing written
        if b is not None:
            assert same(o, b)


def test_out_is_refused_for_pandas_input():
    pd = pytest.importorskip("pandas")
    frame = pd.DataFrame({"a": [1.0, 2.0, 4.0]})
    with pytest.raises(TypeError, match="pandas"):
        kestravol.run(frame, out=(np.empty((3, 1)), np.empty((3, 1))))


@pytest.mark.parametrize("kwargs, error", [
    (dict(axis=1), ValueError),
    (dict(axis=True), TypeError),
    (dict(axis="index"), TypeError),
    (dict(smooth=False), TypeError),
    (dict(mean="cubic"), ValueError),
    (dict(workers=0), ValueError),
    (dict(workers=True), TypeError),
    (dict(tol=0.0), ValueError),
    (dict(tol=True), TypeError),
    (dict(nan_policy="raise", values=np.array([1.0, np.nan, 2.0])), ValueError),
])
def test_the_compiled_entry_takes_no_call_the_general_path_refuses(kwargs, error, entry):
    args = dict(values=np.array([1.0, 2.0, 4.0]))
    args.update(kwargs)
    with pytest.raises(error):
        kestravol.run(args.pop("values"), **args)


def addresses(result):
    return {a.__array_interface__["data"][0] for a in result[:2]}


def test_result_storage_is_reused_only_once_every_array_over_it_is_gone():
    """A result of 64 KiB or more is made in storage a dropped result gave
    back; storage still under a live array or view is never handed out."""
    kestravol._load()
    if kestravol._one is None:
        pytest.skip("no compiled entry for this interpreter")
    n = 10000  # 80000 bytes a result
    x = np.random.default_rng(6).normal(size=n)
    expected = kestravol.run(x, smooth="none")
    before = kestravol.set_output_cache(0)  # none kept from before
    try:
        assert kestravol.set_output_cache(64 * 2**20) == 0
        dropped = kestravol.run(x)
        given_back = addresses(dropped)
        del dropped
        reused = kestravol.run(x, smooth="none")
        assert addresses(reused) == given_back and same_result(reused, expected)
        assert reused.smoothed.flags.writeable and reused.standardized.flags.writeable

        kept = kestravol.run(x)
        view = kestravol.run(-x).standardized[10:20]  # the rest of that result dropped
        saved = [np.array(a, copy=True) for a in (kept.smoothed, kept.standardized, view)]
        for axis in (None, 0, 0):
            r = kestravol.run(np.stack([x, 2 * x], axis=1), smooth="single-stretched",
                              axis=axis)
            for live, copy in zip((kept.smoothed, kept.standardized, view), saved):
                assert same(live, copy) and not np.shares_memory(live, r.smoothed) \
                    and not np.shares_memory(live, r.standardized)
            del r

        assert kestravol.set_output_cache(0) == 64 * 2**20
        assert kestravol.run(x).smoothed.flags.owndata  # numpy's own, none kept
    finally:
        kestravol.set_output_cache(before)
    with pytest.raises(ValueError):
        kestravol.set_output_cache(-1)
    with pytest.raises(TypeError):
        kestravol.set_output_cache(True)
