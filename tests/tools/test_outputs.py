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


# ---------------------------------------------------------------------------
# Where the plot goes: files that are no regular file, and waits.

def long_series(tmp_path, n=20000):
    """A series whose plot is larger than a pipe's buffer."""
    path = tmp_path / "in.txt"
    path.write_text("".join("%d\n" % ((i * 7919) % 1000) for i in range(n)))
    return path


def test_a_fifo_nothing_reads_is_refused_at_once(tmp_path):
    fifo = tmp_path / "p.fifo"
    os.mkfifo(fifo)
    p = subprocess.run([TOOL, "--plot", fifo, long_series(tmp_path)], capture_output=True,
                       timeout=30)  # before, it waited for a reader for ever
    assert (p.returncode, p.stdout) == (1, b"")
    assert p.stderr.decode() == E('cannot write "%s": it is a FIFO that nothing reads (a FIFO is '
                                  'written only while a program reads it)' % fifo)


def test_a_socket_is_refused(tmp_path):
    import socket
    path = tmp_path / "p.sock"
    s = socket.socket(socket.AF_UNIX)
    try:
        s.bind(str(path))
        p = tool("--plot", path, stdin="1\n2\n")
    finally:
        s.close()
    assert (p.returncode, p.stdout) == (1, "")
    assert p.stderr == E('cannot write "%s": it is a socket, not a file' % path)


def wait_for(condition, seconds=30):
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            pytest.fail("timed out")
        time.sleep(0.01)


@pytest.mark.parametrize("sig,status", [(signal.SIGTERM, 143), (signal.SIGINT, 130)])
def test_a_stop_while_the_plot_waits_on_a_fifo_ends_with_the_stop_status(tmp_path, sig, status):
    """The FIFO has a reader that never reads: the plot's write waits on
    it, and the stop signal ends that wait with the stop's own status."""
    fifo = tmp_path / "p.fifo"
    os.mkfifo(fifo)
    reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)  # opened, never read
    out = tmp_path / "out.txt"
    try:
        with open(out, "wb") as stdout:
            p = subprocess.Popen([TOOL, "--plot", fifo, long_series(tmp_path)], stdout=stdout,
                                 stderr=subprocess.PIPE)
        try:
            # Standard output is complete, so the tool is writing the plot.
            wait_for(lambda: out.read_bytes().endswith(b"\n") and b"deviation" in
                     out.read_bytes())
            time.sleep(0.2)
            assert p.poll() is None
            p.send_signal(sig)
            err = p.communicate(timeout=30)[1].decode()
        finally:
            p.kill()
            p.wait()
    finally:
        os.close(reader)
    name = "SIGINT (Ctrl-C)" if sig == signal.SIGINT else "SIGTERM"
    assert (p.returncode, err) == (status, E(
        'stopped by %s; the results were written, the plot "%s" is incomplete' % (name, fifo)))


# ---------------------------------------------------------------------------
# Links planted by another user in a shared folder, anywhere on the path.

OTHER = 12345  # a user id of nobody on this machine


class Shared:
    """A sticky folder writable by everyone (like /tmp), and a private folder
    of root's holding a file."""

    def __init__(self):
        self.base = Path(tempfile.mkdtemp(prefix="kestravol-test-"))
        self.shared = self.base / "shared"
        self.private = self.base / "private"
        self.shared.mkdir()
        os.chmod(self.shared, 0o1777)
        self.private.mkdir(mode=0o700)
        (self.private / "keep").write_text("root's")

    def untouched(self):
        return (sorted(f.name for f in self.private.iterdir()) == ["keep"]
                and (self.private / "keep").read_text() == "root's")


# The link `shared/sub` to the private folder: its owner, the shared
# folder's owner and mode, the path given to --plot (from the base folder),
# and whether the tool follows it.
FOLDER_LINKS = [
    ("another user's link", OTHER, 0, 0o1777, "shared/sub/p.svg", False),
    ("reached through the caller's own link", OTHER, 0, 0o1777, "mine/p.svg", False),
    ("another user's link, then ..", OTHER, 0, 0o1777, "shared/sub/../p.svg", False),
    ("the caller's own link", 0, 0, 0o1777, "shared/sub/p.svg", True),
    ("the folder owner's link", OTHER, OTHER, 0o1777, "shared/sub/p.svg", True),
    ("another user's link, folder not sticky", OTHER, 0, 0o777, "shared/sub/p.svg", True),
    ("another user's link, folder not writable by all", OTHER, 0, 0o1775, "shared/sub/p.svg",
     True),
]


