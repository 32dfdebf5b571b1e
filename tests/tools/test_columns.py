"""Several columns in one run (--column and --column-number repeated and
mixed, --all-columns): each column's results are, bit for bit, those of
its own one-column run, in every format, with or without holes and
windows; a column chosen twice, --all-columns beside --column and a plot of
too many columns are refused; --all-columns reads a wide file in one pass."""
import csv
import io
import random
import struct
import time
import xml.etree.ElementTree as ET

import pytest

from test_cli import strict_json, tool

SVG = "{http://www.w3.org/2000/svg}"


def bits(x):
    return struct.unpack("<Q", struct.pack("<d", x))[0]


def exact(value):
    """A parsed JSON value with every number as its bits (signed zeros
    apart)."""
    if isinstance(value, float):
        return ("f", bits(value))
    if isinstance(value, list):
        return [exact(v) for v in value]
    if isinstance(value, dict):
        return {k: exact(v) for k, v in value.items()}
    return value


def numbers(n, seed):
    rng = random.Random(seed)
    return [repr(rng.uniform(-50, 50) * 10 ** rng.randint(-3, 3)) for _ in range(n)]


def write_csv(path, header, rows):
    path.write_text("\n".join([",".join(header)] + [",".join(r) for r in rows]) + "\n")
    return path


@pytest.fixture
def two(tmp_path):
    """A key and two numeric columns of different scales, and a text one."""
    a, b = numbers(30, 1), numbers(30, 2)
    rows = [[f"2024-01-{i + 1:02d}", a[i], f"t{i}", b[i]] for i in range(30)]
    return write_csv(tmp_path / "two.csv", ["date", "a", "label", "b"], rows)


def run(*args):
    p = tool(*args)
    assert p.returncode == 0, p.stderr
    return p.stdout


def csv_table(text):
    return list(csv.reader(io.StringIO(text)))


# Each column's five fields of a one-column CSV after the index (and key).
def csv_column(table, name):
    head = table[0]
    lead = 2 if head[1] == "date" or head[1] == "id" else 1
    at = head.index(name)
    assert head[at:at + 5] == [name] + [f"{name}.{f}" for f in
                                         ("smoothed", "standardized", "mean", "deviation")]
    return [row[:lead] + row[at:at + 5] for row in table[1:]]


def table_cells(text):
    body, tail = text.split("\n\n")
    return [line.split() for line in body.splitlines()], tail.splitlines()


MODES = [
    [],  # the batch call: the columns have as many values
    ["--smoothing", "converge-stretched", "--weights", "quadratic", "--tol", "1e-9"],
    ["--window", "7", "--weights", "linear"],  # one rolling run a column
]


@pytest.mark.parametrize("modes", MODES, ids=[" ".join(m) or "default" for m in MODES])
def test_each_column_is_its_own_one_column_run(two, modes):
    common = [*modes, "--key", "date", two]
    one = {c: {f: run("--column", c, "--format", f, *common) for f in ("csv", "json", "table")}
           for c in ("a", "b")}
    # b first, then a by its position: the order given.
    several = ["--column", "b", "--column-number", "2", *common]

    table = csv_table(run(*several, "--format", "csv"))
    assert table[0][:4] == ["index", "date", "b", "b.smoothed"]
    assert table[0].index("a") > table[0].index("b")
    for c in ("a", "b"):
        alone = csv_table(one[c]["csv"])
        assert alone[0] == ["index", "date", "input", "smoothed", "standardized", "mean",
                            "deviation"]
        assert csv_column(table, c) == alone[1:]

    doc = strict_json(run(*several, "--format", "json"))
    assert [o["column"] for o in doc["columns"]] == ["b", "a"]
    for o in doc["columns"]:
        alone = strict_json(one[o["column"]]["json"])
        assert exact({k: v for k, v in o.items() if k != "column"}) == exact(alone)

    rows, tail = table_cells(run(*several, "--format", "table"))
    per = 5 if "--window" in modes else 3
    assert rows[0][:2] == ["index", "date"]
    for k, c in enumerate(("b", "a")):
        alone_rows, alone_tail = table_cells(one[c]["table"])
        # A rolling run's first rows end no window: their cells are blank.
        got = [r[:2] + r[2 + k * per:2 + (k + 1) * per] for r in rows[1:]
               if len(r) == 2 + 2 * per]
        assert got == [r for r in alone_rows[1:] if len(r) == 2 + per]
        if "--window" not in modes:
            assert tail[2 * k:2 * k + 2] == [f"{c}.{line}" for line in alone_tail]


