"""The tool's rolling run (--window W): each row's results are those of the
one-series run on the W values ending there, bit for bit; rows that end no
window keep their input alone in every format; the window is refused by
name; under --missing omit the windows count the values present; the plot
draws the rolling z-score; and a long rolling run shows its windows on a
terminal and stops on Ctrl-C or SIGTERM."""
import csv
import io
import json
import re
import signal
import subprocess
import time
import xml.etree.ElementTree as ET

import pytest

from case_table import bits
from test_cli import E, SOURCE, TOOL, on_a_terminal, screen, send, strict_json, tool

SVG = "{http://www.w3.org/2000/svg}"
EXAMPLE = SOURCE / "examples" / "series.txt"
# The example's numbers, as written there.
LINES = [line for line in EXAMPLE.read_text().splitlines() if line and not line.startswith("#")]
N = len(LINES)
# Its first values, for the runs of every window (a tool run each).
SHORT = LINES[:24]
FIELDS = ["smoothed", "standardized", "mean", "deviation"]


def csv_rows(*args, stdin=""):
    p = tool(*args, "--format", "csv", stdin=stdin)
    assert p.returncode == 0 and p.stderr == "", p.stderr
    return list(csv.DictReader(io.StringIO(p.stdout)))


def as_bits(text):
    return bits(float(text))


# The modes as the one-series run takes them, names and numbers; every
# smoothing mode and every weights mode at least once.
MODES = [
    ["--smoothing", "none", "--weights", "equal"],
    ["--smoothing", "single", "--weights", "linear"],
    ["--smoothing", "0", "--weights", "2"],
    ["--smoothing", "converge-stretched", "--weights", "quadratic", "--tol", "1e-9"],
]


@pytest.mark.parametrize("window", [1, 3, 20, len(SHORT)])
@pytest.mark.parametrize("modes", MODES, ids=[" ".join(m) for m in MODES])
def test_each_row_is_the_one_series_run_of_its_window(modes, window):
    rolling = csv_rows(*modes, "--window", window, stdin="\n".join(SHORT))
    assert [r["index"] for r in rolling] == [str(i) for i in range(len(SHORT))]
    assert [as_bits(r["input"]) for r in rolling] == [as_bits(x) for x in SHORT]
    for t, row in enumerate(rolling):
        got = [row[f] for f in FIELDS]
        if t < window - 1:
            assert got == ["", "", "", ""], t
            continue
        one = csv_rows(*modes, stdin="\n".join(SHORT[t - window + 1:t + 1]))
        want = [one[-1]["smoothed"], one[-1]["standardized"], one[0]["mean"], one[0]["deviation"]]
        assert [as_bits(x) for x in got] == [as_bits(x) for x in want], t


# ---------------------------------------------------------------------------
# The layout of each format: the rows that end no window (here row 0, the
# first value) keep their input; a hole (row 1, under --missing omit) has
# nothing but its index and key; the windows count the values present.

HOLES = "k,v\na,1\nb,\nc,4\nd,2\ne,8\n"
HOLES_ARGS = ["--key", "k", "--column", "v", "--missing", "omit", "--smoothing", "none",
              "--window", "2"]

LAYOUTS = {
    "table": """\
index  k  input  smoothed  standardized  mean  deviation
    0  a      1
    1  b
    2  c      4         4             1   2.5        1.5
    3  d      2         2            -1   3          1
    4  e      8         8             1   5          3

window     2
""",
    "csv": """\
index,k,input,smoothed,standardized,mean,deviation
0,a,1,,,,
1,b,,,,,
2,c,4,4,1,2.5,1.5
3,d,2,2,-1,3,1
4,e,8,8,1,5,3
""",
    "json": """\
{
  "key": ["a", "b", "c", "d", "e"],
  "input": [1, null, 4, 2, 8],
  "smoothed": [null, null, 4, 2, 8],
  "standardized": [null, null, 1, -1, 1],
  "mean": [null, null, 2.5, 3, 5],
  "deviation": [null, null, 1.5, 1, 3],
  "window": 2,
  "smoothing": "none",
  "weights": "equal",
  "tol": 0.001,
  "key_column": "k"
}
""",
}


@pytest.mark.parametrize("fmt", list(LAYOUTS))
def test_rows_without_a_window_or_a_value_in_each_format(fmt):
    p = tool(*HOLES_ARGS, "--format", fmt, stdin=HOLES)
    assert (p.returncode, p.stdout, p.stderr) == (0, LAYOUTS[fmt], "")
    if fmt == "json":
        strict_json(p.stdout)


def test_missing_omit_runs_the_windows_over_the_values_present():
    """The example readings have holes: under --missing omit each row with a
    value has what the same rolling run gives the values alone."""
    readings = (SOURCE / "examples" / "readings.csv").read_text()
    table = list(csv.DictReader(io.StringIO(readings)))
    missing = {"", "NA", "N/A", "n/a", "<NA>", "null", "NULL", "None"}
    present = [r["reading"] for r in table if r["reading"] not in missing]
    assert len(present) < len(table)  # the example has holes
    args = ["--smoothing", "single-stretched", "--window", "10"]
    holed = csv_rows(*args, "--column", "reading", "--key", "date", "--missing", "omit",
                     stdin=readings)
    alone = iter(csv_rows(*args, stdin="\n".join(present)))
    for row, source in zip(holed, table, strict=True):
        assert row["date"] == source["date"]
        if source["reading"] in missing:
            assert [row[f] for f in ["input", *FIELDS]] == [""] * 5
            continue
        want = next(alone)
        assert [row[f] for f in ["input", *FIELDS]] == [want[f] for f in ["input", *FIELDS]]
    assert next(alone, None) is None


