// One three-point smoothing pass with linear end-point formulas, into
// storage of the caller's (the forms on a Series, which only the tests and
// benchmarks use, are in tests/support/series_smoothing.hpp).
//
// Interior values become the average of themselves and their two neighbours
// (Interior); each end value becomes the end point of the least-squares line
// through the three values at that end (EndPoint). Only the element written
// is rounded to binary64; every intermediate stays extended.
#pragma once

#include <cassert>
#include <cstdint>

#include "common/formulas.hpp"
#include "fast/fast.hpp"

namespace kestravol {

// One pass of the n >= 3 values at `source` into `dest`, which is either
// `source` itself or n values of storage apart from it, with the range scan
// of its values taken ascending, as they are made, into `found` (when not
// null). Takes no storage.
inline void SmoothPassInto(const double* source, double* dest, std::int32_t n,
                           ValueRange* found = nullptr) {
  assert(n >= 3);
  fast::Pass(source, dest, n, found);
}

}  // namespace kestravol
