#!/usr/bin/env python3
"""Time and peak memory of the kestravol tool on a long series, per output
format: a benchmark run by hand, not a test.

    tools/benchmark.py [--tool PATH] [--count N] [--repeat R] [--dir DIR]

Writes the series (the benchmarks' periodic series: a sine of period 1000
plus fixed noise, on which converge-stretched makes 10 passes at the default
tolerance) as one number per line and as a three-column CSV file, runs the
tool once per format and input under /usr/bin/time -v with its output going
to a file, and prints a Markdown table of the median wall time and the
largest peak resident size of R runs, with the default smoothing (single).
The last row, converge-stretched, shows what its passes add.
"""
import argparse
import math
import os
import re
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

SOURCE = Path(__file__).resolve().parents[1]


def noise(j):
    """The benchmarks' fixed noise: element j's value in [-0.5, 0.5)."""
    m = (1 << 64) - 1
    z = (j + 0x9E3779B97F4A7C15) & m
    z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & m
    z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & m
    z ^= z >> 31
    return (z >> 11) * 2.0 ** -53 - 0.5


def write_inputs(folder, count):
    period = [math.sin(j * (6.283185307179586 / 1000)) + noise(j) for j in range(1000)]
    plain, csv = folder / "series.txt", folder / "series.csv"
    with open(plain, "w") as p, open(csv, "w") as c:
        c.write("day,value,note\n")
        block = 1000
        for start in range(0, count, block):
            n = min(block, count - start)
            p.write("".join("%r\n" % period[j] for j in range(n)))
            c.write("".join("%d,%r,ok\n" % (start + j, period[j]) for j in range(n)))
    return plain, csv


def measure(args, out):
    """Wall seconds and peak resident MiB of one run."""
    with open(out, "w") as sink:
        p = subprocess.run(["/usr/bin/time", "-v", *args], stdout=sink,
                           stderr=subprocess.PIPE, text=True)
    if p.returncode != 0:
        sys.exit("failed: %s\n%s" % (" ".join(args), p.stderr))
    wall = re.search(r"Elapsed \(wall clock\) time.*: (?:(\d+):)?(\d+):([\d.]+)", p.stderr)
    hours, minutes, seconds = wall.groups()
    rss = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", p.stderr).group(1))
    return int(hours or 0) * 3600 + int(minutes) * 60 + float(seconds), rss / 1024


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--tool", default=str(SOURCE / "build" / "default" / "tools" / "kestravol"))
    parser.add_argument("--count", type=int, default=10 ** 7)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--dir", help="where the inputs and outputs go (default: a temporary "
                                      "folder, removed afterwards)")
    a = parser.parse_args()

    with tempfile.TemporaryDirectory(dir=a.dir) as tmp:
        folder = Path(tmp)
        plain, csv = write_inputs(folder, a.count)
        runs = [("table", "one per line", [str(plain)]),
                ("csv", "one per line", ["--format", "csv", str(plain)]),
                ("json", "one per line", ["--format", "json", str(plain)]),
                ("table", "CSV, 3 columns", ["--column", "value", str(csv)]),
                ("csv, --smoothing converge-stretched", "one per line",
                 ["--smoothing", "converge-stretched", "--format", "csv", str(plain)])]
        print("%d values, %d runs each, input %.0f MB (one per line), %.0f MB (CSV); %d cores"
              % (a.count, a.repeat, plain.stat().st_size / 1e6, csv.stat().st_size / 1e6,
                 os.cpu_count()))
        print()
        print("| output | input | wall time (median) | peak RSS (largest) | output size |")
        print("|---|---|---|---|---|")
        for fmt, kind, args in runs:
            out = folder / "out"
            results = [measure([a.tool, *args], out) for _ in range(a.repeat)]
            size = out.stat().st_size / 1e6
            out.unlink()
            print("| %s | %s | %.2f s | %.0f MiB | %.0f MB |"
                  % (fmt, kind, statistics.median(t for t, _ in results),
                     max(r for _, r in results), size))
            sys.stdout.flush()


if __name__ == "__main__":
    main()
