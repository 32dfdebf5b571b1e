#!/usr/bin/python3
"""The library beside NumPy, and beside another build of itself, in one run.

    /usr/bin/python3 bench/numpy_compare.py \\
        --timer build/bench/bench/libkestravol_call_timer.so \\
        --lib build/bench/libkestravol.so [--base OTHER/libkestravol.so] \\
        [--rounds 7] [--lengths 1000 ... 10000000] [--json OUT.json]

Every measurement (a whole ArrSmtNorm call through each library, a fast
kernel at each level or its plain form, a NumPy operation) is taken once per
round, the rounds' order shuffled, so that all of them see the same machine;
the tables give medians over the rounds in nanoseconds per element (whole
calls of smoothing mode 1: per element and pass). Calls and kernels are
timed inside the process by the timing entry (bench/call_timer.cpp), NumPy
with time.perf_counter around its own calls. Run it pinned to one core
(taskset) on a quiet machine; NumPy is Debian's python3-numpy.
"""
import argparse
import ctypes
import json
import random
import statistics
import time

import numpy as np

KERNELS = ["plain sum", "linear sum", "quadratic sum", "deviation sum", "quotient sweep",
           "three-point pass and scan", "range scan", "stretch and change sum"]
LEVELS = ["plain", "sse2", "avx2", "avx512"]
MODES = [(s, m) for s in (-1, 0, 1, 2) for m in (0, 1, 2)]
TOL = 1e-3
PASSES = 10  # smoothing mode 1 on the periodic input at TOL, every length


def numpy_ops(x):
    """NumPy's forms, each a function of no arguments."""
    n = x.size
    o = np.empty_like(x)
    t = np.empty(n - 2)
    w1 = np.arange(n, 0, -1, dtype=np.float64)
    w2 = w1 * w1
    m = float(np.add.reduce(x)) / n
    s = float(np.sqrt(np.dot(x - m, x - m) / n))

    def natural():
        return (x - x.mean()) / x.std()

    def preallocated():
        mean = np.add.reduce(x) / n
        np.subtract(x, mean, out=o)
        dev = np.sqrt(np.dot(o, o) / n)
        np.divide(o, dev, out=o)

    def quotient_out():
        np.subtract(x, m, out=o)
        np.divide(o, s, out=o)

    def deviation_out():
        np.subtract(x, m, out=o)
        return np.dot(o, o)

    def three_point_out():
        np.add(x[1:-1], x[2:], out=t)
        np.add(t, x[:-2], out=t)
        np.divide(t, 3.0, out=t)

    return {
        "standardisation, natural: (x - x.mean()) / x.std()": natural,
        "standardisation, preallocated (out=)": preallocated,
        "np.add.reduce(x)": lambda: np.add.reduce(x),
        "np.dot(w, x), linear weights": lambda: np.dot(w1, x),
        "np.dot(w, x), quadratic weights": lambda: np.dot(w2, x),
        "np.dot(x - m, x - m), out=": deviation_out,
        "(x - m) / s": lambda: (x - m) / s,
        "(x - m) / s, out=": quotient_out,
        "three-point mean, out=": three_point_out,
        "x.min(), x.max()": lambda: (x.min(), x.max()),
    }


