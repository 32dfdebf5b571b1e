// ArrSmtNormR keeps no state between calls: sixteen threads calling it at
// once, each on its own arrays, get every bit the five functions give for
// the same calls made one after another. Linked against the shared
// libraries, as a host uses them; also run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <latch>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/random_series.hpp"
#include "kestravol_r.h"
#include "support/case_file.hpp"
#include "support/two_interfaces.hpp"

namespace kestravol::testing {
namespace {

// Every accepted call of the shared case table, and random series.
std::vector<Call> Calls() {
  std::vector<Call> calls;
  for (const Case& c : ReadCaseFileOrAbort(KESTRAVOL_CASES_FILE)) {
    for (const Call& call : c.calls) {
      if (ExpectedStatus(call) == KESTRAVOL_OK) calls.push_back(call);
    }
  }
  std::mt19937_64 rng(16);
  for (const Mix mix : kAllMixes) {
    for (int k = 0; k < 8; ++k) {
      Call call;
      call.count = static_cast<std::int32_t>(rng() % 120) + 1;
      call.values = RandomSeries(rng, mix, call.count);
      call.tol = 1e-6;
      call.smooth_mode = static_cast<std::int32_t>(rng() % 4) - 1;
      call.mean_mode = static_cast<std::int32_t>(rng() % 3);
      calls.push_back(call);
    }
  }
  return calls;
}

// A progress callback that counts passes and never stops the run.
std::int32_t KESTRAVOL_CALL CountPass(void* context, std::int32_t, double) {
  ++*static_cast<std::int64_t*>(context);
  return 0;
}

TEST(ConcurrentRuns, SixteenThreadsGetTheFiveFunctionsBits) {
  const std::vector<Call> calls = Calls();
  std::vector<Outputs> expected;
  for (const Call& c : calls) expected.push_back(RunFive(c));

  constexpr int kThreads = 16;
  std::latch start(kThreads);
  std::atomic<int> differing{0};
  std::vector<std::string> first_difference(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::int64_t passes = 0;
      start.arrive_and_wait();  // all threads begin together
      // Each thread walks the calls from its own starting point, every
      // other thread with a progress callback.
      for (std::size_t k = 0; k < calls.size(); ++k) {
        const std::size_t j = (k + static_cast<std::size_t>(t) * 37) % calls.size();
        const Call& c = calls[j];
        const bool watched = t % 2 == 1;
        const Outputs got =
            RunReentrant(c.tol, c.count, c.values.data(), c.smooth_mode, c.mean_mode,
                         watched ? &CountPass : nullptr, watched ? &passes : nullptr);
        if (const auto same = SameOutputs(got, expected[j]); !same) {
          if (differing++ == 0 || first_difference[t].empty()) {
            first_difference[t] = "call " + std::to_string(j) + ": " + same.message();
          }
        }
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(differing.load(), 0);
  for (const std::string& d : first_difference) {
    if (!d.empty()) ADD_FAILURE() << d;
  }
}

}  // namespace
}  // namespace kestravol::testing
