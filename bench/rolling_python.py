#!/usr/bin/python3
"""The Python package's rolling z-score beside pandas'.

    bench/rolling_python.py [--n N] [--window W] [--rounds R] [--core C]

Times kestravol.run(s, smooth="none", window=W) on a pandas Series of N
values (10**6, W 20 by default; pandas in, four pandas Series out) beside
pandas' (s - r.mean()) / r.std(ddof=0) with r = s.rolling(W), and the same
run on the bare NumPy array. 16 distinct series of each kind are rotated,
each timed once per round; the best and the median of the rounds are
printed, in milliseconds per call. The one-worker figures come from a
child of this script pinned to one core (taskset -c C, by default the last
core this process may use), the all-core ones (workers = every core) from
this process. Uses the library the package finds (KESTRAVOL_LIBRARY, or the
build tree's build/default). bench/rolling_compare.py times the C entry
itself the same way.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "python"))

import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402

import kestravol  # noqa: E402


def kinds(n, rng):
    return {
        "uniform": lambda: rng.uniform(0, 1, n),
        "prices": lambda: np.round(100 + np.cumsum(rng.standard_normal(n)) * 0.1, 2),
        "seasonal": lambda: np.sin(np.arange(n) * 2 * np.pi / 50) + 0.1 * rng.standard_normal(n),
    }


def measure(n, w, rounds, workers, label):
    rng = np.random.default_rng(2027)

    def theirs(s):
        r = s.rolling(w)
        return (s - r.mean()) / r.std(ddof=0)

    forms = {"pandas": lambda s, x: theirs(s),
             "kestravol Series, %s" % label:
                 lambda s, x: kestravol.run(s, smooth="none", window=w, workers=workers),
             "kestravol ndarray, %s" % label:
                 lambda s, x: kestravol.run(x, smooth="none", window=w, workers=workers)}
    kestravol.run(np.ones(w), smooth="none", window=w)  # loaded before the clock starts
    for kind, make in kinds(n, rng).items():
        series = [(pd.Series(x), x) for x in (make() for _ in range(16))]
        # The rolling z-scores agree with pandas' up to rounding.
        s, x = series[0]
        mine = kestravol.run(s, smooth="none", window=w).standardized.to_numpy()[w:]
        with np.errstate(all="ignore"):
            spread = np.nanmax(np.abs(mine - theirs(s).to_numpy()[w:]))
        times = {name: [] for name in forms}
        for _ in range(rounds):
            for name, form in forms.items():
                for s, x in series:
                    start = time.perf_counter()
                    form(s, x)
                    times[name].append(time.perf_counter() - start)
        base = min(times["pandas"])
        for name, t in times.items():
            print("| %s | %s | %.2f | %.2f | %.2f |"
                  % (kind, name, min(t) * 1e3, statistics.median(t) * 1e3, min(t) / base))
        print("| %s | largest z-score difference from pandas' | %.1e | | |" % (kind, spread))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--n", type=int, default=10**6)
    parser.add_argument("--window", type=int, default=20)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--core", type=int, default=None,
                        help="the core of the one-worker figures (default: the last one)")
    parser.add_argument("--workers", type=int, default=None, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.workers is not None:  # the pinned child
        measure(args.n, args.window, args.rounds, args.workers, "1 worker, 1 core")
        return
    cores = sorted(os.sched_getaffinity(0))
    core = cores[-1] if args.core is None else args.core
    print("n = %d, window %d, %d rounds of 16 series; ms per call\n" % (args.n, args.window,
                                                                       args.rounds))
    print("| series | form | best | median | best / pandas' best |")
    print("|---|---|---|---|---|")
    sys.stdout.flush()
    if shutil.which("taskset") is None:
        print("(taskset not found: one-worker figures unpinned)")
        pinned = []
    else:
        pinned = ["taskset", "-c", str(core)]
    subprocess.check_call(pinned + [sys.executable, __file__, "--n", str(args.n), "--window",
                                    str(args.window), "--rounds", str(args.rounds),
                                    "--workers", "1"])
    measure(args.n, args.window, args.rounds, len(cores), "%d workers" % len(cores))


if __name__ == "__main__":
    main()
