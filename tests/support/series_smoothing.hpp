// The smoothing operations on a Series, in place, as the design states
// them: the forms the tests and benchmarks call, each running the library's
// own operations (smoothing/) on the series' storage.
#pragma once

#include <cstdint>

#include "common/extended.hpp"
#include "common/formulas.hpp"
#include "common/series.hpp"
#include "common/status.hpp"
#include "fast/fast.hpp"
#include "smoothing/modes.hpp"
#include "smoothing/pass.hpp"

namespace kestravol {

// One pass from `source` into the distinct series `dest`. Writes nothing when
// the source has fewer than 3 values or the lengths differ.
inline void Smooth3(const Series& source, Series& dest) {
  const std::int32_t n = source.Count();
  if (n < 3) return;
  if (dest.Count() != n) return;
  fast::Pass(source.Data(), dest.Data(), n, nullptr);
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

// RestoreRange once its scan is known to find `found` in `series`.
inline void RestoreRange(Series& series, double low, double high, ValueRange found) {
  RestoreRange(series.Data(), series.Count(), low, high, found);
}

// Maps `series` linearly in place so that its smallest value lands on `low`
// and its largest on `high`. Untouched when low >= high, when the series is
// empty, or when its range is degenerate (minimum equal to maximum, or a NaN
// minimum). The scan ascends and starts from 1e90 and -1e90, not from the
// first element.
inline void RestoreRange(Series& series, double low, double high) {
  if (Ext::GreaterEqual(low, high)) return;  // a NaN bound fails the test and goes on
  const std::int32_t n = series.Count();
  if (n < 1) return;
  ValueRange found;
  fast::Scan(series.Data(), n, true, found);
  RestoreRange(series, low, high, found);
}

// SmoothSeries on the series' own values, in place (smoothing/modes.hpp):
// kNoStorage when a series could not be created (the series then
// untouched), kCancelled when `observer` stopped mode 1 (the series then
// holds the values of the last pass made).
[[nodiscard]] inline Status SmoothSeries(std::int32_t smooth_mode, Series& series, double tol,
                                         const PassObserver* observer = nullptr) {
  return SmoothSeries(smooth_mode, series.Data(), series, tol, observer, nullptr);
}

}  // namespace kestravol