def test_holes_in_one_column_only(tmp_path):
    a, b = numbers(12, 3), numbers(12, 4)
    b[0] = b[5] = b[11] = ""  # holes at both ends and inside
    b[7] = "NA"
    path = write_csv(tmp_path / "holes.csv", ["a", "b"], zip(a, b))
    for missing in ("omit", "nan"):
        p = tool("--column", "a", "--column", "b", "--missing", missing, "--format", "json", path)
        assert p.returncode == 0, p.stderr
        assert ("NaN" in p.stderr) == (missing == "nan")  # the warning names b's NaN
        doc = strict_json(p.stdout)
        for o in doc["columns"]:
            alone = strict_json(run("--column", o["column"], "--missing", missing,
                                    "--format", "json", path))
            assert exact({k: v for k, v in o.items() if k != "column"}) == exact(alone)
        table = csv_table(run("--column", "a", "--column", "b", "--missing", missing,
                              "--format", "csv", path))
        for c in ("a", "b"):
            alone = csv_table(run("--column", c, "--missing", missing, "--format", "csv", path))
            assert csv_column(table, c) == alone[1:]
        if missing == "omit":
            # b's hole on row 0 leaves its values empty, not its mean and
            # deviation, which are on the first row as for one column.
            assert table[1][6:9] == ["", "", ""] and "" not in table[1][9:11]
    # Refused without --missing, naming the column and the line.
    p = tool("--column", "a", "--column", "b", path)
    assert p.returncode == 2 and p.stdout == ""
    assert 'line 2, column 2 ("b"): missing value' in p.stderr


@pytest.mark.parametrize("args, message", [
    (["--column", "a", "--column", "a"], 'the column "a" is chosen twice (--column a twice)'),
    (["--column", "b", "--column-number", "4"],
     'the column "b" is chosen twice (--column b and --column-number 4)'),
    (["--column-number", "2", "--column", "b", "--column", "a"],
     'the column "a" is chosen twice (--column-number 2 and --column a)'),
    (["--all-columns", "--column", "a"], "--all-columns reads every numeric column"),
    (["--column", "a", "--column", "nope"], 'no column named "nope"'),
    (["--column", "a", "--column", "label"], 'column 3 ("label"): not a number: "t0"'),
    (["--column", "a", "--column", "b", "--window", "31"], '"a": --window 31: longer'),
], ids=["name twice", "name and number", "third repeats first", "all and column", "unknown",
        "text column", "window"])
def test_refusals(two, args, message):
    p = tool(*args, two)
    assert p.returncode == 2 and p.stdout == "", p.stderr
    assert message in p.stderr


def test_plot_draws_a_panel_pair_per_column_up_to_the_limit(tmp_path):
    header = [f"c{k}" for k in range(9)]
    path = write_csv(tmp_path / "nine.csv", header,
                     zip(*[numbers(20, 10 + k) for k in range(9)]))
    plot = tmp_path / "plot.svg"
    p = tool("--all-columns", "--plot", plot, path)
    assert p.returncode == 2 and p.stdout == "" and not plot.exists()
    assert "--plot: 9 columns, and a plot shows at most 8" in p.stderr
    assert "choose fewer columns" in p.stderr
    run("--column", "c0", "--column", "c8", "--plot", plot, path)
    root = ET.parse(plot).getroot()
    panels = root.findall(f"{SVG}svg")
    assert [s.get("y") for s in panels] == ["0", panels[1].get("height")]
    assert [s.find(f"{SVG}title").text for s in panels] == [
        f"kestravol: {c} ({path})" for c in ("c0", "c8")]


