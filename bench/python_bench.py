#!/usr/bin/python3
"""Speed of the Python binding against the C calls it makes, and of a batch
on every core against SciPy doing the equivalent work.

    bench/python_bench.py [--repeats N] [--workers N]

Uses the library the binding finds (KESTRAVOL_LIBRARY, or the build tree's
build/default). Prints Markdown tables: for each figure the median of
--repeats runs (default 7), in milliseconds and nanoseconds per value.

- One series of 10^6 values, each smoothing mode (weights equal):
  kestravol.run() against one ArrSmtNormR call into arrays made beforehand,
  and against one call into arrays made for it (as run() makes the arrays
  it returns: their first touch, about 800 page faults here, is in both).
- A 1000 x 1000 batch, each row a series, smoothing "single" and weights
  "equal" (the three-point least-squares pass and the z-score, the work of
  SciPy's zscore(savgol_filter(X, 3, 1, mode='interp', axis=1), axis=1)):
  kestravol.run(X, workers=1) against 1000 ArrSmtNormR calls made in a C
  loop (bench/c_calls.c, compiled here with cc), then kestravol.run(X) on
  every core against SciPy, per value; each with the package's row loop in
  C (_rows.c) and with the loop in Python it falls back on without it.
"""
import argparse
import ctypes
import os
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "python"))

import numpy as np  # noqa: E402

import kestravol  # noqa: E402


def median_time(fn, repeats):
    fn()  # warm: first touch of storage, thread pool, caches
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def periodic(n, seed=0):
    """A sine of period 1000 plus fixed noise: smoothing mode 1 with tol 1e-3
    takes the same passes at every length."""
    rng = np.random.default_rng(seed)
    one = np.sin(np.arange(1000) * (2 * np.pi / 1000)) + rng.uniform(-0.5, 0.5, 1000)
    return np.resize(one, n)


def c_loop():
    """The C timing loop, compiled into a temporary shared library."""
    out = Path(tempfile.mkdtemp(prefix="kestravol-bench-")) / "c_calls.so"
    subprocess.check_call(["cc", "-O2", "-std=c11", "-shared", "-fPIC", str(HERE / "c_calls.c"),
                           "-o", str(out)])
    lib = ctypes.CDLL(str(out))
    lib.KvTimeRows.restype = ctypes.c_double
    lib.KvTimeRows.argtypes = [ctypes.c_void_p, ctypes.c_int32, ctypes.c_int32] + \
        [ctypes.c_void_p] * 5 + [ctypes.c_double, ctypes.c_int32, ctypes.c_int32]
    return lib.KvTimeRows


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--repeats", type=int, default=7)
    parser.add_argument("--workers", type=int, default=None,
                        help="threads of the all-core batch (default: every core)")
    args = parser.parse_args()
    fn = kestravol._fn()
    fn_address = ctypes.cast(fn, ctypes.c_void_p).value
    time_rows = c_loop()
    cores = args.workers or kestravol._default_workers()
    print("library: %s; %d cores; median of %d runs" % (kestravol.library_path(), cores,
                                                       args.repeats))

    # One series of 10^6 values.
    n = 10**6
    x = periodic(n)
    out = [np.empty(n), np.empty(n), np.empty(1), np.empty(1)]
    print("\nOne series of 10^6 values (weights equal):\n")
    print("| smoothing mode | C call (ms) | C call, new arrays (ms) | kestravol.run (ms) | ratio |"
          " ratio, new arrays |")
    print("|---|---|---|---|---|---|")
    kept = []  # the latest results, alive while the next call runs, as a caller's are
    for name in ("none", "single-stretched", "converge-stretched", "single"):
        mode = kestravol.SMOOTH_MODES[name]
        c = median_time(lambda: time_rows(fn_address, 1, n, x.ctypes.data,
                                          *[o.ctypes.data for o in out], 1e-3, mode, 0),
                        args.repeats)

        def fresh():
            made = [np.empty(n), np.empty(n), np.empty(1), np.empty(1)]
            time_rows(fn_address, 1, n, x.ctypes.data, *[o.ctypes.data for o in made], 1e-3,
                      mode, 0)
            kept[:] = made

        c_new = median_time(fresh, args.repeats)

        def run():
            kept[:] = [kestravol.run(x, 1e-3, name, "equal", workers=1)]

        py = median_time(run, args.repeats)
        print("| %s | %.2f | %.2f | %.2f | %.3f | %.3f |" % (name, c * 1e3, c_new * 1e3, py * 1e3,
                                                          py / c, py / c_new))

    # 1000 x 1000.
    rows = n_row = 1000
    X = np.stack([periodic(n_row, seed=s) for s in range(rows)])
    outs = [np.empty((rows, n_row)), np.empty((rows, n_row)), np.empty(rows), np.empty(rows)]
    c_batch = median_time(lambda: time_rows(fn_address, rows, n_row, X.ctypes.data,
                                            *[o.ctypes.data for o in outs], 1e-3, 2, 0),
                          args.repeats)
    timings = {}
    for loop in ("C", "Python"):
        kestravol._use_rows = loop == "C"
        timings[loop] = (
            median_time(lambda: kestravol.run(X, 1e-3, "single", "equal", axis=1, workers=1),
                        args.repeats),
            median_time(lambda: kestravol.run(X, 1e-3, "single", "equal", axis=1,
                                              workers=cores), args.repeats))
    kestravol._use_rows = True
    try:
        from scipy.signal import savgol_filter
        from scipy.stats import zscore
        scipy = median_time(lambda: zscore(savgol_filter(X, 3, 1, mode="interp", axis=1),
                                           axis=1), args.repeats)
    except ImportError:
        scipy = None
    values = rows * n_row
    print("\nA 1000 x 1000 batch, each row a series, smoothing single, weights equal:\n")
    print("| run | ms | ns per value | against |")
    print("|---|---|---|---|")
    print("| 1000 ArrSmtNormR calls in a C loop | %.2f | %.2f | |" % (c_batch * 1e3,
                                                                    c_batch * 1e9 / values))
    if scipy is not None:
        print("| SciPy zscore(savgol_filter(X, 3, 1, mode='interp', axis=1), axis=1) | %.2f | "
              "%.2f | |" % (scipy * 1e3, scipy * 1e9 / values))
    for loop, (one, every) in timings.items():
        print("| kestravol.run, workers=1, rows looped in %s | %.2f | %.2f | %.3f x the C calls |"
              % (loop, one * 1e3, one * 1e9 / values, one / c_batch))
        print("| kestravol.run, workers=%d, rows looped in %s | %.2f | %.2f | %s |"
              % (cores, loop, every * 1e3, every * 1e9 / values,
                 "%.3f x SciPy's time" % (every / scipy) if scipy else ""))


if __name__ == "__main__":
    main()
