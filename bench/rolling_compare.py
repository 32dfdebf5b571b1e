#!/usr/bin/env python3
"""Times ArrSmtNormRollingR beside pandas' rolling z-score.

    bench/rolling_compare.py LIBKESTRAVOLR [N] [W]

pandas' form is (s - r.mean()) / r.std(ddof=0) with r = s.rolling(W), on a
Series of N values (10**6 by default, W 20); ours is one rolling call into
four preallocated arrays, with one worker and with one per core. 16 distinct
series of each kind are rotated, each timed once per round; the best and
the median of the rounds are printed, in milliseconds per call. Pin it to
one core (taskset -c N) for the one-worker figures. The kinds: uniform in
[0, 1), prices (a random walk in cents), seasonal (a sine of period 50 with
noise), signed (uniform in [-1, 1)) and normal deviates; ROLLING_KINDS (a
comma-separated list of their names) times only those.
"""
import ctypes
import os
import statistics
import sys
import time

import numpy as np
import pandas as pd

P = ctypes.POINTER(ctypes.c_double)


def main() -> None:
    lib = ctypes.CDLL(sys.argv[1])
    n = int(sys.argv[2]) if len(sys.argv) > 2 else 10**6
    w = int(sys.argv[3]) if len(sys.argv) > 3 else 20
    f = lib.ArrSmtNormRollingR
    f.restype = ctypes.c_int32
    f.argtypes = [ctypes.c_double, ctypes.c_int32, P, ctypes.c_int32, ctypes.c_int32,
                  ctypes.c_int32, P, P, P, P, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int32]
    rng = np.random.default_rng(2027)
    kinds = {
        "uniform": lambda: rng.uniform(0, 1, n),
        "prices": lambda: np.round(100 + np.cumsum(rng.standard_normal(n)) * 0.1, 2),
        "seasonal": lambda: np.sin(np.arange(n) * 2 * np.pi / 50) + 0.1 * rng.standard_normal(n),
        "signed": lambda: rng.uniform(-1, 1, n),
        "normal": lambda: rng.standard_normal(n),
    }
    outs = [np.empty(n) for _ in range(4)]
    cores = len(os.sched_getaffinity(0))

    def ours(x: np.ndarray, smooth: int, workers: int) -> None:
        p = [a.ctypes.data_as(P) for a in [x] + outs]
        status = f(1e-3, n, p[0], w, smooth, 0, p[1], p[2], p[3], p[4], None, None, workers)
        assert status == 0, status

    def theirs(x: np.ndarray) -> None:
        s = pd.Series(x)
        r = s.rolling(w)
        (s - r.mean()) / r.std(ddof=0)

    only = os.environ.get("ROLLING_KINDS")
    for kind, make in kinds.items():
        if only and kind not in only.split(","):
            continue
        series = [make() for _ in range(16)]
        forms = {"pandas": theirs,
                 "ours (-1,0), 1 worker": lambda x: ours(x, -1, 1),
                 "ours (2,0), 1 worker": lambda x: ours(x, 2, 1),
                 "ours (-1,0), %d workers" % cores: lambda x: ours(x, -1, cores)}
        times = {name: [] for name in forms}
        for _ in range(3):
            for name, form in forms.items():
                for x in series:
                    start = time.perf_counter()
                    form(x)
                    times[name].append(time.perf_counter() - start)
        base = min(times["pandas"])
        for name, t in times.items():
            print("%-9s %-26s best %7.2f ms  median %7.2f ms  (%.2f x pandas)"
                  % (kind, name, min(t) * 1e3, statistics.median(t) * 1e3, min(t) / base))


if __name__ == "__main__":
    main()