@pytest.mark.parametrize("name,owner,folder_owner,mode,plot,followed", FOLDER_LINKS,
                         ids=[c[0] for c in FOLDER_LINKS])
def test_a_folder_link_planted_in_a_shared_folder_is_not_followed(name, owner, folder_owner,
                                                                   mode, plot, followed):
    if os.geteuid() != 0:
        pytest.skip("planting another user's link needs root")
    s = Shared()
    try:
        link = s.shared / "sub"
        os.symlink(s.private, link)
        os.lchown(link, owner, owner)
        os.chown(s.shared, folder_owner, folder_owner)
        os.chmod(s.shared, mode)
        os.symlink("shared/sub", s.base / "mine")  # root's own link, in root's folder
        p = tool("--plot", plot, stdin="1\n2\n3\n", cwd=s.base)
        if followed:
            assert p.returncode == 0, p.stderr
            assert is_svg((s.private / "p.svg").read_text())
        else:
            assert (p.returncode, p.stdout) == (1, "")
            assert p.stderr == E(
                'cannot write "%s": Permission denied ("shared/sub" is another user\'s symbolic '
                'link in a folder shared by everyone; the system follows such links for their '
                'owner only)' % plot)
            assert s.untouched()
        assert [f.name for f in s.shared.iterdir()] == ["sub"]
    finally:
        shutil.rmtree(s.base)


@pytest.mark.parametrize("plot", ["a/b/../b/c/p.svg", "./a//b/c/p.svg", "la/c/p.svg", "lc/p.svg"])
def test_paths_through_folders_and_folder_links(tmp_path, plot):
    """The tool walks the path itself: "..", ".", doubled slashes, links to
    folders (relative and absolute) lead where the system would lead."""
    (tmp_path / "a" / "b" / "c").mkdir(parents=True)
    os.symlink("a/b", tmp_path / "la")
    os.symlink(tmp_path / "a" / "b" / "c", tmp_path / "lc")
    p = tool("--plot", plot, stdin="1\n2\n3\n", cwd=tmp_path)
    assert p.returncode == 0, p.stderr
    assert is_svg((tmp_path / "a" / "b" / "c" / "p.svg").read_text())
    assert sorted(f.name for f in (tmp_path / "a" / "b" / "c").iterdir()) == ["p.svg"]


@pytest.mark.parametrize("plot,error", [
    ("missing/p.svg", "No such file or directory"),
    ("file/p.svg", "Not a directory"),
    ("loop/p.svg", "Too many levels of symbolic links"),
    ("folder/", "Is a directory"),
])
def test_paths_that_lead_nowhere_are_refused(tmp_path, plot, error):
    (tmp_path / "file").write_text("")
    (tmp_path / "folder").mkdir()
    os.symlink("loop", tmp_path / "loop")
    p = tool("--plot", plot, stdin="1\n2\n3\n", cwd=tmp_path)
    assert (p.returncode, p.stdout, p.stderr) == (1, "", E('cannot write "%s": %s' % (plot, error)))


# ---------------------------------------------------------------------------
# A reader that goes away.

def test_a_closed_pipe_ends_the_tool_quietly_as_sigpipe_does(tmp_path):
    """The reader of standard output goes away: the tool ends as programs
    killed by SIGPIPE end (141 in a shell), saying nothing, leaving no plot
    and no temporary file."""
    (tmp_path / "in.csv").write_text("".join("%d\n" % i for i in range(300000)))
    p = subprocess.Popen([TOOL, "--smoothing", "none", "--plot", "p.svg", "in.csv"],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=tmp_path)
    p.stdout.read(10)
    p.stdout.close()
    err = p.stderr.read().decode()
    p.wait(timeout=60)
    assert (p.returncode, err) == (-signal.SIGPIPE, "")
    assert sorted(f.name for f in tmp_path.iterdir()) == ["in.csv"]
    shell = subprocess.run(["bash", "-c", '"$0" in.csv | head -c 1 >/dev/null; '
                            'echo "${PIPESTATUS[0]}"', TOOL], capture_output=True, timeout=60,
                           cwd=tmp_path)
    assert shell.stdout == b"141\n"


