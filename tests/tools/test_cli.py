"""The kestravol command-line tool as people run it: one table of cases (input
text, arguments, exit status, standard output, standard error, and stop
signals sent during the run), then the shared case table through the JSON,
the readers of its outputs (json, NumPy, pandas), its plot, how it writes
files, and a long run on a terminal."""
import gzip
import json
import math
import os
import pty
import re
import select
import shutil
import signal
import stat
import subprocess
import tempfile
import termios
import threading
import time
import xml.etree.ElementTree as ET
from pathlib import Path
from typing import NamedTuple, Optional

import pytest

from case_table import bits, from_bits, read_cases, refused

SOURCE = Path(__file__).resolve().parents[2]
TOOL = os.environ.get("KESTRAVOL_TOOL") or str(SOURCE / "build" / "default" / "tools" / "kestravol")
VERSION = re.search(r"project\(kestravol VERSION ([0-9.]+)",
                    (SOURCE / "CMakeLists.txt").read_text()).group(1)
MAX_LINE = 1 << 20


class Ran(NamedTuple):
    returncode: int
    stdout: str
    stderr: str


def tool(*args, stdin="", cwd=None, stdout=subprocess.PIPE):
    """Runs the tool; `stdin` is text (UTF-8) or bytes."""
    p = subprocess.run([TOOL, *map(str, args)],
                       input=stdin if isinstance(stdin, bytes) else stdin.encode(),
                       stdout=stdout, stderr=subprocess.PIPE, cwd=cwd, timeout=120)
    return Ran(p.returncode, (p.stdout or b"").decode(), p.stderr.decode())


def ok(*args, stdin=""):
    p = tool(*args, stdin=stdin)
    assert p.returncode == 0 and p.stderr == "", p.stderr
    return p.stdout


def warned(*args, stdin=""):
    """The output of a run that warns about a NaN or an infinity."""
    p = tool(*args, stdin=stdin)
    assert p.returncode == 0 and p.stderr.startswith("kestravol: warning: "), p.stderr
    return p.stdout


def strict_json(text):
    """Parses JSON that must not use the NaN/Infinity extensions; integers
    read as floats."""
    def refuse(name):
        raise ValueError("not strict JSON: " + name)
    return json.loads(text, parse_constant=refuse, parse_int=float)


def own_device(folder, name, minor):
    """A character device node of our own in `folder` (1, minor: the memory
    devices, 3 null and 7 full), or a skip when this user cannot make one."""
    path = folder / name
    try:
        os.mknod(path, 0o666 | stat.S_IFCHR, os.makedev(1, minor))
    except OSError as e:
        pytest.skip("cannot make a device node here (%s); needs root or CAP_MKNOD" % e.strerror)
    return path


# ---------------------------------------------------------------------------
# The table of cases. The input goes to a file "in.csv" in an empty folder
# (which is also the working directory) and to standard input, so a row
# reads it either way.

class Row(NamedTuple):
    name: str
    args: list
    input: object = ""  # text (written as UTF-8) or bytes
    status: int = 0
    out: str = ""
    err: str = ""
    stdout_device: Optional[str] = None  # "full": standard output is a full device
    files: Optional[list] = None  # the names the folder holds afterwards
    # Sent `wait` seconds after the first line is on standard error: the
    # warning of a long run, printed just before the run begins.
    signal: int = 0
    wait: float = 0
    # A file "target" made before the run, which must be as it was after it:
    # "old" a regular file holding "old", "fifo" a FIFO, "full" a full device.
    target: Optional[str] = None


def E(message):
    return "kestravol: " + message + "\n"


MISSING = " (--missing nan reads missing values as NaN, --missing omit leaves them out)"

TOL_REFUSED = ("the library refuses every call whose tolerance is not greater than zero (NaN "
               "included), in every smoothing mode, and computes nothing; give a positive "
               "tolerance")

# The values 1 and 3, unsmoothed: what every way of writing them must give.
ONE_THREE = """\
index  input  smoothed  standardized
    0      1         1            -1
    1      3         3             1

mean       2
deviation  1
"""

SERIES = "2\n8\n4\n10\n6\n"

SERIES_TABLE = """\
index  input            smoothed         standardized
    0      2   2                  -1.4924050144892729
    1      8   4.000000000000001  -0.8528028654224413
    2      4   9.333333333333332   0.8528028654224415
    3     10   8                   0.4264014327112211
    4      6  10                   1.0660035817780524

mean       6.666666666666666
deviation  3.126943839882286
"""

SERIES_CSV = """\
index,input,smoothed,standardized,mean,deviation
0,2,2,-1.4924050144892729,6.666666666666666,3.126943839882286
1,8,4.000000000000001,-0.8528028654224413,,
2,4,9.333333333333332,0.8528028654224415,,
3,10,8,0.4264014327112211,,
4,6,10,1.0660035817780524,,
"""

SERIES_JSON = """\
{
  "input": [2, 8, 4, 10, 6],
  "smoothed": [2, 4.000000000000001, 9.333333333333332, 8, 10],
  "standardized": [-1.4924050144892729, -0.8528028654224413, 0.8528028654224415, \
0.4264014327112211, 1.0660035817780524],
  "mean": 6.666666666666666,
  "deviation": 3.126943839882286,
  "smoothing": "single-stretched",
  "weights": "equal",
  "tol": 0.001
}
"""

NAN_POISONED = """\
index  input  smoothed  standardized
    0      1       nan           nan
    1    nan       nan           nan
    2      3       nan           nan
    3      4       nan           nan

mean       nan
deviation  nan
"""


POISONED = "the mean NaN or infinite, the deviation and every standardized value NaN"


# NaN is a missing value in the input (as in pandas): --missing nan reads it.
def read_as_nan(count):
    return "; %d missing value%s read as NaN: --missing omit leaves them out of the run." % (
        count, " was" if count == 1 else "s were")


def nan_warning(line, count):
    return ("warning: line %d holds nan. Under converge-stretched it makes %s, and smoothed "
            "values NaN around it or everywhere; the change between passes is NaN, so the passes "
            "never settle: all 10001 run, over %d values each" % (line, POISONED, count)
            + read_as_nan(1))


NAN_WARNING = nan_warning(2, 4)
CONVERGE = ["--smoothing", "converge-stretched", "--missing", "nan"]


# A NaN first: converge-stretched makes all its 10001 passes. Over LONG
# values that takes seconds (about 9 here), far longer than a row waits
# before its signal; over the SECONDS values NaN, about two.
LONG = 100000
LONG_INPUT = "nan\n" + "1\n" * LONG
SECONDS = 20000
SECONDS_INPUT = "nan\n" * SECONDS
SECONDS_CSV = ("index,input,smoothed,standardized,mean,deviation\n0,nan,nan,nan,nan,nan\n"
               + "".join("%d,nan,nan,nan,,\n" % i for i in range(1, SECONDS)))
SECONDS_WARNING = E(
    "warning: %d values are NaN or infinite, the first (nan) on line 1. Under "
    "converge-stretched they make %s, and smoothed values NaN around them or everywhere; the "
    "change between passes is NaN, so the passes never settle: all 10001 run, over %d values "
    "each" % (SECONDS, POISONED, SECONDS) + read_as_nan(SECONDS))


def stopped_by(name):
    return E(nan_warning(1, LONG + 1)) + E("stopped by %s; nothing written" % name)


READINGS = """\
# readings, one a day: with --comment "#"
day,"reading, raw",note
2024-01-01, 2 ,"first"
2024-01-02,8,

2024-01-03,"4",x # a comment
2024-01-04,10,"with ""quotes"", commas"
2024-01-05,6,last
"""

