#!/usr/bin/env python3
"""Markdown tables from the JSON output of kestravol_bench.

    bench/report.py OUT.json

Takes the median of repeated runs where there is one (run the benchmarks
with --benchmark_repetitions), otherwise the single run. Every figure is in
nanoseconds per element (per element and pass for smoothing mode 1).
"""
import json
import re
import sys

LENGTHS = [1000, 10000, 100000, 1000000, 10000000]


def load(path):
    with open(path) as f:
        data = json.load(f)
    runs = {}
    for b in data["benchmarks"]:
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
            continue
        name = re.sub(r"/(real|manual)_time$", "", b["run_name"])
        if b.get("run_type") == "aggregate" or name not in runs:
            runs[name] = b
    return runs


def ns(run, counter):
    if run is None or counter not in run:
        return "–"
    return f"{run[counter] * 1e9:.1f}"


def header(first):
    cols = ["10^3", "10^4", "10^5", "10^6", "10^7"]
    return [f"| {first} | " + " | ".join(cols) + " |", "|---" * (len(cols) + 1) + "|"]


def row(label, runs, name_of, counter="per_elem"):
    cells = [ns(runs.get(name_of(n)), counter) for n in LENGTHS]
    return f"| {label} | " + " | ".join(cells) + " |"


def main():
    runs = load(sys.argv[1])
    out = ["ArrSmtNorm, whole call (ns per element; mode 1: per element and pass, 10 passes):", ""]
    out += header("smoothing mode, mean mode")
    for smooth in (-1, 0, 1, 2):
        for mean in (0, 1, 2):
            counter = "per_elem_pass" if smooth == 1 else "per_elem"
            name = lambda n, s=smooth, m=mean: f"ArrSmtNormRun/smooth:{s}/mean:{m}/n:{n}"
            out.append(row(f"{smooth}, {mean}", runs, name, counter))
    out.append(row("1, 0: one pass more (29 vs 10)", runs,
                   lambda n: f"ArrSmtNormMode1ExtraPass/n:{n}", "per_elem_pass"))

    out += ["", "The library's operations beside their floor kernels (ns per element):", ""]
    out += header("operation")
    pairs = [
        ("floor: three-point pass", "FloorSmooth3", "per_elem"),
        ("Smooth3", "LibSmooth3", "per_elem"),
        ("SmoothPass (own scratch)", "LibSmoothPass", "per_elem"),
        ("RestoreRange", "LibRestoreRange", "per_elem"),
        ("floor: serial rounded sum", "FloorSerialSum", "per_elem"),
        ("ConvergePass (library's mode-1 pass)", "LibConvergePass", "per_elem"),
        ("SmoothSeries mode 1, per pass", "LibSmoothSeries/mode:1", "per_elem_pass"),
        ("SmoothSeries mode 0", "LibSmoothSeries/mode:0", "per_elem"),
        ("SmoothSeries mode 2", "LibSmoothSeries/mode:2", "per_elem"),
    ]
    for label, prefix, counter in pairs:
        out.append(row(label, runs, lambda n, p=prefix: f"{p}/n:{n}", counter))
    for mean in (0, 1, 2):
        out.append(row(f"Standardize, mean {mean}", runs,
                       lambda n, m=mean: f"LibStandardize/mean:{m}/n:{n}"))
    out.append(row("floor: deviation sweep", runs, lambda n: f"FloorDeviationSweep/n:{n}"))
    out.append(row("floor: quotient sweep", runs, lambda n: f"FloorQuotientSweep/n:{n}"))

    out += ["", "The library against its floor kernels, same run (time ratio, library / floor):", ""]
    out += header("library / floor")
    ratios = [
        ("mode-1 pass in a whole call (29 vs 10) / ConvergePass",
         "ArrSmtNormMode1ExtraPass", "per_elem_pass", "LibConvergePass", "per_elem"),
        ("Smooth3 / three-point pass", "LibSmooth3", "per_elem", "FloorSmooth3", "per_elem"),
        ("SmoothPass / three-point pass", "LibSmoothPass", "per_elem", "FloorSmooth3", "per_elem"),
    ]
    for label, lib, lib_counter, floor, floor_counter in ratios:
        cells = []
        for n in LENGTHS:
            a, b = runs.get(f"{lib}/n:{n}"), runs.get(f"{floor}/n:{n}")
            if a is None or b is None or lib_counter not in a or floor_counter not in b:
                cells.append("–")
            else:
                cells.append(f"{a[lib_counter] / b[floor_counter]:.2f}")
        out.append(f"| {label} | " + " | ".join(cells) + " |")

    kernels = ["plain sum", "linear sum", "quadratic sum", "deviation sum", "quotient sweep",
               "three-point pass and scan", "range scan", "stretch and change sum"]
    levels = ["plain", "sse2", "avx2", "avx512"]
    rows = []
    for k, kname in enumerate(kernels):
        for l, lname in enumerate(levels):
            name = lambda n, k=k, l=l: f"Kernel/kernel:{k}/level:{l}/n:{n}"
            if any(name(n) in runs and "per_elem" in runs[name(n)] for n in LENGTHS):
                rows.append(row(f"{kname}, {lname}", runs, name))
    if rows:
        out += ["", "The fast kernels at each level beside their plain forms (ns per element):", ""]
        out += header("kernel, level") + rows

    calls = []
    for name, label in [
        ("ArrSmtNormRefused/tol0_or_count0:0", "ArrSmtNorm refused (tol 0)"),
        ("ArrSmtNormRefused/tol0_or_count0:1", "ArrSmtNorm refused (count 0)"),
        ("GetElement<GetVSmooth>/outside:0", "GetVSmooth"),
        ("GetElement<GetVSmooth>/outside:1", "GetVSmooth, outside"),
        ("GetElement<GetVNormal>/outside:0", "GetVNormal"),
        ("GetElement<GetVNormal>/outside:1", "GetVNormal, outside"),
        ("GetNumber<GetMeanVal>", "GetMeanVal"),
        ("GetNumber<GetDStdDev>", "GetDStdDev"),
    ]:
        if name in runs:
            calls.append(f"| {label} | {ns(runs[name], 'per_call')} |")
    if calls:
        out += ["", "Calls (ns per call):", "", "| call | ns |", "|---|---|"] + calls
    print("\n".join(out))


if __name__ == "__main__":
    main()
