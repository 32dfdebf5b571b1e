// ArrSmtNormBatchR: many series of one length through the reentrant
// library, shared among the caller's thread and the pool's
// (library/batch_pool.hpp) a group of series at a time.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "common/modes.hpp"
#include "core/batch_run.hpp"
#include "library/arguments.hpp"
#include "library/batch_pool.hpp"
#include "library/export_r.hpp"
#include "library/fp_guard.hpp"
#include "library/outcome_r.hpp"
#include "library/placement.hpp"
#include "library/stretches.hpp"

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

// One batch, shared by every thread that works on it.
struct Batch {
  kestravol::BatchRun run;
  std::int32_t series;
  std::int32_t* statuses;
  kestravol::Stretch stretch;
  std::atomic<std::int32_t> done{0};
  std::atomic<bool> short_of_storage{false};

  // Takes the next group of the stretch not yet taken and runs it; false
  // once there is none.
  bool RunGroup() {
    const std::int32_t g = stretch.Take();
    if (g < 0) return false;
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
  const std::int32_t groups = (series - 1) / kBatchGroup + 1;
  const kestravol::Sharing sharing =
      kestravol::ShareOf(groups, std::int64_t{kBatchGroup} * count, workers, progress != nullptr,
                         kestravol::SmoothPasses(batch.run.smooth_mode) > 1);
  const std::int32_t start = kestravol::RunStretches(
      batch.stretch, groups, sharing, &Batch::Work, &batch,
      [&batch] {
        while (batch.RunGroup()) {
        }
      },
      progress, context, [&batch] { return batch.done.load(std::memory_order_relaxed); }, series,
      guard);

  // The groups the batch did not reach: it was stopped before them.
  for (std::int64_t row = std::int64_t{start} * kBatchGroup; row < series; ++row) {
    statuses[row] = KESTRAVOL_CANCELLED;
    FillStopped(batch.run, static_cast<std::int32_t>(row));
  }
  if (start < groups) return KESTRAVOL_CANCELLED;
  return batch.short_of_storage.load(std::memory_order_relaxed) ? KESTRAVOL_NO_STORAGE
                                                                : KESTRAVOL_OK;
}
