#!/usr/bin/env python3
"""Writes cases.txt: call sequences and the store they leave, bit for bit.

The file is the one case table shared by every host that tests the library
(the native tests, the Windows test host, the bindings). Expected values are
the library's own results, recorded once and reviewed: where a value is given
in the design examples, the unit tests check it independently, and the
differential test checks every case against the exact reference model.

    generate.py LIBRARY > cases.txt

File format, one item per line, '#' starts a comment:
    case NAME                 starts a case
    call TOL COUNT SMOOTH MEAN [V...]
                              one ArrSmtNorm call; TOL and V are the 16 hex
                              digits of a binary64; COUNT may differ from the
                              number of values only when the call is refused
                              (no values listed then means a null Values)
    smoothed V...             the store after the last call
    normal V...
    mean V
    dev V
    end
"""
import ctypes
import math
import random
import struct
import sys


def bits(x):
    return struct.unpack("<Q", struct.pack("<d", x))[0]


def from_bits(b):
    return struct.unpack("<d", struct.pack("<Q", b))[0]


def h(x):
    return "%016x" % bits(x)


QNAN_PAYLOAD = from_bits(0x7FF8000000000123)
NEG_QNAN = from_bits(0xFFF8000000000000)
INF = math.inf
MIN_SUB = from_bits(1)
INT_MIN = -(2**31)
INT_MAX = 2**31 - 1

CASES = []


def case(name, *calls):
    # Names are identifiers: a minus sign becomes 'm', anything else '_'.
    name = name.replace("-", "m")
    name = "".join(c if c.isalnum() or c == "_" else "_" for c in name)
    CASES.append((name, calls))


def run(values, smooth=-1, mean=0, tol=1e-3):
    return (tol, len(values), smooth, mean, list(values))


def refused(tol, count, smooth=-1, mean=0, values=None):
    return (tol, count, smooth, mean, values)


# Guards and clamps
base = [2.0, 4.0, 4.0, 4.0, 5.0, 5.0, 7.0, 9.0]
case("run_sequence_example", run(base))
for name, tol in [("zero", 0.0), ("neg_zero", -0.0), ("neg_one", -1.0), ("nan", math.nan),
                  ("neg_inf", -INF)]:
    case("refused_tol_" + name, run(base, 1, 2), refused(tol, 3, 0, 0, [1.0, 5.0, 2.0]))
for count in (0, -5, INT_MIN):
    case("refused_count_%d" % count, run(base, 0, 1), refused(1e-3, count, 1, 0, []))
case("refused_null_values", run(base, 2, 0), refused(1e-3, 4, 1, 0, None))
case("refused_null_values_zero_tol", run(base, 2, 0), refused(0.0, 4, 1, 0, None))
case("tol_infinity_runs", run([5.0, 1.0, 3.0], 0, 0, INF))
case("tol_infinity_mode1_no_pass", run([2.0, 8.0, 4.0, 10.0, 6.0], 1, 0, INF))
case("tol_min_subnormal_runs", run([5.0, 1.0, 3.0], 2, 1, MIN_SUB))
for sm in (-7, 9, INT_MIN, INT_MAX, -1, 0, 1, 2):
    for mm in (-3, 100, INT_MIN, INT_MAX, 0, 1, 2):
        case("clamp_smooth_%d_mean_%d" % (sm, mm), run([3.0, 9.0, 6.0, 12.0, 1.5], sm, mm))
case("shorter_after_longer", run([float(i * i % 7) for i in range(10)], 1, 1),
     run([2.0, 8.0, 4.0, 10.0, 6.0], 0, 0))
case("longer_after_shorter", run([1.0, 2.0], 0, 0),
     run([float(i * i % 7) for i in range(10)], 2, 2))
case("copy_bits_mode_minus1", run([-0.0, QNAN_PAYLOAD, MIN_SUB, -INF, 1.0], -1, 0))
for sm in (-1, 0, 1, 2):
    case("count2_mode_%d" % sm, run([1.0, 3.0], sm, 0))
    case("count1_mode_%d" % sm, run([-0.0], sm, 1))

