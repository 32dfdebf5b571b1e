"""The tool's outputs beyond their numbers: how text from the input (keys,
column names) is written into each of them, where and how the plot is
written, the end of a run whose reader goes away, the version, the manual
page and the completion."""
import csv
import io
import json
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
import xml.etree.ElementTree as ET
from pathlib import Path

import pytest

from test_cli import E, SOURCE, TOOL, VERSION, is_svg, tool

SVG = "{http://www.w3.org/2000/svg}"


def texts(svg_path):
    return [t.text or "" for t in ET.parse(svg_path).getroot().iter(SVG + "text")]


# ---------------------------------------------------------------------------
# Text from the input in the outputs: each output carries what it can, and
# nothing reaches a terminal that it would act on.

# A key's bytes; what the table and the plot show, what CSV holds once read
# back, what JSON holds once read back (None: the bytes themselves, decoded).
KEYS = [
    ("ESC", b"\x1b[31mred", r"\x1b[31mred", r"\x1b[31mred", None),
    ("BEL", b"a\x07", r"a\x07", r"a\x07", None),
    ("DEL", b"a\x7f", r"a\x7f", r"a\x7f", None),
    ("C1 CSI", b"a\xc2\x9b2J", r"a\xc2\x9b2J", r"a\xc2\x9b2J", None),
    ("CR", b"a\rb", r"a\x0db", "a\rb", None),
    ("tab", b"a\tb", r"a\x09b", "a\tb", None),
    ("comma, quote", b'"a,""b"""', 'a,"b"', 'a,"b"', 'a,"b"'),
    ("stray byte", b"a\xffb", "a\ufffdb", "a\ufffdb", "a\ufffdb"),
    ("cut sequence", b"a\xc3", "a\ufffd", "a\ufffd", "a\ufffd"),
    ("surrogate", b"a\xed\xa0\x80", "a\ufffd\ufffd\ufffd", "a\ufffd\ufffd\ufffd",
     "a\ufffd\ufffd\ufffd"),
    ("not a character", b"a\xef\xbf\xbe", "a\ufffe", "a\ufffe", None),
    ("UTF-8", "\u00e9t\u00e9 \u2014 \u65e5".encode(), "\u00e9t\u00e9 \u2014 \u65e5",
     "\u00e9t\u00e9 \u2014 \u65e5", None),
    ("backslash", b"C:\\x1b", "C:\\x1b", "C:\\x1b", None),
]


def key_file(tmp_path, key):
    path = tmp_path / "in.csv"
    path.write_bytes(b"k,v\n" + key + b",1\nz,2\n")
    return path


@pytest.mark.parametrize("name,key,shown,in_csv,in_json", KEYS, ids=[k[0] for k in KEYS])
def test_keys_reach_every_output_safely(tmp_path, name, key, shown, in_csv, in_json):
    path = key_file(tmp_path, key)
    decoded = key.decode("utf-8", "replace").strip('"').replace('""', '"')

    def run(fmt):
        p = subprocess.run([TOOL, "--key", "k", "--column", "v", "--format", fmt, path],
                           capture_output=True, timeout=60)
        assert p.returncode == 0, p.stderr
        # UTF-8, and nothing a terminal acts on: no control character but
        # the line end (and, in a CSV field, the tab and CR it carries).
        text = p.stdout.decode("utf-8")
        kept = "\t\r\n" if fmt == "csv" else "\n"
        assert not [c for c in text if re.match("[\x00-\x1f\x7f-\x9f]", c) and c not in kept]
        return text

    table = run("table").splitlines()
    assert table[0].split() == ["index", "k", "input", "smoothed", "standardized"]
    # The key, shown, then its row's numbers, aligned with the next row's.
    assert table[1].startswith("    0  " + shown + "  ")
    assert table[1].index(" 1 ") == table[2].index(" 2 ")

    rows = list(csv.reader(io.StringIO(run("csv"), newline="")))
    assert rows[1][:3] == ["0", in_csv, "1"] and len(rows) == 3

    assert json.loads(run("json"))["key"] == [decoded if in_json is None else in_json, "z"]

    plot = tmp_path / "p.svg"
    p = subprocess.run([TOOL, "--key", "k", "--column", "v", "--plot", plot, path],
                       capture_output=True, timeout=60)
    assert p.returncode == 0, p.stderr
    labels = texts(plot)  # parses: the document is well-formed XML
    assert (shown if "\ufffe" not in shown else "a\ufffd") in labels


def test_column_and_key_names_with_bad_bytes_make_a_plot_that_parses(tmp_path):
    path = tmp_path / "in.csv"
    path.write_bytes(b"k\xff\x01,v\xc3<&\n2020-01-01,1\n2020-01-02,2\n2020-01-03,3\n")
    plot = tmp_path / "p.svg"
    p = tool("--key-number", 1, "--column-number", 2, "--plot", plot, path)
    assert p.returncode == 0, p.stderr
    labels = texts(plot)
    assert "k\ufffd\\x01" in labels  # the x axis's title
    assert any(t.startswith("kestravol: v\ufffd<& (") for t in labels)
    table = p.stdout.splitlines()[0]
    assert table.split()[1] == "k\ufffd\\x01"