def time_numpy(fn, budget):
    fn()
    t0 = time.perf_counter()
    fn()
    one = max(time.perf_counter() - t0, 1e-7)
    reps = max(1, int(budget / one))
    t0 = time.perf_counter()
    for _ in range(reps):
        fn()
    return (time.perf_counter() - t0) / reps


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--timer", required=True)
    p.add_argument("--lib", required=True)
    p.add_argument("--base")
    p.add_argument("--rounds", type=int, default=7)
    p.add_argument("--budget", type=float, default=0.02, help="seconds per measurement and round")
    p.add_argument("--lengths", type=int, nargs="+", default=[1000, 10000, 100000, 1000000, 10000000])
    p.add_argument("--json")
    p.add_argument("--seed", type=int, default=1)
    a = p.parse_args()

    timer = ctypes.CDLL(a.timer)
    timer.TimeCalls.restype = ctypes.c_double
    timer.TimeCalls.argtypes = [ctypes.c_void_p, ctypes.c_double, ctypes.c_int32, ctypes.c_void_p,
                                ctypes.c_int32, ctypes.c_int32, ctypes.c_int32]
    timer.TimeKernel.restype = ctypes.c_double
    timer.TimeKernel.argtypes = [ctypes.c_int32] * 3 + [ctypes.c_void_p, ctypes.c_int32]
    timer.FillPeriodic.argtypes = [ctypes.c_void_p, ctypes.c_int32]
    libs = {"this build": ctypes.CDLL(a.lib)}
    if a.base:
        libs["base build"] = ctypes.CDLL(a.base)
    fns = {k: ctypes.cast(v.ArrSmtNorm, ctypes.c_void_p).value for k, v in libs.items()}

    inputs = {}
    for n in a.lengths:
        x = np.empty(n)
        timer.FillPeriodic(x.ctypes.data, n)
        inputs[n] = x

    # Every measurement: (key, function returning seconds per call or None).
    jobs = []
    for n in a.lengths:
        x = inputs[n]
        ptr = x.ctypes.data
        for lib, fn in fns.items():
            for smooth, mean in MODES:
                def call(fn=fn, n=n, ptr=ptr, smooth=smooth, mean=mean):
                    one = timer.TimeCalls(fn, TOL, n, ptr, smooth, mean, 1)
                    reps = max(1, int(a.budget / max(one, 1e-9)))
                    return timer.TimeCalls(fn, TOL, n, ptr, smooth, mean, reps)
                jobs.append((("call", lib, smooth, mean, n), call))
        for k in range(len(KERNELS)):
            for level in range(len(LEVELS)):
                def kernel(k=k, level=level, n=n, ptr=ptr):
                    one = timer.TimeKernel(k, level, n, ptr, 1)
                    if one < 0:
                        return None
                    reps = max(1, int(a.budget / max(one, 1e-9)))
                    return timer.TimeKernel(k, level, n, ptr, reps)
                jobs.append((("kernel", KERNELS[k], LEVELS[level], n), kernel))
        for name, fn in numpy_ops(x).items():
            jobs.append((("numpy", name, n), lambda fn=fn: time_numpy(fn, a.budget)))

    rng = random.Random(a.seed)
    samples = {}
    for r in range(a.rounds):
        rng.shuffle(jobs)
        for key, job in jobs:
            t = job()
            if t is not None:
                samples.setdefault(key, []).append(t)
    med = {k: statistics.median(v) for k, v in samples.items()}

    def per(key, n):
        if key not in med:
            return None
        return med[key] * 1e9 / n

    def cell(v, fmt="{:.2f}"):
        return "–" if v is None else fmt.format(v)

    lengths = a.lengths
    head = lambda first: ["| " + first + " | " + " | ".join(f"{n:.0e}".replace("+0", "") for n in lengths) + " |",
                          "|---" * (len(lengths) + 1) + "|"]
    out = []
    out += ["Whole call, ns per element (mode 1: per element and pass, %d passes):" % PASSES, ""]
    out += head("library, smoothing mode, mean mode")
    for lib in fns:
        for smooth, mean in MODES:
            div = PASSES if smooth == 1 else 1
            cells = [cell(None if per(("call", lib, smooth, mean, n), n) is None
                          else per(("call", lib, smooth, mean, n), n) / div) for n in lengths]
            out.append(f"| {lib}, {smooth}, {mean} | " + " | ".join(cells) + " |")
    if "base build" in fns:
        out += ["", "Whole call, this build / the base build (same run), with the targets:", ""]
        out += head("smoothing mode, mean mode (target)")
        for smooth, mean in MODES:
            target = {-1: 1 / 3, 0: 0.5, 2: 0.5, 1: 0.6}[smooth]
            cells = []
            for n in lengths:
                r = med[("call", "this build", smooth, mean, n)] / med[("call", "base build", smooth, mean, n)]
                cells.append(f"{r:.2f}" + ("" if r <= target else " (over)"))
            out.append(f"| {smooth}, {mean} (≤ {target:.2f}) | " + " | ".join(cells) + " |")
    out += ["", "Standardisation against NumPy, ns per element:", ""]
    out += head("form")
    for lib in fns:
        out.append(f"| {lib}: ArrSmtNorm, no smoothing, equal weights | " +
                   " | ".join(cell(per(("call", lib, -1, 0, n), n)) for n in lengths) + " |")
    for name in ("standardisation, natural: (x - x.mean()) / x.std()", "standardisation, preallocated (out=)"):
        out.append(f"| NumPy {name} | " + " | ".join(cell(per(("numpy", name, n), n)) for n in lengths) + " |")
    out += ["", "Kernels at each level beside their plain forms and NumPy, ns per element:", ""]
    out += head("kernel, level")
    pairs = {
        "plain sum": ["np.add.reduce(x)"],
        "linear sum": ["np.dot(w, x), linear weights"],
        "quadratic sum": ["np.dot(w, x), quadratic weights"],
        "deviation sum": ["np.dot(x - m, x - m), out="],
        "quotient sweep": ["(x - m) / s", "(x - m) / s, out="],
        "three-point pass and scan": ["three-point mean, out="],
        "range scan": ["x.min(), x.max()"],
        "stretch and change sum": [],
    }
    for k in KERNELS:
        for level in LEVELS:
            vals = [per(("kernel", k, level, n), n) for n in lengths]
            if all(v is None for v in vals):
                continue
            out.append(f"| {k}, {level} | " + " | ".join(cell(v) for v in vals) + " |")
        for name in pairs[k]:
            out.append(f"| NumPy {name} | " + " | ".join(cell(per(("numpy", name, n), n)) for n in lengths) + " |")
    print("\n".join(out))
    if a.json:
        with open(a.json, "w") as f:
            json.dump({" / ".join(map(str, k)): v for k, v in samples.items()}, f, indent=1)


if __name__ == "__main__":
    main()
