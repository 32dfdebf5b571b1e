// The groups of a batch or rolling run, shared among the caller's thread
// and the pool's (library/batch_pool.hpp) one stretch at a time, with the
// progress callback called between stretches.
//
// A stretch is posted to the pool and withdrawn from it whole before the
// callback sees it: while the callback runs, no thread of the library works
// on the run or holds its state, so a callback that leaves by longjmp or an
// exception leaves nothing behind, and the run's outputs do not change
// under it. Without a callback the whole run is one stretch.
#pragma once

#include <atomic>
#include <cstdint>

#include "library/batch_pool.hpp"
#include "library/export_r.hpp"
#include "library/fp_guard.hpp"

namespace kestravol {

// The stretch between two calls of the callback, for each thread: at least
// kCheckpointGroups groups and kCheckpointValues values. The run pauses at
// every such checkpoint (the pool's threads leave it, the last group of
// each running to its end, and are posted again after the call), which
// costs about half a group's time of every thread and the pool's taking up
// the next stretch. On 10^4 series of 10^3 values and four threads that is
// some 5% of the batch (bench/exports_bench.cpp, BatchProgress).
inline constexpr std::int64_t kCheckpointGroups = 32;
inline constexpr std::int64_t kCheckpointValues = std::int64_t{1} << 18;

// The groups of a run up to the next checkpoint: `next` counts them out,
// and none at or beyond `limit` runs. `limit` is set only while no pool
// thread is in the run (before the stretch is posted).
struct Stretch {
  std::atomic<std::int32_t> next{0};
  std::int32_t limit = 0;

  // The next group of the stretch not yet taken, or -1 once there is none.
  std::int32_t Take() {
    const std::int32_t g = next.fetch_add(1, std::memory_order_relaxed);
    return g < limit ? g : -1;
  }
};

// How a run of `groups` groups of `group_values` values each is shared:
// `helpers`, the pool's threads besides the caller's (no more than `workers`
// asks for, nor than there are groups for them, nor any where the pool has
// none), and `groups_per_stretch`: every group without a callback, one
// where the caller's thread is alone (it pauses nothing), otherwise the
// checkpoints' stretch for every thread. A mode that repeats its passes
// (`repeats`) may spend thousands of passes on a group, which no
// checkpoint can cut short: there each thread's stretch is one group, so
// that a callback asking to stop is heeded within a group's time.
struct Sharing {
  std::int32_t helpers;
  std::int64_t groups_per_stretch;
};

inline Sharing ShareOf(std::int32_t groups, std::int64_t group_values, std::int32_t workers,
                       bool watched, bool repeats) {
  Sharing s{workers - 1 < groups - 1 ? workers - 1 : groups - 1, groups};
  if (!kPoolHasThreads) s.helpers = 0;
  if (watched) {
    std::int64_t per_thread = 1;
    if (!repeats) {
      per_thread = (kCheckpointValues + group_values - 1) / group_values;
      if (per_thread < kCheckpointGroups) per_thread = kCheckpointGroups;
    }
    s.groups_per_stretch = s.helpers == 0 ? 1 : per_thread * (s.helpers + 1);
  }
  return s;
}

// Runs groups 0 .. groups - 1, stretch after stretch: `share()` runs the
// caller's thread's part of each (groups taken from `stretch` until it has
// none), `work(context)` each pool thread's, and between stretches
// progress(context, done(), total) runs under the caller's floating-point
// state (that `guard` saved). Returns the first group no thread took: less
// than `groups` where the callback returned non-zero and stopped the run.
template <class Share, class Done>
std::int32_t RunStretches(Stretch& stretch, std::int32_t groups, const Sharing& sharing,
                          void (*work)(void*), void* job_context, Share share,
                          KestravolBatchProgress progress, void* context, Done done,
                          std::int32_t total, const FpGuard& guard) {
  std::int32_t start = 0;
  while (start < groups) {
    const std::int64_t end = start + sharing.groups_per_stretch;
    stretch.limit = end < groups ? static_cast<std::int32_t>(end) : groups;
    stretch.next.store(start, std::memory_order_relaxed);
    const std::int32_t others = stretch.limit - start - 1;
    PoolJob job{work, job_context, sharing.helpers < others ? sharing.helpers : others};
    PoolPost(job);
    share();
    PoolWithdraw(job);
    start = stretch.limit;
    if (progress == nullptr) continue;
    const CallerFpScope caller(guard);
    if (progress(context, done(), total) != 0) break;
  }
  return start;
}

}  // namespace kestravol
