// ArrSmtNormRollingR: the run of every window of a series through the
// reentrant library, shared among the caller's thread and the pool's
// (library/batch_pool.hpp) a group of windows at a time.
#include <atomic>
#include <cstdint>
#include <cstring>

#include "common/series.hpp"
#include "core/rolling_run.hpp"
#include "library/arguments.hpp"
#include "library/batch_pool.hpp"
#include "library/export_r.hpp"
#include "library/fp_guard.hpp"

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

// The quiet NaN in `count` doubles at `at`, written as bits.
void FillNaN(double* at, std::int64_t count) {
  constexpr std::uint64_t kNaNBits = 0x7FF8000000000000u;
  for (std::int64_t i = 0; i < count; ++i) std::memcpy(&at[i], &kNaNBits, sizeof kNaNBits);
}

void FillAll(const kestravol::RollingRun& run, std::int64_t count) {
  FillNaN(run.smoothed, count);
  FillNaN(run.normal, count);
  FillNaN(run.means, count);
  FillNaN(run.devs, count);
}

// One rolling run, shared by every thread that works on it.
struct Rolling {
  kestravol::RollingRun run;
  std::int32_t windows;
  std::int32_t group_rows;
  std::int32_t groups;
  std::atomic<std::int32_t> next_group{0};
  std::atomic<std::int32_t> done{0};
  std::atomic<bool> stop{false};

  static bool OnPass(void* self, std::int32_t, double) {
    return !static_cast<const Rolling*>(self)->stop.load(std::memory_order_relaxed);
  }

  // A thread's scratch: the rows of one group, smoothed and standardised.
  struct Scratch {
    kestravol::Series rows;
    bool Take(std::int32_t held, std::int32_t length) {
      return rows.Create(2 * held * length, kestravol::kUnfilled);
    }
  };

  // Takes the next group not yet taken and runs it; false once there is
  // none, or the run is stopped.
  bool RunGroup(double* scratch) {
    if (stop.load(std::memory_order_relaxed)) return false;
    const std::int32_t g = next_group.fetch_add(1, std::memory_order_relaxed);
    if (g >= groups) return false;
    const std::int32_t first = g * group_rows;
    const std::int32_t rows = windows - first < group_rows ? windows - first : group_rows;
    const kestravol::PassObserver observer{&Rolling::OnPass, this};
    if (kestravol::RollingGroupRun(run, first, rows, &observer, scratch) != Status::kDone) {
      stop.store(true, std::memory_order_relaxed);
      return false;
    }
    done.fetch_add(rows, std::memory_order_relaxed);
    return true;
  }

  // A pool thread's share: groups until none is left, under the model's
  // floating-point state; a thread that cannot have its scratch takes none.
  static void Work(void* self) {
    const kestravol::FpGuard guard;
    auto* const rolling = static_cast<Rolling*>(self);
    Scratch scratch;
    if (!scratch.Take(rolling->group_rows, rolling->run.window)) return;
    while (rolling->RunGroup(scratch.rows.Data())) {
    }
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
  if (values == nullptr) return KESTRAVOL_REFUSED_VALUES;
  if (smoothed == nullptr) return KESTRAVOL_REFUSED_SMOOTHED;
  if (normal == nullptr) return KESTRAVOL_REFUSED_NORMAL;
  if (means == nullptr) return KESTRAVOL_REFUSED_MEAN;
  if (devs == nullptr) return KESTRAVOL_REFUSED_DEV;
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
  FillNaN(smoothed, before);
  FillNaN(normal, before);
  FillNaN(means, before);
  FillNaN(devs, before);
  // A window the five functions' series could not hold: no window runs.
  if (window >= kestravol::Series::kMaxCount) {
    FillAll(rolling.run, count);
    return KESTRAVOL_NO_STORAGE;
  }

  const kestravol::FpGuard guard;
  rolling.windows = count - window + 1;
  rolling.group_rows = kestravol::RollingGroupRows(window);
  rolling.groups = (rolling.windows - 1) / rolling.group_rows + 1;
  Rolling::Scratch scratch;
  if (!scratch.Take(rolling.group_rows, window)) {
    FillAll(rolling.run, count);
    return KESTRAVOL_NO_STORAGE;
  }

  // No more pool threads than there are groups for them besides the
  // caller's.
  const std::int32_t helpers = workers - 1 < rolling.groups - 1 ? workers - 1 : rolling.groups - 1;
  kestravol::PoolJob job{&Rolling::Work, &rolling, helpers};
  kestravol::PoolPost(job);

  std::int32_t reported = 0;
  const auto report = [&] {
    const std::int32_t done = rolling.done.load(std::memory_order_relaxed);
    reported = done;
    const kestravol::CallerFpScope caller(guard);
    if (progress(context, done, rolling.windows) != 0) {
      rolling.stop.store(true, std::memory_order_relaxed);
    }
  };
  while (rolling.RunGroup(scratch.rows.Data())) {
    if (progress != nullptr) report();
  }
  kestravol::PoolWithdraw(job);
  if (rolling.done.load() < rolling.windows) {
    FillAll(rolling.run, count);
    return KESTRAVOL_CANCELLED;
  }
  if (progress != nullptr && reported < rolling.windows) report();
  return KESTRAVOL_OK;
}