# Small files made like real ones: a World Bank table (columns named by
# year), a spreadsheet export with an error cell, a monthly series with
# holes, a Debian popularity table with short rows.
FERTILITY = """\
Country Name,Country Code,1960,1990,2020
Aruba,ABW,4.8,2.3,1.3
Chad,TCD,6.2,7.3,6.3
Peru,PER,6.9,3.8,2.2
"""
FERTILITY_1990 = """\
index,input,smoothed,standardized,mean,deviation
0,2.3,2.3,-1.0342244694284488,4.466666666666666,2.094967514996089
1,7.3,7.3,1.3524473830987416,,
2,3.8,3.8,-0.31822291367029176,,
"""
DIV0 = "date,a,b\n2024-01-01,1,1\n2024-01-02,#DIV/0!,3\n"
CO2 = "date,co2\n1958-03,315.7\n1958-04,\n1958-05,317.5\n1958-06,NA\n1958-07,315.9\n"
DEBIAN = """\
rank,name,inst,vote,old,recent,no-files,maintainer
1,dpkg,200,150,30,20,0,"Dpkg Developers"
2,apt,198,140,35,23
3,libc6,197,160
"""
ONE_TWO_THREE = """\
index,input,smoothed,standardized,mean,deviation
0,1,1,-1.224744871391589,2,0.816496580927726
1,2,2,0,,
2,3,3,1.224744871391589,,
"""

