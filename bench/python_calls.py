#!/usr/bin/python3
"""The binding's cost per call, as users call it, against NumPy's natural
z-score and against the library's C calls.

    taskset -c N /usr/bin/python3 bench/python_calls.py [--rounds 9] [--batch-rows 100000]

Run it pinned to one core. For each length (10^3 to 10^6) 16 distinct
series are run in turn, each result kept until the next call replaces it
(as a loop over many series keeps it), and every figure is taken once per
round, the rounds' order shuffled, so that all of them see the same
machine. Each figure is per call: best of the rounds, the spread after it
(the median over the best), and the page faults per call (ru_minflt).

- numpy: (x - x.mean()) / x.std(), NumPy's natural form.
- run: kestravol.run(x, smooth="none") (new result arrays); "no storage
  kept": the same with set_output_cache(0), every array NumPy's own.
- run, out: kestravol.run(x, smooth="none", out=(s, z)) into the same two
  arrays every call.
- C: ArrSmtNormR into those same arrays, timed in C (bench/c_calls.c).
- C, new arrays: ArrSmtNormR into two arrays made for the call by np.empty.

Then a batch of --batch-rows series of 100 values, each row a series
(smoothing single, weights equal): kestravol.run(X, axis=1) with new arrays
(the package's storage kept for reuse at its default and raised to hold
them), with out=, and one ArrSmtNormBatchR call on this thread into arrays
made before. Two distinct batches are rotated (each is 80 MB).
"""
import argparse
import ctypes
import random
import resource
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

LENGTHS = [10**3, 10**4, 10**5, 10**6]
SERIES = 16


def c_timers():
    out = Path(tempfile.mkdtemp(prefix="kestravol-bench-")) / "c_calls.so"
    subprocess.check_call(["cc", "-O2", "-std=c11", "-shared", "-fPIC", str(HERE / "c_calls.c"),
                           "-o", str(out)])
    lib = ctypes.CDLL(str(out))
    rows = lib.KvTimeRows
    rows.restype = ctypes.c_double
    rows.argtypes = [ctypes.c_void_p, ctypes.c_int32, ctypes.c_int32] + \
        [ctypes.c_void_p] * 5 + [ctypes.c_double, ctypes.c_int32, ctypes.c_int32]
    batch = lib.KvTimeBatch
    batch.restype = ctypes.c_double
    batch.argtypes = [ctypes.c_void_p, ctypes.c_int32, ctypes.c_int32] + \
        [ctypes.c_void_p] * 6 + [ctypes.c_double, ctypes.c_int32, ctypes.c_int32]
    return rows, batch


def faults():
    return resource.getrusage(resource.RUSAGE_SELF).ru_minflt


def timed(body, calls):
    """body() makes `calls` calls and returns the seconds timed in C, or
    (seconds, faults) it measured itself, or None to take the wall time:
    (seconds per call, faults per call)."""
    f0 = faults()
    start = time.perf_counter()
    inside = body()
    wall = time.perf_counter() - start
    if isinstance(inside, tuple):
        return inside[0] / calls, inside[1] / calls
    return (inside if inside is not None else wall) / calls, (faults() - f0) / calls


def sampled(forms, rounds, calls, after_round=None):
    """Every form timed once a round (timed), in an order shuffled anew
    each round; after_round() runs after each: {name: [(seconds, faults)
    per call, a round each]}."""
    samples = {name: [] for name in forms}
    for _ in range(rounds):
        order = list(forms)
        random.shuffle(order)
        for name in order:
            samples[name].append(timed(forms[name], calls))
        if after_round is not None:
            after_round()
    return samples


