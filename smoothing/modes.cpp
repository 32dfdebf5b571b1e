#include "smoothing/modes.hpp"

#include <cmath>

#include "common/extended.hpp"
#include "smoothing/pass.hpp"

namespace kestravol {

namespace {

// Starting values of every range scan: finite, so values beyond them are
// never found as the minimum or maximum.
constexpr double kScanStart = 1e90;

}  // namespace

void RestoreRange(Series& series, double low, double high) {
  if (low >= high) return;  // a NaN bound fails the test and goes on
  const std::int32_t n = series.Count();
  if (n < 1) return;

  double lo = kScanStart;
  double hi = -kScanStart;
  for (std::int32_t i = 0; i < n; ++i) {
    const double v = series[i];
    if (!(v >= lo)) lo = v;  // a NaN always becomes the minimum
    if (v > hi) hi = v;      // a NaN never becomes the maximum
  }
  if (lo == hi || std::isunordered(lo, hi)) return;

  const Ext elo(lo), ehi(hi), elow(low), ehigh(high);
  const Ext width = ehi - elo;
  const double intercept = (((ehi * elow) - (elo * ehigh)) / width).R();
  const double slope = ((ehigh - elow) / width).R();
  const Ext eslope(slope), eintercept(intercept);
  for (std::int32_t i = 0; i < n; ++i) {
    series[i] = ((eslope * Ext(series[i])) + eintercept).R();
  }
}

void SmoothSeries(std::int32_t smooth_mode, Series& series, double tol) {
  if (smooth_mode < 0 || smooth_mode > 2) return;
  const std::int32_t n = series.Count();
  if (n < 3) return;

  if (smooth_mode == 2) {
    SmoothPass(series);
    return;
  }

  // Mode 1 works on two copies and writes the series only at the end, so a
  // failure anywhere inside leaves the series as it was.
  Series work;
  Series last;
  if (smooth_mode == 1) {
    work = Series(n);
    last = Series(n);
  }

  double in_min = kScanStart;
  double in_max = -kScanStart;
  for (std::int32_t i = n - 1; i >= 0; --i) {
    const double v = series[i];
    if (v > in_max) in_max = v;
    if (!(v >= in_min)) in_min = v;
  }
  if (smooth_mode == 1) {
    CopyBits(work.Data(), series.Data(), n);
    CopyBits(last.Data(), series.Data(), n);
  }

  if (smooth_mode == 0) {
    SmoothPass(series);
    RestoreRange(series, in_min, in_max);
    return;
  }

  std::int32_t passes = 0;
  double change = kScanStart;
  double previous_change = 0.0;
  const Ext etol(tol);
  const Ext en(n);
  for (;;) {
    // Successive changes are compared, not a change with tol. The test is
    // strict, and an unordered t (a NaN change) goes on.
    const Ext t = Abs(Ext(change) - Ext(previous_change));
    if (etol >= t) break;
    ++passes;
    previous_change = change;
    SmoothPass(work);
    RestoreRange(work, in_min, in_max);
    double sum = 0.0;
    for (std::int32_t i = n - 1; i >= 0; --i) {
      const double delta = (Ext(work[i]) - Ext(last[i])).R();
      sum = ((Ext(delta) * Ext(delta)) + Ext(sum)).R();
    }
    CopyBits(last.Data(), work.Data(), n);
    change = Sqrt(Ext(sum) / en).R();
    if (passes > kPassLimit) break;
  }
  CopyBits(series.Data(), work.Data(), n);
}

}  // namespace kestravol
