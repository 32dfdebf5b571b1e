"""The package's version: the library's, project(kestravol VERSION ...) in
CMakeLists.txt. In the source tree it is read from there; the build backend
writes this file into the installed package with the version filled in."""
import re
from pathlib import Path


def _project_version() -> str:
    cmake = Path(__file__).resolve().parents[2] / "CMakeLists.txt"
    match = re.search(r"^project\(kestravol VERSION ([0-9.]+)",
                      cmake.read_text(encoding="utf-8"), re.M)
    if match is None:
        raise ImportError("kestravol: no project version in %s" % cmake)
    return match.group(1)


__version__ = _project_version()
