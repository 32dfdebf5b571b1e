// The range scan of the smoothing modes: the smallest and largest value of a
// series, as RestoreRange and the input scan of SmoothSeries find them.
#pragma once

namespace kestravol {

// Starting values of every range scan: finite, so values beyond them are
// never found as the minimum or maximum.
inline constexpr double kScanStart = 1e90;

struct ValueRange {
  double lo = kScanStart;
  double hi = -kScanStart;
};

// Takes one value into the scan. A NaN always becomes the minimum (the test
// is unordered) and never the maximum; of equal values, +0.0 and -0.0 among
// them, the one met first stays. So the order in which the values are taken
// decides the outcome, and every scan states its direction.
inline void ScanValue(double v, ValueRange& range) {
  if (!(v >= range.lo)) range.lo = v;
  if (v > range.hi) range.hi = v;
}

}  // namespace kestravol