ROWS = [
    # The results in each format.
    Row("table", ["--smoothing", "single-stretched"], SERIES, out=SERIES_TABLE),
    Row("csv with mean and deviation", ["--smoothing", "single-stretched", "--format", "csv"],
        SERIES, out=SERIES_CSV),
    Row("json", ["--smoothing", "single-stretched", "--format", "json"], SERIES, out=SERIES_JSON),
    Row("json non-finite as null, -0 signed", ["--smoothing", "none", "--format", "json",
                                               "--missing", "nan"],
        "1\nnan\n-inf\ninf\n-0\n", err=E("warning: 3 values are NaN or infinite, the first "
                                      "(nan) on line 2. Under none they make %s" % POISONED
                                      + read_as_nan(1)),
        out="""\
{
  "input": [1, null, null, null, -0.0],
  "smoothed": [1, null, null, null, -0.0],
  "standardized": [null, null, null, null, null],
  "mean": null,
  "deviation": null,
  "smoothing": "none",
  "weights": "equal",
  "tol": 0.001
}
"""),
    Row("csv non-finite", ["--smoothing", "none", "--format", "csv"], "inf\n1\n",
        err=E("warning: line 1 holds inf. Under none it makes %s." % POISONED), out="""\
index,input,smoothed,standardized,mean,deviation
0,inf,inf,nan,inf,nan
1,1,1,nan,,
"""),

    # CSV read correctly: columns by name and number, quotes, comments.
    Row("column by name", ["--column", "reading, raw", "--comment", "#", "--smoothing",
                           "single-stretched", "in.csv"], READINGS, out=SERIES_TABLE),
    Row("column by number", ["--column-number", "2", "--comment", "#", "--smoothing",
                             "single-stretched", "in.csv"], READINGS, out=SERIES_TABLE),
    Row("no header", ["--no-header", "--column-number", "2", "--smoothing", "single-stretched"],
        "a,2\nb,8\nc,4\nd,10\ne,6\n", out=SERIES_TABLE),
    Row("one column with a header needs no --column", ["--smoothing", "none", "in.csv"],
        "reading\n1\n3\n", out=ONE_THREE),
    Row("UTF-8 byte-order mark, CSV", ["--column", "x", "--smoothing", "none", "in.csv"],
        "\ufeffx,y\n1,5\n3,6\n", out=ONE_THREE),
    Row("UTF-8 byte-order mark, one number per line", ["--smoothing", "none", "in.csv"],
        "\ufeff1\n3\n", out=ONE_THREE),
    Row("tab detected", ["--column", "y", "--smoothing", "none"], "x\ty\n5\t1\n6\t3\n",
        out=ONE_THREE),
    Row("tab with an unnamed first column", ["--column", "y", "--smoothing", "none"],
        "\tx\ty\n0\t5\t1\n1\t6\t3\n", out=ONE_THREE),
    Row("semicolon detected", ["--column", "x", "--smoothing", "none"], "x;y\n1;5,5\n3;6,5\n",
        out=ONE_THREE),
    Row("whitespace detected", ["--column", "x", "--comment", "#", "--smoothing", "none"],
        "  t    x\n  0    1\n  1    3  # last\n", out=ONE_THREE),
    Row("CRLF line ends", ["--column", "x", "--smoothing", "none"], "x,y\r\n1,5\r\n3,6\r\n",
        out=ONE_THREE),
    Row("--delimiter character", ["--delimiter", "|", "--column", "x", "--smoothing", "none"],
        "x|y\n1|5\n3|6\n", out=ONE_THREE),
    Row("--delimiter settles a tie", ["--delimiter", ";", "--column", "x", "--smoothing", "none"],
        "x;y,z\n1;5,0\n3;6,0\n", out=ONE_THREE),
    Row("--delimiter comma keeps a header's blanks", ["--delimiter", "comma", "--smoothing",
                                                      "none"], "my reading\n1\n3\n",
        out=ONE_THREE),
    Row("missing values as NaN", ["--column", "b", "--missing", "nan", "--smoothing", "none"],
        "a,b\n1,2\n3,\n5,NA\n", err=E(
            "warning: 2 values are NaN or infinite, the first (nan) on line 3. Under none they "
            "make %s; 2 missing values were read as NaN: --missing omit leaves them out of the "
            "run." % POISONED), out="""\
index  input  smoothed  standardized
    0      2         2           nan
    1    nan       nan           nan
    2    nan       nan           nan

mean       nan
deviation  nan
"""),

    # CSV refused, naming the line (and the column where there are several).
    Row("decimal comma under a one-field header", ["--column", "v", "--smoothing", "none",
                                                   "--format", "csv", "in.csv"],
        "v\n1,5\n2,5\n3,25\n", 2,
        err=E('"in.csv": line 2: 2 fields where the header (line 1) has 1: "1,5" (a decimal '
              'comma? --decimal , reads one)')),
    Row("decimal comma, no header", ["in.csv"], "1,5\n2,5\n", 2,
        err=E('"in.csv": line 1: 2 columns ("1", "5"): choose one with --column NAME or '
              '--column-number N (a decimal comma? --decimal , reads one)')),
    Row("decimal comma in a semicolon file", ["--column", "b"], "a;b\n1;2,5\n", 2,
        err=E('line 2, column 2 ("b"): not a number: "2,5" (a decimal comma? --decimal , reads '
              'one)')),
    Row("row with fewer fields lacking the column", ["--column", "b"], "a,b\n1,2\n3\n", 2,
        err=E('line 3, column 2 ("b"): missing value: the row ends before column 2' + MISSING)),
    Row("row with more fields, no header", ["--no-header", "--column-number", "1"],
        "1,2\n\n3,4,5\n", 2,
        err=E('line 3: 3 fields where the first row (line 1) has 2: "3,4,5"')),
    Row("empty field (pandas NaN)", ["--column", "b", "in.csv"], "a,b\n1,2\n3,\n", 2,
        err=E('"in.csv": line 3, column 2 ("b"): missing value ""' + MISSING)),
    Row("NA", [], "1\nNA\n3\n", 2,
        err=E('line 2: missing value "NA"' + MISSING)),
    Row("quoted empty field (pandas, one column)", ["--smoothing", "none"], 'x\n1\n""\n', 2,
        err=E('line 3: missing value ""' + MISSING)),
    Row("several columns need --column", ["in.csv"], "x,y\n1,2\n", 2,
        err=E('"in.csv": line 1: 2 columns ("x", "y"): choose one with --column NAME or '
              '--column-number N')),
    Row("byte-order mark gone from the names", ["--column", "z"], "\ufeffx,y\n1,2\n", 2,
        err=E('line 1: no column named "z" in the header (its columns: "x", "y")')),
    Row("a long header's names cut short", [], ",".join("c%d" % i for i in range(30)) + "\n", 2,
        err=E("line 1: 30 columns (%s, ... (30 in all)): choose one with --column NAME or "
              "--column-number N" % ", ".join('"c%d"' % i for i in range(20)))),
    Row("unnamed column of a header", ["--column-number", "1", "--smoothing", "none"],
        ",x\n1,5\n3,6\n", out=ONE_THREE),
    Row("missing first value, no header", ["--no-header", "--column-number", "1"],
        ",5\n3,6\n", 2, err=E('line 1, column 1: missing value ""' + MISSING)),
    Row("tie of delimiters", ["--column-number", "1"], "a,b;c\n1,2;3\n", 2,
        err=E('line 1: it holds "," and ";" as often: choose the delimiter with --delimiter')),
    Row("UTF-16", [], "1\n".encode("utf-16"), 2, err=E("line 1: the input is UTF-16 text; give it as UTF-8")),
    Row("not a number", ["--comment", "#"], "1\n2\n\n# note\n12.5x\n", 2,
        err=E('line 5: not a number: "12.5x"')),
    Row("a comma in a one-field file", ["--comment", "#"], "1\n2\n\n# note\n12,5x\n", 2,
        err=E('line 5: 2 fields where the first row (line 1) has 1: "12,5x"')),
    Row("no such column", ["--column-number", "3"], "a,b\n1,2\n", 2,
        err=E('line 1: --column-number 3: the line has 2 fields: "a,b"')),
    Row("no such column, 1 field", ["--column-number", "3"], "1\n2\n", 2,
        err=E('line 1: --column-number 3: the line has 1 field: "1"')),
    Row("no column of that name", ["--column", "c"], "a,b\n1,2\n", 2,
        err=E('line 1: no column named "c" in the header (its columns: "a", "b")')),
    Row("name without a header", ["--column", "b"], "1,2\n3,4\n", 2,
        err=E('line 1: no column named "b" in the header (its columns: "1", "2")')),
    Row("unterminated quote", ["--column", "b"], 'a,b\n1,"2\n', 2,
        err=E('line 2: unterminated quote: "1,\\"2"')),
    Row("text after a quote", ["--column", "b"], 'a,b\n1,"2"x\n', 2,
        err=E('line 2: text after a closing quote: "1,\\"2\\"x"')),
    Row("not a number in a column", ["--column", "b"], "a,b\n1,2\n3,x\n", 2,
        err=E('line 3, column 2 ("b"): not a number: "x"')),

    # Input limits.
    Row("a line that never ends", ["/dev/zero"], status=2,
        err=E('"/dev/zero": line 1: longer than %d bytes (is it a text file?)' % MAX_LINE)),
    Row("a line one byte too long", ["--smoothing", "none"], "1\n" + " " * MAX_LINE + "3\n", 2,
        err=E("line 2: longer than %d bytes (is it a text file?)" % MAX_LINE)),
    Row("a line just long enough", ["--smoothing", "none"], "1\n" + " " * (MAX_LINE - 1) + "3\n",
        out=ONE_THREE),
    Row("tiny numbers read as strtod reads them", ["--smoothing", "none", "--format", "json"],
        "2.4703282292062327e-324\n2.4703282292062328e-324\n-1e-400\n1e-310\n", out="""\
{
  "input": [0, 5e-324, -0.0, 1e-310],
  "smoothed": [0, 5e-324, -0.0, 1e-310],
  "standardized": [null, null, null, null],
  "mean": 2.5e-311,
  "deviation": 0,
  "smoothing": "none",
  "weights": "equal",
  "tol": 0.001
}
"""),
    Row("out of range", [], "1\n1e400\n", 2, err=E('line 2: out of the range of a double: "1e400"')),
    Row("--tol that rounds to zero", ["--tol", "1e-400"], "1\n", 2,
        err=E("--tol 1e-400 (read as 0): " + TOL_REFUSED)),
    Row("--tol out of range", ["--tol", "1e400"], "1\n", 2,
        err=E('--tol: out of the range of a double: "1e400"')),
    Row("--tol not a number", ["--tol", "abc"], "1\n", 2, err=E('--tol: not a number: "abc"')),
    *[Row("--tol " + t, ["--tol", t], "1\n2\n", 2, err=E("--tol %s: %s" % (t, TOL_REFUSED)))
      for t in ["0", "-1", "nan", "-inf"]],
    Row("--tol -0", ["--tol", "-0"], "1\n2\n", 2, err=E("--tol -0: " + TOL_REFUSED)),

    # NaN and infinity under the stretched modes: a warning, and the run.
    Row("NaN under converge-stretched", CONVERGE, "1\nnan\n3\n4\n", out=NAN_POISONED,
        err=E(NAN_WARNING)),
    Row("NaN read from a missing value", ["--missing", "nan"], "1\n\"\"\n3\n4\n",
        out=NAN_POISONED, err=E(
            "warning: line 2 holds nan. Under single it makes %s, and the smoothed values "
            "around it not finite; 1 missing value was read as NaN: --missing omit leaves them "
            "out of the run." % POISONED)),
    Row("infinities under single-stretched", ["--smoothing", "single-stretched", "--format",
                                              "csv"], "1\ninf\n3\n-inf\n", out="""\
index,input,smoothed,standardized,mean,deviation
0,1,nan,nan,nan,nan
1,inf,nan,nan,,
2,3,nan,nan,,
3,-inf,nan,nan,,
""", err=E("warning: 2 values are NaN or infinite, the first (inf) on line 2. Under "
           "single-stretched they make %s, and smoothed values NaN around them or everywhere."
           % POISONED)),
    Row("NaN unsmoothed", ["--smoothing", "none", "--format", "csv", "--missing", "nan"],
        "1\nnan\n3\n", err=E("warning: line 2 holds nan. Under none it makes %s" % POISONED
                              + read_as_nan(1)), out="""\
index,input,smoothed,standardized,mean,deviation
0,1,1,nan,nan,nan
1,nan,nan,nan,,
2,3,3,nan,,
"""),
    Row("NaN in 2 values, not smoothed", ["--format", "csv", "--missing", "nan"], "nan\n1\n",
        err=E("warning: line 1 holds nan. Under single it makes %s" % POISONED + read_as_nan(1)),
        out="""\
index,input,smoothed,standardized,mean,deviation
0,nan,nan,nan,nan,nan
1,1,1,nan,,
"""),

    # Nothing is written unless the whole run succeeded.
    Row("standard output full: no plot", ["--plot", "pl.svg", "in.csv"], "1\n2\n3\n", 1,
        err=E("cannot write the standard output: No space left on device"),
        stdout_device="full", files=["in.csv"]),
    Row("bad input: no plot", ["--plot", "pl.svg"], "1\nx\n", 2,
        err=E('line 2: not a number: "x"'), files=["in.csv"]),
    Row("plot in a missing folder", ["--plot", "no/such/dir.svg"], "1\n2\n", 1,
        err=E('cannot write "no/such/dir.svg": No such file or directory'), files=["in.csv"]),

    # A stop signal during a long run stops it with nothing written anywhere;
    # the run shows no progress but on a terminal (test_progress_on_a_terminal),
    # none on a pipe even after more than a second.
    Row("SIGINT after a second: no progress on a pipe, an old plot stays",
        ["--plot", "target", *CONVERGE, "in.csv"], LONG_INPUT, 130,
        err=stopped_by("SIGINT (Ctrl-C)"),
        signal=signal.SIGINT, wait=1.5, target="old", files=["in.csv", "target"]),
    Row("SIGTERM: no new plot, no temporary file", ["--format", "csv", "--plot", "p.svg",
                                                    *CONVERGE, "in.csv"], LONG_INPUT, 143,
        err=stopped_by("SIGTERM"), signal=signal.SIGTERM, files=["in.csv"]),
    Row("SIGINT: a FIFO plot untouched", ["--plot", "target", *CONVERGE, "in.csv"],
        LONG_INPUT, 130,
        err=stopped_by("SIGINT (Ctrl-C)"), signal=signal.SIGINT, target="fifo",
        files=["in.csv", "target"]),
    Row("SIGTERM: a device plot untouched", ["--format", "json", "--plot", "target", *CONVERGE,
                                              "in.csv"],
        LONG_INPUT, 143, err=stopped_by("SIGTERM"), signal=signal.SIGTERM, target="full",
        files=["in.csv", "target"]),

    # Files as they come: headers named by numbers, '#' in the data, holes,
    # short rows, duplicated names, gzip, a key column.
    Row("a header name that is a number", ["--column", "1990", "--smoothing", "none", "--format",
                                           "csv", "fertility.csv"], FERTILITY, out=FERTILITY_1990),
    Row("the same column by its position", ["--column-number", "4", "--smoothing", "none",
                                            "--format", "csv"], FERTILITY, out=FERTILITY_1990),
    Row("a number that names no column: how to give a position", ["--column", "3"], FERTILITY, 2,
        err=E('line 1: no column named "3" in the header (its columns: "Country Name", '
              '"Country Code", "1960", "1990", "2020"); a column by its position is '
              '--column-number 3')),
    Row("a header of numbers only: taken, and said", ["--column", "1990", "--smoothing", "none"],
        "1990,1991\n1,5\n3,6\n", out=ONE_THREE,
        err=E('line 1 taken as the header, though it holds no name ("1990", "1991"); '
              '--no-header reads it as data')),
    Row("--no-header reads it as data", ["--no-header", "--column-number", "2", "--smoothing",
                                         "none", "--format", "csv"], "1990,1\n1,3\n", out="""\
index,input,smoothed,standardized,mean,deviation
0,1,1,-1,2,1
1,3,3,1,,
"""),
    Row("a name on a file without a header", ["--no-header", "--column", "a"], "a,b\n1,2\n", 2,
        err=E('line 1: --column "a" names a header\'s column, and the file has no header (line 1 '
              'is data, --no-header): choose it with --column-number N')),
    Row("a duplicated name refused", ["--column", "v"], "t,v,w,v\n0,1,2,3\n", 2,
        err=E('line 1: the header names 2 columns "v" (columns 2 and 4): choose one with '
              '--column-number N')),
    Row("a line starting with # is data", ["--column", "v", "--smoothing", "none", "--format",
                                          "csv"], "colour,v\nred,1\n#ff0000,2\nblue,3\n",
        out=ONE_TWO_THREE),
    Row("a # inside a line is data", ["--column", "b", "--smoothing", "none"], DIV0, out="""\
index  input  smoothed  standardized
    0      1         1            -1
    1      3         3             1

mean       2
deviation  1
"""),
    Row("--comment: where it cut a line is said", ["--column", "b", "--comment", "#"], DIV0, 2,
        err=E('line 3, column 3 ("b"): missing value: the row ends before column 3, cut by the '
              'comment character "#" at byte 12' + MISSING)),
    Row("--comment: a comment line skipped", ["--comment", ";", "--delimiter", "tab",
                                              "--smoothing", "none"], "; note\n1\n3\n",
        out=ONE_THREE),
    Row("holes under omit, table", ["--column", "co2", "--key", "date", "--missing", "omit",
                                    "--smoothing", "none", "co2.csv"], CO2, out="""\
index  date     input  smoothed         standardized
    0  1958-03  315.7     315.7  -0.8276058886023132
    1  1958-04
    2  1958-05  317.5     317.5   1.4069300106240736
    3  1958-06
    4  1958-07  315.9     315.9  -0.5793241220216192

mean       316.3666666666666
deviation  0.8055363982396456
"""),
    # The mean and the deviation are those of the three values present.
    Row("holes under omit, csv", ["--column", "co2", "--key", "date", "--missing", "omit",
                                  "--smoothing", "none", "--format", "csv"], CO2, out="""\
index,date,input,smoothed,standardized,mean,deviation
0,1958-03,315.7,315.7,-0.8276058886023132,316.3666666666666,0.8055363982396456
1,1958-04,,,,,
2,1958-05,317.5,317.5,1.4069300106240736,,
3,1958-06,,,,,
4,1958-07,315.9,315.9,-0.5793241220216192,,
"""),
    Row("the values present alone", ["--smoothing", "none", "--format", "csv"],
        "315.7\n317.5\n315.9\n", out="""\
index,input,smoothed,standardized,mean,deviation
0,315.7,315.7,-0.8276058886023132,316.3666666666666,0.8055363982396456
1,317.5,317.5,1.4069300106240736,,
2,315.9,315.9,-0.5793241220216192,,
"""),
    Row("holes under omit, json", ["--column", "co2", "--key", "date", "--missing", "omit",
                                   "--smoothing", "none", "--format", "json"], CO2, out="""\
{
  "key": ["1958-03", "1958-04", "1958-05", "1958-06", "1958-07"],
  "input": [315.7, null, 317.5, null, 315.9],
  "smoothed": [315.7, null, 317.5, null, 315.9],
  "standardized": [-0.8276058886023132, null, 1.4069300106240736, null, -0.5793241220216192],
  "mean": 316.3666666666666,
  "deviation": 0.8055363982396456,
  "smoothing": "none",
  "weights": "equal",
  "tol": 0.001,
  "key_column": "date"
}
"""),
    Row("holes under omit, single: the pass runs over the values present",
        ["--missing", "omit", "--format", "csv"], "v\n2\nNA\n8\n4\n\"\"\n10\n6\n", out="""\
index,input,smoothed,standardized,mean,deviation
0,2,3.6666666666666665,-1.4924050144892738,6.000000000000001,1.563471919941143
1,,,,,
2,8,4.666666666666667,-0.8528028654224422,,
3,4,7.333333333333333,0.852802865422441,,
4,,,,,
5,10,6.666666666666667,0.4264014327112205,,
6,6,7.666666666666667,1.0660035817780518,,
"""),
    Row("every value missing", ["--missing", "omit"], "a\nNA\n\n\"\"\n", 2,
        err=E("no values in the input: 2 rows, every value missing")),
    Row("short rows read where they hold the column", ["--column", "inst", "--key", "name",
                                                       "--smoothing", "none"], DEBIAN, out="""\
index  name   input  smoothed          standardized
    0  dpkg     200       200   1.336306209562114
    1  apt      198       198  -0.26726124191243195
    2  libc6    197       197  -1.069044967649705

mean       198.33333333333334
deviation  1.2472191289246473
"""),
    Row("a short row without the column: missing", ["--column", "recent", "debian.csv"], DEBIAN,
        2, err=E('"debian.csv": line 4, column 6 ("recent"): missing value: the row ends before '
                 'column 6' + MISSING)),
    Row("a short row without the column, omitted", ["--column", "recent", "--missing", "omit",
                                                    "--smoothing", "none", "--format", "csv"],
        DEBIAN, out="""\
index,input,smoothed,standardized,mean,deviation
0,20,20,-1,21.5,1.5
1,23,23,1,,
2,,,,,
"""),
    Row("gzip read as it is", ["--smoothing", "single-stretched"], gzip.compress(SERIES.encode()),
        out=SERIES_TABLE),
    Row("gzip of two members", ["--column", "v", "--smoothing", "none", "--format", "csv"],
        gzip.compress(b"v\n1\n") + gzip.compress(b"2\n3\n"), out=ONE_TWO_THREE),
    Row("gzip cut short", [], gzip.compress(SERIES.encode() * 100)[:-12], 2,
        err=E("the compressed input is cut short")),
    Row("gzip damaged", [], gzip.compress(SERIES.encode())[:10] + b"\xff" * 20, 2,
        err=E("the compressed input is damaged (invalid block type)")),
    *[Row("%s input refused" % name, [], magic + b"\0" * 16, 2,
          err=E("the input is %s-compressed: decompress it first (gzip input is read as it is)"
                % name))
      for name, magic in [("xz", b"\xfd7zXZ\0"), ("zstd", b"\x28\xb5\x2f\xfd"),
                          ("bzip2", b"BZh91AY&SY"), ("zip", b"PK\3\4")]],
    Row("a key carried verbatim, quoted where CSV needs it",
        ["--column", "v", "--key", "k", "--smoothing", "none", "--format", "csv"],
        'k,v\n"a, b",1\n"say ""hi""",3\n', out=(
            'index,k,input,smoothed,standardized,mean,deviation\n'
            '0,"a, b",1,1,-1,2,1\n'
            '1,"say ""hi""",3,3,1,,\n')),
    Row("a key in JSON, escaped", ["--column", "v", "--key-number", "1", "--smoothing", "none",
                                   "--format", "json"], 'k,v\n"a\\b",1\n"say ""hi""",3\n',
        out="""\
{
  "key": ["a\\\\b", "say \\"hi\\""],
  "input": [1, 3],
  "smoothed": [1, 3],
  "standardized": [-1, 1],
  "mean": 2,
  "deviation": 1,
  "smoothing": "none",
  "weights": "equal",
  "tol": 0.001,
  "key_column": "k"
}
"""),

    # A first line that is a malformed number is refused like any other line.
    *[Row("a malformed number first: " + name, [], text + "\n1\n2\n", 2, err=E("line 1: " + err))
      for name, text, err in [
          ("out of range", "1e999", 'out of the range of a double: "1e999"'),
          ("hexadecimal", "0x10", 'not a number: "0x10"'),
          ("a NUL byte", "1\0", 'not a number: "1\\x00"'),
          ("a Unicode minus", "\u22121", 'not a number: "\u22121"'),
          ("a Fortran exponent", "1d5", 'not a number: "1d5"'),
          ("two points", "1.0.0", 'not a number: "1.0.0"')]],
    Row("CR line ends", ["--smoothing", "none"], "1\r3\r", out=ONE_THREE),
    Row("CR line ends with a header", ["--smoothing", "none"], "x\r1\r3", out=ONE_THREE),
    Row("a CRLF line just long enough", ["--smoothing", "none"],
        "1\r\n" + " " * (MAX_LINE - 1) + "3\r\n", out=ONE_THREE),
    Row("a CRLF line one byte too long", ["--smoothing", "none"],
        "1\r\n" + " " * MAX_LINE + "3\r\n", 2,
        err=E("line 2: longer than %d bytes (is it a text file?)" % MAX_LINE)),
    Row("a comment line first, without --comment: a hint", [],
        "# two readings\n1\n3\n", 2,
        err=E('line 1: 3 columns ("#", "two", "readings"): choose one with --column NAME or '
              "--column-number N (a comment? --comment '#' skips lines that start with it)")),
    Row("a file name with a line end, quoted", ["no\nsuch.txt"], status=2,
        err=E('cannot open "no\\x0asuch.txt": No such file or directory')),

    # Names, messages and usage.
    Row("--version", ["--version"], out="kestravol %s\n" % VERSION),
    Row("open error gives the reason", ["missing.txt"], status=2,
        err=E('cannot open "missing.txt": No such file or directory')),
    Row("read error gives the reason", ["."], status=2, err=E('".": cannot read: Is a directory')),
    Row("empty file named", ["in.csv"], "", 2, err=E('"in.csv": no values in the input')),
    Row("only comments", ["--comment", "#"], "\n  \n  # only a comment\n", 2,
        err=E("no values in the input")),
    Row("empty standard input", [], "", 2, err=E("no values in the input")),
    Row("--column-number 0", ["--column-number", "0"], "1\n", 2,
        err=E('--column-number: expected a column number from 1, got "0"')),
    Row("unknown option", ["--frobnicate"], "1\n", 2,
        err=E('unknown option "--frobnicate" (see --help)')),
    Row("missing option value", ["--tol"], "1\n", 2, err=E("--tol needs a value")),
    Row("smoothing mode", ["--smoothing", "3"], "1\n", 2,
        err=E('--smoothing: expected none, single, single-stretched, converge-stretched, or '
              '-1..2, got "3"')),
    Row("weights mode", ["--weights", "cubic"], "1\n", 2,
        err=E('--weights: expected equal, linear, quadratic, or 0..2, got "cubic"')),
    Row("older option spelling", ["--mean", "cubic"], "1\n", 2,
        err=E('--mean: expected equal, linear, quadratic, or 0..2, got "cubic"')),
    Row("format", ["--format", "xml"], "1\n", 2,
        err=E('--format: expected table, csv or json, got "xml"')),
    Row("delimiter", ["--delimiter", "x"], "1\n", 2,
        err=E('--delimiter: expected comma, semicolon, tab, whitespace or one character other '
              'than a letter, a digit or one of " # . + -, got "x"')),
    Row("missing", ["--missing", "zero"], "1\n", 2,
        err=E('--missing: expected error, nan or omit, got "zero"')),
    Row("two inputs", ["a.txt", "b.txt"], status=2,
        err=E('only one input file, got "a.txt" and "b.txt"')),
]


