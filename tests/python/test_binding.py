"""The Python binding against the shared case table, its refusals, its
library lookup, and runs from several threads at once."""
import math
import os
import shutil
import subprocess
import sys
import threading
from pathlib import Path

import pytest

import kestravol
from case_table import bits, from_bits, read_cases, refused
from interrupt import interrupt_child

SOURCE = Path(__file__).resolve().parents[2]

try:
    import numpy as np
except ImportError:
    np = None

CASES = read_cases(SOURCE / "tests" / "cases" / "cases.txt")


def clamp(v, low, high):
    return max(low, min(high, v))


def result_bits(r):
    return ([bits(v) for v in r.smoothed], [bits(v) for v in r.standardized], bits(r.mean),
            bits(r.deviation))


@pytest.mark.filterwarnings("ignore:.*NaN or an infinity:RuntimeWarning")
@pytest.mark.parametrize("case", CASES, ids=[c.name for c in CASES])
def test_case_table(case):
    """Each call as the binding makes it: a refused call raises and leaves the
    last accepted run's results as the ones expected."""
    last = None
    for call in case.calls:
        values = [from_bits(b) for b in call.values or []]
        tol = from_bits(call.tol)
        if refused(call):
            # The binding has no null pointer and no count of its own: a call
            # the library refuses is one with a bad tol, which raises, or no
            # values, which gives empty results and a NaN mean and deviation.
            if not tol > 0:
                with pytest.raises(ValueError):
                    kestravol.run(values, tol)
            else:
                empty = kestravol.run([], tol)
                assert len(empty.smoothed) == 0 and math.isnan(empty.mean)
            continue
        # The binding refuses modes the library would clamp.
        smooth, mean = clamp(call.smooth, -1, 2), clamp(call.mean, 0, 2)
        last = kestravol.run(values, tol, smooth, mean)
        if np is not None:
            as_array = kestravol.run(np.array(values, dtype=np.float64), tol, smooth, mean)
            assert isinstance(as_array.smoothed, np.ndarray)
            assert result_bits(as_array) == result_bits(last)
    if last is None:
        pytest.skip("no accepted call")
    assert result_bits(last) == (case.smoothed, case.normal, case.mean, case.dev)


@pytest.mark.parametrize("kwargs, error", [
    (dict(tol=0.0), ValueError),
    (dict(tol=-0.0), ValueError),
    (dict(tol=-1.0), ValueError),
    (dict(tol=math.nan), ValueError),
    (dict(tol=-math.inf), ValueError),
    (dict(smooth="smooth"), ValueError),
    (dict(smooth=3), ValueError),
    (dict(smooth=-2), ValueError),
    (dict(mean="cubic"), ValueError),
    (dict(mean=-1), ValueError),
    (dict(mean=True), TypeError),
    (dict(smooth=1.0), TypeError),
])
def test_refusals(kwargs, error):
    args = dict(values=[1.0, 2.0, 4.0])
    args.update(kwargs)
    with pytest.raises(error):
        kestravol.run(**args)


# Each mode's names, as the command-line tool spells them (its --smoothing
# and --weights, and its JSON), then the older ones, with its number.
SMOOTH_NAMES = [(-1, ["none"]), (2, ["single", "plain"]), (0, ["single-stretched", "once"]),
                (1, ["converge-stretched", "converge"])]
WEIGHTS_NAMES = [(0, ["equal", "plain"]), (1, ["linear"]), (2, ["quadratic"])]


