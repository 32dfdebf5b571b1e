// The reentrant library's pool of worker threads for batches.
//
// The pool is created once and kept: its threads start when a batch first
// asks for them (up to kMostHelpers) and then wait for work for as long as
// the process lives; no batch starts or ends a thread of its own. A batch
// posts a job, runs its own share on the caller's thread, and withdraws the
// job, which waits until every pool thread that took part has left it. Any
// number of batches may be in the pool at once, each taking the threads
// that are free.
//
// On Windows there are no pool threads (the DLL takes no C++ runtime thread
// support): every job runs on the caller's thread alone.
#pragma once

#include <cstdint>

namespace kestravol {

inline constexpr std::int32_t kMostHelpers = 255;

// Whether the pool has threads to give (none on Windows).
#if defined(_WIN32)
inline constexpr bool kPoolHasThreads = false;
#else
inline constexpr bool kPoolHasThreads = true;
#endif

struct PoolJob {
  void (*work)(void* context);  // run by each pool thread that takes part
  void* context;
  std::int32_t wanted;  // pool threads the job may take, at most
  // Kept by the pool.
  std::int32_t joined = 0;
  std::int32_t active = 0;
  PoolJob* next = nullptr;
};

// Posts `job` for up to job.wanted pool threads besides the caller's.
void PoolPost(PoolJob& job);
// Withdraws `job`: no pool thread takes part from now on, and the call
// returns once those that did have returned from job.work.
void PoolWithdraw(PoolJob& job);

}  // namespace kestravol