def make_target(folder, kind):
    target = folder / "target"
    if kind == "old":
        target.write_text("old")
    elif kind == "fifo":
        os.mkfifo(target)
    else:
        own_device(folder, "target", 7)
    return target


def is_as_made(target, kind):
    if kind == "old":
        return target.read_text() == "old"
    if kind == "fifo":
        # Had the tool opened it to write, it would have waited for a reader
        # (or failed); nothing is in it, and it is still a FIFO.
        fd = os.open(target, os.O_RDONLY | os.O_NONBLOCK)
        try:
            return stat.S_ISFIFO(os.fstat(fd).st_mode) and os.read(fd, 1) == b""
        finally:
            os.close(fd)
    return stat.S_ISCHR(os.lstat(target).st_mode)


def send(p, signal_number):
    """Sends the running tool `signal_number`; returns its standard output
    and error from then on, once it has ended."""
    try:
        p.send_signal(signal_number)
        return p.communicate(timeout=60)
    finally:
        p.kill()
        p.wait()


def stopped(args, cwd, signal_number, wait):
    """Runs the tool, sends it `signal_number` `wait` seconds after its first
    line is on standard error, and returns what it did."""
    p = subprocess.Popen([TOOL, *map(str, args)], stdin=subprocess.DEVNULL,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=cwd)
    first = p.stderr.readline()
    time.sleep(wait)
    out, err = send(p, signal_number)
    return Ran(p.returncode, out.decode(), (first + err).decode())


