#!/usr/bin/env python3
"""The two providers of the extended format side by side, in one interleaved
run: the benchmark programs of an x87 build and of a software build, run in
turn, round after round (in alternating order), on the same benchmarks.

    bench/providers.py X87_BENCH SOFTWARE_BENCH [ROUNDS] [FILTER]

ROUNDS defaults to 7, FILTER to the whole accepted call at 10^6 values in
every smoothing and mean mode. Prints a Markdown table of the medians over
the rounds (nanoseconds per element, the whole call) and their ratio.
Pin it to one core (taskset -c N) for steady figures.
"""
import json
import os
import re
import statistics
import subprocess
import sys
import tempfile

DEFAULT_FILTER = r"^ArrSmtNormRun/smooth:-?[0-9]/mean:[0-9]/n:1000000/"


def run_once(binary, pattern):
    with tempfile.NamedTemporaryFile(suffix=".json", delete=False) as out:
        path = out.name
    try:
        subprocess.run([binary, "--benchmark_filter=" + pattern, "--benchmark_min_time=0.5",
                        "--benchmark_out=" + path, "--benchmark_out_format=json"],
                       check=True, stdout=subprocess.DEVNULL)
        with open(path) as f:
            data = json.load(f)
    finally:
        os.unlink(path)
    times = {}
    for b in data["benchmarks"]:
        name = re.sub(r"/(real|manual)_time$", "", b["run_name"])
        times[name] = b["per_elem"] * 1e9 if "per_elem" in b else b["real_time"]
    return times


def main():
    x87, software = sys.argv[1], sys.argv[2]
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 7
    pattern = sys.argv[4] if len(sys.argv) > 4 else DEFAULT_FILTER
    samples = {"x87": {}, "software": {}}
    for r in range(rounds):
        order = [("x87", x87), ("software", software)]
        if r % 2:
            order.reverse()
        for label, binary in order:
            for name, t in run_once(binary, pattern).items():
                samples[label].setdefault(name, []).append(t)
        print(f"round {r + 1} of {rounds} done", file=sys.stderr)
    print("| call | x87 (ns/element) | software (ns/element) | software / x87 |")
    print("|---|---|---|---|")
    for name in samples["x87"]:
        hard = statistics.median(samples["x87"][name])
        soft = statistics.median(samples["software"].get(name, [float("nan")]))
        m = re.match(r"ArrSmtNormRun/smooth:(-?\d+)/mean:(\d+)/n:(\d+)", name)
        label = f"smoothing {m.group(1)}, mean {m.group(2)}" if m else name
        print(f"| {label} | {hard:.1f} | {soft:.1f} | {soft / hard:.2f} |")


if __name__ == "__main__":
    main()