def single_series(rows_timer, fn_address, rounds):
    results = {}
    for n in LENGTHS:
        rng = np.random.default_rng(n)
        xs = [rng.normal(size=n) * 1e3 for _ in range(SERIES)]
        s, z = np.empty(n), np.empty(n)
        m, d = np.empty(1), np.empty(1)
        calls = SERIES * max(1, 2 * 10**5 // n)
        kept = [None]

        def numpy_form():
            for i in range(calls):
                x = xs[i % SERIES]
                kept[0] = (x - x.mean()) / x.std()

        def run():
            for i in range(calls):
                kept[0] = kestravol.run(xs[i % SERIES], smooth="none")

        def run_out():
            out = (s, z)
            for i in range(calls):
                kept[0] = kestravol.run(xs[i % SERIES], smooth="none", out=out)

        def c_call():
            total = 0.0
            for i in range(calls):
                total += rows_timer(fn_address, 1, n, xs[i % SERIES].ctypes.data, s.ctypes.data,
                                    z.ctypes.data, m.ctypes.data, d.ctypes.data, 1e-3, -1, 0)
            return total

        def c_new():
            total = 0.0
            for i in range(calls):
                made = np.empty(n), np.empty(n)
                total += rows_timer(fn_address, 1, n, xs[i % SERIES].ctypes.data,
                                    made[0].ctypes.data, made[1].ctypes.data, m.ctypes.data,
                                    d.ctypes.data, 1e-3, -1, 0)
                kept[0] = made
            return total

        def run_unkept():
            before = kestravol.set_output_cache(0)
            try:
                run()
            finally:
                kestravol.set_output_cache(before)

        forms = {"numpy": numpy_form, "run": run, "run, no storage kept": run_unkept,
                 "run, out": run_out, "C": c_call, "C, new arrays": c_new}
        for form in forms.values():
            form()  # warm
        # The same bits: run() and run(out=) against the C call's.
        for x in xs[:2]:
            rows_timer(fn_address, 1, n, x.ctypes.data, s.ctypes.data, z.ctypes.data,
                       m.ctypes.data, d.ctypes.data, 1e-3, -1, 0)
            c_bits = [a.copy().view(np.uint64) for a in (s, z, m, d)]
            for r in (kestravol.run(x, smooth="none"),
                      kestravol.run(x, smooth="none", out=(np.empty(n), np.empty(n)))):
                got = [np.asarray(a, dtype=np.float64).reshape(-1).view(np.uint64) for a in r]
                assert all((a == b).all() for a, b in zip(got, c_bits)), "bits differ"
        results[n] = sampled(forms, rounds, calls)
    return results


def batch(batch_timer, batch_address, rounds, rows):
    n = 100
    rng = np.random.default_rng(7)
    xs = [rng.normal(size=(rows, n)) for _ in range(2)]
    S, Z = np.empty((rows, n)), np.empty((rows, n))
    M, D = np.empty(rows), np.empty(rows)
    statuses = np.empty(rows, dtype=np.int32)
    kept = [None]
    calls = 4
    big = 4 * rows * n * 8  # two results of two arrays

    def run():
        for i in range(calls):
            kept[0] = kestravol.run(xs[i % 2], axis=1)

    def run_kept():
        # Two calls first fill the storage kept (the other forms empty it):
        # then the calls as a loop makes them, once it runs.
        before = kestravol.set_output_cache(big)
        try:
            run()
            f0 = faults()
            start = time.perf_counter()
            run()
            return time.perf_counter() - start, faults() - f0
        finally:
            kept[0] = None
            kestravol.set_output_cache(before)

    def run_out():
        for i in range(calls):
            kept[0] = kestravol.run(xs[i % 2], axis=1, out=(S, Z))

    def c_batch():
        total = 0.0
        for i in range(calls):
            total += batch_timer(batch_address, rows, n, xs[i % 2].ctypes.data, S.ctypes.data,
                                 Z.ctypes.data, M.ctypes.data, D.ctypes.data,
                                 statuses.ctypes.data, 1e-3, 2, 0)
        return total

    forms = {"run": run, "run, storage kept for 2 results": run_kept, "run, out": run_out,
             "C batch": c_batch}
    for form in forms.values():
        form()
    c_batch()
    r = kestravol.run(xs[(calls - 1) % 2], axis=1)
    assert all((np.asarray(a).view(np.uint64) == b.view(np.uint64)).all()
               for a, b in zip(r, (S, Z, M, D))), "bits differ"

    def drop_kept():
        kept[0] = None

    return sampled(forms, rounds, calls, drop_kept)


def summary(samples):
    times = [t for t, _ in samples]
    best = min(times)
    return best, statistics.median(times) / best, statistics.median(f for _, f in samples)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rounds", type=int, default=9)
    parser.add_argument("--batch-rows", type=int, default=10**5)
    args = parser.parse_args()
    fn = kestravol._fn()
    rows_timer, batch_timer = c_timers()
    print("library: %s; compiled entry: %s; cores: %d; best of %d rounds"
          % (kestravol.library_path(), "yes" if kestravol._one is not None else "no",
             kestravol._default_workers(), args.rounds))

    results = single_series(rows_timer, ctypes.cast(fn, ctypes.c_void_p).value, args.rounds)
    print("\nOne series, smoothing none, weights equal: us per call (median/best; faults per "
          "call)\n")
    names = list(next(iter(results.values())))
    print("| n | " + " | ".join(names) + " | run / numpy | run, out / C |")
    print("|---" * (len(names) + 3) + "|")
    for n, samples in results.items():
        figures = {name: summary(samples[name]) for name in names}
        cells = ["%.2f (%.2f; %.0f)" % (b * 1e6, spread, f) for b, spread, f in figures.values()]
        print("| 10^%d | %s | %.3f | %.3f |" % (
            len(str(n)) - 1, " | ".join(cells), figures["run"][0] / figures["numpy"][0],
            figures["run, out"][0] / figures["C"][0]))

    samples = batch(batch_timer, fn.batch.value, args.rounds, args.batch_rows)
    print("\n%d series of 100 values (axis=1), smoothing single, weights equal: ms per call "
          "(median/best; faults per call)\n" % args.batch_rows)
    print("| form | ms | ns per value | / C batch |")
    print("|---|---|---|---|")
    c_best = summary(samples["C batch"])[0]
    for name, s in samples.items():
        best, spread, f = summary(s)
        print("| %s | %.2f (%.2f; %.0f) | %.2f | %.3f |" % (
            name, best * 1e3, spread, f, best * 1e9 / (args.batch_rows * 100), best / c_best))


if __name__ == "__main__":
    main()