def test_the_tools_names_and_the_older_ones_run_their_modes():
    """Every name runs its number's mode, and the modes differ on these
    values, so a name on the wrong mode shows. The defaults are the tool's."""
    values = [3.0, -1.0, 4.0, 1.5, -9.0, 2.5]
    seen = set()
    for smooth, smooth_names in SMOOTH_NAMES:
        for mean, mean_names in WEIGHTS_NAMES:
            want = result_bits(kestravol.run(values, 0.5, smooth, mean))
            seen.add(str(want))
            for smooth_name in smooth_names:
                for mean_name in mean_names:
                    assert result_bits(kestravol.run(values, 0.5, smooth_name, mean_name)) == want
    assert len(seen) == len(SMOOTH_NAMES) * len(WEIGHTS_NAMES)
    assert result_bits(kestravol.run(values)) == result_bits(kestravol.run(values, 1e-3, 2, 0))
    with pytest.raises(ValueError, match="expected one of none, single, single-stretched, "
                                         "converge-stretched, or -1..2"):
        kestravol.run(values, smooth="twice")
    with pytest.raises(ValueError, match="expected one of equal, linear, quadratic, or 0..2"):
        kestravol.run(values, mean="cubic")


def test_modes_by_name_and_number():
    values = [3.0, -1.0, 4.0, 1.5, -9.0, 2.5]
    for smooth_name, smooth in kestravol.SMOOTH_MODES.items():
        for mean_name, mean in kestravol.MEAN_MODES.items():
            assert result_bits(kestravol.run(values, 0.5, smooth_name, mean_name)) == \
                result_bits(kestravol.run(values, 0.5, smooth, mean))


@pytest.mark.skipif(np is None, reason="NumPy is not installed")
def test_numpy_arrays_of_other_layouts_and_types():
    values = np.array([5, 1, 4, 4, 8, 2, 7, 3], dtype=np.int32)
    expected = result_bits(kestravol.run([float(v) for v in values]))
    assert result_bits(kestravol.run(values)) == expected
    strided = np.zeros(16)
    strided[::2] = values
    assert result_bits(kestravol.run(strided[::2])) == expected


