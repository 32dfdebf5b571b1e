// ArrSmtNormRollingR: the run of every window of a series through the
// reentrant library, shared among the caller's thread and the pool's a
// group of windows at a time (library/stretches.hpp).
#include <atomic>
#include <cstdint>

#include "common/modes.hpp"
#include "common/series.hpp"
#include "core/rolling_run.hpp"
#include "library/arguments.hpp"
#include "library/export_r.hpp"
#include "library/fp_guard.hpp"
#include "library/outcome_r.hpp"
#include "library/stretches.hpp"

namespace {

using kestravol::Status;

// Whether `a` and `b`, `count` doubles each, share a byte; compared as
// 64-bit integers so that no end wraps around on a 32-bit build.
bool Overlap(const double* a, const double* b, std::int32_t count) {
  const std::uint64_t bytes = static_cast<std::uint64_t>(count) * sizeof(double);
  const std::uint64_t x = reinterpret_cast<std::uintptr_t>(a);
  const std::uint64_t y = reinterpret_cast<std::uintptr_t>(b);
  return x < y + bytes && y < x + bytes;
}

// The windows read values that earlier windows' results would have
// replaced, and each result array is written a position at a time by
// windows that run in any order: no two of the five arrays may overlap.
bool AnyOverlap(std::int32_t count, const double* const (&arrays)[5]) {
  for (int a = 0; a < 5; ++a) {
    for (int b = a + 1; b < 5; ++b) {
      if (Overlap(arrays[a], arrays[b], count)) return true;
    }
  }
  return false;
}

// What a run that did not complete leaves: the quiet NaN everywhere.
void FillAll(const kestravol::RollingRun& run) {
  kestravol::FillNaN(run.smoothed, run.count);
  kestravol::FillNaN(run.normal, run.count);
  kestravol::FillNaN(run.means, run.count);
  kestravol::FillNaN(run.devs, run.count);
}

// One rolling run, shared by every thread that works on it.
struct Rolling {
  kestravol::RollingRun run;
  std::int32_t windows;
  std::int32_t group_rows;
  kestravol::Stretch stretch;
  std::atomic<std::int32_t> done{0};

  // A thread's scratch: the rows of one group, smoothed and standardised.
  struct Scratch {
    kestravol::Series rows;
    bool Take(std::int32_t held, std::int32_t length) {
      return rows.Create(2 * held * length, kestravol::kUnfilled);
    }
  };

  // Groups of the stretch until it has none left, in `scratch`.
  void Share(double* scratch) {
    for (std::int32_t g = stretch.Take(); g >= 0; g = stretch.Take()) {
      const std::int32_t first = g * group_rows;
      const std::int32_t rows = windows - first < group_rows ? windows - first : group_rows;
      // No observer: no mode that repeats its passes is stopped within a
      // window, only between stretches.
      static_cast<void>(kestravol::RollingGroupRun(run, first, rows, nullptr, scratch));
      done.fetch_add(rows, std::memory_order_relaxed);
    }
  }

  // A pool thread's share, under the model's floating-point state; a thread
  // that cannot have its scratch takes no group (the caller's thread, which
  // has its own, takes them).
  static void Work(void* self) {
    const kestravol::FpGuard guard;
    auto* const rolling = static_cast<Rolling*>(self);
    Scratch scratch;
    if (!scratch.Take(rolling->group_rows, rolling->run.window)) return;
    rolling->Share(scratch.rows.Data());
  }
};

}  // namespace

extern "C" std::int32_t KESTRAVOL_CALL
ArrSmtNormRollingR(double tol, std::int32_t count, const double* values, std::int32_t window,
                   std::int32_t smooth_mode, std::int32_t mean_mode, double* smoothed,
                   double* normal, double* means, double* devs, KestravolBatchProgress progress,
                   void* context, std::int32_t workers) {
  if (!kestravol::IsPositive(tol)) return KESTRAVOL_REFUSED_TOL;
  if (count < 1) return KESTRAVOL_REFUSED_COUNT;
  if (window < 1 || window > count) return KESTRAVOL_REFUSED_WINDOW;
  const std::int32_t refused = kestravol::RefusedPointer(values, smoothed, normal, means, devs);
  if (refused != KESTRAVOL_OK) return refused;
  if (AnyOverlap(count, {values, smoothed, normal, means, devs})) return KESTRAVOL_REFUSED_OVERLAP;
  if (workers < 1) return KESTRAVOL_REFUSED_WORKERS;

  Rolling rolling;
  rolling.run = {tol,
                 count,
                 window,
                 values,
                 kestravol::ClampSmoothMode(smooth_mode),
                 kestravol::ClampMeanMode(mean_mode),
                 smoothed,
                 normal,
                 means,
                 devs};
  // The positions before the first window's end have no window.
  const std::int32_t before = window - 1;
  kestravol::FillNaN(smoothed, before);
  kestravol::FillNaN(normal, before);
  kestravol::FillNaN(means, before);
  kestravol::FillNaN(devs, before);
  // A window the five functions' series could not hold: no window runs.
  if (window >= kestravol::Series::kMaxCount) {
    FillAll(rolling.run);
    return KESTRAVOL_NO_STORAGE;
  }

  const kestravol::FpGuard guard;
  rolling.windows = count - window + 1;
  rolling.group_rows = kestravol::RollingGroupRows(window);
  Rolling::Scratch scratch;
  if (!scratch.Take(rolling.group_rows, window)) {
    FillAll(rolling.run);
    return KESTRAVOL_NO_STORAGE;
  }
  const std::int32_t groups = (rolling.windows - 1) / rolling.group_rows + 1;
  const kestravol::Sharing sharing =
      kestravol::ShareOf(groups, std::int64_t{rolling.group_rows} * window, workers,
                         progress != nullptr, kestravol::SmoothPasses(rolling.run.smooth_mode) > 1);
  double* const own = scratch.rows.Data();
  const std::int32_t start = kestravol::RunStretches(
      rolling.stretch, groups, sharing, &Rolling::Work, &rolling, [&] { rolling.Share(own); },
      progress, context, [&rolling] { return rolling.done.load(std::memory_order_relaxed); },
      rolling.windows, guard);
  if (start < groups) {
    FillAll(rolling.run);
    return KESTRAVOL_CANCELLED;
  }
  return KESTRAVOL_OK;
}
