"""The kestravol command-line tool: its outputs to the last digit, its CSV
input, the strictness of its JSON, its plot, and its errors."""
import json
import math
import os
import subprocess
import xml.etree.ElementTree as ET
from pathlib import Path

import pytest

from case_table import bits, from_bits, read_cases, refused

SOURCE = Path(__file__).resolve().parents[2]
TOOL = os.environ.get("KESTRAVOL_TOOL") or str(SOURCE / "build" / "default" / "tools" / "kestravol")


def tool(*args, stdin="", cwd=None):
    return subprocess.run([TOOL, *map(str, args)], input=stdin, capture_output=True, text=True,
                          cwd=cwd)


def ok(*args, stdin=""):
    p = tool(*args, stdin=stdin)
    assert p.returncode == 0 and p.stderr == "", p.stderr
    return p.stdout


def strict_json(text):
    """Parses JSON that must not use the NaN/Infinity extensions; integers
    read as floats, so that "-0" keeps its sign."""
    def refuse(name):
        raise ValueError("not strict JSON: " + name)
    return json.loads(text, parse_constant=refuse, parse_int=float)


SERIES = "2\n8\n4\n10\n6\n"

EXPECTED = {
    "table": """\
index  input            smoothed         standardized
    0      2   2                  -1.4924050144892729
    1      8   4.000000000000001  -0.8528028654224413
    2      4   9.333333333333332   0.8528028654224415
    3     10   8                   0.4264014327112211
    4      6  10                   1.0660035817780524

mean       6.666666666666666
deviation  3.126943839882286
""",
    "csv": """\
index,input,smoothed,standardized
0,2,2,-1.4924050144892729
1,8,4.000000000000001,-0.8528028654224413
2,4,9.333333333333332,0.8528028654224415
3,10,8,0.4264014327112211
4,6,10,1.0660035817780524
""",
    "json": """\
{
  "input": [2, 8, 4, 10, 6],
  "smoothed": [2, 4.000000000000001, 9.333333333333332, 8, 10],
  "standardized": [-1.4924050144892729, -0.8528028654224413, 0.8528028654224415, \
0.4264014327112211, 1.0660035817780524],
  "mean": 6.666666666666666,
  "deviation": 3.126943839882286,
  "smooth": "once",
  "mean_mode": "plain",
  "tol": 0.001
}
""",
}


@pytest.mark.parametrize("fmt", sorted(EXPECTED))
def test_small_series_in_each_format(fmt):
    assert ok("--smooth", "once", "--format", fmt, stdin=SERIES) == EXPECTED[fmt]


def test_mode_names_and_numbers_and_option_spellings():
    for smooth, number in [("none", -1), ("once", 0), ("converge", 1), ("plain", 2)]:
        for mean, mean_number in [("plain", 0), ("linear", 1), ("quadratic", 2)]:
            by_name = ok("--smooth", smooth, "--mean", mean, "--format", "json", stdin=SERIES)
            assert ok("--smooth=%d" % number, "--mean=%d" % mean_number, "--format=json",
                      "-", stdin=SERIES) == by_name
            parsed = strict_json(by_name)
            assert (parsed["smooth"], parsed["mean_mode"]) == (smooth, mean)


def shortest(x):
    return "nan" if math.isnan(x) else repr(x)


def json_bits(v):
    return v if isinstance(v, str) else bits(v)


def spelled(b):
    """What the tool prints for a binary64: a number, or a non-finite name."""
    x = from_bits(b)
    return "nan" if math.isnan(x) else ("inf" if x > 0 else "-inf") if math.isinf(x) else b


RUNS = [c for c in read_cases(SOURCE / "tests" / "cases" / "cases.txt")
        if not refused(c.calls[-1]) and c.calls[-1].count == len(c.calls[-1].values)]


