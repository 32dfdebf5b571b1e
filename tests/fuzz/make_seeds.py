#!/usr/bin/env python3
"""Writes the hand-made seeds of the fuzz target into corpus/ (byte format:
see the header of fuzz_calls.cpp). Seeds the fuzzer found are added by
merging, not by this script."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def small(v):  # a value byte for the small steps (b - 64) / 4
    b = int(64 + 4 * v)
    assert 0 <= b < 0x80 and (b - 64) / 4 == v
    return bytes([b])


def edge_value(i):
    return bytes([0x80 + i])


def raw(v):
    return bytes([0xFF]) + struct.pack("<d", v)


def call(count, tol=0, smooth=-1, mean=0, values=b""):
    """count: the count byte(s); tol: an accepted tolerance (0..7) or a refused one (8..12)."""
    t = tol if tol < 8 else 0x80 + (tol - 8)
    s = bytes([smooth + 2]) if -2 <= smooth <= 3 else b"\xf0" + struct.pack("<i", smooth)
    m = bytes([mean + 1]) if -1 <= mean <= 3 else b"\xf0" + struct.pack("<i", mean)
    return bytes([0x00, t]) + s + m + count + values


def vals(*vs):
    return b"".join(small(v) for v in vs)


def probe(i):
    return bytes([0xC0]) + struct.pack("<i", i)


def run(values_bytes, k, **kw):
    return call(bytes([k]), values=values_bytes, **kw)


seeds = {
    "example_mode_minus1": run(vals(2, 4, 4, 4, 5, 5, 7, 9), 8),
    "modes_0_1_2": run(vals(2, 8, 4, 10, 6), 5, smooth=0, mean=1)
    + run(vals(2, 8, 4, 10, 6), 5, smooth=1, mean=2)
    + run(vals(2, 8, 4, 10, 6), 5, smooth=2, mean=0),
    "refused_between": run(vals(1, 3, 2), 3, smooth=1)
    + run(vals(5, 6), 2, tol=8) + run(vals(5, 6), 2, tol=11)
    + call(count=bytes([0xE0])) + probe(0) + probe(2),
    "count_2_29": run(vals(1, 2, 3, 4), 4, smooth=0) + call(count=bytes([0xF0]), values=small(1)),
    "count_int_max": run(vals(1, 2), 2) + call(smooth=1, count=bytes([0xF1]), values=small(1)),
    "null_values": run(vals(1, 2, 3), 3) + call(count=bytes([0xF8])),
    "mode1_nan_to_limit": run(edge_value(12) + vals(1, 3, -2, 4), 5, smooth=1),
    "edge_values": run(b"".join(edge_value(i) for i in range(16)), 16, smooth=0, mean=2)
    + run(b"".join(edge_value(i) for i in range(16)), 16, smooth=2, mean=1),
    "beyond_1e90": run(raw(2e90) + raw(5e90) + raw(3e90), 3, smooth=0)
    + run(raw(-2e90) + raw(-5e90) + raw(-3e90), 3, smooth=1),
    "clamped_modes": run(vals(3, 9, 6, 12, 1.5), 5, smooth=-2**31, mean=2**31 - 1)
    + run(vals(3, 9, 6, 12, 1.5), 5, smooth=2**31 - 1, mean=-2**31),
    "long_then_short": call(count=b"\xc0" + struct.pack("<H", 1000), smooth=0,
                            values=b"".join(small((i * i % 29) / 4) for i in range(1000)))
    + run(vals(1, 2), 2) + probe(2**31 - 1) + probe(-2**31) + probe(999),
    "tolerances": b"".join(run(vals(5, 1, 3, 7), 4, smooth=1, tol=t) for t in range(8)),
}

os.makedirs(os.path.join(HERE, "corpus"), exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(HERE, "corpus", "seed_" + name), "wb") as f:
        f.write(data)


# The batch target's seeds (byte format: see the header of fuzz_batch.cpp),
# into corpus_batch/.
def batch(count, series, extra_values=0, extra_out=0, smooth=-1, mean=0, workers=1, tol=0,
          progress=0, places=(0, 0, 0, 0, 0, 0), fill=64):
    head = bytes([count - 1, series, extra_values, extra_out, smooth + 2, mean + 1,
                  workers - 1, tol, progress])
    body = b""
    for p in places:
        if isinstance(p, tuple):  # an offset into the arena
            body += bytes([3, p[0] & 0xFF, p[0] >> 8]) + (bytes([p[1]]) if len(p) > 1 else b"")
        else:
            body += bytes([p])
    values = bytes((37 * i * i + 11 * i + 100) % 0xF8 for i in range(fill))
    return head + body + values


batch_seeds = {
    "apart_mode2_workers4": batch(10, 19, 1, 3, smooth=2, mean=1, workers=4, fill=400),
    "smoothing_in_place": batch(7, 12, 2, 2, smooth=-1, mean=2, workers=3, places=(0, 1)),
    "standardising_in_place_stopped": batch(5, 17, 0, 0, smooth=1, workers=2, progress=1,
                                            places=(0, 0, 1)),
    "normal_is_smoothed": batch(4, 3, smooth=0, places=(0, 0, 2)),
    "means_in_smoothed": batch(6, 5, smooth=2, places=(0, 0, 0, (640,))),
    "rows_interleaved": batch(4, 9, 4, 4, smooth=2, workers=4, places=(0, (4,), (8,))),
    "in_place_at_two_strides": batch(3, 4, 0, 1, smooth=2, places=(0, 1)),
    "progress_to_the_end": batch(9, 19, smooth=0, mean=1, workers=4, progress=4),
    "no_series": batch(3, 0, smooth=2, places=(0, 0, 2)),
}

os.makedirs(os.path.join(HERE, "corpus_batch"), exist_ok=True)
for name, data in batch_seeds.items():
    with open(os.path.join(HERE, "corpus_batch", "seed_" + name), "wb") as f:
        f.write(data)
