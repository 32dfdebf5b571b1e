// Formatting a long series on several threads: the rows are split into
// blocks, up to one block per thread at a time, and each round's blocks are
// handed on in row order. The threads are a fixed pool, started once; the
// library's getters may run side by side.
#pragma once

#include <sched.h>

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "stop.hpp"

namespace kvtool {

// How many threads the formatting uses: as many as the cores the tool may
// run on (taskset and cgroups' cpusets narrow them), at most 8.
inline unsigned Workers() {
  static const unsigned workers = [] {
    cpu_set_t set;
    unsigned n = std::thread::hardware_concurrency();
    if (sched_getaffinity(0, sizeof set, &set) == 0) n = static_cast<unsigned>(CPU_COUNT(&set));
    return std::clamp(n, 1u, 8u);
  }();
  return workers;
}

// The threads that run the rounds' blocks beside the calling thread: started
// on the first round that needs them (as many as the system gives, up to
// Workers() - 1), born holding the stop signals back, and ended at exit.
class Pool {
 public:
  static Pool& Get() {
    static Pool pool;
    return pool;
  }

  // Runs task(slot) for every slot of 0..slots: slot 0 and the slots the
  // pool has no thread for on the calling thread, the others on the pool's
  // threads; returns once every slot has run.
  void Run(std::size_t slots, const std::function<void(std::size_t)>& task) {
    Start();
    std::size_t on_pool = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      on_pool = std::min(slots > 0 ? slots - 1 : 0, threads_.size());
      task_ = &task;
      slots_ = on_pool;
      pending_ = on_pool;
      ++round_;
    }
    if (on_pool > 0) wake_.notify_all();
    task(0);
    for (std::size_t slot = on_pool + 1; slot < slots; ++slot) task(slot);
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] { return pending_ == 0; });
    task_ = nullptr;
  }

  ~Pool() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ending_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_) t.join();
  }

 private:
  Pool() = default;

  void Start() {
    if (started_) return;
    started_ = true;
    const StopSignalsHeldBack held;  // the workers never take a stop signal
    for (unsigned i = 1; i < Workers(); ++i) {
      try {
        threads_.emplace_back([this, i] { Serve(i); });
      } catch (const std::system_error&) {
        break;  // no more threads to be had: the calling thread runs the rest
      }
    }
  }

  void Serve(std::size_t slot) {
    std::size_t seen = 0;
    for (;;) {
      const std::function<void(std::size_t)>* task = nullptr;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [&] { return ending_ || (round_ != seen && slot <= slots_); });
        if (ending_) return;
        seen = round_;
        task = task_;
      }
      (*task)(slot);
      std::lock_guard<std::mutex> lock(mutex_);
      if (--pending_ == 0) done_.notify_one();
    }
  }

  bool started_ = false;
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  const std::function<void(std::size_t)>* task_ = nullptr;
  std::size_t slots_ = 0, pending_ = 0, round_ = 0;
  bool ending_ = false;
};

// Calls work(slot, begin, end) for consecutive blocks of at most `block`
// rows that cover 0..n, up to Workers() blocks at once, each with its own
// slot (0, 1, ...). After each round, done(slots) runs on the calling thread
// with the number of slots the round used. An exception thrown by `work` is
// thrown again once the round's blocks have ended. A series of one block
// uses no other thread.
template <typename Work, typename Done>
void InRounds(std::size_t n, std::size_t block, Work work, Done done) {
  const std::size_t workers = Workers();
  std::vector<std::exception_ptr> failures(workers);
  for (std::size_t start = 0; start < n; start += workers * block) {
    const std::size_t slots = std::min(workers, (n - start + block - 1) / block);
    const std::function<void(std::size_t)> run = [&](std::size_t slot) {
      try {
        const std::size_t begin = start + slot * block;
        work(slot, begin, std::min(n, begin + block));
      } catch (...) {
        failures[slot] = std::current_exception();
      }
    };
    if (slots == 1) {
      run(0);
    } else {
      Pool::Get().Run(slots, run);
    }
    for (std::size_t slot = 0; slot < slots; ++slot) {
      if (failures[slot]) std::rethrow_exception(failures[slot]);
    }
    done(slots);
  }
}

}  // namespace kvtool