# ---------------------------------------------------------------------------
# Refusals: the option's text, and a window longer than the series (known
# once it is read). Nothing is written.

WINDOW = "--window: expected a whole number of values from 1, got "

REFUSALS = [
    (["--window", "0"], WINDOW + '"0"'),
    (["--window", "-3"], WINDOW + '"-3"'),
    (["--window=1.5"], WINDOW + '"1.5"'),
    (["--window", "3x"], WINDOW + '"3x"'),
    (["--window", " 3"], WINDOW + '" 3"'),
    (["--window="], WINDOW + '""'),
    (["--window", "2147483648"], WINDOW + '"2147483648"'),
    (["--window"], "--window needs a value"),
    (["--window", "41"], "--window 41: longer than the series, which has 40 values; a window "
                         "holds at most every value"),
    (["--window", "38", "--column", "v", "--missing", "omit", "holes.csv"],
     "--window 38: longer than the series, which has 37 values present (3 rows without one); "
     "a window holds at most every value"),
]


@pytest.mark.parametrize("args,message", REFUSALS, ids=[" ".join(a) for a, _ in REFUSALS])
def test_bad_windows_are_refused(tmp_path, args, message):
    (tmp_path / "holes.csv").write_text("v\n" + "".join(
        "NA\n" if i % 13 == 5 else "%d\n" % i for i in range(40)))
    p = tool(*([] if "holes.csv" in args else [EXAMPLE, "--comment", "#"]), *args, cwd=tmp_path)
    assert (p.returncode, p.stdout, p.stderr) == (2, "", E(message))


# ---------------------------------------------------------------------------
# The plot.

def path_points(path):
    return re.findall(r"[ML]([-0-9.]+) ([-0-9.]+)", path.get("d"))


def test_the_plot_draws_the_rolling_z_score(tmp_path):
    window = 5
    p = tool("--comment", "#", "--window", window, "--plot", tmp_path / "p.svg", EXAMPLE)
    assert p.returncode == 0, p.stderr
    root = ET.parse(tmp_path / "p.svg").getroot()
    title = root.find(SVG + "title").text
    assert "rolling z-score" in title and title.endswith("window 5")
    paths = {(e.get("stroke"), e.get("stroke-dasharray")): path_points(e)
             for e in root.iter(SVG + "path")}
    z = paths[("#d9601a", None)]  # the lower panel's line
    mean = paths[("#2b2b2b", "6 4")]  # the rolling mean, dashed
    assert len(z) == len(mean) == N - window + 1
    # Each starts at the first window's end, and the z-score follows the
    # values: its highest point (the least y) is where the output's is.
    rows = csv_rows("--window", window, stdin="\n".join(LINES))
    xs = [float(x) for x, _ in paths[("#a9a9a9", None)]]  # the input's line, a point per row
    assert float(z[0][0]) == float(mean[0][0]) == xs[window - 1]
    top = max(range(window - 1, N), key=lambda t: float(rows[t]["standardized"]))
    assert min(z, key=lambda p: float(p[1]))[0] == z[top - window + 1][0]


# ---------------------------------------------------------------------------
# A long rolling run: a NaN in every window makes each run all 10001
# passes of converge-stretched, minutes in all, far longer than the tests
# wait for a stop (a signal left for the end of the run fails them).

LONG_ARGS = ["--smoothing", "converge-stretched", "--window", "400", "--format", "csv",
             "--missing", "nan"]
LONG_WARNING = E(
    "warning: 334 values are NaN or infinite, the first (nan) on line 8. Under "
    "converge-stretched they make the mean NaN or infinite, the deviation and every "
    "standardized value NaN, and smoothed values NaN around them or everywhere, in every "
    "window of 400 values that holds them; the change between passes is NaN, so the passes "
    "never settle: all 10001 run in each such window, over 400 values each; 334 missing "
    "values were read as NaN: --missing omit leaves them out of the run.")
WINDOWS = re.compile(rb"\rkestravol: window (\d+) of 49601")


def long_input(tmp_path):
    (tmp_path / "in.csv").write_text("".join(
        "nan\n" if i % 150 == 7 else "%d\n" % (i % 17) for i in range(50000)))


def test_a_long_rolling_run_shows_its_windows_and_stops_on_ctrl_c(tmp_path):
    long_input(tmp_path)
    status, out, shown = on_a_terminal([*LONG_ARGS, "--plot", "p.svg", "in.csv"], tmp_path,
                                       until=WINDOWS, then=b"\x03")
    assert (status, out) == (130, b"")
    assert WINDOWS.search(shown)
    assert screen(shown) == [LONG_WARNING.rstrip("\n"),
                             "kestravol: stopped by SIGINT (Ctrl-C); nothing written", ""]
    assert sorted(f.name for f in tmp_path.iterdir()) == ["in.csv", "out"]


def test_sigterm_stops_a_rolling_run(tmp_path):
    long_input(tmp_path)
    p = subprocess.Popen([TOOL, *LONG_ARGS, "in.csv"], stdin=subprocess.DEVNULL,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=tmp_path)
    first = p.stderr.readline()  # the warning: the run begins
    time.sleep(0.5)
    out, err = send(p, signal.SIGTERM)
    assert (p.returncode, out, (first + err).decode()) == (
        143, b"", LONG_WARNING + E("stopped by SIGTERM; nothing written"))
