// One three-point smoothing pass with linear end-point formulas.
//
// Interior values become the average of themselves and their two neighbours
// (Interior); each end value becomes the end point of the least-squares line
// through the three values at that end (EndPoint). Only the element written
// is rounded to binary64; every intermediate stays extended.
#pragma once

#include <cassert>
#include <cstdint>

#include "common/formulas.hpp"
#include "common/series.hpp"
#include "fast/fast.hpp"

namespace kestravol {

// One pass from `source` into the distinct series `dest`. Writes nothing when
// the source has fewer than 3 values or the lengths differ.
inline void Smooth3(const Series& source, Series& dest) {
  const std::int32_t n = source.Count();
  if (n < 3) return;
  if (dest.Count() != n) return;
  fast::Pass(source.Data(), dest.Data(), n, nullptr);
}

// One pass of the n >= 3 values at `source` into `dest`, which is either
// `source` itself or n values of storage apart from it, with the range scan
// of its values taken ascending, as they are made, into `found` (when not
// null). Takes no storage.
inline void SmoothPassInto(const double* source, double* dest, std::int32_t n,
                           ValueRange* found = nullptr) {
  assert(n >= 3);
  fast::Pass(source, dest, n, found);
}

// One pass in place. A series of fewer than 3 values is left untouched and
// no scratch is created. Otherwise the pass's scratch series is created
// first, so that the pass stops for want of storage exactly where a pass
// into a scratch would, before anything is written; then the pass runs in
// the series' own storage (SmoothPassInto), and the scratch is released
// unwritten. With `found` (when not null) the range scan takes the pass's
// values ascending, as they are made. False when the scratch could not be
// created; the series is then untouched.
[[nodiscard]] inline bool SmoothPass(Series& series, ValueRange* found = nullptr) {
  const std::int32_t n = series.Count();
  if (n < 3) return true;
  Series scratch;
  if (!scratch.Create(n, kUnfilled)) return false;
  SmoothPassInto(series.Data(), series.Data(), n, found);
  return true;
}

}  // namespace kestravol