@pytest.mark.parametrize("row", ROWS, ids=[r.name for r in ROWS])
def test_row(row, tmp_path):
    data = row.input if isinstance(row.input, bytes) else row.input.encode()
    (tmp_path / "in.csv").write_bytes(data)
    for name in ["fertility.csv", "co2.csv", "debian.csv"]:
        if name in row.args:
            (tmp_path / name).write_bytes(data)
    target = make_target(tmp_path, row.target) if row.target else None
    if row.signal:
        p = stopped(row.args, tmp_path, row.signal, row.wait)
        stdout = p.stdout
    elif row.stdout_device:
        device = own_device(tmp_path, row.stdout_device, 7)
        with open(device, "w") as out:
            p = tool(*row.args, stdin=row.input, cwd=tmp_path, stdout=out)
        device.unlink()
        stdout = ""
    else:
        p = tool(*row.args, stdin=row.input, cwd=tmp_path)
        stdout = p.stdout
    assert (p.returncode, stdout, p.stderr) == (row.status, row.out, row.err)
    if row.files is not None:
        assert sorted(f.name for f in tmp_path.iterdir()) == row.files
    if target is not None:
        assert is_as_made(target, row.target)


def test_usage():
    usage = ok("--help")
    for option in ["--smoothing", "--weights", "--tol", "--column", "--delimiter", "--missing",
                   "--format", "--plot"]:
        assert "\n  " + option + " " in usage
    assert "130 stopped by SIGINT (Ctrl-C), 143 stopped by SIGTERM;" in usage


# ---------------------------------------------------------------------------
# Modes: names, numbers and older spellings run the same call.

SMOOTHING = [("none", -1, []), ("single-stretched", 0, ["once"]),
             ("converge-stretched", 1, ["converge"]), ("single", 2, ["plain"])]
WEIGHTS = [("equal", 0, ["plain"]), ("linear", 1, []), ("quadratic", 2, [])]


def test_mode_names_numbers_and_older_spellings():
    for smoothing, number, older in SMOOTHING:
        for weights, weights_number, weights_older in WEIGHTS:
            by_name = ok("--smoothing", smoothing, "--weights", weights, "--format", "json",
                         stdin=SERIES)
            parsed = strict_json(by_name)
            assert (parsed["smoothing"], parsed["weights"]) == (smoothing, weights)
            assert ok("--smoothing=%d" % number, "--weights=%d" % weights_number,
                      "--format=json", "-", stdin=SERIES) == by_name
            for s in older:
                for w in weights_older:
                    assert ok("--smooth", s, "--mean", w, "--format", "json",
                              stdin=SERIES) == by_name
    assert strict_json(ok("--format", "json", stdin=SERIES))["smoothing"] == "single"


# ---------------------------------------------------------------------------
# Every accepted run of the shared case table, to the bit.

def shortest(x):
    return "nan" if math.isnan(x) else repr(x)


def json_bits(v):
    return None if v is None else bits(v)


def finite_bits(b):
    """What the JSON holds for a binary64: its bits, or null."""
    return b if math.isfinite(from_bits(b)) else None


RUNS = [c for c in read_cases(SOURCE / "tests" / "cases" / "cases.txt")
        if not refused(c.calls[-1]) and c.calls[-1].count == len(c.calls[-1].values)]