def test_a_closed_pipe_started_with_sigpipe_ignored_is_a_failed_write(tmp_path):
    """Started with SIGPIPE ignored, the tool keeps it so (as the standard
    utilities do): the closed pipe is a write that failed, said so, status 1."""
    (tmp_path / "in.csv").write_text("".join("%d\n" % i for i in range(300000)))
    p = subprocess.Popen([TOOL, "--plot", "p.svg", "in.csv"], stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, cwd=tmp_path,
                         preexec_fn=lambda: signal.signal(signal.SIGPIPE, signal.SIG_IGN))
    p.stdout.read(10)
    p.stdout.close()
    err = p.stderr.read().decode()
    p.wait(timeout=60)
    assert (p.returncode, err) == (1, E("cannot write the standard output: Broken pipe"))
    assert sorted(f.name for f in tmp_path.iterdir()) == ["in.csv"]


# ---------------------------------------------------------------------------
# The version, the help, the manual page made from it, the completions.

def test_version():
    for option in ["-V", "--version"]:
        p = tool(option)
        assert (p.returncode, p.stdout, p.stderr) == (0, "kestravol %s\n" % VERSION, "")


def help_options():
    """The options --help lists, each entry's names."""
    usage = tool("--help").stdout
    return re.findall(r"(?<![\w-])(--?[a-zA-Z][\w-]*)", "\n".join(
        line.split("   ")[0] for line in usage.splitlines() if line.startswith("  -")))


def test_man_page_is_the_help_with_its_sections():
    p = tool("--man-page")
    assert p.returncode == 0, p.stderr
    page = p.stdout
    sections = re.findall(r"^\.SH (.*)$", page, re.M)
    assert sections == ["NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXAMPLES", "EXIT STATUS"]
    assert re.search(r'^\.TH KESTRAVOL 1 "" "kestravol %s"' % re.escape(VERSION), page, re.M)
    terms = re.findall(r"^\.TP\n(.*)$", page, re.M)
    named = re.findall(r"\\fB(.*?)\\fR", "\n".join(terms))
    assert [n.replace("\\-", "-") for n in named] == help_options()
    # Nothing roff would take for a request or an escape.
    body = [line for line in page.splitlines() if not line.startswith(".")]
    assert not [line for line in body if line.startswith("'")]
    built = Path(TOOL).parent / "kestravol.1"  # the page the build made and installs
    if built.exists():
        assert built.read_text() == page
    if shutil.which("man"):
        rendered = subprocess.run(["man", "-l", "-"], input=page.encode(), capture_output=True,
                                  env={**os.environ, "MANWIDTH": "100", "MAN_KEEP_FORMATTING": ""},
                                  timeout=60)
        # (justified lines may hold two spaces where the help has one)
        text = re.sub(" +", " ", re.sub(".\b", "", rendered.stdout.decode()))
        assert rendered.returncode == 0 and rendered.stderr == b"", rendered.stderr
        for want in ["--smoothing MODE", "converge-stretched (1): passes",
                     "143 stopped by SIGTERM", "seq 10 | kestravol --smoothing none --plot out.svg"]:
            assert want in text


def test_install_puts_the_manual_page_and_the_completions_in_place(tmp_path):
    build = Path(TOOL).resolve().parents[1]
    if not (build / "CMakeCache.txt").exists() or not (build / "tools" / "kestravol.1").exists():
        pytest.skip("the tool is not in a build tree that makes the manual page")
    p = subprocess.run(["cmake", "--install", build, "--prefix", tmp_path], capture_output=True,
                       timeout=120)
    assert p.returncode == 0, p.stderr
    share = tmp_path / "share"
    assert (share / "man" / "man1" / "kestravol.1").read_text() == tool("--man-page").stdout
    assert (share / "bash-completion" / "completions" / "kestravol").read_text() == \
        COMPLETION.read_text()
    assert (share / "zsh" / "site-functions" / "_kestravol").exists()


COMPLETION = SOURCE / "tools" / "completion" / "kestravol.bash"


def complete(*words):
    """What the bash completion offers for `kestravol WORDS`, the last one
    being completed."""
    script = ('source "$0"; COMP_WORDS=(kestravol "$@"); COMP_CWORD=$#; COMP_LINE="$*"; '
              'COMP_POINT=${#COMP_LINE}; _kestravol; printf "%s\\n" "${COMPREPLY[@]}"')
    p = subprocess.run(["bash", "-c", script, COMPLETION, *words], capture_output=True,
                       timeout=30)
    assert p.returncode == 0 and p.stderr == b"", p.stderr
    return p.stdout.decode().split()


