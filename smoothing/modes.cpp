#include "smoothing/modes.hpp"

#include <cassert>

#include "smoothing/pass.hpp"

namespace kestravol {

namespace {

// The input range scan of SmoothSeries, from the highest index down.
ValueRange InputRange(const Series& series) {
  ValueRange range;
  fast::Scan(series.Data(), series.Count(), false, range);
  return range;
}

// The convergence loop of mode 1 around `pass`, which makes one pass and
// returns its change. Successive changes are compared, not a change with
// tol (ChangeUnsettled).
template <class Pass>
Status Converge(double tol, const PassObserver* observer, Pass pass) {
  std::int32_t passes = 0;
  double change = kChangeStart;
  double previous_change = 0.0;
  while (ChangeUnsettled(tol, change, previous_change)) {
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

void RestoreRange(Series& series, double low, double high, ValueRange found) {
  if (!MapApplies(found, low, high)) return;
  double* const v = series.Data();
  RestoreRange(v, series.Count(), low, high, found,
               [v](std::int32_t i, double value) { v[i] = value; });
}

double ConvergePass(double* last, double* scratch, std::int32_t n, double low, double high) {
  assert(n >= 3);
  ValueRange found;
  fast::Pass(last, scratch, n, &found);
  // RestoreRange's update, its map found once.
  const bool stretched = MapApplies(found, low, high);
  const LinearMap map = stretched ? MapOnto(found, low, high) : LinearMap{};
  return RootMeanSquare(fast::ChangeSum(scratch, last, n, stretched ? &map : nullptr), n);
}

Status SmoothSeries(std::int32_t smooth_mode, Series& series, double tol,
                    const PassObserver* observer) {
  if (smooth_mode < 0 || smooth_mode > 2) return Status::kDone;
  const std::int32_t n = series.Count();
  if (n < 3) return Status::kDone;

  if (smooth_mode == 2) return SmoothPass(series) ? Status::kDone : Status::kNoStorage;

  // Mode 1 creates its two copies before it writes anything, so a failure
  // leaves the series as it was.
  Series work;
  Series last;
  if (smooth_mode == 1 && !(work.Create(n, kUnfilled) && last.Create(n, kUnfilled))) {
    return Status::kNoStorage;
  }

  const ValueRange in = InputRange(series);

  if (smooth_mode == 0) {
    ValueRange found;
    if (!SmoothPass(series, &found)) return Status::kNoStorage;
    RestoreRange(series, in.lo, in.hi, found);
    return Status::kDone;
  }

  return Converge(tol, observer,
                  [&] { return ConvergePass(series.Data(), work.Data(), n, in.lo, in.hi); });
}

}  // namespace kestravol
