#include "core/reentrant_run.hpp"

#include "common/modes.hpp"
#include "common/series.hpp"
#include "core/standardize.hpp"

namespace kestravol {

Status SmtNormInto(std::int32_t count, const double* values, double tol, std::int32_t smooth_mode,
                   std::int32_t mean_mode, double* smoothed, double* normal, double& mean,
                   double& dev, const PassObserver* observer) {
  if (count >= Series::kMaxCount) return Status::kNoStorage;
  if (smooth_mode == KESTRAVOL_SMOOTH_NONE) {
    // The values handed on unchanged: written into `smoothed` as the mean's
    // sum reads them (unless they are there already), and standardised
    // from where they are, the same bits.
    Standardize(count, values, normal, mean, dev, mean_mode,
                smoothed != values ? smoothed : nullptr);
    return Status::kDone;
  }
  const Status smoothing =
      SmoothValues(smooth_mode, values, smoothed, normal, count, tol, observer);
  if (smoothing != Status::kDone) return smoothing;
  Standardize(count, smoothed, normal, mean, dev, mean_mode);
  return Status::kDone;
}

}  // namespace kestravol
