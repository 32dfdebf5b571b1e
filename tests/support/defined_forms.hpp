// The smoothing operations as their steps define them, one operation after
// another, for the tests that hold the library's fused forms to them bit for
// bit: SmoothPass through a scratch series and a copy back, and mode 1 with
// a work copy and a last copy, each pass a SmoothPass, a RestoreRange and a
// difference sweep. They take more storage and more sweeps than the
// library's forms, and none of them ships.
#pragma once

#include <cstdint>

#include "common/formulas.hpp"
#include "common/series.hpp"
#include "common/status.hpp"
#include "smoothing/modes.hpp"
#include "support/series_smoothing.hpp"

namespace kestravol::testing {

// A scratch series of n zeros, Smooth3 into it, the scratch copied back.
[[nodiscard]] inline bool SmoothPassAsDefined(Series& series) {
  const std::int32_t n = series.Count();
  if (n < 3) return true;
  Series scratch;
  if (!scratch.Create(n)) return false;
  Smooth3(series, scratch);
  for (std::int32_t i = n - 1; i >= 0; --i) series[i] = scratch[i];
  return true;
}

// One pass of mode 1: SmoothPass of the work copy, RestoreRange of it onto
// low..high, the descending difference sweep against the last copy, with the
// copy of each work value into the last copy. Returns the change. Both
// copies have the same length.
inline double ConvergePassAsDefined(Series& work, Series& last, double low, double high) {
  const std::int32_t n = work.Count();
  if (!SmoothPassAsDefined(work)) return 0.0;
  RestoreRange(work, low, high);
  double sum = 0.0;
  for (std::int32_t i = n - 1; i >= 0; --i) {
    sum = AddSquaredDifference(sum, work[i], last[i]);
    last[i] = work[i];
  }
  return RootMeanSquare(sum, n);
}

// SmoothSeries step by step: the input range scan descending from 1e90 and
// -1e90, then mode 0 SmoothPass and RestoreRange, mode 2 SmoothPass, mode 1
// the convergence loop over a work copy and a last copy, whose result is
// copied back last.
[[nodiscard]] inline Status SmoothSeriesAsDefined(std::int32_t smooth_mode, Series& series,
                                                  double tol) {
  if (smooth_mode < 0 || smooth_mode > 2) return Status::kDone;
  const std::int32_t n = series.Count();
  if (n < 3) return Status::kDone;
  if (smooth_mode == 2) return SmoothPassAsDefined(series) ? Status::kDone : Status::kNoStorage;

  Series work;
  Series last;
  if (smooth_mode == 1 && !(work.Create(n) && last.Create(n))) return Status::kNoStorage;

  double lo = 1e90;
  double hi = -1e90;
  for (std::int32_t i = n - 1; i >= 0; --i) {
    const double v = series[i];
    if (v > hi) hi = v;
    if (!(v >= lo)) lo = v;
    if (smooth_mode == 1) {
      work[i] = v;
      last[i] = v;
    }
  }

  if (smooth_mode == 0) {
    if (!SmoothPassAsDefined(series)) return Status::kNoStorage;
    RestoreRange(series, lo, hi);
    return Status::kDone;
  }

  std::int32_t passes = 0;
  double change = 1e90;
  double previous_change = 0.0;
  while (ChangeUnsettled(tol, change, previous_change)) {
    ++passes;
    previous_change = change;
    change = ConvergePassAsDefined(work, last, lo, hi);
    if (passes > 10000) break;
  }
  for (std::int32_t i = n - 1; i >= 0; --i) series[i] = work[i];
  return Status::kDone;
}

}  // namespace kestravol::testing