def test_bash_completion_completes_options_and_their_values():
    assert complete("--form") == ["--format"]
    assert complete("--smoothing", "con") == ["converge-stretched"]
    assert complete("--format", "") == ["table", "csv", "json"]
    # Every long option of --help, and no other.
    listed = complete("--")
    assert sorted(listed) == sorted(o for o in help_options() if o.startswith("--"))


# ---------------------------------------------------------------------------
# The plot's x ticks: spaced by the axis's span, their labels never
# overlapping.

def x_tick_labels(svg_path):
    """The lower panel's x tick labels: (x, text), left to right."""
    root = ET.parse(svg_path).getroot()
    labels = [(float(t.get("x")), t.text) for t in root.iter(SVG + "text")
              if t.get("text-anchor") == "middle" and t.get("font-size") == "12"]
    return sorted(labels)


def assert_apart(labels):
    # At least 0.6 em a character (the font's digits are about 0.64 em).
    assert len(labels) >= 2, labels
    for (x0, a), (x1, b) in zip(labels, labels[1:]):
        assert x1 - x0 >= 0.6 * 12 * (len(a) + len(b)) / 2, (a, b, labels)


def dates(start, step, n):
    import datetime
    t0 = datetime.datetime.fromisoformat(start)
    return [(t0 + step * i).strftime("%Y-%m-%dT%H:%M:%S") for i in range(n)]


def test_date_ticks_of_a_million_seconds_do_not_overlap(tmp_path):
    import datetime
    path = tmp_path / "in.csv"
    with open(path, "w") as f:
        f.write("t,v\n")
        t0 = datetime.datetime(2024, 3, 1)
        for i in range(10**6):
            f.write("%s,%d\n" % ((t0 + datetime.timedelta(seconds=i)).isoformat(), i % 97))
    p = tool("--key", "t", "--column", "v", "--plot", tmp_path / "p.svg", path,
             stdout=subprocess.DEVNULL)
    assert p.returncode == 0, p.stderr
    labels = x_tick_labels(tmp_path / "p.svg")
    assert_apart(labels)
    assert all(re.fullmatch(r"2024-03-\d\d", t) for _, t in labels)


# A span of dates (its first key and the step between keys, 50 keys), and
# what its tick labels look like.
SPANS = [
    ("seconds", "2024-03-01T10:00:00", dict(seconds=1), r"10:00:\d\d"),
    ("minutes", "2024-03-01T10:00:00", dict(seconds=20), r"03-01 10:\d\d"),
    ("hours", "2024-03-01T00:00:00", dict(minutes=20), r"03-01 \d\d:\d\d"),
    ("days", "2024-03-01T00:00:00", dict(hours=8), r"2024-03-\d\d"),
    ("weeks", "2024-03-01T00:00:00", dict(days=2), r"2024-0[3-6]-\d\d"),
    ("months", "2024-01-01T00:00:00", dict(days=10), r"202[45]-\d\d"),
    ("years", "2000-01-01T00:00:00", dict(days=200), r"20\d\d"),
    ("centuries", "1500-01-01T00:00:00", dict(days=7300), r"[12]\d\d\d"),
]


@pytest.mark.parametrize("name,start,step,label", SPANS, ids=[s[0] for s in SPANS])
def test_date_ticks_follow_the_span(tmp_path, name, start, step, label):
    import datetime
    keys = dates(start, datetime.timedelta(**step), 50)
    path = tmp_path / "in.csv"
    path.write_text("t,v\n" + "".join("%s,%d\n" % (k, i % 5) for i, k in enumerate(keys)))
    p = tool("--key", "t", "--column", "v", "--plot", tmp_path / "p.svg", path)
    assert p.returncode == 0, p.stderr
    labels = x_tick_labels(tmp_path / "p.svg")
    assert_apart(labels)
    assert 3 <= len(labels) <= 8, labels
    assert all(re.fullmatch(label, t) for _, t in labels), labels


@pytest.mark.parametrize("keys", [
    ["%.6e" % (1e15 + i * 1.234567e9) for i in range(60)],  # long numbers
    ["label-%03d-long-text" % i for i in range(60)],          # long labels
], ids=["numbers", "labels"])
def test_other_x_ticks_do_not_overlap(tmp_path, keys):
    path = tmp_path / "in.csv"
    path.write_text("k,v\n" + "".join("%s,%d\n" % (k, i % 5) for i, k in enumerate(keys)))
    p = tool("--key", "k", "--column", "v", "--plot", tmp_path / "p.svg", path)
    assert p.returncode == 0, p.stderr
    assert_apart(x_tick_labels(tmp_path / "p.svg"))
