// ArrSmtNormBatchR: many series of one length through the reentrant
// library, shared among the caller's thread and the pool's
// (library/batch_pool.hpp) a group of series at a time.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "core/batch_run.hpp"
#include "library/arguments.hpp"
#include "library/batch_pool.hpp"
#include "library/export_r.hpp"
#include "library/fp_guard.hpp"
#include "library/outcome_r.hpp"
#include "library/placement.hpp"

namespace {

using kestravol::kBatchGroup;
using kestravol::Status;

// Whether `series` rows of `count` values at `stride` lie within what an
// array of doubles can span.
bool RowsFit(std::int32_t count, std::int32_t series, std::int64_t stride) {
  if (stride < count) return false;
  if (series == 0) return true;
  constexpr std::int64_t kMostDoubles =
      static_cast<std::int64_t>(PTRDIFF_MAX / static_cast<std::ptrdiff_t>(sizeof(double)));
  return stride <= (kMostDoubles - count) / (series > 1 ? series - 1 : 1);
}

// What a row that did not complete leaves: what ArrSmtNormR leaves.
void FillStopped(const kestravol::BatchRun& run, std::int32_t row) {
  const std::int64_t at = static_cast<std::int64_t>(row) * run.out_stride;
  kestravol::FillStopped(run.count, run.smoothed + at, run.normal + at, &run.means[row],
                         &run.devs[row]);
}

// The stretch of a batch between two calls of the progress callback, for
// each of its threads: at least kCheckpointGroups groups and
// kCheckpointValues values. The batch pauses at every such checkpoint (the
// pool's threads leave it, the last group of each running to its end, and
// are posted again after the call), which costs about half a group's time
// of every thread and the pool's taking up the next stretch. On 10^4 series
// of 10^3 values and four threads that is some 5% of the batch
// (bench/exports_bench.cpp, BatchProgress).
constexpr std::int64_t kCheckpointGroups = 32;
constexpr std::int64_t kCheckpointValues = std::int64_t{1} << 18;

// One batch, shared by every thread that works on it.
struct Batch {
  kestravol::BatchRun run;
  std::int32_t series;
  std::int32_t* statuses;
  std::int32_t groups;
  // The groups of the stretch up to the next checkpoint: next_group counts
  // them out, and none at or beyond `limit` runs. `limit` is set only
  // while no pool thread is in the batch (before the job is posted).
  std::atomic<std::int32_t> next_group{0};
  std::int32_t limit = 0;
  std::atomic<std::int32_t> done{0};
  std::atomic<bool> short_of_storage{false};

  // Takes the next group of the stretch not yet taken and runs it; false
  // once there is none.
  bool RunGroup() {
    const std::int32_t g = next_group.fetch_add(1, std::memory_order_relaxed);
    if (g >= limit) return false;
    const std::int32_t first = g * kBatchGroup;
    const std::int32_t rows = series - first < kBatchGroup ? series - first : kBatchGroup;
    Status status[kBatchGroup];
    kestravol::BatchGroupRun(run, first, rows, nullptr, status);
    for (std::int32_t k = 0; k < rows; ++k) {
      statuses[first + k] = kestravol::StatusCode(status[k]);
      if (status[k] == Status::kDone) continue;
      short_of_storage.store(true, std::memory_order_relaxed);
      FillStopped(run, first + k);
    }
    done.fetch_add(rows, std::memory_order_relaxed);
    return true;
  }

  // A pool thread's share: groups until the stretch has none left, under
  // the model's floating-point state.
  static void Work(void* self) {
    const kestravol::FpGuard guard;
    auto* const batch = static_cast<Batch*>(self);
    while (batch->RunGroup()) {
    }
  }
};

}  // namespace

