"""The build backend of the Python package (PEP 517), in the source tree
and needing nothing but Python's standard library and CMake, so that pip's
and build's isolated builds install no build requirement from an index.

build_wheel builds the reentrant library and the package's row loop
(python/kestravol/_rows.c) with CMake in a temporary directory, with the
project's tests, tool and benchmarks off, and writes a wheel of the package
with both libraries in it, and with the package's compiled entry for one
series (python/kestravol/_call.c, an extension module for the interpreter
running the build) where Python's headers let CMake build it. The wheel is
marked as platform-specific (it holds native libraries) but not as tied to
one Python version or ABI, since the package loads the libraries with
ctypes and runs without the compiled entry on any other interpreter:
py3-none-PLATFORM. build_sdist writes
the source tree the wheel is built from.

build_editable (pip install -e) builds the two libraries with CMake in the
source tree's build/editable (kept, so that a reinstall builds only what
changed) and places them in the source tree's python/kestravol, where the
package looks first; its wheel holds no copy of the package but a small
finder, started by a .pth file, that imports kestravol from that folder. An
edit to the package's Python files is seen at the next import; an edit to
the C++ sources needs the install run again.

KESTRAVOL_CMAKE names another cmake program; KESTRAVOL_CMAKE_ARGS adds
arguments to its configure step (split as a shell would).
"""
import base64
import hashlib
import io
import os
import re
import shlex
import shutil
import stat
import subprocess
import sys
import sysconfig
import tarfile
import tempfile
import zipfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
PACKAGE = ROOT / "python" / "kestravol"
NAME = "kestravol"
WINDOWS = sys.platform == "win32"
# The reentrant library, and the package's row loop over batches (_rows.c).
BUILT = {"kestravolr": "KESTRAVOLR.dll" if WINDOWS else "libkestravolr.so",
         "kestravol_rows": "libkestravol_rows.dll" if WINDOWS else "libkestravol_rows.so"}
# What the source distribution leaves out: what building the package does
# not need (the tests, tool, benchmarks, examples and scripts).
SDIST_SKIPS = {"tests", "tools", "bench", "examples", "scripts", "dist"}


def _version():
    """The project's version, project(kestravol VERSION ...) in CMakeLists.txt."""
    text = (ROOT / "CMakeLists.txt").read_text(encoding="utf-8")
    return re.search(r"^project\(kestravol VERSION ([0-9.]+)", text, re.M).group(1)


def _installed_files():
    """What the installed package holds beyond the package's own files: the
    version written out (_version.py reads it from CMakeLists.txt in the
    source tree), and the library's table of the modes that _modes.py
    reads."""
    version = ('"""The package\'s version: the library\'s (written by the build '
               'backend)."""\n__version__ = "%s"\n' % _version())
    return {"%s/_version.py" % NAME: version.encode("utf-8"),
            "%s/kestravol_modes.h" % NAME: (ROOT / "include" / "kestravol_modes.h").read_bytes()}


def _metadata():
    readme = (ROOT / "README.md").read_text(encoding="utf-8")
    lines = [
        "Metadata-Version: 2.1",
        "Name: " + NAME,
        "Version: " + _version(),
        "Summary: Smoothing and standardisation of series of doubles, exact to the last bit",
        "Requires-Python: >=3.8",
        "Requires-Dist: numpy",
        "Provides-Extra: pandas",
        'Requires-Dist: pandas; extra == "pandas"',
        "Provides-Extra: dask",
        'Requires-Dist: dask[array,dataframe]; extra == "dask"',
        'Requires-Dist: distributed; extra == "dask"',
        "Description-Content-Type: text/markdown",
    ]
    return "\n".join(lines) + "\n\n" + readme


def _tag():
    platform = sysconfig.get_platform().replace("-", "_").replace(".", "_")
    return "py3-none-" + platform


def _dist_info():
    return "%s-%s.dist-info" % (NAME, _version())


# PEP 517's hooks.

