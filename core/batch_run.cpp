#include "core/batch_run.hpp"

#include "common/formulas.hpp"
#include "common/modes.hpp"
#include "common/series.hpp"
#include "core/reentrant_run.hpp"
#include "fast/batch_kernels.hpp"
#include "fast/fast.hpp"
#include "means/means.hpp"
#include "smoothing/modes.hpp"

namespace kestravol {

namespace {

// Row k of an array of rows.
template <class T>
T* RowOf(T* base, std::int64_t stride, std::int32_t k) {
  return base + static_cast<std::int64_t>(k) * stride;
}

// Whether a group of `rows` series of n values runs faster side by side in
// the lanes than one series after another. The lanes cost about as much for
// a group whatever its rows (about 15 ns per column of the widest lanes:
// the lanes left over run a repeated row), a series on its own about
// 2.25 ns per value plus 0.5 us for the call; and once a group's rows no
// longer stay in the cache between its sweeps (beyond kLanesLongest values)
// the lanes lose at any count. Measured on the widest lanes; on the
// narrower ones the two forms cost about the same for a full group.
constexpr std::int32_t kLanesLongest = 16384;

}  // namespace

bool BatchLanesPay(std::int32_t rows, std::int32_t n) {
  if (n > kLanesLongest) return false;
  const std::int64_t values = n;
  return rows * (9 * values + 2048) > 60 * values;
}

void BatchMeansAndDeviations(const double* rows_in, std::int64_t stride, std::int32_t rows,
                             std::int32_t n, std::int32_t mean_mode, double* means, double* devs) {
  double sums[kBatchGroup];
  fast::BatchSums(rows_in, stride, rows, n, WeightPower(mean_mode), sums);
  for (std::int32_t k = 0; k < rows; ++k) means[k] = MeanOfSum(mean_mode, sums[k], n);
  fast::BatchDeviationSums(rows_in, stride, rows, n, means, sums);
  for (std::int32_t k = 0; k < rows; ++k) devs[k] = RootMeanSquare(sums[k], n);
}

void BatchGroupRun(const BatchRun& run, std::int32_t first, std::int32_t rows,
                   const PassObserver* observer, Status* status) {
  const std::int32_t n = run.count;
  // A mode that repeats its passes runs each row as a one-series run, its
  // passes seen by the observer.
  if (SmoothPasses(run.smooth_mode) > 1 || !BatchLanesPay(rows, n)) {
    for (std::int32_t k = 0; k < rows; ++k) {
      const std::int32_t row = first + k;
      status[k] = SmtNormInto(
          n, RowOf(run.values, run.values_stride, row), run.tol, run.smooth_mode, run.mean_mode,
          RowOf(run.smoothed, run.out_stride, row), RowOf(run.normal, run.out_stride, row),
          run.means[row], run.devs[row], observer);
    }
    return;
  }
  // A one-series run of this length could not have its working series.
  if (n >= Series::kMaxCount) {
    for (std::int32_t k = 0; k < rows; ++k) status[k] = Status::kNoStorage;
    return;
  }

  // The rows the sums read: the values themselves in mode -1, whose
  // smoothed series is their copy (made as the stores stream past the cache,
  // never read back), otherwise the smoothed rows, kept in the cache for the
  // sweeps that follow. A group's rows stay in the cache between its sweeps.
  const double* const values = RowOf(run.values, run.values_stride, first);
  double* const smoothed = RowOf(run.smoothed, run.out_stride, first);
  const double* rows_in = smoothed;
  std::int64_t stride_in = run.out_stride;
  const bool unsmoothed = run.smooth_mode == KESTRAVOL_SMOOTH_NONE;
  if (unsmoothed) {
    rows_in = values;
    stride_in = run.values_stride;
  } else {
    // Row by row into `smoothed`, as a one-series run smooths (no mode
    // here makes passes into a scratch, nor calls an observer). Mode 2's
    // one pass is that run's pass (SmoothValues), each row's kernel going
    // on from what the row before it found of the data (fast::Pass).
    std::uint32_t history = 0;
    for (std::int32_t k = 0; k < rows; ++k) {
      const double* const row = RowOf(values, run.values_stride, k);
      double* const out = RowOf(smoothed, run.out_stride, k);
      if (run.smooth_mode == KESTRAVOL_SMOOTH_SINGLE && n >= 3) {
        fast::Pass(row, out, n, history);
      } else {
        static_cast<void>(SmoothValues(run.smooth_mode, row, out, nullptr, n, run.tol, nullptr));
      }
    }
  }

  double m[kBatchGroup];
  double dev[kBatchGroup];
  BatchMeansAndDeviations(rows_in, stride_in, rows, n, run.mean_mode, m, dev);
  if (unsmoothed && smoothed != values) {
    fast::BatchCopy(values, run.values_stride, rows, n, smoothed, run.out_stride);
  }
  fast::BatchQuotients(rows_in, stride_in, rows, n, m, dev,
                       RowOf(run.normal, run.out_stride, first), run.out_stride);
  for (std::int32_t k = 0; k < rows; ++k) {
    run.means[first + k] = m[k];
    run.devs[first + k] = dev[k];
    status[k] = Status::kDone;
  }
}

}  // namespace kestravol
