#include "core/series_run.hpp"

#include "common/series.hpp"
#include "core/core.hpp"

namespace kestravol {

Status SmtNormInto(std::int32_t count, const double* values, double tol, std::int32_t smooth_mode,
                   std::int32_t mean_mode, double* smoothed, double* normal, double& mean,
                   double& dev, const PassObserver* observer) {
  Series work;
  if (!work.Create(count, kUnfilled)) return Status::kNoStorage;
  CopyBits(work.Data(), values, count);  // every element written before any is read
  if (smooth_mode >= 0) {
    const Status smoothing = SmoothSeries(smooth_mode, work, tol, observer);
    if (smoothing != Status::kDone) return smoothing;
  }

  // Created once smoothing is over, so that mode 1's two copies are gone by
  // then and the run holds at most three series of its length at once. Its
  // storage is never written: standardisation writes straight into
  // `normal`, the last step that can fail being behind it, so the run holds
  // one series fewer than a copy out of it would need.
  Series standardized;
  if (!standardized.Create(count, kUnfilled)) return Status::kNoStorage;
  Standardize(count, work, normal, mean, dev, mean_mode);
  CopyBits(smoothed, work.Data(), count);
  return Status::kDone;
}

}  // namespace kestravol