# Standardisation
for mm in (0, 1, 2):
    case("std_1_3_mean_%d" % mm, run([1.0, 3.0], -1, mm))
    case("std_2_4_9_mean_%d" % mm, run([2.0, 4.0, 9.0], -1, mm))
    case("std_weights_forward_%d" % mm, run([1.0, 0.0, 0.0, 0.0], -1, mm))
    case("std_weights_reversed_%d" % mm, run([0.0, 0.0, 0.0, 1.0], -1, mm))
    case("std_constant_5_%d" % mm, run([5.0] * 4, -1, mm))
    case("std_constant_0_1_%d" % mm, run([0.1] * 3, -1, mm))
    case("std_nan_%d" % mm, run([1.0, QNAN_PAYLOAD, 3.0], -1, mm))
    case("std_ones_3000_%d" % mm, run([1.0] * 3000, -1, mm))
case("std_two_roundings", run([1.0, 2.0**-53 + 2.0**-78], -1, 0))

# Smoothing
for sm in (0, 1, 2):
    for vals in ([1.0, 4.0, 1.0], [0.0, 0.0, 6.0], [1.0, 2.0, 3.0, 4.0, 5.0], [7.0] * 4,
                 [5.0, 1.0, 3.0], [3.0, 9.0, 6.0, 12.0], [0.0, 6.0, 0.0, 6.0, 0.0, 6.0],
                 [2.0, 8.0, 4.0, 10.0, 6.0], [2e90, 5e90, 3e90], [1e90, 1e90, 1e90],
                 [-2e90, -5e90, -3e90], [1.0, QNAN_PAYLOAD, 3.0, 4.0, 5.0, 6.0],
                 [1.0, 2.0, INF, 4.0], [-0.0014656802261949543, 32313622411272.668,
                                        -0.0014656802261949543]):
        case("smooth_%d_%s" % (sm, "_".join("%g" % v for v in vals[:3])), run(vals, sm, 0))
case("mode1_tol_equal_change", run([5.0, 1.0, 3.0], 1, 0, 1.632993161855452))
case("mode1_tol_0_5", run([2.0, 8.0, 4.0, 10.0, 6.0], 1, 0, 0.5))
case("mode1_tol_1e50", run([2.0, 8.0, 4.0, 10.0, 6.0], 1, 0, 1e50))
case("mode1_tol_1e90", run([2.0, 8.0, 4.0, 10.0, 6.0], 1, 0, 1e90))
case("mode1_nan_runs_to_limit", run([1.0, QNAN_PAYLOAD, 3.0], 1, 0))
# A signalling NaN is quieted as it enters the arithmetic, on every build:
# against a quiet NaN of smaller payload it then wins by its larger payload.
case("snan_quieted_on_entry",
     run([1.0, NEG_QNAN, from_bits(0x7FF0000000000001), 1.0], 2, 0))

# Random series of every kind, fixed seed
rng = random.Random(20261222)
SPECIALS = [0.0, -0.0, MIN_SUB, -MIN_SUB, 2.2250738585072014e-308, 1e90, -1e90, 3e300, -3e300,
            1.7976931348623157e308, INF, -INF, QNAN_PAYLOAD]


def random_value(kind):
    if kind == 0:
        return rng.uniform(-10, 10)
    if kind == 1:
        return rng.choice([-1, 1]) * 10.0 ** rng.uniform(-300, 300)
    if kind == 2:
        return rng.choice(SPECIALS) if rng.random() < 0.3 else rng.uniform(-1e3, 1e3)
    return float(rng.randint(-20, 20))


for k in range(60):
    n = rng.choice([1, 2, 3, 4, 5, 8, 17, 64, 300])
    kind = k % 4
    vals = [random_value(kind) for _ in range(n)]
    sm = rng.choice([-1, 0, 1, 2])
    mm = rng.choice([0, 1, 2])
    tol = rng.choice([1e-3, 1e-9, 0.5, 1e-300])
    case("random_%02d" % k, run(vals, sm, mm, tol))


