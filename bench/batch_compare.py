#!/usr/bin/python3
"""The batch entry beside NumPy's preallocated standardisation of the same
rows, on one core and on every core.

    /usr/bin/python3 bench/batch_compare.py [--library PATH] [--core C]
        [--rows R] [--count N] [--rounds K] [--repeats M]

Each round times, one after another on core C (the process pinned to it):
NumPy's preallocated form over the rows (m, s from X.mean(axis=1,
keepdims=True) and X.std(axis=1, keepdims=True), then np.subtract(X, m,
out=O); O /= s), and ArrSmtNormBatchR with one worker in smoothing modes -1
and 2 (weights equal); then, unpinned, the batch on every core. The rows are
normal deviates (NumPy's default generator, seed 1). Each figure is the best
of --repeats calls in a round; the table gives, over the rounds, the median
of those bests and the best of all, with the ratios to NumPy and of one core
to every core. Default: 10^4 rows of 10^3 values, 7 rounds of 9 calls, core
2, the library of the bench build (build/bench/libkestravolr.so).
"""
import argparse
import ctypes
import os
import statistics
import time
from pathlib import Path

import numpy as np

HERE = Path(__file__).resolve().parent


def batch_entry(path):
    lib = ctypes.CDLL(str(path))
    fn = lib.ArrSmtNormBatchR
    fn.restype = ctypes.c_int32
    p = ctypes.c_void_p
    fn.argtypes = [ctypes.c_double, ctypes.c_int32, ctypes.c_int32, p, ctypes.c_int64,
                   ctypes.c_int32, ctypes.c_int32, p, p, ctypes.c_int64, p, p, p, p, p,
                   ctypes.c_int32]
    return fn


def best_of(fn, repeats):
    best = float("inf")
    for _ in range(repeats):
        start = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - start)
    return best


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--library", default=str(HERE.parent / "build/bench/libkestravolr.so"))
    parser.add_argument("--core", type=int, default=2)
    parser.add_argument("--rows", type=int, default=10**4)
    parser.add_argument("--count", type=int, default=10**3)
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--repeats", type=int, default=9)
    args = parser.parse_args()

    fn = batch_entry(args.library)
    rows, n = args.rows, args.count
    X = np.random.default_rng(1).standard_normal((rows, n))
    O = np.empty_like(X)
    smoothed, normal = np.empty_like(X), np.empty_like(X)
    means, devs = np.empty(rows), np.empty(rows)
    statuses = np.empty(rows, dtype=np.int32)
    every_core = os.sched_getaffinity(0)
    cores = len(every_core)

    def numpy_form():
        m = X.mean(axis=1, keepdims=True)
        s = X.std(axis=1, keepdims=True)
        np.subtract(X, m, out=O)
        np.divide(O, s, out=O)  # O /= s

    def batch(mode, workers):
        def call():
            status = fn(1e-3, n, rows, X.ctypes.data, n, mode, 0, smoothed.ctypes.data,
                        normal.ctypes.data, n, means.ctypes.data, devs.ctypes.data,
                        statuses.ctypes.data, None, None, workers)
            assert status == 0, status
        return call

    forms = {"numpy": numpy_form}
    for mode in (-1, 2):
        forms["batch %d, one core" % mode] = batch(mode, 1)
        forms["batch %d, %d cores" % (mode, cores)] = batch(mode, cores)
    times = {name: [] for name in forms}
    for _ in range(args.rounds):
        for name, form in forms.items():
            os.sched_setaffinity(0, every_core if "cores" in name else {args.core})
            form()  # first touch, caches, the thread pool
            times[name].append(best_of(form, args.repeats))
    os.sched_setaffinity(0, every_core)

    def med(name):
        return statistics.median(times[name])

    def low(name):
        return min(times[name])

    print("library %s; %d x %d; core %d; %d cores; %d rounds, best of %d calls each"
          % (args.library, rows, n, args.core, cores, args.rounds, args.repeats))
    print()
    print("| run | ms, median | ms, best | / NumPy, median | / NumPy, best | one core / all |")
    print("|---|---|---|---|---|---|")
    for name in forms:
        ratio = "%.3f | %.3f" % (med(name) / med("numpy"), low(name) / low("numpy"))
        scale = ""
        if "cores" in name:
            one = name.split(",")[0] + ", one core"
            scale = "%.2f" % (med(one) / med(name))
        print("| %s | %.2f | %.2f | %s | %s |" % (name, med(name) * 1e3, low(name) * 1e3, ratio,
                                                 scale))


if __name__ == "__main__":
    main()