def test_runs_from_threads_do_not_mix():
    """Runs of different series from several threads each get their own
    results."""
    series = [[float((i * k) % 7) for i in range(200 + k)] for k in range(1, 7)]
    expected = [result_bits(kestravol.run(s)) for s in series]
    failures = []

    def worker(k):
        for _ in range(20):
            if result_bits(kestravol.run(series[k])) != expected[k]:
                failures.append(k)

    threads = [threading.Thread(target=worker, args=(k,)) for k in range(len(series))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert failures == []


@pytest.mark.skipif(np is None, reason="NumPy is not installed")
def test_threads_growing_the_pool_with_different_workers_all_run():
    """Each call here asks for more workers than the last, so each replaces
    the pool of threads while other calls submit their rows to it."""
    x = np.arange(2000.0).reshape(400, 5)
    want = kestravol.run(x, axis=1, workers=1)
    failures = []

    def caller(k):
        for i in range(25):
            workers = 2 + 8 * i + k
            try:
                r = kestravol.run(x[:workers], axis=1, workers=workers)
                if (r.standardized.view(np.uint64) !=
                        want.standardized[:workers].view(np.uint64)).any():
                    failures.append("wrong bits")
            except Exception as e:  # noqa: BLE001 - every failure is the finding
                failures.append(repr(e))

    interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-5)  # threads switch often, as on a busy machine
    try:
        threads = [threading.Thread(target=caller, args=(k,)) for k in range(8)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    finally:
        sys.setswitchinterval(interval)
    assert failures == []


# A child that starts a long run, then reports how it ended and how long
# after its parent's SIGINT. Converging on a series with a NaN runs all
# 10001 passes: several seconds at these lengths.
CTRL_C = """
import sys, time, warnings
import numpy as np
import kestravol
warnings.simplefilter("ignore", RuntimeWarning)
rows, workers = int(sys.argv[1]), int(sys.argv[2])
x = np.ones((rows, 200000))
x[:, 7] = np.nan
kestravol.run(np.ones(3))  # loaded before the clock starts
print("ready", flush=True)
try:
    r = kestravol.run(x, smooth="converge-stretched", axis=1, workers=workers)
    print("returned", flush=True)
except KeyboardInterrupt:
    print("interrupted", time.monotonic(), flush=True)
# Stopped, not left running: no thread spends processor time now.
busy = time.process_time()
time.sleep(0.5)
print("busy", time.process_time() - busy, flush=True)
r = kestravol.run(np.array([2.0, 8, 4, 10, 6]), smooth="single-stretched", workers=workers)
print("after", r.smoothed[1], flush=True)
"""


@pytest.mark.skipif(np is None or sys.platform == "win32", reason="needs NumPy and SIGINT")
@pytest.mark.parametrize("rows, workers", [(1, 1), (4, 1), (4, 3)])
def test_ctrl_c_stops_a_run_at_once(rows, workers, tmp_path):
    lines, out, err, sent = interrupt_child(tmp_path, CTRL_C, [str(rows), str(workers)])
    assert lines[0].startswith("interrupted"), (out, err)
    assert float(lines[0].split()[1]) - sent < 0.2
    assert lines[1].startswith("busy") and float(lines[1].split()[1]) < 0.1, (out, err)
    assert lines[2] == "after 4.000000000000001", (out, err)  # the package still runs


@pytest.mark.skipif(np is None, reason="NumPy is not installed")
@pytest.mark.parametrize("row_loop", ["C", "Python"])
@pytest.mark.parametrize("smooth", [-1, 0, 1, 2])
def test_a_stop_flag_ends_the_row_loop_before_the_next_row(row_loop, smooth):
    """What Ctrl-C sets: no further row is run, in any mode (converging
    runs also read it after every pass)."""
    import ctypes

    fn, _, rows = kestravol._load()
    if row_loop == "Python":
        rows = None
    x = np.ones((3, 5))
    out = [np.full((3, 5), 7.0), np.full((3, 5), 7.0), np.full(3, 7.0), np.full(3, 7.0)]
    stopped = kestravol._run_rows(fn, rows, 1e-3, smooth, 0, x, *out, ctypes.c_int32(1), 0, 3)
    assert stopped == (0, 9) and all((o == 7.0).all() for o in out)
    assert kestravol._run_rows(fn, rows, 1e-3, smooth, 0, x, *out, ctypes.c_int32(0), 0, 3) is None
    assert (out[2] == 1.0).all()


def test_the_public_interface():
    """Every name of __all__ is there (run_dask too, without importing
    Dask), typed, and help(run) explains every parameter with its default."""
    import inspect

    assert set(kestravol.__all__) <= set(dir(kestravol))
    fresh = subprocess.run([sys.executable, "-c", "import kestravol, sys; "
                            "print('run_dask' in dir(kestravol), 'dask' in sys.modules)"],
                           env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)),
                           capture_output=True, text=True)
    assert fresh.stdout.split() == ["True", "False"], fresh.stderr
    package = Path(kestravol.__file__).resolve().parent
    assert (package / "py.typed").is_file()
    for name in ("run", "run_dask", "library_path"):
        function = getattr(kestravol, name)
        signature = inspect.signature(function)
        assert signature.return_annotation is not inspect.Signature.empty, name
        for parameter in signature.parameters.values():
            assert parameter.annotation is not inspect.Parameter.empty, (name, parameter)
            if name == "run" and parameter.name != "values":
                assert "%s: " % parameter.name in function.__doc__
                assert "default %s" % (parameter.default if parameter.default is not None
                                       else "None") in function.__doc__.replace('"', ""), \
                    parameter
    assert kestravol.Result.__annotations__.keys() == {"smoothed", "standardized", "mean",
                                                        "deviation"}


@pytest.mark.skipif(not os.environ.get("KESTRAVOL_TEST_INSTALLED"),
                    reason="run against the source tree")
def test_the_installed_package_is_the_one_under_test():
    package = Path(kestravol.__file__).resolve().parent
    assert package.parent.name == "site-packages" and package != SOURCE / "python" / "kestravol"
    assert Path(kestravol.library_path()).resolve().parent == package


def test_the_row_loop_is_found_beside_the_library():
    """Built and installed with the library; without it batches still work,
    looping in Python (test_arrays covers both)."""
    assert kestravol._load()[2] is not None


# Library lookup, each in a fresh interpreter.

PROBE = "import kestravol; print(kestravol.library_path()); print(kestravol.run([1.0, 2.0]).mean)"


