"""The tool's reader against what pandas' read_csv makes of the same file:
the cap on a series' length (a compressed bomb), gzip padding, quoted line
ends, messages that show every byte, pandas' spellings of missing values,
decimal marks and thousands separators, and the notes on standard error."""
import gzip
import io
import json
import math
import os
import resource
import struct
import subprocess
import sys
import time

import pytest

from test_cli import E, MISSING, SOURCE, TOOL, tool

# The Python package of this tree, on the library this build made
# (KESTRAVOL_LIBRARY).
sys.path.insert(0, str(SOURCE / "python"))

MAX_VALUES = (1 << 29) - 1


def bits(x):
    return struct.unpack("<Q", struct.pack("<d", x))[0]


SANITIZED = (b"__asan_init", b"__tsan_init")


def sanitized(path):
    with open(path, "rb") as f:
        return any(mark in f.read() for mark in SANITIZED)


def package():
    """The Python package, or a skip where its library is a sanitizer's
    (which loads only into a process that the sanitizer started)."""
    library = os.environ.get("KESTRAVOL_LIBRARY")
    if library and sanitized(library):
        pytest.skip("the library is a sanitizer's: Python cannot load it")
    import kestravol
    return kestravol


def json_values(text, key):
    """An output array of the JSON as bits, None for null."""
    return [None if v is None else bits(float(v)) for v in json.loads(text)[key]]


# ---------------------------------------------------------------------------
# A series longer than the library takes.