@pytest.mark.parametrize("case", RUNS, ids=[c.name for c in RUNS])
def test_case_table_through_json(case):
    """Fed as text and read back from the JSON: every finite value to the bit,
    the others as null; the warning exactly where the input holds a NaN or an
    infinity."""
    call = case.calls[-1]
    smoothing = max(-1, min(2, call.smooth))
    stdin = "".join(shortest(from_bits(b)) + "\n" for b in call.values)
    p = tool("--format", "json", "--missing", "nan", "--tol", shortest(from_bits(call.tol)),
             "--smoothing", smoothing, "--weights", max(0, min(2, call.mean)), stdin=stdin)
    assert p.returncode == 0, p.stderr
    poisoned = not all(math.isfinite(from_bits(b)) for b in call.values)
    assert p.stderr.startswith("kestravol: warning: ") == poisoned, p.stderr
    out = strict_json(p.stdout)
    assert [json_bits(v) for v in out["smoothed"]] == [finite_bits(b) for b in case.smoothed]
    assert [json_bits(v) for v in out["standardized"]] == [finite_bits(b) for b in case.normal]
    assert json_bits(out["mean"]) == finite_bits(case.mean)
    assert json_bits(out["deviation"]) == finite_bits(case.dev)


# ---------------------------------------------------------------------------
# The outputs as their readers read them.

MIXED = "1\nnan\n-inf\n0.1\n-0\n1e300\ninf\n"
MIXED_VALUES = [1.0, math.nan, -math.inf, 0.1, -0.0, 1e300, math.inf]


def same_bits(a, b):
    return [bits(x) if not math.isnan(x) else "nan" for x in a] == \
           [bits(x) if not math.isnan(x) else "nan" for x in b]


def test_json_reads_as_numbers_with_json_and_numpy():
    np = pytest.importorskip("numpy")
    d = json.loads(warned("--smoothing", "none", "--format", "json", "--missing", "nan", stdin=MIXED))
    for key in ["input", "smoothed"]:
        a = np.array(d[key], dtype=float)
        assert a.dtype == np.float64
        # NaN and the infinities come back as NaN (null carries no sign).
        assert same_bits(a.tolist(), [x if math.isfinite(x) else math.nan for x in MIXED_VALUES])


def test_csv_reads_as_a_plain_table_with_pandas():
    pd = pytest.importorskip("pandas")
    import io
    text = warned("--smoothing", "none", "--format", "csv", "--missing", "nan", stdin=MIXED)
    df = pd.read_csv(io.StringIO(text), float_precision="round_trip")
    assert list(df.columns) == ["index", "input", "smoothed", "standardized", "mean",
                                "deviation"]
    assert df["index"].tolist() == list(range(len(MIXED_VALUES)))
    assert same_bits(df["input"].tolist(), MIXED_VALUES)
    assert same_bits(df["smoothed"].tolist(), MIXED_VALUES)
    # The mean and the deviation on the first row; NaN below it.
    assert math.isnan(df["mean"][0]) and math.isnan(df["deviation"][0])
    assert df["mean"][1:].isna().all() and df["deviation"][1:].isna().all()
    finite = pd.read_csv(io.StringIO(ok("--smoothing", "none", "--format", "csv",
                                        stdin=SERIES)), float_precision="round_trip")
    assert (finite["mean"][0], finite["deviation"][0]) == (6.0, 2.8284271247461903)


# ---------------------------------------------------------------------------
# The plot.

SVG = "{http://www.w3.org/2000/svg}"


def plot_of(tmp_path, *args, stdin):
    plot = tmp_path / "plot.svg"
    p = tool(*args, "--plot", plot, stdin=stdin)
    assert p.returncode == 0, p.stderr
    return ET.parse(plot).getroot()


def texts(root):
    return [t.text for t in root.iter(SVG + "text")]


def test_plot_is_a_self_contained_svg(tmp_path):
    plot = tmp_path / "plot.svg"
    assert ok("--smoothing", "single-stretched", "--plot", plot, stdin=SERIES) == SERIES_TABLE
    root = ET.parse(plot).getroot()
    assert root.tag == SVG + "svg"
    for label in ["input", "smoothed", "mean", "index", "value", "standardized"]:
        assert label in texts(root)
    assert len(list(root.iter(SVG + "path"))) == 3  # input, smoothed, standardized
    assert "href" not in plot.read_text()  # nothing external


def test_plot_shows_the_input_where_the_smoothed_series_covers_it(tmp_path):
    """Without smoothing the two coincide: the input is a wide line drawn
    first, the smoothed series a thin one over it, then the input's points."""
    root = plot_of(tmp_path, "--smoothing", "none", stdin=SERIES)
    data, smoothed = list(root.iter(SVG + "path"))[:2]
    assert smoothed.get("d") == data.get("d")
    assert float(data.get("stroke-width")) > 2 * float(smoothed.get("stroke-width"))
    assert data.get("stroke") != smoothed.get("stroke")
    assert len(list(root.iter(SVG + "circle"))) == len(SERIES.split()) + 1  # and the legend's
    assert "smoothed (none: the input)" in texts(root)


def test_plot_says_why_nothing_smoothed_is_drawn(tmp_path):
    root = plot_of(tmp_path, "--missing", "nan", stdin="1\n4\nnan\n2\n8\n")
    assert "no smoothed value is finite: a NaN or an infinity reached them all" in texts(root)


def test_plot_explains_a_zero_deviation(tmp_path):
    root = plot_of(tmp_path, stdin="5\n5\n5\n5\n")
    assert any(t.startswith("the deviation is 0") for t in texts(root))
    assert len(list(root.iter(SVG + "path"))) == 2  # no standardized line


def test_plot_leaves_out_non_finite_values(tmp_path):
    root = plot_of(tmp_path, "--smoothing", "none", "--missing", "nan", stdin="1\n4\nnan\n2\n8\ninf\n5\n7\n")
    paths = [p.get("d") for p in root.iter(SVG + "path")]
    assert len(paths) == 2  # every standardized value is NaN
    assert all("nan" not in d and "inf" not in d for d in paths)
    assert paths[0].count("M") == 3  # the input's line breaks at both gaps
    assert "the mean is NaN (a NaN or an infinity reached it)," in texts(root)


def test_plot_of_a_long_series_is_thinned_but_keeps_its_extremes(tmp_path):
    values = [0.0] * 50000
    values[31337], values[40000] = 100.0, -100.0
    root = plot_of(tmp_path, "--smoothing", "none", "--format", "csv",
                   stdin="".join("%r\n" % v for v in values))
    d = list(root.iter(SVG + "path"))[0].get("d")  # the input
    ys = [float(pair.split()[1]) for pair in d.replace("L", "M").split("M")[1:]]
    assert len(ys) < 10000
    frame = [r for r in root.iter(SVG + "rect") if r.get("fill") == "none"][0]  # upper panel
    top, height = float(frame.get("y")), float(frame.get("height"))
    # The spike and the dip reach the top and the bottom of the value axis.
    assert (min(ys), max(ys)) == (top, top + height)


