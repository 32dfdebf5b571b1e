// Floor kernels: the library's arithmetic with nothing around it.
//
// Each kernel does exactly the library's operations, with the same rounding
// points (through Ext and R()) and the same visiting order wherever the order
// decides a bit: the running sums keep their direction, and the range scan
// keeps its ascending order, on which its NaN and signed-zero outcomes
// depend. What the kernels leave out is everything the results do not need:
// no allocation, no zero-filling, no copy back from a scratch, and no sweep
// that can share its memory traffic with another. Their timings are the
// floor that the library's own operations are measured against.
//
// They work on plain arrays. Source and destination arrays are distinct.
#pragma once

#include <cmath>
#include <cstdint>

#include "common/extended.hpp"
#include "common/series.hpp"

namespace kestravol::kernels {

// Starting values of every range scan, as in the library.
inline constexpr double kScanStart = 1e90;
inline constexpr std::int32_t kPassLimit = 10000;

// ---------------------------------------------------------------------------
// The three-point pass.

inline double SmoothLastEnd(const double* s, std::int32_t n) {
  return ((((Ext(5.0) * Ext(s[n - 1])) + (Ext(2.0) * Ext(s[n - 2]))) - Ext(s[n - 3])) / Ext(6.0))
      .R();
}
inline double SmoothInterior(const double* s, std::int32_t i) {
  return (((Ext(s[i]) + Ext(s[i + 1])) + Ext(s[i - 1])) / Ext(3.0)).R();
}
inline double SmoothFirstEnd(const double* s) {
  return ((((Ext(s[0]) * Ext(5.0)) + (Ext(s[1]) * Ext(2.0))) - Ext(s[2])) / Ext(6.0)).R();
}

// One pass from `s` into `d`, n >= 3, in the library's write order: n-1, then
// n-2 down to 1, then 0.
inline void SmoothKernel(const double* s, double* d, std::int32_t n) {
  d[n - 1] = SmoothLastEnd(s, n);
  for (std::int32_t i = n - 2; i >= 1; --i) d[i] = SmoothInterior(s, i);
  d[0] = SmoothFirstEnd(s);
}

// ---------------------------------------------------------------------------
// The serial rounded sum: s <- R(s + x[i]) from the highest index down, the
// running sum of the plain mean. Its cost is the latency of one extended add
// and one rounding to binary64 per element, which no reordering may hide.

inline double SerialRoundedSum(const double* x, std::int32_t n) {
  double s = 0.0;
  for (std::int32_t i = n - 1; i >= 0; --i) s = (Ext(s) + Ext(x[i])).R();
  return s;
}

// ---------------------------------------------------------------------------
// One mode-1 iteration in two sweeps.
//
// The library's iteration makes six: the pass into a scratch, the copy back,
// the range scan, the stretch, the difference sum and the last-copy update.
// Between iterations the work copy and the last copy hold the same values, so
// one array (`last`) serves as both.
//
// Sweep 1 smooths `last` into `scratch`. The outputs depend on `last` alone,
// so they may be produced in any order; they are produced ascending, so that
// the range scan, which must ascend, can follow them in the same sweep.
// Sweep 2 descends, as the difference sum must: it stretches each scratch
// value, takes its difference from the last copy into the sum, and writes the
// stretched value into the last copy.

struct Range {
  double lo = kScanStart;
  double hi = -kScanStart;
};

// One step of the range scan: a NaN always becomes the minimum and never the
// maximum, and of equal values (+0.0 and -0.0) the first one met stays.
inline void ScanStep(double v, Range& r) {
  if (!(v >= r.lo)) r.lo = v;
  if (v > r.hi) r.hi = v;
}

// Sweep 1.
inline Range SmoothAndScan(const double* last, double* scratch, std::int32_t n) {
  Range r;
  const double first = SmoothFirstEnd(last);
  scratch[0] = first;
  ScanStep(first, r);
  for (std::int32_t i = 1; i <= n - 2; ++i) {
    const double v = SmoothInterior(last, i);
    scratch[i] = v;
    ScanStep(v, r);
  }
  const double end = SmoothLastEnd(last, n);
  scratch[n - 1] = end;
  ScanStep(end, r);
  return r;
}

// The slope and intercept of the stretch of range `r` onto low..high, with
// the guards of the library's range restoration; `apply` is false where it
// leaves the series untouched.
struct Stretch {
  bool apply = false;
  double slope = 0.0;
  double intercept = 0.0;
};

inline Stretch StretchOf(const Range& r, double low, double high) {
  Stretch st;
  if (low >= high) return st;  // a NaN bound fails the test and goes on
  if (r.lo == r.hi || std::isunordered(r.lo, r.hi)) return st;
  const Ext elo(r.lo), ehi(r.hi), elow(low), ehigh(high);
  const Ext width = ehi - elo;
  st.intercept = (((ehi * elow) - (elo * ehigh)) / width).R();
  st.slope = ((ehigh - elow) / width).R();
  st.apply = true;
  return st;
}

// Sweep 2: returns the sum of squared differences.
inline double StretchAndDifference(const double* scratch, double* last, std::int32_t n,
                                   const Stretch& st) {
  double sum = 0.0;
  if (st.apply) {
    const Ext slope(st.slope), intercept(st.intercept);
    for (std::int32_t i = n - 1; i >= 0; --i) {
      const double w = ((slope * Ext(scratch[i])) + intercept).R();
      const double delta = (Ext(w) - Ext(last[i])).R();
      sum = ((Ext(delta) * Ext(delta)) + Ext(sum)).R();
      last[i] = w;
    }
  } else {
    for (std::int32_t i = n - 1; i >= 0; --i) {
      const double w = scratch[i];
      const double delta = (Ext(w) - Ext(last[i])).R();
      sum = ((Ext(delta) * Ext(delta)) + Ext(sum)).R();
      last[i] = w;
    }
  }
  return sum;
}

// One iteration (n >= 3): returns the change, R(sqrt(sum / n)).
inline double Mode1Iteration(double* last, double* scratch, std::int32_t n, double low,
                             double high) {
  const Range r = SmoothAndScan(last, scratch, n);
  const double sum = StretchAndDifference(scratch, last, n, StretchOf(r, low, high));
  return Sqrt(Ext(sum) / Ext(n)).R();
}

// The whole of smoothing mode 1 on `series` (n >= 3) with the fused
// iteration, through the caller's arrays `last` and `scratch` of n values.
// Returns the number of passes made.
inline std::int32_t Mode1Fused(double* series, std::int32_t n, double tol, double* last,
                               double* scratch) {
  Range in;
  for (std::int32_t i = n - 1; i >= 0; --i) {
    const double v = series[i];
    if (v > in.hi) in.hi = v;
    if (!(v >= in.lo)) in.lo = v;
  }
  CopyBits(last, series, n);
  std::int32_t passes = 0;
  double change = kScanStart;
  double previous_change = 0.0;
  const Ext etol(tol);
  for (;;) {
    if (etol >= Abs(Ext(change) - Ext(previous_change))) break;
    ++passes;
    previous_change = change;
    change = Mode1Iteration(last, scratch, n, in.lo, in.hi);
    if (passes > kPassLimit) break;
  }
  CopyBits(series, last, n);
  return passes;
}

// ---------------------------------------------------------------------------
// Standardisation's three sweeps: the mean, the deviation, the quotients.

// The weights are kept as an extended counter (w, and w * w for the
// quadratic mean) instead of being converted from an integer per element:
// both are exact integers below 2^64, so the products are the same, and the
// running sum's chain no longer waits on an integer's trip through memory.
inline double MeanSweep(const double* x, std::int32_t n, std::int32_t mean_mode) {
  double s = 0.0;
  const std::int64_t en = n;
  Ext w(std::int32_t{1});  // the weight of element n-1
  const Ext one(1.0);
  switch (mean_mode) {
    case 0:
      for (std::int32_t i = n - 1; i >= 0; --i) s = (Ext(s) + Ext(x[i])).R();
      return (Ext(s) / Ext(n)).R();
    case 1:
      for (std::int32_t i = n - 1; i >= 0; --i) {
        s = ((w * Ext(x[i])) + Ext(s)).R();
        w = w + one;
      }
      return (((Ext(s) * Ext(2.0)) / Ext(n)) / Ext(en + 1)).R();
    default:
      for (std::int32_t i = n - 1; i >= 0; --i) {
        s = (((w * w) * Ext(x[i])) + Ext(s)).R();
        w = w + one;
      }
      return ((((Ext(s) * Ext(6.0)) / Ext(en)) / Ext(en + 1)) / Ext(2 * en + 1)).R();
  }
}

// The differences are rounded in blocks of four into a small array of their
// own, ahead of the four steps of the running sum that use them, so that
// their rounding through memory stays off the sum's chain. The sum still
// takes the elements one at a time, ascending.
inline double DeviationSweep(const double* x, std::int32_t n, double m) {
  const Ext em(m);
  double s = 0.0;
  std::int32_t i = 0;
  double d[4];
  for (; i + 4 <= n; i += 4) {
    for (std::int32_t k = 0; k < 4; ++k) d[k] = (Ext(x[i + k]) - em).R();
    for (std::int32_t k = 0; k < 4; ++k) s = ((Ext(d[k]) * Ext(d[k])) + Ext(s)).R();
  }
  for (; i < n; ++i) {
    const double e = (Ext(x[i]) - em).R();
    s = ((Ext(e) * Ext(e)) + Ext(s)).R();
  }
  return Sqrt(Ext(s) / Ext(n)).R();
}

inline void QuotientSweep(const double* x, double* dest, std::int32_t n, double m, double dev) {
  const Ext em(m), edev(dev);
  for (std::int32_t i = 0; i < n; ++i) dest[i] = ((Ext(x[i]) - em) / edev).R();
}

// All three (n >= 1); the mean and deviation come back through the references.
inline void StandardizeKernel(const double* x, double* dest, std::int32_t n, std::int32_t mean_mode,
                              double& mean, double& dev) {
  mean = MeanSweep(x, n, mean_mode);
  dev = DeviationSweep(x, n, mean);
  QuotientSweep(x, dest, n, mean, dev);
}

}  // namespace kestravol::kernels