def test_a_compressed_bomb_stops_at_the_librarys_limit(tmp_path):
    """A 1 MB gzip (members of 2^20 lines "0", as `cat` makes them) expands to
    one line more than 2^29 values: refused at the value past the limit,
    naming it, its memory no more than the values' own, under an address
    space limit of 6 GiB that a series growing by copies would exceed."""
    if sanitized(TOOL):
        pytest.skip("a sanitizer's tool: its memory is the sanitizer's too, and it maps more "
                    "than any address space limit; measured in the native builds")
    member = gzip.compress(b"0\n" * (1 << 20), 9)
    path = tmp_path / "bomb.gz"
    with open(path, "wb") as f:
        for _ in range(MAX_VALUES // (1 << 20) + 1):
            f.write(member)
    limit = 6 << 30

    def limited():
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

    start = time.monotonic()
    p = subprocess.Popen([TOOL, str(path)], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         preexec_fn=limited)
    out, err = p.communicate(timeout=300)
    seconds = time.monotonic() - start
    # The largest child's peak so far: this one, by far.
    peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss * 1024
    print("bomb of %d bytes: %.1f s, peak resident %.2f GiB" % (
        path.stat().st_size, seconds, peak / (1 << 30)))
    assert (p.returncode, out) == (2, b"")
    assert err.decode() == E('"%s": line %d: more than %d values: the library takes at most %d '
                             'values in one run' % (path, MAX_VALUES + 1, MAX_VALUES, MAX_VALUES))
    assert peak < 5 << 30  # 2^29 doubles are 4 GiB


# ---------------------------------------------------------------------------
# Gzip as gzip and Python's gzip read it: zero bytes may pad the file.

ONE_TWO = gzip.compress(b"1\n2\n")
THREE = gzip.compress(b"3\n")


@pytest.mark.parametrize("data, values", [
    (ONE_TWO + b"\0" * 1000, [1, 2]),
    (ONE_TWO + b"\0" * 100000, [1, 2]),  # over several reads
    (ONE_TWO + b"\0" * 7 + THREE + b"\0", [1, 2, 3]),
    (ONE_TWO + b"\0\0\x01", None),
    (ONE_TWO + b"\0" + THREE[:-3], None),
], ids=["padded", "padded past a read", "padding between members", "garbage after padding",
        "member cut after padding"])
def test_gzip_padding(data, values):
    p = tool("--smoothing", "none", "--format", "json", stdin=data)
    if values is None:
        with pytest.raises((OSError, EOFError)):
            gzip.decompress(data)
        assert p.returncode == 2 and "the compressed input is" in p.stderr, p.stderr
    else:
        assert gzip.decompress(data).split() == [b"%d" % v for v in values]
        assert p.returncode == 0, p.stderr
        assert json.loads(p.stdout)["input"] == values


# ---------------------------------------------------------------------------
# Quoted fields across line ends (RFC 4180), line numbers kept.

MULTILINE = 'k,v\n"two\nlines",1\n"x",2\n"a ""quoted""\n\nthird",3\nlast,4\n'


def test_quoted_line_ends_read_as_pandas_reads_them(tmp_path):
    import pandas as pd
    path = tmp_path / "in.csv"
    path.write_text(MULTILINE)
    p = tool("--column", "v", "--key", "k", "--smoothing", "none", "--format", "json", path)
    assert p.returncode == 0 and p.stderr == "", p.stderr
    out = json.loads(p.stdout)
    frame = pd.read_csv(path)
    assert out["key"] == list(frame["k"])
    assert out["input"] == list(frame["v"])


@pytest.mark.parametrize("text, args, err", [
    (MULTILINE + "end,x\n", ["--column", "v"],
     'line 9, column 2 ("v"): not a number: "x"'),
    ('v\n1\n"2\n"\n3\nx\n', [], 'line 3: not a number: "2\\x0a"'),
    ('v\n1\n"2\n3\n4\n', [], 'line 3: unterminated quote: "\\"2"'),
    ('a,b\n1,"x""\n', ["--column", "a"], 'line 2: unterminated quote: "1,\\"x\\"\\""'),
    ('k,v\n"x\n" y,1\n2,3\nz,\n', ["--column", "v"], 'line 2: text after a closing quote: '
                                                     '"\\"x\\x0a\\" y,1"'),
], ids=["a later line named right", "a line end inside a number", "unterminated at the end",
        "a doubled quote is no closing one", "text after a quote that closes a line on"])
def test_quoted_line_ends_refused_naming_the_line(text, args, err):
    p = tool(*args, stdin=text)
    assert (p.returncode, p.stderr) == (2, E(err))


def test_a_quoted_field_never_closed_stops_at_the_line_limit():
    p = tool(stdin=b'v\n"1\n' + b"2\n" * (1 << 20))
    assert (p.returncode, p.stderr) == (2, E(
        "line 2: a quoted field runs on over more than 1048576 bytes (an unterminated quote?)"))


# ---------------------------------------------------------------------------
# Messages show every byte that does not show itself.

@pytest.mark.parametrize("field, shown", [
    (b"1.5\xc2\xa0", "1.5\\xc2\\xa0"),           # NO-BREAK SPACE
    (b"1.5\xe2\x80\x8b", "1.5\\xe2\\x80\\x8b"),  # ZERO WIDTH SPACE
    (b"\xef\xbb\xbf2", "\\xef\\xbb\\xbf2"),      # a byte-order mark past the start
    (b"1\xff", "1\\xff"),                        # no UTF-8
    (b"\xc0\xb1", "\\xc0\\xb1"),                 # an overlong '1'
    (b"1\x1b[2J", "1\\x1b[2J"),                  # a terminal's escape
    (b"\xe2\x88\x921", "\u22121"),               # U+2212 MINUS SIGN shows
])
def test_messages_escape_what_does_not_show(field, shown):
    p = tool(stdin=b"1\n" + field + b"\n")
    assert (p.returncode, p.stderr) == (2, E('line 2: not a number: "%s"' % shown))


# ---------------------------------------------------------------------------
# Missing values spelled as pandas spells them, NaN among them.

SPELLINGS = ["", "#N/A", "#N/A N/A", "#NA", "-1.#IND", "-1.#QNAN", "-NaN", "-nan", "1.#IND",
             "1.#QNAN", "<NA>", "N/A", "NA", "NULL", "NaN", "None", "n/a", "nan", "null"]


def test_the_default_spellings_are_pandas_own():
    from pandas._libs.parsers import STR_NA_VALUES
    # "None" is one from pandas 2.0 on.
    assert set(SPELLINGS) - {"None"} <= set(STR_NA_VALUES) <= set(SPELLINGS)


def same_as_pandas(tmp_path, text, column, args=(), **read_csv):
    """The tool's results under --missing omit, and those of the Python
    package on pandas' column, as bits."""
    import pandas as pd
    kestravol = package()
    path = tmp_path / "in.csv"
    path.write_text(text)
    p = tool("--column", column, "--missing", "omit", "--format", "json", *args, path)
    assert p.returncode == 0, p.stderr
    frame = pd.read_csv(path, **read_csv)
    assert frame[column].dtype == float
    r = kestravol.run(frame[column], nan_policy="omit")
    expect = [None if math.isnan(x) else bits(x) for x in r.smoothed]
    assert json_values(p.stdout, "smoothed") == expect
    assert json_values(p.stdout, "standardized") == \
        [None if math.isnan(x) else bits(x) for x in r.standardized]
    assert [bits(json.loads(p.stdout)[k]) for k in ("mean", "deviation")] == \
        [bits(r.mean), bits(r.deviation)]


@pytest.mark.parametrize("spelling", SPELLINGS)
def test_missing_spellings(tmp_path, spelling):
    text = "t,v\n0,2.5\n1,%s\n2,7\n3,-1e-3\n" % spelling
    p = tool("--column", "v", stdin=text)
    assert (p.returncode, p.stderr) == (
        2, E('line 3, column 2 ("v"): missing value "%s"' % spelling + MISSING))
    p = tool("--column", "v", "--missing", "nan", "--format", "json", stdin=text)
    assert json.loads(p.stdout)["input"] == [2.5, None, 7, -1e-3]
    same_as_pandas(tmp_path, text, "v", na_values=["None"])


@pytest.mark.parametrize("args, text, read_csv, refused", [
    (["--na-values", "-999,n.d."], "v\n1\n-999\nn.d.\n4\nNA\n", {"na_values": ["-999", "n.d."]},
     None),
    (["--na-values", "-999", "--no-default-na"], "v\n1\n-999\n4\n",
     {"na_values": ["-999"], "keep_default_na": False}, None),
    # Without the defaults, NaN is text (pandas reads the column as strings).
    (["--no-default-na"], "v\n1\nnan\n4\n", {"keep_default_na": False}, 'line 3: not a number: '
                                                                        '"nan"'),
    (["--no-default-na"], "t,v\n0,1\n1,\n", {"keep_default_na": False},
     'line 3, column 2 ("v"): not a number: ""'),
    # Other spellings of NaN are text to pandas, so they are not numbers.
    ([], "v\n1\nNAN\n", {}, 'line 3: not a number: "NAN"'),
    ([], "v\n1\n+nan\n", {}, 'line 3: not a number: "+nan"'),
], ids=["added", "added, defaults dropped", "nan is text without the defaults",
        "an empty field is text without the defaults", "NAN", "+nan"])
def test_missing_spellings_chosen(tmp_path, args, text, read_csv, refused):
    import pandas as pd
    if refused is None:
        same_as_pandas(tmp_path, text, "v", args, **read_csv)
    else:
        assert pd.read_csv(io.StringIO(text), **read_csv)["v"].dtype == object
        p = tool("--column", "v", "--missing", "omit", *args, stdin=text)
        assert (p.returncode, p.stderr) == (2, E(refused))


def test_infinities_stay_numbers():
    p = tool("--smoothing", "none", "--format", "json", stdin="1\ninf\n-Infinity\n")
    assert p.returncode == 0 and json.loads(p.stdout)["input"] == [1, None, None]


# ---------------------------------------------------------------------------
# Decimal marks and thousands separators, as read_csv's.

EUROPEAN = "Datum;Wert;Menge\n01.01.2024;1.234,5;2\n02.01.2024;-0,1;3\n03.01.2024;2.000.000,25;4\n"


@pytest.mark.parametrize("args, text, column, read_csv", [
    (["--decimal", ",", "--thousands", "."], EUROPEAN, "Wert",
     {"sep": ";", "decimal": ",", "thousands": "."}),
    # The comma is no delimiter once it is the decimal mark.
    (["--decimal", ","], "v\n0,1\n2,5\n1e-3\n", "v", {"sep": ";", "decimal": ","}),
    (["--decimal", ","], "a\tv\n1\t0,30000000000000004\n2\t7,25\n", "v",
     {"sep": "\t", "decimal": ","}),
    (["--thousands", ","], 'v\n"1,000.5"\n"12,345"\n7\n', "v", {"thousands": ","}),
    (["--thousands", "'"], "v\n1'000'000.125\n-2'500\n", "v", {"thousands": "'"}),
    (["--thousands", " ", "--decimal", ","], "v\n1 234,5\n6 000\n", "v",
     {"sep": ";", "thousands": " ", "decimal": ","}),
], ids=["European with ;", "decimal comma, one column", "decimal comma, tabs",
        "thousands comma in quotes", "Swiss thousands", "French"])
def test_decimal_and_thousands_read_as_pandas_reads_them(tmp_path, args, text, column, read_csv):
    import pandas as pd
    path = tmp_path / "in.csv"
    path.write_text(text)
    p = tool("--column", column, "--smoothing", "none", "--format", "json", *args, path)
    assert p.returncode == 0, p.stderr
    expect = pd.read_csv(path, float_precision="round_trip", **read_csv)[column]
    assert json_values(p.stdout, "input") == [bits(float(v)) for v in expect]


@pytest.mark.parametrize("args, text, err", [
    (["--decimal", ",", "--thousands", ","], "1\n", "--decimal and --thousands are the same "
                                                     "character"),
    (["--decimal", ";", "--delimiter", ";"], "1\n", "--decimal and --delimiter are the same "
                                                     "character"),
    (["--thousands", ",", "--delimiter", "comma"], "1\n", "--thousands and --delimiter are the "
                                                          "same character"),
    (["--decimal", "x"], "1\n", '--decimal: expected one character other than a letter, a digit, '
                                'a sign or a quote, got "x"'),
    (["--decimal", ","], "v\n1.5\n", 'line 2: not a number: "1.5"'),
    (["--thousands", ".", "--decimal", ","], "v\n1..000\n", 'line 2: not a number: "1..000"'),
    (["--thousands", ".", "--decimal", ","], "v\n.100\n", 'line 2: not a number: ".100"'),
    (["--thousands", ".", "--decimal", ","], "v\n1.000e.3\n", 'line 2: not a number: "1.000e.3"'),
    (["--decimal", ",", "--thousands", "."], "v\n1,5.000\n", 'line 2: not a number: "1,5.000"'),
], ids=["decimal is thousands", "decimal is the delimiter", "thousands is the delimiter",
        "a letter", "a point that is no decimal mark", "two separators", "a leading separator",
        "a separator in the exponent", "a separator after the decimal mark"])
def test_decimal_and_thousands_refused(args, text, err):
    p = tool(*args, stdin=text)
    assert (p.returncode, p.stderr) == (2, E(err))


# ---------------------------------------------------------------------------
# Notes: only where the tool chose what one may not expect (a header of
# numbers, a comment that cut a field or the column off).

@pytest.mark.parametrize("args, text, err", [
    ([], "v\n1\n3\n", ""),
    (["--column", "b"], "a,b\n1,2\n3,4\n", ""),
    (["--column", "1991"], "1990,1991\n1,2\n3,4\n",
     E('line 1 taken as the header, though it holds no name ("1990", "1991"); --no-header reads '
       'it as data')),
    (["-q", "--column", "1991"], "1990,1991\n1,2\n3,4\n", ""),
    (["--quiet", "--column", "1991"], "1990,1991\n1,2\n3,4\n", ""),
    (["--comment", "#", "--column", "v"], "t,v\n0,2 # five\n1,4\t#x\n", ""),
    (["--comment", "#"], "1\n2#5\n3\n7#1\n",
     E('line 2: the comment character "#" at byte 2 cut a field (and 1 more line): the rest of '
       'the line is a comment')),
    (["--comment", "#", "--column", "b", "--missing", "omit"], "a,b\n1,2\n3 # ,4\n5,6\n",
     E('line 3: the comment character "#" at byte 3 cut the line before column 2, read as a '
       'missing value')),
    (["-q", "--comment", "#"], "1\n2#5\n3\n", ""),
], ids=["a named header", "a named header of columns", "a header of numbers", "-q", "--quiet",
        "comments after blanks", "a comment inside a field", "a comment before the column",
        "-q, a comment inside a field"])
def test_notes(args, text, err):
    p = tool("--smoothing", "none", *args, stdin=text)
    assert (p.returncode, p.stderr) == (0, err)


def test_quiet_keeps_warnings():
    p = tool("-q", "--missing", "nan", stdin="1\nnan\n")
    assert p.returncode == 0 and p.stderr.startswith("kestravol: warning: ")
