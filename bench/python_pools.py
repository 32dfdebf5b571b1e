#!/usr/bin/python3
"""A run of many series on several threads: one ArrSmtNormBatchR call on the
library's own pool of threads against the package's pool sharing the rows.

    taskset -c 11 bench/python_pools.py [--repeats N]
    taskset -c 8-11 bench/python_pools.py [--repeats N]

Uses the library the binding finds (KESTRAVOL_LIBRARY, or the build tree's
build/default), on every core the process may use (workers=None, as run()
has it by default). Each figure is the median of --repeats runs (default 7)
of the binding's run of a C-ordered batch, each row a series, into arrays
made for it (as run() makes them), of 10^4 series of 10^3 values and of
10^5 series of 100, for smoothing none and single (weights equal). Prints a
Markdown table; the two forms' results are checked to be the same bits.
"""
import argparse
import statistics
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "python"))

import numpy as np  # noqa: E402

import kestravol  # noqa: E402


def median_ms(fn, repeats):
    fn()  # warm: the pools' threads, caches
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return statistics.median(times) * 1e3


def run(data, smooth, batch):
    kestravol._use_batch = batch
    args = kestravol._arguments(1e-3, smooth, 0, "propagate", None)
    return kestravol._run_all(data, args, str)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--repeats", type=int, default=7)
    options = parser.parse_args()
    cores = kestravol._default_workers()
    rng = np.random.default_rng(0)
    print("| cores | series x values | smoothing | library's pool (ms) | package's pool (ms) "
          "| ratio |")
    print("|---|---|---|---|---|---|")
    for series, n in ((10**4, 10**3), (10**5, 100)):
        data = rng.normal(size=(series, n))
        for smooth in (-1, 2):
            one, shared = run(data, smooth, True), run(data, smooth, False)
            for a, b in zip(one, shared):
                assert (a.view(np.uint64) == b.view(np.uint64)).all()
            library = median_ms(lambda: run(data, smooth, True), options.repeats)
            package = median_ms(lambda: run(data, smooth, False), options.repeats)
            print("| %d | %d x %d | %d | %.1f | %.1f | %.2f |"
                  % (cores, series, n, smooth, library, package, package / library), flush=True)
    kestravol._use_batch = True


if __name__ == "__main__":
    main()