def test_all_columns_reads_a_wide_file_once(tmp_path, capsys):
    n, width = 2000, 50
    rng = random.Random(5)
    cols = [numbers(n, 100 + k) for k in range(width)]
    for k in (7, 31):  # a few holes, in two columns
        for i in rng.sample(range(n), 20):
            cols[k][i] = ""
    header = ["id"] + [f"s{k:02d}" for k in range(width)] + ["note"]
    rows = [[str(i)] + [c[i] for c in cols] + [f"n{i}"] for i in range(n)]
    path = write_csv(tmp_path / "wide.csv", header, rows)

    start = time.perf_counter()
    p = tool("--all-columns", "--key", "id", "--missing", "omit", "--format", "csv", path)
    one_pass = time.perf_counter() - start
    assert p.returncode == 0, p.stderr
    # The text column is left out, and named; the key is no series.
    assert '--all-columns left out 1 column that is not numeric: "note" (line 2: "n0")' in p.stderr
    table = csv_table(p.stdout)
    assert table[0][:3] == ["index", "id", "s00"] and len(table[0]) == 2 + 5 * width

    start = time.perf_counter()
    alone = {}
    for k in range(width):
        name = f"s{k:02d}"
        alone[name] = run("--column", name, "--key", "id", "--missing", "omit", "--format",
                          "csv", path)
    runs = time.perf_counter() - start
    for name in ("s00", "s07", "s31", "s49"):
        assert csv_column(table, name) == csv_table(alone[name])[1:], name
    with capsys.disabled():  # shown in the test's output, never asserted
        print(f"\n{width} columns of {n} rows: one --all-columns pass {one_pass:.3f} s, "
              f"{width} one-column runs {runs:.3f} s")


def test_table_keeps_each_columns_cells_in_place_around_holes():
    # A hole in a leaves its cells blank before b's; one in b ends the row.
    p = tool("--missing", "omit", "--smoothing", "none", "--column", "a", "--column", "b",
             stdin="a,b\n1,2\n,4\n3,\n5,8\n")
    assert p.returncode == 0, p.stderr
    assert p.stdout == (
        "index  a  a.smoothed      a.standardized  b  b.smoothed        b.standardized\n"
        "    0  1           1  -1.224744871391589  2           2  -1.0690449676496976\n"
        "    1                                     4           4  -0.26726124191242445\n"
        "    2  3           3   0\n"
        "    3  5           5   1.224744871391589  8           8   1.3363062095621216\n"
        "\n"
        "a.mean       3\n"
        "a.deviation  1.632993161855452\n"
        "b.mean       4.666666666666667\n"
        "b.deviation  2.4944382578492945\n")


def test_all_columns_leaves_out_text_and_refuses_holes_only_in_numeric_columns():
    # "name" is text though its first field is empty (no missing value to
    # refuse there); b is numeric, and its hole is refused without --missing.
    text = "name,a,b\n,1,2\nx,2,\ny,3,4\n"
    p = tool("--all-columns", stdin=text)
    assert p.returncode == 2 and p.stdout == ""
    assert p.stderr == ('kestravol: line 3, column 3 ("b"): missing value "" (--missing nan '
                        "reads missing values as NaN, --missing omit leaves them out)\n")
    p = tool("--all-columns", "--missing", "omit", "--format", "json", stdin=text)
    assert p.returncode == 0
    assert p.stderr == ('kestravol: --all-columns left out 1 column that is not numeric: '
                        '"name" (line 3: "x")\n')
    assert [o["column"] for o in strict_json(p.stdout)["columns"]] == ["a", "b"]
    assert tool("--all-columns", "-q", "--missing", "omit", stdin=text).stderr == ""
