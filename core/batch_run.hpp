// Runs of many series of one length, into the caller's own storage: each
// series gives what the one-series run (reentrant_run.hpp) gives it, bit
// for bit: each row smoothed as that run smooths (SmoothValues), its mean
// the one the mean mode selects (means/), while the means' and the
// deviation's serial sums and the quotients of a group of series run side
// by side in the lanes of the vector unit (fast::BatchSums,
// fast::BatchDeviationSums, fast::BatchQuotients).
#pragma once

#include <cstdint>

#include "common/status.hpp"
#include "smoothing/modes.hpp"

namespace kestravol {

// The series a group holds at most: as many as the widest lanes take, few
// enough that the group's rows stay in the cache between its sweeps.
inline constexpr std::int32_t kBatchGroup = 8;

// A batch: `series` rows of `count` values (count >= 1, tol > 0, modes
// already clamped), row k at values + k * values_stride, its results at
// smoothed and normal + k * out_stride and in means[k], devs[k].
struct BatchRun {
  double tol;
  std::int32_t count;
  const double* values;
  std::int64_t values_stride;
  std::int32_t smooth_mode;
  std::int32_t mean_mode;
  double* smoothed;
  double* normal;
  std::int64_t out_stride;
  double* means;
  double* devs;
};

// Whether a group of `rows` series of n values runs faster side by side in
// the lanes than one series after another.
bool BatchLanesPay(std::int32_t rows, std::int32_t n);

// The means (of `mean_mode`) and the deviations of `rows` rows of n values
// (1 <= rows <= kBatchGroup) at `rows_in`, `stride` apart, their sums made
// side by side in the lanes: what Standardize takes of each row.
void BatchMeansAndDeviations(const double* rows_in, std::int64_t stride, std::int32_t rows,
                             std::int32_t n, std::int32_t mean_mode, double* means, double* devs);

// Runs rows first .. first + rows - 1 of the batch (1 <= rows <=
// kBatchGroup), each row's outcome into status[k - first]. Smoothing mode 1
// runs each row as a one-series run, with `observer` (when not null) seeing
// its passes; the other modes smooth row by row into `smoothed` and
// standardise the group's rows together, taking no storage. A row that
// ends otherwise than kDone has its outputs left as they are (partly
// written).
void BatchGroupRun(const BatchRun& run, std::int32_t first, std::int32_t rows,
                   const PassObserver* observer, Status* status);

}  // namespace kestravol
