#include "library/batch_pool.hpp"

#include <atomic>

#if !defined(_WIN32)
#include <pthread.h>
#endif

namespace kestravol {

#if defined(_WIN32)

void PoolPost(PoolJob& job) {
  job.wanted = 0;
}

void PoolWithdraw(PoolJob&) {}

#else

namespace {

// The pool's state, under `lock`: the posted jobs still open to more
// threads, and the threads started so far.
pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t work_posted = PTHREAD_COND_INITIALIZER;
pthread_cond_t work_left = PTHREAD_COND_INITIALIZER;
PoolJob* open_jobs = nullptr;
std::int32_t threads = 0;
// Jobs posted so far (counting on past 2^32), read without the lock by
// threads watching for work.
std::atomic<std::uint32_t> posts{0};

constexpr int kWatchSpins = 4000;

inline void SpinPause() {
#if defined(__i386__) || defined(__x86_64__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  __asm__ volatile("yield");
#endif
}

// A forked child has only the thread that forked: none of the pool's
// threads, and none of the batches the parent's other threads were running.
// So the fork takes the pool's lock first (the state is then whole, no
// thread of the parent changing it), the parent releases it, and the child
// starts its pool afresh: no threads (a batch there starts its own, as in a
// new process), no open jobs, and the lock and conditions new, since the
// copies may hold the parent's waiters.
void BeforeFork() {
  pthread_mutex_lock(&lock);
}
void AfterForkInParent() {
  pthread_mutex_unlock(&lock);
}
void AfterForkInChild() {
  open_jobs = nullptr;
  threads = 0;
  pthread_mutex_init(&lock, nullptr);
  pthread_cond_init(&work_posted, nullptr);
  pthread_cond_init(&work_left, nullptr);
}
pthread_once_t fork_handlers = PTHREAD_ONCE_INIT;
void InstallForkHandlers() {
  pthread_atfork(&BeforeFork, &AfterForkInParent, &AfterForkInChild);
}

// Unlinks `job` from the open jobs, if it is there.
void Unlink(PoolJob& job) {
  for (PoolJob** p = &open_jobs; *p != nullptr; p = &(*p)->next) {
    if (*p == &job) {
      *p = job.next;
      job.next = nullptr;
      return;
    }
  }
}

void* Worker(void*) {
  pthread_mutex_lock(&lock);
  for (;;) {
    if (open_jobs == nullptr) {
      // A batch that pauses for its progress callback posts its next
      // stretch some microseconds after withdrawing the last: watching for
      // it a little while (some tens of microseconds) before sleeping saves
      // the wake-up, the larger part of the pause's cost.
      const std::uint32_t seen = posts.load(std::memory_order_relaxed);
      pthread_mutex_unlock(&lock);
      for (int i = 0; i < kWatchSpins && posts.load(std::memory_order_relaxed) == seen; ++i) {
        SpinPause();
      }
      pthread_mutex_lock(&lock);
    }
    while (open_jobs == nullptr) pthread_cond_wait(&work_posted, &lock);
    PoolJob& job = *open_jobs;
    ++job.joined;
    ++job.active;
    if (job.joined >= job.wanted) Unlink(job);
    pthread_mutex_unlock(&lock);
    job.work(job.context);
    pthread_mutex_lock(&lock);
    if (--job.active == 0) pthread_cond_broadcast(&work_left);
  }
  return nullptr;
}

}  // namespace

void PoolPost(PoolJob& job) {
  if (job.wanted > kMostHelpers) job.wanted = kMostHelpers;
  if (job.wanted <= 0) return;
  // Before the first thread starts, so that every fork after it is handled.
  pthread_once(&fork_handlers, &InstallForkHandlers);
  job.joined = 0;
  job.active = 0;
  pthread_mutex_lock(&lock);
  // Threads beyond those the pool has are started now, once for the
  // process; a thread that cannot be started leaves the pool smaller.
  while (threads < job.wanted) {
    pthread_t thread;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    const int failed = pthread_create(&thread, &attr, &Worker, nullptr);
    pthread_attr_destroy(&attr);
    if (failed != 0) break;
    ++threads;
  }
  job.next = nullptr;
  PoolJob** tail = &open_jobs;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = &job;
  posts.fetch_add(1, std::memory_order_relaxed);
  pthread_cond_broadcast(&work_posted);
  pthread_mutex_unlock(&lock);
}

void PoolWithdraw(PoolJob& job) {
  if (job.wanted <= 0) return;
  pthread_mutex_lock(&lock);
  Unlink(job);
  while (job.active > 0) pthread_cond_wait(&work_left, &lock);
  pthread_mutex_unlock(&lock);
}

#endif

}  // namespace kestravol
