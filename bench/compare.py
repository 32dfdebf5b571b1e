#!/usr/bin/env python3
"""Times two builds of the benchmarks side by side and prints their ratios.

    bench/compare.py [--rounds N] [--filter REGEX] [--cpu C] [--counter NAME]
                     [--statistic median|min]
                     BASE_BINARY NEW_BINARY [more benchmark options]

The two binaries run in alternation, one whole pass of the filtered
benchmarks each per round (the order of the two flipped every round), so that
both see the same conditions on a machine shared with other work. For every
benchmark both binaries run, the table gives the median over the rounds of
each (or, with --statistic min, the fastest round) and their ratio new /
base; a ratio above 1 is slower.
Benchmarks only one of the binaries has are listed apart. With --cpu the
runs are pinned to that core (taskset).
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile


def run_once(binary, args, cpu, counter):
    with tempfile.NamedTemporaryFile(suffix=".json", delete=False) as out:
        path = out.name
    cmd = [binary, "--benchmark_out=" + path, "--benchmark_out_format=json",
           "--benchmark_format=console"] + args
    if cpu is not None:
        cmd = ["taskset", "-c", str(cpu)] + cmd
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
    with open(path) as f:
        data = json.load(f)
    os.unlink(path)
    times = {}
    for b in data["benchmarks"]:
        if b.get("run_type") == "aggregate":
            continue
        value = b.get(counter)
        if value is None:
            continue
        times[b["name"]] = value
    return times


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--rounds", type=int, default=5)
    p.add_argument("--filter", default=".")
    p.add_argument("--cpu", type=int)
    p.add_argument("--counter", default="per_elem",
                   help="the counter compared (seconds per unit), else real_time")
    p.add_argument("--statistic", choices=["median", "min"], default="median",
                   help="the statistic of each benchmark's rounds compared; min is the "
                        "steadier one on a machine shared with other work")
    p.add_argument("base")
    p.add_argument("new")
    p.add_argument("rest", nargs=argparse.REMAINDER)
    a = p.parse_args()
    args = ["--benchmark_filter=" + a.filter] + a.rest
    runs = {"base": [], "new": []}
    for r in range(a.rounds):
        order = ("base", "new") if r % 2 == 0 else ("new", "base")
        for which in order:
            binary = a.base if which == "base" else a.new
            runs[which].append(run_once(binary, args, a.cpu, a.counter))
        print("round %d of %d done" % (r + 1, a.rounds), file=sys.stderr)

    pick = statistics.median if a.statistic == "median" else min

    def summary(which):
        names = set().union(*runs[which])
        return {n: pick(t[n] for t in runs[which] if n in t) for n in names}

    base, new = summary("base"), summary("new")
    scale = 1e9 if a.counter != "real_time" else 1.0
    unit = "ns" if a.counter != "real_time" else "(bench unit)"
    print("| benchmark | base %s | new %s | new / base |" % (unit, unit))
    print("|---|---|---|---|")
    worst = None
    for name in sorted(set(base) & set(new)):
        ratio = new[name] / base[name] if base[name] else float("nan")
        worst = ratio if worst is None or ratio > worst else worst
        print("| %s | %.2f | %.2f | %.3f |" % (name, base[name] * scale, new[name] * scale, ratio))
    for name in sorted(set(base) ^ set(new)):
        print("| %s | %s | %s | only one build |" % (
            name, "%.2f" % (base[name] * scale) if name in base else "-",
            "%.2f" % (new[name] * scale) if name in new else "-"))
    if worst is not None:
        print("\nlargest ratio: %.3f" % worst)


if __name__ == "__main__":
    main()