def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def get_requires_for_build_editable(config_settings=None):
    return []


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    info = Path(metadata_directory) / _dist_info()
    info.mkdir(parents=True, exist_ok=True)
    (info / "METADATA").write_text(_metadata(), encoding="utf-8")
    return info.name


prepare_metadata_for_build_editable = prepare_metadata_for_build_wheel


def _build_libraries(build_dir):
    """The two libraries, built with CMake in build_dir: {file name: path}."""
    cmake = os.environ.get("KESTRAVOL_CMAKE") or shutil.which("cmake")
    if not cmake:
        raise RuntimeError("building kestravol needs CMake (3.25 or later) on PATH, and a C++20 "
                           "compiler")
    configure = [cmake, "-S", str(ROOT), "-B", str(build_dir), "-DCMAKE_BUILD_TYPE=Release",
                 "-DKESTRAVOL_BUILD_TESTS=OFF", "-DKESTRAVOL_BUILD_TOOLS=OFF",
                 "-DKESTRAVOL_BUILD_BENCH=OFF", "-DPython3_EXECUTABLE=" + sys.executable]
    configure += shlex.split(os.environ.get("KESTRAVOL_CMAKE_ARGS", ""))
    # CMake's output goes to stderr, where pip shows it with -v, so that
    # stdout stays the frontend's.
    try:
        output = sys.stderr.fileno()
    except (AttributeError, OSError, ValueError):  # a stream of a frontend's own
        output = None
    subprocess.check_call(configure, stdout=output)
    subprocess.check_call([cmake, "--build", str(build_dir), "--target", *BUILT,
                           "--parallel", str(min(os.cpu_count() or 1, 8))], stdout=output)
    found = {}
    for name in BUILT.values():
        built = Path(build_dir) / name
        if not built.is_file():
            raise RuntimeError("CMake built no %s in %s" % (name, build_dir))
        found[name] = built
    # The compiled entry, where CMake found Python's headers (it has no
    # target otherwise, and the package goes without it).
    if subprocess.call([cmake, "--build", str(build_dir), "--target", "kestravol_call"],
                       stdout=output, stderr=output) == 0:
        for built in sorted(Path(build_dir).glob("_call.*")):
            if built.suffix in (".so", ".pyd"):
                found[built.name] = built
    else:
        print("kestravol: no compiled entry (_call.c) built; the package makes every call "
              "through ctypes", file=sys.stderr)
    return found


def _zip_time():
    # Reproducible when SOURCE_DATE_EPOCH is set (zip times start in 1980).
    epoch = max(int(os.environ.get("SOURCE_DATE_EPOCH", "315532800")), 315532800)
    import time
    return time.gmtime(epoch)[:6]