def probe(package_parent, env_library=None, extra_env=None):
    env = {k: v for k, v in os.environ.items()
           if k not in ("KESTRAVOL_LIBRARY", "PYTHONPATH", "LD_LIBRARY_PATH")}
    if env_library is not None:
        env["KESTRAVOL_LIBRARY"] = str(env_library)
    env.update(extra_env or {})
    return subprocess.run([sys.executable, "-c", PROBE], cwd=package_parent, env=env,
                          capture_output=True, text=True)


@pytest.fixture
def built_library():
    """The library under test: as KESTRAVOL_LIBRARY names it, else the build tree."""
    path = Path(os.environ.get("KESTRAVOL_LIBRARY") or kestravol.library_path())
    assert path.is_file()
    return path


def copy_package(dest):
    """The package as it is installed: its own files, and those the build
    backend writes beside them (the version, the table of the modes)."""
    shutil.copytree(SOURCE / "python" / "kestravol", dest / "kestravol",
                    ignore=shutil.ignore_patterns("__pycache__", "*.so", "*.dll"))
    sys.path.insert(0, str(SOURCE / "python" / "backend"))
    try:
        import kestravol_build
    finally:
        sys.path.pop(0)
    for path, data in kestravol_build._installed_files().items():
        (dest / path).write_bytes(data)


def test_lookup_through_the_environment(tmp_path, built_library):
    copy_package(tmp_path / "pkg")
    elsewhere = tmp_path / "lib" / "libkestravolr.so"
    elsewhere.parent.mkdir()
    shutil.copy(built_library, elsewhere)
    p = probe(tmp_path / "pkg", elsewhere)
    assert p.returncode == 0, p.stderr
    assert p.stdout.splitlines() == [str(elsewhere), "1.5"]


def test_lookup_next_to_the_package_then_in_the_build_tree(tmp_path, built_library):
    tree = tmp_path / "tree"
    copy_package(tree / "python")
    in_build = tree / "build" / "default" / "libkestravolr.so"
    in_build.parent.mkdir(parents=True)
    shutil.copy(built_library, in_build)
    p = probe(tree / "python")
    assert p.returncode == 0, p.stderr
    assert p.stdout.splitlines()[0] == str(in_build)

    beside = tree / "python" / "kestravol" / "libkestravolr.so"
    shutil.copy(built_library, beside)
    p = probe(tree / "python")
    assert p.returncode == 0, p.stderr
    assert p.stdout.splitlines()[0] == str(beside)


def test_lookup_failures_say_what_was_tried(tmp_path):
    copy_package(tmp_path)
    p = probe(tmp_path, tmp_path / "missing.so")
    assert p.returncode != 0
    assert "KESTRAVOL_LIBRARY=" + str(tmp_path / "missing.so") in p.stderr

    p = probe(tmp_path)
    assert p.returncode != 0
    assert "libkestravolr.so not found" in p.stderr
    assert str(tmp_path / "kestravol" / "libkestravolr.so") in p.stderr


def test_lookup_on_the_system_library_path(tmp_path, built_library):
    """Where `cmake --install` puts the library: found by the system's loader
    (here through LD_LIBRARY_PATH) when nothing else is there."""
    copy_package(tmp_path / "pkg")
    lib = tmp_path / "prefix" / "lib"
    lib.mkdir(parents=True)
    shutil.copy(built_library, lib / "libkestravolr.so")
    p = probe(tmp_path / "pkg", extra_env={"LD_LIBRARY_PATH": str(lib)})
    assert p.returncode == 0, p.stderr
    assert p.stdout.splitlines() == ["libkestravolr.so", "1.5"]


def test_the_five_function_library_is_refused_with_a_reason(tmp_path, built_library):
    five = built_library.parent / "libkestravol.so"
    if not five.is_file():
        pytest.skip("no five-function library beside " + str(built_library))
    copy_package(tmp_path)
    p = probe(tmp_path, five)
    assert p.returncode != 0
    assert "does not export ArrSmtNormR" in p.stderr