# Series dense with signalling and quiet NaNs of both signs and random
# payloads, in every smoothing mode: formulas with two or three NaN operands,
# whose result the NaN rules alone decide, and (mode -1) signalling NaNs kept
# in the store and read back through the getters.
nan_rng = random.Random(20261223)


def nan_dense_value():
    sign = 0x8000000000000000 if nan_rng.random() < 0.5 else 0
    payload = nan_rng.getrandbits(51) | 1
    kind = nan_rng.randrange(3)
    if kind == 0:
        return from_bits(sign | 0x7FF0000000000000 | payload)  # signalling
    if kind == 1:
        return from_bits(sign | 0x7FF8000000000000 | payload)  # quiet
    return nan_rng.uniform(-10, 10)


for k in range(12):
    n = (3, 4, 5, 9, 16, 40)[k % 6]
    case("nan_dense_%02d" % k, run([nan_dense_value() for _ in range(n)], k % 4 - 1, k % 3))


# Three-point sums that cancel to within a few units of the last place of
# a + b: the pass's quotient lands next to a binary64 midpoint without being
# one (a sampled sinusoid of period 3 sums to nearly zero over any three
# consecutive samples).
near_tie = [from_bits(0x3FE7B8FB0EC0A62E), from_bits(0x3F8FC4BC3DF6D1A7),
            from_bits(0xBFE8380DFFB88176)] + [0.0] * 7
for sm in (0, 1, 2):
    case("pass_near_tie_mode_%d" % sm, run(near_tie, sm, sm))
for k, amplitude in enumerate((1.0, 0.75, 3e-5, 1234.5)):
    wave = [amplitude * math.sin(2.0 * math.pi * i / 3.0 + 0.1 * k) for i in range(40 + k)]
    case("pass_period_3_%d" % k, run(wave, 2, k % 3))

def main():
    lib = ctypes.CDLL(sys.argv[1])
    lib.ArrSmtNorm.argtypes = [ctypes.c_double, ctypes.c_int32, ctypes.POINTER(ctypes.c_double),
                               ctypes.c_int32, ctypes.c_int32]
    lib.ArrSmtNorm.restype = None
    for f in (lib.GetVSmooth, lib.GetVNormal):
        f.argtypes = [ctypes.c_int32]
        f.restype = ctypes.c_double
    for f in (lib.GetMeanVal, lib.GetDStdDev):
        f.argtypes = []
        f.restype = ctypes.c_double

    out = sys.stdout
    out.write("# Generated by generate.py from the library's results; see its header.\n")
    for name, calls in CASES:
        out.write("case %s\n" % name)
        last_n = 0
        for tol, count, sm, mm, values in calls:
            if values is None:
                arr = None
                out.write("call %s %d %d %d\n" % (h(tol), count, sm, mm))
            else:
                arr = (ctypes.c_double * max(len(values), 1))()
                for i, v in enumerate(values):
                    ctypes.cast(arr, ctypes.POINTER(ctypes.c_uint64))[i] = bits(v)
                out.write("call %s %d %d %d %s\n" % (h(tol), count, sm, mm,
                                                     " ".join(h(v) for v in values)))
            lib.ArrSmtNorm(tol, count, arr, sm, mm)
            if tol > 0 and count >= 1 and values is not None:
                last_n = count
        out.write("smoothed %s\n" % " ".join(h(lib.GetVSmooth(i)) for i in range(last_n)))
        out.write("normal %s\n" % " ".join(h(lib.GetVNormal(i)) for i in range(last_n)))
        out.write("mean %s\n" % h(lib.GetMeanVal()))
        out.write("dev %s\n" % h(lib.GetDStdDev()))
        out.write("end\n")


if __name__ == "__main__":
    main()
