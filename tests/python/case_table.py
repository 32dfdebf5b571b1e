"""The shared case table: calls of ArrSmtNorm and the store they leave.

Every value is kept as the 64 bits of its binary64, so that comparisons are
exact, negative zeros and NaN payloads included.
"""
import struct
from typing import List, NamedTuple, Optional


class Call(NamedTuple):
    tol: int  # bits
    count: int
    smooth: int
    mean: int
    values: Optional[List[int]]  # bits; None for a null pointer


class Case(NamedTuple):
    name: str
    calls: List[Call]
    smoothed: List[int]
    normal: List[int]
    mean: int
    dev: int


def bits(x: float) -> int:
    return struct.unpack("<Q", struct.pack("<d", x))[0]


def from_bits(b: int) -> float:
    return struct.unpack("<d", struct.pack("<Q", b))[0]


def refused(call: Call) -> bool:
    """Whether the library refuses the call (and leaves its store alone)."""
    tol = from_bits(call.tol)
    return not tol > 0.0 or call.count < 1 or call.values is None


def read_cases(path) -> List[Case]:
    cases = []
    name, calls, store = None, [], {}
    with open(path, encoding="ascii") as f:
        for number, line in enumerate(f, 1):
            words = line.split("#", 1)[0].split()
            if not words:
                continue
            key, args = words[0], words[1:]
            if key == "case":
                name, calls, store = args[0], [], {}
            elif key == "call":
                values = [int(v, 16) for v in args[4:]]
                calls.append(Call(int(args[0], 16), int(args[1]), int(args[2]), int(args[3]),
                                  values or None))
            elif key in ("smoothed", "normal", "mean", "dev"):
                store[key] = [int(v, 16) for v in args]
            elif key == "end":
                cases.append(Case(name, calls, store["smoothed"], store["normal"],
                                  store["mean"][0], store["dev"][0]))
            else:
                raise ValueError("%s:%d: unknown line %r" % (path, number, line))
    return cases
