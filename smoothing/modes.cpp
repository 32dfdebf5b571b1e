#include "smoothing/modes.hpp"

#include <cmath>

#include "common/extended.hpp"
#include "smoothing/pass.hpp"

namespace kestravol {

namespace {

// The linear map of RestoreRange from the range its scan found onto
// low..high. False where RestoreRange leaves the series untouched: an empty
// or reversed target range, or a degenerate (or NaN) range found.
struct LinearMap {
  double slope = 0.0;
  double intercept = 0.0;
};

bool MapOnto(ValueRange found, double low, double high, LinearMap& map) {
  if (low >= high) return false;  // a NaN bound fails the test and goes on
  if (found.lo == found.hi || std::isunordered(found.lo, found.hi)) return false;
  const Ext elo(found.lo), ehi(found.hi), elow(low), ehigh(high);
  const Ext width = ehi - elo;
  map.intercept = (((ehi * elow) - (elo * ehigh)) / width).R();
  map.slope = ((ehigh - elow) / width).R();
  return true;
}

double Mapped(Ext slope, Ext intercept, double v) {
  return ((slope * Ext(v)) + intercept).R();
}

// One step of the difference sweep of mode 1: the sum after taking in the
// squared difference of `work` from `last`.
double AddSquaredChange(double sum, double work, double last) {
  const double delta = (Ext(work) - Ext(last)).R();
  return ((Ext(delta) * Ext(delta)) + Ext(sum)).R();
}

double ChangeOf(double sum, std::int32_t n) {
  return Sqrt(Ext(sum) / Ext(n)).R();
}

// The input range scan of SmoothSeries, from the highest index down.
ValueRange InputRange(const Series& series) {
  ValueRange range;
  for (std::int32_t i = series.Count() - 1; i >= 0; --i) ScanValue(series[i], range);
  return range;
}

// The convergence loop of mode 1 around `pass`, which makes one pass and
// returns its change. Successive changes are compared, not a change with
// tol. The test is strict, and an unordered t (a NaN change) goes on. The
// observer, when there is one, sees every pass and may stop the loop.
template <class Pass>
Status Converge(double tol, Pass pass, const PassObserver* observer = nullptr) {
  std::int32_t passes = 0;
  double change = kScanStart;
  double previous_change = 0.0;
  const Ext etol(tol);
  for (;;) {
    const Ext t = Abs(Ext(change) - Ext(previous_change));
    if (etol >= t) break;
    ++passes;
    previous_change = change;
    change = pass();
    if (observer != nullptr && !observer->on_pass(observer->context, passes, change)) {
      return Status::kCancelled;
    }
    if (passes > kPassLimit) break;
  }
  return Status::kDone;
}

}  // namespace

void RestoreRange(Series& series, double low, double high) {
  if (low >= high) return;  // a NaN bound fails the test and goes on
  const std::int32_t n = series.Count();
  if (n < 1) return;

  ValueRange found;
  for (std::int32_t i = 0; i < n; ++i) ScanValue(series[i], found);
  StretchOnto(series, found, low, high);
}

void StretchOnto(Series& series, ValueRange found, double low, double high) {
  LinearMap map;
  if (!MapOnto(found, low, high, map)) return;
  const Ext slope(map.slope), intercept(map.intercept);
  double* v = series.Data();
  for (std::int32_t i = 0; i < series.Count(); ++i) v[i] = Mapped(slope, intercept, v[i]);
}

double ConvergePass(Series& last, Series& scratch, double low, double high) {
  const std::int32_t n = last.Count();
  if (n < 3 || scratch.Count() != n) return 0.0;
  // Sweep 1: the pass of the work copy (whose values `last` holds) into the
  // scratch, with the stretch's range scan.
  const ValueRange found = Smooth3Scan(last, scratch);
  // Sweep 2, descending as the sum must: the stretch of each smoothed value,
  // its difference from the last copy, and the last copy's update.
  // The sweep is made for either outcome of the stretch's guards, so that
  // the test is not repeated per element.
  const double* smoothed = scratch.Data();
  double* l = last.Data();
  const auto sweep = [&](auto stretched) {
    double sum = 0.0;
    for (std::int32_t i = n - 1; i >= 0; --i) {
      const double w = stretched(smoothed[i]);
      sum = AddSquaredChange(sum, w, l[i]);
      l[i] = w;
    }
    return ChangeOf(sum, n);
  };
  LinearMap map;
  if (!MapOnto(found, low, high, map)) return sweep([](double v) { return v; });
  const Ext slope(map.slope), intercept(map.intercept);
  return sweep([&](double v) { return Mapped(slope, intercept, v); });
}

double ConvergePassPlain(Series& work, Series& last, double low, double high) {
  const std::int32_t n = work.Count();
  SmoothPass(work);
  RestoreRange(work, low, high);
  double sum = 0.0;
  for (std::int32_t i = n - 1; i >= 0; --i) sum = AddSquaredChange(sum, work[i], last[i]);
  CopyBits(last.Data(), work.Data(), n);
  return ChangeOf(sum, n);
}

Status SmoothSeries(std::int32_t smooth_mode, Series& series, double tol,
                    const PassObserver* observer) {
  if (smooth_mode < 0 || smooth_mode > 2) return Status::kDone;
  const std::int32_t n = series.Count();
  if (n < 3) return Status::kDone;

  if (smooth_mode == 2) {
    SmoothPassInPlace(series);
    return Status::kDone;
  }

  // Mode 1 creates its two copies before it writes anything, so a failure
  // leaves the series as it was. Between passes the work copy equals the
  // last copy, so one series can hold the values of both, and the work
  // copy's storage serves every pass as its scratch: each pass writes all of
  // it before reading any, so it needs no zeros. The series itself holds the
  // last copy's values: it starts as the copy would (the input), each pass
  // updates it as the copy is updated, and at the end it must hold them
  // anyway. So the last copy is created, as its step has it, but its storage
  // is never written, and the copy in and the copy back are not needed.
  Series work;
  Series last;
  if (smooth_mode == 1) {
    work = Series(n, kUnfilled);
    last = Series(n, kUnfilled);
  }

  const ValueRange in = InputRange(series);

  if (smooth_mode == 0) {
    // SmoothPass and RestoreRange, with RestoreRange's scan made while the
    // pass produces the values.
    const ValueRange found = SmoothPassScan(series);
    StretchOnto(series, found, in.lo, in.hi);
    return Status::kDone;
  }

  return Converge(
      tol, [&] { return ConvergePass(series, work, in.lo, in.hi); }, observer);
}

void SmoothSeriesPlain(std::int32_t smooth_mode, Series& series, double tol) {
  if (smooth_mode < 0 || smooth_mode > 2) return;
  const std::int32_t n = series.Count();
  if (n < 3) return;

  if (smooth_mode == 2) {
    SmoothPass(series);
    return;
  }

  Series work;
  Series last;
  if (smooth_mode == 1) {
    work = Series(n);
    last = Series(n);
  }

  const ValueRange in = InputRange(series);
  if (smooth_mode == 1) {
    CopyBits(work.Data(), series.Data(), n);
    CopyBits(last.Data(), series.Data(), n);
  }

  if (smooth_mode == 0) {
    SmoothPass(series);
    RestoreRange(series, in.lo, in.hi);
    return;
  }

  Converge(tol, [&] { return ConvergePassPlain(work, last, in.lo, in.hi); });
  CopyBits(series.Data(), work.Data(), n);
}

}  // namespace kestravol