def test_plot_of_a_key_column_and_holes(tmp_path):
    """The key is the x axis (dates as dates, numbers as numbers, other text
    as labels) and its title; the plot's title names the column; the lines
    break at the holes."""
    months = ["%d-%02d" % (1958 + k // 12, k % 12 + 1) for k in range(60)]
    text = "date,co2\n" + "".join("%s,%s\n" % (m, "" if k in (10, 30) else 315 + k % 7)
                                   for k, m in enumerate(months))
    root = plot_of(tmp_path, "--column", "co2", "--key", "date", "--missing", "omit",
                   stdin=text)
    labels = texts(root)
    assert labels[0] == "kestravol: co2 (standard input)"
    assert "date" in labels and "index" not in labels
    assert [t for t in labels if re.fullmatch(r"19\d\d", t)] == \
        ["1958", "1959", "1960", "1961", "1962"]  # a tick each new year
    d = list(root.iter(SVG + "path"))[0].get("d")  # the input
    assert d.count("M") == 3  # broken at both holes
    assert "58 values (2 rows without one)" in labels[1]

    root = plot_of(tmp_path, "--column", "v", "--key", "year", stdin="year,v\n1990,1\n2000,3\n")
    assert {"1990", "2000"} <= set(texts(root))
    root = plot_of(tmp_path, "--column", "v", "--key", "k", stdin="k,v\nlow,1\nhigh,3\n")
    assert {"low", "high"} <= set(texts(root))
    root = plot_of(tmp_path, "--column", "v", "--key", "t",
                   stdin="t,v\n2024-01-01 10:00,1\n2024-01-01T10:30:00,3\n2024-01-01 11:00,2\n")
    assert [t for t in texts(root) if t.startswith("01-01 ")] == \
        ["01-01 10:%02d" % m for m in range(0, 60, 10)] + ["01-01 11:00"]


# ---------------------------------------------------------------------------
# Writing files: replaced atomically only when the file is a regular file of
# ours or a new name; devices and FIFOs written, never replaced.

def plot_to(path, cwd, stdin="1\n2\n3\n"):
    return tool("--smoothing", "none", "--format", "csv", "--plot", path, stdin=stdin, cwd=cwd)


def is_svg(text):
    return text.startswith("<?xml") and text.endswith("</svg>\n")


def test_write_regular_file_is_replaced_atomically(tmp_path):
    target = tmp_path / "p.svg"
    target.write_text("old")
    os.chmod(target, 0o640)
    before = os.stat(target)
    with open(target) as reader:  # a reader of the old file keeps it whole
        p = plot_to(target, tmp_path)
        assert p.returncode == 0, p.stderr
        assert reader.read() == "old"
    after = os.stat(target)
    assert after.st_ino != before.st_ino and stat.S_IMODE(after.st_mode) == 0o640
    assert is_svg(target.read_text())
    assert sorted(f.name for f in tmp_path.iterdir()) == ["p.svg"]


def test_write_new_name(tmp_path):
    p = plot_to("new.svg", tmp_path)
    assert p.returncode == 0, p.stderr
    mask = os.umask(0)
    os.umask(mask)
    assert stat.S_IMODE(os.stat(tmp_path / "new.svg").st_mode) == 0o666 & ~mask
    assert is_svg((tmp_path / "new.svg").read_text())


@pytest.mark.parametrize("chain", [["../t.svg"], ["l2", "t.svg"], ["t.svg"]])
@pytest.mark.parametrize("target_exists", [True, False])
def test_write_through_symbolic_links(tmp_path, chain, target_exists):
    """The file a link leads to is replaced (or made); every link is kept."""
    (tmp_path / "d").mkdir()
    links = [tmp_path / "d" / "l1.svg"] + [tmp_path / "d" / n for n in chain[:-1]]
    for link, to in zip(links, chain):
        os.symlink(to, link)
    target = (links[-1].parent / chain[-1]).resolve(strict=False)
    if target_exists:
        target.write_text("old")
    p = plot_to("d/l1.svg", tmp_path)
    assert p.returncode == 0, p.stderr
    for link, to in zip(links, chain):
        assert os.readlink(link) == to
    assert is_svg(target.read_text())
    leftovers = [f.name for f in tmp_path.rglob("*") if f.name.startswith(".")]
    assert leftovers == []


def test_write_fifo_is_written_not_replaced(tmp_path):
    fifo = tmp_path / "plot.fifo"
    os.mkfifo(fifo)
    received = []
    reader = threading.Thread(target=lambda: received.append(open(fifo).read()), daemon=True)
    reader.start()
    p = plot_to(fifo, tmp_path)
    reader.join(timeout=30)
    assert p.returncode == 0, p.stderr
    assert stat.S_ISFIFO(os.lstat(fifo).st_mode)
    assert len(received) == 1 and is_svg(received[0])
    assert sorted(f.name for f in tmp_path.iterdir()) == ["plot.fifo"]


def test_write_device_nodes_are_written_not_replaced(tmp_path):
    null = own_device(tmp_path, "null", 3)
    p = plot_to(null, tmp_path)
    assert (p.returncode, p.stderr) == (0, "")
    assert stat.S_ISCHR(os.lstat(null).st_mode)

    full = own_device(tmp_path, "full", 7)
    p = plot_to(full, tmp_path)
    # Standard output was written before the plot, whose device failed.
    assert p.returncode == 1 and p.stdout.startswith("index,")
    assert p.stderr == E('cannot write "%s": No space left on device' % full)
    assert stat.S_ISCHR(os.lstat(full).st_mode)
    assert sorted(f.name for f in tmp_path.iterdir()) == ["full", "null"]


def test_write_directory_is_refused_before_anything_is_written(tmp_path):
    (tmp_path / "d").mkdir()
    p = plot_to("d", tmp_path)
    assert (p.returncode, p.stdout, p.stderr) == (1, "", E('cannot write "d": Is a directory'))


def tool_for_nobody(folder):
    """The tool and the libraries of ours it loads, copied into `folder` for
    a user who may not reach the build tree (a checkout in a private
    folder); the environment that makes it load the copies."""
    shutil.copy2(TOOL, folder / "kestravol")
    listed = subprocess.run(["ldd", TOOL], capture_output=True, text=True, check=True).stdout
    build = Path(TOOL).resolve().parents[1]
    for line in listed.splitlines():
        found = re.search(r"=> (\S+)", line)
        if found and Path(found.group(1)).resolve().is_relative_to(build):
            shutil.copy2(found.group(1), folder)
    return str(folder / "kestravol"), dict(os.environ, LD_LIBRARY_PATH=str(folder))


def test_write_file_of_someone_else_is_not_replaced(tmp_path):
    """A file the user may not write to stays, even in a folder where the
    user could rename another file onto it. Root may write to any file, so
    as root the tool runs as nobody, from a folder of its own in the system's
    temporary folder (the checkout may be private to root)."""
    as_nobody = os.geteuid() == 0
    folder = Path(tempfile.mkdtemp(prefix="kestravol-test-")) if as_nobody else tmp_path
    try:
        os.chmod(folder, 0o777)
        command, env = TOOL, None
        if as_nobody:
            staged = folder / "tool"
            staged.mkdir()
            command, env = tool_for_nobody(staged)
            os.chmod(staged, 0o755)
        target = folder / "theirs.svg"
        target.write_text("old")
        os.chmod(target, 0o444)
        p = subprocess.run([command, "--plot", str(target)], input=b"1\n2\n",
                           capture_output=True, env=env,
                           preexec_fn=(lambda: os.setuid(65534)) if as_nobody else None)
        assert (p.returncode, p.stdout) == (1, b"")
        assert p.stderr.decode() == E('cannot write "%s": Permission denied' % target)
        assert target.read_text() == "old"
        expected = ["theirs.svg", "tool"] if as_nobody else ["theirs.svg"]
        assert sorted(f.name for f in folder.iterdir()) == expected
    finally:
        if as_nobody:
            shutil.rmtree(folder)


def test_failed_run_leaves_the_old_plot(tmp_path):
    plot = tmp_path / "plot.svg"
    plot.write_text("old")
    assert tool("--plot", plot, "--tol", "0", stdin="1\n").returncode == 2
    assert tool("--plot", plot, stdin="1\nx\n").returncode == 2
    assert plot.read_text() == "old"
    assert sorted(f.name for f in tmp_path.iterdir()) == ["plot.svg"]


# ---------------------------------------------------------------------------
# A stop while writing, and a long run on a terminal.

def test_a_stop_while_standard_output_blocks_ends_the_write_and_the_plot(tmp_path):
    """Standard output is a pipe nobody reads: the tool waits in a write of
    the results, which the signal ends; the plot staged beside its place is
    removed."""
    (tmp_path / "in.csv").write_text("".join("%d\n" % i for i in range(200000)))
    p = subprocess.Popen([TOOL, "--smoothing", "none", "--plot", "p.svg", "in.csv"],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=tmp_path)
    first = os.read(p.stdout.fileno(), 1)  # writing has begun; the pipe fills, it waits
    time.sleep(0.3)
    out, err = send(p, signal.SIGINT)
    assert p.returncode == 130
    assert err.decode() == E("stopped by SIGINT (Ctrl-C); the standard output is incomplete, "
                             "nothing else written")
    # The table's start: less than the first megabyte the tool wrote at once.
    assert (first + out).lstrip().startswith(b"index") and len(first + out) < 1 << 20
    assert sorted(f.name for f in tmp_path.iterdir()) == ["in.csv"]


PROGRESS = re.compile(rb"\rkestravol: pass (\d+) \(at most 10001\), latest change nan")


def on_a_terminal(args, cwd, until=None, then=b""):
    """Runs the tool with standard error on a pseudo-terminal of 80 columns
    that is its controlling terminal, and standard output on a pipe. Once
    the terminal shows `until`, types `then` there. Returns the exit status,
    standard output and everything the terminal showed."""
    master, slave = pty.openpty()
    termios.tcsetwinsize(master, (24, 80))

    def control_terminal():  # in the child, a session of its own: stderr
        import fcntl
        fcntl.ioctl(2, termios.TIOCSCTTY, 0)

    with open(cwd / "out", "wb") as out:
        p = subprocess.Popen([TOOL, *args], stdin=subprocess.DEVNULL, stdout=out, stderr=slave,
                             cwd=cwd, start_new_session=True, preexec_fn=control_terminal)
    os.close(slave)
    shown = b""
    try:
        while True:
            ready, _, _ = select.select([master], [], [], 60)
            try:
                chunk = os.read(master, 65536) if ready else b""
            except OSError:  # the tool and its terminal are gone
                chunk = b""
            if not chunk:
                break
            shown += chunk
            if until is not None and until.search(shown):
                os.write(master, then)
                until = None
        p.wait(timeout=60)
    finally:
        p.kill()
        p.wait()
        os.close(master)
    return p.returncode, (cwd / "out").read_bytes(), shown


def screen(shown):
    """The lines a terminal ends up showing: a carriage return goes back to
    the start of the line, a line feed to the next line."""
    lines, col = [[]], 0
    for c in shown.decode():
        if c == "\r":
            col = 0
        elif c == "\n":
            lines.append([])
            col = 0
        else:
            line = lines[-1]
            line[col:col + 1] = [c]
            col += 1
    return ["".join(line).rstrip() for line in lines]


def test_progress_on_a_terminal(tmp_path):
    """A converging run of seconds shows its passes on one line, rewritten in
    place and erased at the end; the results are the same as without a
    terminal. Ctrl-C typed on the terminal stops a run."""
    (tmp_path / "in.csv").write_text(SECONDS_INPUT)
    status, out, shown = on_a_terminal([*CONVERGE, "--format", "csv", "in.csv"], tmp_path)
    assert (status, out.decode()) == (0, SECONDS_CSV)
    passes = [int(n) for n in PROGRESS.findall(shown)]
    assert passes and passes == sorted(passes) and passes[-1] <= 10001
    assert screen(shown) == [SECONDS_WARNING.rstrip("\n"), ""]
    # Erased over the last line shown, and two blanks more.
    last = list(PROGRESS.finditer(shown))[-1].group(0)
    assert shown.endswith(b"\r" + b" " * (len(last) + 1) + b"\r")

    (tmp_path / "in.csv").write_text(LONG_INPUT)
    status, out, shown = on_a_terminal([*CONVERGE, "--plot", "p.svg", "in.csv"], tmp_path,
                                       until=PROGRESS,
                                       then=b"\x03")
    assert (status, out) == (130, b"")
    assert screen(shown) == [E(nan_warning(1, LONG + 1)).rstrip("\n"),
                             "kestravol: stopped by SIGINT (Ctrl-C); nothing written", ""]
    assert sorted(f.name for f in tmp_path.iterdir()) == ["in.csv", "out"]


# ---------------------------------------------------------------------------
# Hostile callers: a link planted in a shared folder, a file cut while it is
# read, a reader that closes the pipe.

def test_a_link_planted_by_another_user_in_a_shared_folder_is_not_followed():
    """In a sticky folder writable by everyone, the system follows a link
    only for its owner or the folder's owner; the tool, which follows the
    last link of --plot itself, applies the same rule. As root (where it
    matters most), a link of nobody's leading to root's file, or to a name
    in root's folder, is refused and nothing there changes."""
    if os.geteuid() != 0:
        pytest.skip("planting another user's link needs root")
    base = Path(tempfile.mkdtemp(prefix="kestravol-test-"))
    try:
        shared, private = base / "shared", base / "private"
        shared.mkdir()
        os.chmod(shared, 0o1777)
        private.mkdir(mode=0o700)
        config = private / "config"
        config.write_text("root's")
        before = os.stat(config)
        for name, to in [("plot.svg", config), ("new.svg", private / "new")]:
            link = shared / name
            os.symlink(to, link)
            os.lchown(link, 65534, 65534)  # nobody's
            p = tool("--plot", link, stdin="1\n2\n3\n")
            assert (p.returncode, p.stdout) == (1, "")
            assert p.stderr == E(
                'cannot write "%s": Permission denied ("%s" is another user\'s symbolic link in '
                'a folder shared by everyone; the system follows such links for their owner '
                'only)' % (link, link))
        after = os.stat(config)
        assert (after.st_ino, config.read_text()) == (before.st_ino, "root's")
        assert sorted(f.name for f in private.iterdir()) == ["config"]
        # The caller's own link there is followed, as the system would.
        os.lchown(shared / "plot.svg", 0, 0)
        p = tool("--plot", shared / "plot.svg", stdin="1\n2\n3\n")
        assert p.returncode == 0, p.stderr
        assert is_svg(config.read_text())
    finally:
        shutil.rmtree(base)


def reading(pid, path):
    """Whether process `pid` has read from its descriptor of `path`."""
    try:
        for fd in Path("/proc/%d/fd" % pid).iterdir():
            if os.readlink(fd) == str(path):
                info = Path("/proc/%d/fdinfo/%s" % (pid, fd.name)).read_text()
                return int(info.split()[1]) > 0
    except OSError:  # a descriptor closed meanwhile
        pass
    return False


def test_a_file_cut_while_it_is_read_is_refused(tmp_path):
    """A file that changes size while it is read would end the series in a
    cut number: it is refused. The file is long enough (blank lines) that
    the tool is still reading it when it is cut."""
    path = tmp_path / "in.csv"
    path.write_bytes(b"1\n" + b"\n" * 50_000_000 + b"123456.75\n")
    p = subprocess.Popen([TOOL, path], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and not reading(p.pid, path):
            pass  # until the tool has begun reading it
        os.truncate(path, 1000)
        out, err = p.communicate(timeout=60)
    finally:
        p.kill()
        p.wait()
    assert (p.returncode, out) == (2, b"")
    assert re.fullmatch(r'kestravol: "%s": the file changed size while it was read \(50000012 '
                        r'bytes when opened, \d+ read, 1000 now\): read it once it is '
                        r'complete\n' % re.escape(str(path)), err.decode()), err


# ---------------------------------------------------------------------------
# The same columns as pandas reads them.

PANDAS_FILES = [
    # name, text, the column, the tool's extra arguments
    ("fertility", FERTILITY, "1990", []),
    ("numeric header", "1990,1991\n1,5\n3,6\n", "1991", []),
    ("colour", "colour,v\nred,1\n#ff0000,2\nblue,3\n", "v", []),
    ("#DIV/0!", DIV0, "b", []),
    ("holes", CO2, "co2", ["--missing", "omit"]),
    ("short rows", DEBIAN, "inst", []),
    ("short rows, holes", DEBIAN, "recent", ["--missing", "omit"]),
    ("one column", "reading\n1.5\n-0\n1e-310\n", "reading", []),
    ("CRLF", "t,x\r\n1,0.1\r\n2,0.2\r\n", "x", []),
    ("CR", "t,x\r1,0.1\r2,0.2\r", "x", []),
    ("byte-order mark", "\ufeffx,y\n1,2\n3,4\n", "x", []),
]


@pytest.mark.parametrize("compressed", [False, True], ids=["plain", "gzip"])
@pytest.mark.parametrize("name,text,column,extra", PANDAS_FILES,
                         ids=[f[0] for f in PANDAS_FILES])
def test_columns_read_as_pandas_reads_them(tmp_path, name, text, column, extra, compressed):
    pd = pytest.importorskip("pandas")
    path = tmp_path / ("in.csv.gz" if compressed else "in.csv")
    path.write_bytes(gzip.compress(text.encode()) if compressed else text.encode())
    expected = pd.read_csv(path, float_precision="round_trip")[column].tolist()
    p = tool("--column", column, "--smoothing", "none", "--format", "json", *extra, path)
    assert p.returncode == 0, p.stderr
    got = strict_json(p.stdout)["input"]
    assert [None if math.isnan(v) else bits(v) for v in expected] == \
           [None if v is None else bits(v) for v in got]
