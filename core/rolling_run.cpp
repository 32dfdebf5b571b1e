#include "core/rolling_run.hpp"

#include "common/formulas.hpp"
#include "common/modes.hpp"
#include "common/series.hpp"
#include "core/batch_run.hpp"
#include "core/reentrant_run.hpp"

namespace kestravol {

std::int32_t RollingGroupRows(std::int32_t window) {
  return BatchLanesPay(kBatchGroup, window) ? kBatchGroup : 1;
}

Status RollingGroupRun(const RollingRun& run, std::int32_t first, std::int32_t rows,
                       const PassObserver* observer, double* scratch) {
  const std::int32_t w = run.window;
  const std::int32_t last = w - 1;
  const double* const values = run.values + first;
  double* const smoothed = scratch;
  double* const normal = scratch + static_cast<std::int64_t>(rows) * w;

  // Windows too long for the lanes, or converging ones, run one by one as
  // their own runs, whose last values are then taken.
  if (SmoothPasses(run.smooth_mode) > 1 || !BatchLanesPay(rows, w)) {
    for (std::int32_t k = 0; k < rows; ++k) {
      const std::int32_t at = first + k + last;
      double* const s = smoothed + static_cast<std::int64_t>(k) * w;
      double* const z = normal + static_cast<std::int64_t>(k) * w;
      const Status status = SmtNormInto(w, values + k, run.tol, run.smooth_mode, run.mean_mode, s,
                                        z, run.means[at], run.devs[at], observer);
      if (status != Status::kDone) return status;
      CopyBits(run.smoothed + at, s + last, 1);
      CopyBits(run.normal + at, z + last, 1);
    }
    return Status::kDone;
  }

  // The windows' rows: the values themselves, one value apart, or their
  // smoothed series in the scratch, a window apart. Of each window's
  // standardised series only the last value is kept, and only it is made.
  const double* rows_in = values;
  std::int64_t stride = 1;
  if (run.smooth_mode != KESTRAVOL_SMOOTH_NONE) {
    // Window by window into the scratch, as a one-series run smooths (no
    // mode here makes passes into a scratch, nor calls an observer).
    for (std::int32_t k = 0; k < rows; ++k) {
      static_cast<void>(SmoothValues(run.smooth_mode, values + k,
                                     smoothed + static_cast<std::int64_t>(k) * w, nullptr, w,
                                     run.tol, nullptr));
    }
    rows_in = smoothed;
    stride = w;
  }
  double m[kBatchGroup];
  double dev[kBatchGroup];
  BatchMeansAndDeviations(rows_in, stride, rows, w, run.mean_mode, m, dev);
  for (std::int32_t k = 0; k < rows; ++k) {
    const std::int32_t at = first + k + last;
    const double* const x = rows_in + static_cast<std::int64_t>(k) * stride + last;
    CopyBits(run.smoothed + at, x, 1);
    run.normal[at] = ZScore(*x, Ext(m[k]), Ext(dev[k]));
    run.means[at] = m[k];
    run.devs[at] = dev[k];
  }
  return Status::kDone;
}

}  // namespace kestravol