@pytest.mark.parametrize("case", RUNS, ids=[c.name for c in RUNS])
def test_case_table_through_json(case):
    """Every accepted run of the shared case table, fed as text and read back
    from the JSON: every finite value to the bit, non-finite ones by name."""
    call = case.calls[-1]
    stdin = "".join(shortest(from_bits(b)) + "\n" for b in call.values)
    out = strict_json(ok("--format", "json", "--tol", shortest(from_bits(call.tol)),
                         "--smooth", max(-1, min(2, call.smooth)),
                         "--mean", max(0, min(2, call.mean)), stdin=stdin))
    assert [json_bits(v) for v in out["smoothed"]] == [spelled(b) for b in case.smoothed]
    assert [json_bits(v) for v in out["standardized"]] == [spelled(b) for b in case.normal]
    assert json_bits(out["mean"]) == spelled(case.mean)
    assert json_bits(out["deviation"]) == spelled(case.dev)


def test_json_is_strict_with_non_finite_values():
    out = ok("--smooth", "none", "--format", "json", stdin="1\nnan\n-inf\ninf\n-0\n")
    parsed = strict_json(out)
    assert sorted(parsed) == sorted(["input", "smoothed", "standardized", "mean", "deviation",
                                     "smooth", "mean_mode", "tol"])
    assert parsed["input"][:4] == [1.0, "nan", "-inf", "inf"]
    assert math.copysign(1, parsed["input"][4]) == -1
    assert parsed["mean"] == "nan" and parsed["standardized"] == ["nan"] * 5


CSV = """\
# readings, one a day
day,"reading, raw",note
2024-01-01, 2 ,"first"
2024-01-02,8,

2024-01-03,"4",x # a comment
2024-01-04,10,"with ""quotes"", commas"
2024-01-05,6,last
"""


@pytest.mark.parametrize("column", ["reading, raw", "2"])
def test_csv_column_by_name_and_number(column, tmp_path):
    path = tmp_path / "readings.csv"
    path.write_text(CSV)
    assert ok("--column", column, "--smooth", "once", path) == EXPECTED["table"]


def test_csv_without_header():
    assert ok("--column", "2", "--smooth", "once",
              stdin="a,2\nb,8\nc,4\nd,10\ne,6\n") == EXPECTED["table"]


@pytest.mark.parametrize("args, stdin, message", [
    ([], "1\n2\n\n# note\n12,5x\n", 'line 5: not a number: "12,5x"'),
    ([], "1\n1e400\n", 'line 2: out of the range of a double: "1e400"'),
    ([], "\n  \n  # only a comment\n", "no values in the input"),
    ([], "", "no values in the input"),
    (["--column", "3"], "a,b\n1,2\n", 'line 1: no column 3 (the row has 2 fields): "a,b"'),
    (["--column", "c"], "a,b\n1,2\n", 'line 1: no column named "c" in the header '
                                       '(its columns: "a", "b")'),
    (["--column", "b"], "1,2\n3,4\n", 'line 1: no column named "b"'),
    (["--column", "b"], "a,b\n1,\"2\n", 'line 2: unterminated quote: "1,\\"2"'),
    (["--column", "b"], "a,b\n1,2\n3,x\n", 'line 3: not a number: "x"'),
    (["--column", "0"], "1\n", '--column: column numbers start at 1, got "0"'),
    (["--frobnicate"], "1\n", 'unknown option "--frobnicate" (see --help)'),
    (["--tol"], "1\n", "--tol needs a value"),
    (["--tol", "abc"], "1\n", '--tol: not a number: "abc"'),
    (["--smooth", "3"], "1\n", '--smooth: expected none, once, converge, plain, or -1..2, got "3"'),
    (["--mean", "cubic"], "1\n", '--mean: expected plain, linear, quadratic, or 0..2, got "cubic"'),
    (["--format", "xml"], "1\n", '--format: expected table, csv or json, got "xml"'),
    (["a.txt", "b.txt"], "", 'only one input file, got "a.txt" and "b.txt"'),
    (["missing.txt"], "", "cannot open missing.txt"),
])
def test_bad_input_and_usage(args, stdin, message, tmp_path):
    p = tool(*args, stdin=stdin, cwd=tmp_path)
    assert (p.returncode, p.stdout) == (2, "")
    assert p.stderr.startswith("kestravol: " + message), p.stderr


