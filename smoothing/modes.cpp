#include "smoothing/modes.hpp"

#include <cassert>

#include "common/modes.hpp"
#include "smoothing/pass.hpp"

namespace kestravol {

namespace {

// The input range scan of SmoothSeries over the n values at `v`, from the
// highest index down.
ValueRange InputRange(const double* v, std::int32_t n) {
  ValueRange range;
  fast::Scan(v, n, false, range);
  return range;
}

// The values handed over unchanged, unless they are already in place.
void KeepValues(const double* values, double* smoothed, std::int32_t n) {
  if (smoothed != values) CopyBits(smoothed, values, n);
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

void RestoreRange(double* values, std::int32_t n, double low, double high, ValueRange found) {
  if (!MapApplies(found, low, high)) return;
  double* const v = values;
  RestoreRange(v, n, low, high, found, [v](std::int32_t i, double value) { v[i] = value; });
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

Status SmoothValues(std::int32_t smooth_mode, const double* values, double* smoothed,
                    double* scratch, std::int32_t n, double tol, const PassObserver* observer) {
  if (SmoothPasses(smooth_mode) == 0 || n < 3) {
    KeepValues(values, smoothed, n);
    return Status::kDone;
  }

  // Modes 2 and 0: the pass reads the values where they are and writes
  // `smoothed` as it goes, so the values are never copied first.
  if (smooth_mode == KESTRAVOL_SMOOTH_SINGLE) {
    SmoothPassInto(values, smoothed, n);
    return Status::kDone;
  }
  if (smooth_mode == KESTRAVOL_SMOOTH_SINGLE_STRETCHED) {
    const ValueRange in = InputRange(values, n);  // before the pass can write over them
    ValueRange found;
    SmoothPassInto(values, smoothed, n, &found);
    RestoreRange(smoothed, n, in.lo, in.hi, found);
    return Status::kDone;
  }

  // Mode 1: between passes the work copy and the last copy are equal, so
  // `smoothed` holds the values of both, and every pass is made into
  // `scratch` (ConvergePass).
  assert(scratch != smoothed);
  KeepValues(values, smoothed, n);
  const ValueRange in = InputRange(smoothed, n);
  return Converge(tol, observer, [&] { return ConvergePass(smoothed, scratch, n, in.lo, in.hi); });
}

Status SmoothSeries(std::int32_t smooth_mode, const double* values, Series& series, double tol,
                    const PassObserver* observer, double* scratch, SmoothingSeries* kept) {
  const std::int32_t n = series.Count();
  SmoothingSeries own;
  SmoothingSeries& made = kept != nullptr ? *kept : own;
  if (SmoothPasses(smooth_mode) == 0 || n < 3) {
    made.Release();  // nothing is created
    KeepValues(values, series.Data(), n);
    return Status::kDone;
  }

  // Everything is created before anything is written, so a failure leaves
  // the series as it was. Mode 1 creates its two copies, the work copy
  // serving as its passes' storage unless `scratch` does, and the last copy,
  // never written; modes 0 and 2 the scratch of their one pass, which the
  // pass never needs either, and no second copy.
  if (smooth_mode == KESTRAVOL_SMOOTH_CONVERGE_STRETCHED) {
    if (!(made.work.Renew(n) && made.last.Renew(n))) return Status::kNoStorage;
    if (scratch == nullptr) scratch = made.work.Data();
  } else {
    made.last.Release();
    if (!made.work.Renew(n)) return Status::kNoStorage;
  }
  return SmoothValues(smooth_mode, values, series.Data(), scratch, n, tol, observer);
}

}  // namespace kestravol
