// Formatting a long series on several threads: the rows are split into
// blocks, up to one block per thread at a time, and each round's blocks are
// handed on in row order. The library's getters may run side by side.
#pragma once

#include <algorithm>
#include <cstddef>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

#include "stop.hpp"

namespace kvtool {

// How many threads the formatting uses: the machine's, at most 8.
inline unsigned Workers() {
  return std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
}

// Calls work(slot, begin, end) for consecutive blocks of at most `block`
// rows that cover 0..n, up to Workers() blocks at once, each with its own
// slot (0, 1, ...). After each round, done(slots) runs on the calling thread
// with the number of slots the round used. An exception thrown by `work` is
// thrown again once the round's threads have ended. A series of one block
// starts no thread.
template <typename Work, typename Done>
void InRounds(std::size_t n, std::size_t block, Work work, Done done) {
  const std::size_t workers = Workers();
  for (std::size_t start = 0; start < n; start += workers * block) {
    const std::size_t slots = std::min(workers, (n - start + block - 1) / block);
    std::vector<std::exception_ptr> failures(slots);
    auto run = [&](std::size_t slot) {
      try {
        const std::size_t begin = start + slot * block;
        work(slot, begin, std::min(n, begin + block));
      } catch (...) {
        failures[slot] = std::current_exception();
      }
    };
    std::vector<std::thread> threads;
    threads.reserve(slots - 1);
    std::size_t started = 1;  // slots from here on run on this thread
    try {
      const StopSignalsHeldBack held;  // the workers never take a stop signal
      for (; started < slots; ++started) threads.emplace_back(run, started);
    } catch (const std::system_error&) {
      // No more threads to be had: the rest of the round runs here.
    }
    run(0);
    for (std::size_t slot = started; slot < slots; ++slot) run(slot);
    for (auto& t : threads) t.join();
    for (const auto& f : failures) {
      if (f) std::rethrow_exception(f);
    }
    done(slots);
  }
}

}  // namespace kvtool
