"""The smoothing modes and the reference means, read from the library's one
description of them: the tables KESTRAVOL_SMOOTH_MODES and
KESTRAVOL_MEAN_MODES of kestravol_modes.h, beside this file in an installed
package (the build backend puts it there) or in the source tree's include/."""
import re
from pathlib import Path
from typing import Dict, List, NamedTuple

HEADER = "kestravol_modes.h"


class Mode(NamedTuple):
    number: int
    name: str
    older: List[str]
    passes: int  # the most passes it makes (smoothing; 0 for the means)
    stretched: bool


def _header_text() -> str:
    here = Path(__file__).resolve().parent
    for path in (here / HEADER, here.parent.parent / "include" / HEADER):
        if path.is_file():
            return path.read_text(encoding="utf-8")
    raise ImportError("kestravol: %s is neither beside the package nor in the source tree"
                      % HEADER)


def _table(text: str, macro: str) -> List[Mode]:
    start = re.search(r"^#define %s\(X\)" % macro, text, re.M)
    if start is None:
        raise ImportError("kestravol: %s has no table %s" % (HEADER, macro))
    body = []
    for line in text[start.end():].splitlines()[1:]:
        body.append(line)
        if not line.rstrip().endswith("\\"):
            break
    rows = []
    for fields in re.findall(r"X\(([^)]*)\)", "\n".join(body)):
        # NAME, number, "name", "older names"[, passes, stretched]
        parts = [p.strip() for p in fields.split(",")] + ["0", "0"]
        rows.append(Mode(int(parts[1]), parts[2].strip('"'), parts[3].strip('"').split(),
                         int(parts[4]), parts[5] != "0"))
    return rows


def _parse() -> Dict[str, List[Mode]]:
    text = _header_text()
    return {"smooth": _table(text, "KESTRAVOL_SMOOTH_MODES"),
            "mean": _table(text, "KESTRAVOL_MEAN_MODES")}


TABLES = _parse()
