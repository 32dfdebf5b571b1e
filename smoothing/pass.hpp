// One three-point smoothing pass with linear end-point formulas.
//
// Interior values become the average of themselves and their two neighbours
// (Interior); each end value becomes the end point of the least-squares line
// through the three values at that end (EndPoint). Only the element written
// is rounded to binary64; every intermediate stays extended.
#pragma once

#include <cassert>
#include <cstdint>
#include <type_traits>

#include "common/formulas.hpp"
#include "common/series.hpp"
#include "fast/fast.hpp"

namespace kestravol {

// Where a pass's values go: into storage of their own, or over the source
// values they are made from.
enum class PassInto { kSeparate, kPlace };

// The pass loop, which every pass of the library runs: the n >= 3 values at
// `source` smoothed, each handed to sink(i, value) in ascending order of i.
//
// Every output comes from source values only, so the order of production
// changes no value; ascending order lets a range scan, which must ascend,
// take the values as they are made. With kPlace the sink may write value i
// over source[i]: the loop reads source[i + 1] and source[i] before it hands
// over value i and never reads source[i] or below again, keeping the one
// original it still needs from below (and the three of the last value) aside;
// with kSeparate it reads every operand from the source.
template <PassInto kInto = PassInto::kSeparate, class Sink>
inline void Smooth3(const double* source, std::int32_t n, Sink&& sink) {
  assert(n >= 3);
  const double end = source[n - 1], end_next = source[n - 2], end_next2 = source[n - 3];
  double below = source[0];
  sink(0, EndPoint(below, source[1], source[2]));
  for (std::int32_t i = 1; i < n - 1; ++i) {
    if constexpr (kInto == PassInto::kPlace) {
      const double here = source[i];
      const double value = Interior(here, source[i + 1], below);
      below = here;
      sink(i, value);
    } else {
      sink(i, Interior(source[i], source[i + 1], source[i - 1]));
    }
  }
  sink(n - 1, EndPoint(end, end_next, end_next2));
}

// One pass from `source` into the distinct series `dest`. Writes nothing when
// the source has fewer than 3 values or the lengths differ.
inline void Smooth3(const Series& source, Series& dest) {
  const std::int32_t n = source.Count();
  if (n < 3) return;
  if (dest.Count() != n) return;
  double* const d = dest.Data();
  if (fast::Pass(source.Data(), d, n, nullptr)) return;
  Smooth3(source.Data(), n, [d](std::int32_t i, double value) { d[i] = value; });
}

// Hands each value of a pass on to nothing further.
struct NoSink {
  void operator()(std::int32_t, double) const {}
};

// Takes each value of a pass into the range scan `found`, ascending.
struct ScanInto {
  ValueRange& found;
  void operator()(std::int32_t, double value) const { ScanValue(value, found); }
};

// One pass of the n >= 3 values at `source` into `dest`, which is either
// `source` itself or n values of storage apart from it; each value made is
// also handed to `also(i, value)`, ascending. Takes no storage. The pass
// loop runs as in place (PassInto::kPlace), which reads every operand before
// value i goes over source[i] and so makes the same values either way. With
// nothing further to do or a range scan to take them, the fast path makes
// the values.
template <class Also = NoSink>
inline void SmoothPassInto(const double* source, double* dest, std::int32_t n,
                           Also&& also = Also{}) {
  assert(n >= 3);
  using Kind = std::remove_cvref_t<Also>;
  if constexpr (std::is_same_v<Kind, NoSink>) {
    if (fast::Pass(source, dest, n, nullptr)) return;
  } else if constexpr (std::is_same_v<Kind, ScanInto>) {
    if (fast::Pass(source, dest, n, &also.found)) return;
  }
  Smooth3<PassInto::kPlace>(source, n, [&](std::int32_t i, double value) {
    dest[i] = value;
    also(i, value);
  });
}

// One pass in place. A series of fewer than 3 values is left untouched and
// no scratch is created. Otherwise the pass's scratch series is created
// first, so that the pass stops for want of storage exactly where a pass
// into a scratch would, before anything is written; then the pass runs in
// the series' own storage (SmoothPassInto), and the scratch is released
// unwritten. Each value made is also handed to `also(i, value)`, ascending.
// False when the scratch could not be created; the series is then untouched.
template <class Also = NoSink>
[[nodiscard]] bool SmoothPass(Series& series, Also&& also = Also{}) {
  const std::int32_t n = series.Count();
  if (n < 3) return true;
  Series scratch;
  if (!scratch.Create(n, kUnfilled)) return false;
  SmoothPassInto(series.Data(), series.Data(), n, also);
  return true;
}

}  // namespace kestravol
