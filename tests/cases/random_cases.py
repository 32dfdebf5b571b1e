#!/usr/bin/env python3
"""Writes random call sequences and the store they leave, in the case table's
format, with the expected values from a built library.

    random_cases.py LIBRARY COUNT [SEED] > random.txt

The cases are those a host can make: lengths from 1 to a few thousand, every
smoothing and mean mode, modes out of range (clamped), refused calls between
accepted ones, and values of every kind (quiet and signalling NaNs of both
signs, infinities, signed zeros, subnormals, values at and beyond +-1e90,
extremes). The same seed gives the same cases, and the first N cases of a
longer file are the cases of a shorter one, so a share of a table can be run
where running all of it would take too long (under an emulator).

The CI stage for the other platforms writes the table from the native x87
build, whose results the differential test holds to the exact model, and
runs it against every other build through KESTRAVOL_CASES_FILE.
"""
import random
import struct
import sys

import generate


def from_bits(b):
    return struct.unpack("<d", struct.pack("<Q", b))[0]


SPECIALS = [0.0, -0.0, from_bits(1), from_bits(0x8000000000000001), from_bits(0x000FFFFFFFFFFFFF),
            2.2250738585072014e-308, 1e90, -1e90, 1.0000000000000001e90, 3e300, -3e300,
            1.7976931348623157e308, -1.7976931348623157e308, float("inf"), float("-inf")]


def value(rng, kind):
    if kind == 0:  # ordinary
        return rng.uniform(-10, 10)
    if kind == 1:  # every magnitude
        return rng.choice([-1, 1]) * 10.0 ** rng.uniform(-320, 308)
    if kind == 2:  # specials sprinkled in
        return rng.choice(SPECIALS) if rng.random() < 0.2 else rng.uniform(-1e3, 1e3)
    if kind == 3:  # NaNs of both kinds and signs, random payloads
        if rng.random() < 0.15:
            sign = 0x8000000000000000 if rng.random() < 0.5 else 0
            quiet = 0x0008000000000000 if rng.random() < 0.5 else 0
            return from_bits(sign | 0x7FF0000000000000 | quiet | rng.getrandbits(51) | 1)
        return rng.uniform(-5, 5)
    if kind == 4:  # beyond 1e90
        return rng.choice([-1, 1]) * 10.0 ** rng.uniform(90, 300)
    return float(rng.randint(-3, 3))  # degenerate ranges, ties, zeros


def random_call(rng):
    n = rng.choice([1, 2, 3, 4, 5, 7, 16, 100, 1000, rng.randint(1, 4000)])
    kind = rng.randrange(6)
    values = [value(rng, kind) for _ in range(n)]
    smooth = rng.choice([-1, 0, 1, 2, -7, 5])
    if smooth == 1:
        # Up to 10001 passes each: short series keep the table quick.
        values = values[:200]
    mean = rng.choice([0, 1, 2, -3, 9])
    tol = rng.choice([1e-3, 1e-9, 0.5, 1e-300, 1e90, from_bits(1)])
    return generate.run(values, smooth, mean, tol)


def main():
    library, count = sys.argv[1], int(sys.argv[2])
    rng = random.Random(int(sys.argv[3]) if len(sys.argv) > 3 else 20270101)
    generate.CASES.clear()
    for k in range(count):
        calls = [random_call(rng)]
        if rng.random() < 0.2:  # a refused call after it changes nothing
            calls.append(generate.refused(rng.choice([0.0, -1.0, float("nan")]), 3,
                                          values=[1.0, 2.0, 3.0]))
        if rng.random() < 0.1:  # a second accepted run replaces the store
            calls.append(random_call(rng))
        generate.case("random_%04d" % k, *calls)
    sys.argv = [sys.argv[0], library]
    generate.main()


if __name__ == "__main__":
    main()
