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
import time

import pytest

from test_cli import E, MISSING, TOOL, tool

MAX_VALUES = (1 << 29) - 1


def bits(x):
    return struct.unpack("<Q", struct.pack("<d", x))[0]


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