@pytest.mark.parametrize("tol", ["0", "-0", "-1", "nan", "-inf"])
def test_refused_tolerance_is_explained(tol):
    p = tool("--tol", tol, stdin="1\n2\n")
    assert (p.returncode, p.stdout) == (2, "")
    assert "not greater than zero" in p.stderr
    assert p.stderr.startswith("kestravol: --tol ")


def test_error_names_the_file(tmp_path):
    (tmp_path / "s.txt").write_text("1\noops\n")
    p = tool("s.txt", cwd=tmp_path)
    assert p.stderr == 'kestravol: s.txt: line 2: not a number: "oops"\n'


def test_nothing_is_written_when_something_fails(tmp_path):
    plot = tmp_path / "plot.svg"
    p = tool("--plot", plot, stdin="1\nx\n")
    assert (p.returncode, p.stdout) == (2, "")
    assert list(tmp_path.iterdir()) == []

    plot.write_text("old")
    assert tool("--plot", plot, "--tol", "0", stdin="1\n").returncode == 2
    assert plot.read_text() == "old"

    p = tool("--plot", tmp_path / "no" / "such" / "dir.svg", stdin="1\n2\n")
    assert (p.returncode, p.stdout) == (1, "")
    assert p.stderr.startswith("kestravol: cannot write ")
    assert sorted(f.name for f in tmp_path.iterdir()) == ["plot.svg"]


SVG = "{http://www.w3.org/2000/svg}"


def test_plot_is_a_self_contained_svg(tmp_path):
    plot = tmp_path / "plot.svg"
    assert ok("--smooth", "once", "--plot", plot, stdin=SERIES) == EXPECTED["table"]
    root = ET.parse(plot).getroot()
    assert root.tag == SVG + "svg"
    texts = [t.text for t in root.iter(SVG + "text")]
    for label in ["input", "smoothed", "mean", "index", "value", "standardized"]:
        assert label in texts
    assert len(list(root.iter(SVG + "path"))) == 3  # input, smoothed, standardized
    assert "href" not in plot.read_text()  # nothing external


def test_plot_leaves_out_non_finite_values(tmp_path):
    plot = tmp_path / "plot.svg"
    ok("--smooth", "none", "--plot", plot, stdin="1\n4\nnan\n2\n8\ninf\n5\n7\n")
    root = ET.parse(plot).getroot()
    paths = [p.get("d") for p in root.iter(SVG + "path")]
    assert len(paths) == 2  # every standardized value is NaN
    assert all("nan" not in d and "inf" not in d for d in paths)
    assert paths[0].count("M") == 3  # the input's line breaks at both gaps
    assert "no finite standardized values to draw" in [t.text for t in root.iter(SVG + "text")]


def test_plot_of_a_long_series_is_thinned_but_keeps_its_extremes(tmp_path):
    values = [0.0] * 50000
    values[31337], values[40000] = 100.0, -100.0
    plot = tmp_path / "plot.svg"
    p = tool("--smooth", "none", "--format", "csv", "--plot", plot,
             stdin="".join("%r\n" % v for v in values))
    assert p.returncode == 0, p.stderr
    root = ET.parse(plot).getroot()
    ys = [float(pair.split()[1]) for pair in
          next(root.iter(SVG + "path")).get("d").replace("L", "M").split("M")[1:]]
    assert len(ys) < 10000
    frame = [r for r in root.iter(SVG + "rect") if r.get("fill") == "none"][0]  # upper panel
    top, height = float(frame.get("y")), float(frame.get("height"))
    # The spike and the dip reach the top and the bottom of the value axis.
    assert (min(ys), max(ys)) == (top, top + height)