extern "C" std::int32_t KESTRAVOL_CALL ArrSmtNormBatchR(
    double tol, std::int32_t count, std::int32_t series, const double* values,
    std::int64_t values_stride, std::int32_t smooth_mode, std::int32_t mean_mode, double* smoothed,
    double* normal, std::int64_t out_stride, double* means, double* devs, std::int32_t* statuses,
    KestravolBatchProgress progress, void* context, std::int32_t workers) {
  if (!kestravol::IsPositive(tol)) return KESTRAVOL_REFUSED_TOL;
  if (count < 1) return KESTRAVOL_REFUSED_COUNT;
  if (series < 0) return KESTRAVOL_REFUSED_SERIES;
  const std::int32_t refused = kestravol::RefusedPointer(values, smoothed, normal, means, devs);
  if (refused != KESTRAVOL_OK) return refused;
  // Working in place (smoothed or normal == values) needs the rows to
  // coincide: at two strides they would overlap.
  if (!RowsFit(count, series, values_stride) || !RowsFit(count, series, out_stride) ||
      ((smoothed == values || normal == values) && out_stride != values_stride)) {
    return KESTRAVOL_REFUSED_STRIDE;
  }
  if (statuses == nullptr) return KESTRAVOL_REFUSED_STATUSES;
  if (workers < 1) return KESTRAVOL_REFUSED_WORKERS;
  if (series == 0) return KESTRAVOL_OK;
  if (kestravol::CannotWorkIn({count, series, values, values_stride, smoothed, normal, out_stride,
                               means, devs, statuses})) {
    return KESTRAVOL_REFUSED_OVERLAP;
  }

  const kestravol::FpGuard guard;
  Batch batch;
  batch.run = {tol,
               count,
               values,
               values_stride,
               kestravol::ClampSmoothMode(smooth_mode),
               kestravol::ClampMeanMode(mean_mode),
               smoothed,
               normal,
               out_stride,
               means,
               devs};
  batch.series = series;
  batch.statuses = statuses;
  batch.groups = (series - 1) / kBatchGroup + 1;

  // No more pool threads than there are groups for them besides the
  // caller's (and none where the pool has none).
  std::int32_t helpers = workers - 1 < batch.groups - 1 ? workers - 1 : batch.groups - 1;
  if (!kestravol::kPoolHasThreads) helpers = 0;
  // The groups from one checkpoint to the next: all of them without a
  // callback; one with the caller's thread alone, which pauses nothing.
  std::int64_t stretch = batch.groups;
  if (progress != nullptr) {
    const std::int64_t group_values = std::int64_t{kBatchGroup} * count;
    const std::int64_t per_thread = (kCheckpointValues + group_values - 1) / group_values;
    stretch = helpers == 0 ? 1
                           : (per_thread > kCheckpointGroups ? per_thread : kCheckpointGroups) *
                                 (helpers + 1);
  }

  // Stretch after stretch, each shared with the pool and withdrawn from it
  // whole before the callback sees it: while the callback runs, no thread
  // of the library works on the batch or holds its state, so a callback
  // that leaves by longjmp or an exception leaves nothing behind.
  bool stopped = false;
  std::int32_t start = 0;
  while (start < batch.groups) {
    const std::int64_t end = start + stretch;
    batch.limit = end < batch.groups ? static_cast<std::int32_t>(end) : batch.groups;
    batch.next_group.store(start, std::memory_order_relaxed);
    const std::int32_t others = batch.limit - start - 1;
    kestravol::PoolJob job{&Batch::Work, &batch, helpers < others ? helpers : others};
    kestravol::PoolPost(job);
    while (batch.RunGroup()) {
    }
    kestravol::PoolWithdraw(job);
    start = batch.limit;
    if (progress == nullptr) continue;
    const kestravol::CallerFpScope caller(guard);
    if (progress(context, batch.done.load(std::memory_order_relaxed), series) != 0) {
      stopped = true;
      break;
    }
  }

  // The groups the batch did not reach: it was stopped before them.
  for (std::int64_t row = std::int64_t{start} * kBatchGroup; row < series; ++row) {
    statuses[row] = KESTRAVOL_CANCELLED;
    FillStopped(batch.run, static_cast<std::int32_t>(row));
  }
  if (stopped && start < batch.groups) return KESTRAVOL_CANCELLED;
  return batch.short_of_storage.load(std::memory_order_relaxed) ? KESTRAVOL_NO_STORAGE
                                                                : KESTRAVOL_OK;
}
