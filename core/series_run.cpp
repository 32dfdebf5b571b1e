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
  // then and the run holds at most three series of its length at once.
  Series standardized;
  if (!standardized.Create(count, kUnfilled)) return Status::kNoStorage;
  double run_mean = 0.0;
  double run_dev = 0.0;
  Standardize(count, work, standardized, run_mean, run_dev, mean_mode);

  CopyBits(smoothed, work.Data(), count);
  CopyBits(normal, standardized.Data(), count);
  mean = run_mean;
  dev = run_dev;
  return Status::kDone;
}

}  // namespace kestravol
