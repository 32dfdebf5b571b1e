// Every formula of the library, once.
//
// Each is a small function over its operands, written against the
// arithmetic type E (the build's Ext unless a caller names another provider),
// so that every loop, fused sweep, fast path and benchmark kernel computes
// exactly these operations in exactly this order. The parenthesisation is
// the rounding: every operator rounds to the extended format, and R() rounds
// to binary64 exactly where the value is kept.
#pragma once

#include <cstdint>

#include "common/extended.hpp"

namespace kestravol {

// ---------------------------------------------------------------------------
// The three-point pass.

// An interior value from itself and its two neighbours: the sum in exactly
// this order (the value, its right neighbour, then its left one), then the
// division by 3.
template <class E = Ext>
inline double Interior(double here, double above, double below) {
  return (((E(here) + E(above)) + E(below)) / E(3.0)).R();
}

// An end value from itself, the next value inward and the one after it:
// (5 end + 2 next - next2) / 6, the end point of the least-squares line
// through the three. The products are exact in the extended format.
template <class E = Ext>
inline double EndPoint(double end, double next, double next2) {
  return ((((E(5.0) * E(end)) + (E(2.0) * E(next))) - E(next2)) / E(6.0)).R();
}

// ---------------------------------------------------------------------------
// The range scans and the stretch onto a target range.

// Starting values of every range scan: finite, so values beyond them are
// never found as the minimum or maximum.
inline constexpr double kScanStart = 1e90;

struct ValueRange {
  double lo = kScanStart;
  double hi = -kScanStart;
};

// Takes one value into a scan. A NaN always becomes the minimum (the test is
// unordered) and never the maximum; of equal values, +0.0 and -0.0 among
// them, the one met first stays. So the order in which the values are taken
// decides the outcome, and every scan states its direction.
template <class E = Ext>
inline void ScanValue(double v, ValueRange& range) {
  if (!E::GreaterEqual(v, range.lo)) range.lo = v;
  if (E::Greater(v, range.hi)) range.hi = v;
}

// The linear map from the range `found` onto low..high.
struct LinearMap {
  double slope = 0.0;
  double intercept = 0.0;
};

// Whether the map applies: false for an empty or reversed target range
// (low >= high; a NaN bound fails that test, so the map applies), and for a
// degenerate range found (its minimum equal to its maximum, or unordered
// with it, as a NaN minimum is).
template <class E = Ext>
inline bool MapApplies(ValueRange found, double low, double high) {
  if (E::GreaterEqual(low, high)) return false;
  return !(E::Equal(found.lo, found.hi) || E::Unordered(found.lo, found.hi));
}

// The intercept and the slope of the map (MapApplies must hold): the two
// products first, then their difference, the width, and the quotients.
template <class E = Ext>
inline LinearMap MapOnto(ValueRange found, double low, double high) {
  const E lo(found.lo), hi(found.hi), elow(low), ehigh(high);
  const E width = hi - lo;
  LinearMap map;
  map.intercept = (((hi * elow) - (lo * ehigh)) / width).R();
  map.slope = ((ehigh - elow) / width).R();
  return map;
}

// One value under the map: the product, then the sum.
template <class E = Ext>
inline double Stretched(E slope, E intercept, double v) {
  return ((slope * E(v)) + intercept).R();
}

// ---------------------------------------------------------------------------
// Running sums.

// One step of the equal-weight sum: R(s + x).
template <class E = Ext>
inline double AddTerm(double s, double x) {
  return (E(s) + E(x)).R();
}

// One step of a weighted sum: R((w * x) + s), the product kept extended.
template <class E = Ext>
inline double AddWeighted(double s, E w, double x) {
  return ((w * E(x)) + E(s)).R();
}

// One step of a sum of squared differences: the difference rounded to
// binary64, then squared and added: R((d * d) + s) with d = R(a - b). The
// deviation's sum (a value and the mean, the mean converted once for the
// whole sweep) and the change of a smoothing pass (the new and the last
// value) are both this step.
template <class E = Ext>
inline double AddSquaredDifference(double s, double a, E b) {
  const double d = (E(a) - b).R();
  return ((E(d) * E(d)) + E(s)).R();
}
template <class E = Ext>
inline double AddSquaredDifference(double s, double a, double b) {
  return AddSquaredDifference<E>(s, a, E(b));
}

// The root mean square of n values whose squares sum to s: the quotient and
// the root stay extended, only the root is rounded.
template <class E = Ext>
inline double RootMeanSquare(double s, std::int32_t n) {
  return Sqrt(E(s) / E(n)).R();
}

// ---------------------------------------------------------------------------
// The reference means from their sums: one multiplication, then the
// divisors one at a time, left to right; their product is never formed.

template <class E = Ext>
inline double EqualMeanOf(double s, std::int32_t n) {
  return (E(s) / E(n)).R();
}

template <class E = Ext>
inline double LinearMeanOf(double s, std::int32_t n) {
  const std::int64_t count = n;
  return (((E(s) * E(2.0)) / E(count)) / E(count + 1)).R();
}

template <class E = Ext>
inline double QuadraticMeanOf(double s, std::int32_t n) {
  const std::int64_t count = n;
  return ((((E(s) * E(6.0)) / E(count)) / E(count + 1)) / E(2 * count + 1)).R();
}

// ---------------------------------------------------------------------------
// Standardisation.

// A value's distance from the mean in units of the deviation. The
// difference stays extended up to the division. A zero deviation is not
// tested for: the quotient is then the default NaN for a zero difference and
// an infinity of the difference's sign otherwise.
template <class E = Ext>
inline double ZScore(double x, E mean, E dev) {
  return ((E(x) - mean) / dev).R();
}

// ---------------------------------------------------------------------------
// Convergence of repeated passes.

// Whether another pass runs: the difference of the last two changes, rounded
// to the extended format, its absolute value taken with no rounding to
// binary64, must exceed tol. The test is strict, and an unordered outcome (a
// NaN change) goes on.
template <class E = Ext>
inline bool ChangeUnsettled(double tol, double change, double previous_change) {
  return !(E(tol) >= Abs(E(change) - E(previous_change)));
}

}  // namespace kestravol