def _record_line(path, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return "%s,sha256=%s,%d" % (path, digest, len(data))


def _write_wheel(wheel_directory, files):
    """Writes a wheel of `files` ({path in the wheel: (bytes, executable)})
    and its metadata into wheel_directory; returns its name."""
    files = dict(files)
    info = _dist_info()
    files[info + "/METADATA"] = (_metadata().encode("utf-8"), False)
    files[info + "/WHEEL"] = (("Wheel-Version: 1.0\nGenerator: kestravol_build\n"
                               "Root-Is-Purelib: false\nTag: %s\n" % _tag()).encode(), False)
    files[info + "/top_level.txt"] = (b"kestravol\n", False)

    wheel_name = "%s-%s-%s.whl" % (NAME, _version(), _tag())
    target = Path(wheel_directory) / wheel_name
    partial = target.with_name(target.name + ".part")
    when = _zip_time()
    record = []
    with zipfile.ZipFile(partial, "w", zipfile.ZIP_DEFLATED) as wheel:
        for path, (data, executable) in files.items():
            entry = zipfile.ZipInfo(path, when)
            entry.external_attr = ((0o755 if executable else 0o644) | stat.S_IFREG) << 16
            entry.compress_type = zipfile.ZIP_DEFLATED
            wheel.writestr(entry, data)
            record.append(_record_line(path, data))
        record.append(info + "/RECORD,,")
        entry = zipfile.ZipInfo(info + "/RECORD", when)
        entry.external_attr = (0o644 | stat.S_IFREG) << 16
        wheel.writestr(entry, "\n".join(record) + "\n")
    os.replace(partial, target)
    return wheel_name


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    files = {}  # path in the wheel -> (bytes, executable)
    for source in sorted(PACKAGE.iterdir()):
        if source.is_file() and (source.suffix == ".py" or source.name == "py.typed"):
            files["%s/%s" % (NAME, source.name)] = (source.read_bytes(), False)
    for path, data in _installed_files().items():
        files[path] = (data, False)
    with tempfile.TemporaryDirectory(prefix="kestravol-cmake-") as build_dir:
        for name, path in _build_libraries(build_dir).items():
            files["%s/%s" % (NAME, name)] = (path.read_bytes(), True)
    return _write_wheel(wheel_directory, files)


# The editable install's finder: it imports kestravol, and nothing else,
# from the source tree's package folder, after every other place on
# sys.path has been looked at (as an installed package would be found).
EDITABLE_FINDER = '''"""Imports kestravol from its source tree (pip install -e)."""
import importlib.abc
import importlib.util
import sys

PACKAGE = %r


class KestravolSourceFinder(importlib.abc.MetaPathFinder):
    def find_spec(self, fullname, path=None, target=None):
        if fullname != "kestravol":
            return None
        return importlib.util.spec_from_file_location(
            fullname, PACKAGE + "/__init__.py", submodule_search_locations=[PACKAGE])


def install():
    if not any(type(f).__name__ == "KestravolSourceFinder" for f in sys.meta_path):
        sys.meta_path.append(KestravolSourceFinder())
'''
EDITABLE_MODULE = "_kestravol_editable"


def build_editable(wheel_directory, config_settings=None, metadata_directory=None):
    build_dir = ROOT / "build" / "editable"
    build_dir.mkdir(parents=True, exist_ok=True)
    for name, path in _build_libraries(build_dir).items():
        # Replaced whole, never rewritten in place: a process may have the
        # previous one loaded.
        partial = PACKAGE / (name + ".part")
        shutil.copyfile(path, partial)
        os.chmod(partial, 0o755)
        os.replace(partial, PACKAGE / name)
    finder = EDITABLE_FINDER % PACKAGE.as_posix()
    files = {
        EDITABLE_MODULE + ".py": (finder.encode("utf-8"), False),
        "%s-editable.pth" % NAME: (("import %s; %s.install()\n"
                                    % (EDITABLE_MODULE, EDITABLE_MODULE)).encode(), False),
    }
    return _write_wheel(wheel_directory, files)


def _sdist_files():
    """The files of the source tree that building the package needs."""
    for path in sorted(ROOT.iterdir()):
        if path.name.startswith(".") or path.name.startswith("build") or \
                path.name in SDIST_SKIPS:
            continue
        if path.is_file():
            yield path
        elif path.is_dir():
            for sub in sorted(path.rglob("*")):
                if sub.is_file() and "__pycache__" not in sub.parts and \
                        sub.suffix not in (".so", ".dll", ".pyc"):
                    yield sub


def build_sdist(sdist_directory, config_settings=None):
    base = "%s-%s" % (NAME, _version())
    target = Path(sdist_directory) / (base + ".tar.gz")
    partial = target.with_name(target.name + ".part")
    mtime = int(os.environ.get("SOURCE_DATE_EPOCH", "0"))

    def add(tar, name, data, mode=0o644):
        entry = tarfile.TarInfo("%s/%s" % (base, name))
        entry.size, entry.mode, entry.mtime = len(data), mode, mtime
        tar.addfile(entry, io.BytesIO(data))

    with tarfile.open(partial, "w:gz", format=tarfile.PAX_FORMAT) as tar:
        for path in _sdist_files():
            executable = os.access(path, os.X_OK)
            add(tar, path.relative_to(ROOT).as_posix(), path.read_bytes(),
                0o755 if executable else 0o644)
        add(tar, "PKG-INFO", _metadata().encode("utf-8"))
    os.replace(partial, target)
    return target.name
