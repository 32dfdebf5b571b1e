// Getter calls may overlap one another: with no run in progress, any number
// of threads may read the store at once and every read sees the stored bits.
// Linked against the shared library, as a host uses it.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <latch>
#include <limits>
#include <thread>
#include <vector>

#include "kestravol.h"
#include "support/bits.hpp"

namespace kestravol::testing {
namespace {

struct Reading {
  std::vector<std::uint64_t> smoothed, normal;  // at each index of kIndices
  std::uint64_t mean = 0, dev = 0;
};

// Every element, the indices just outside, and the extremes.
std::vector<std::int32_t> Indices(std::int32_t count) {
  std::vector<std::int32_t> out{std::numeric_limits<std::int32_t>::min(), -2, -1};
  for (std::int32_t i = 0; i <= count + 1; ++i) out.push_back(i);
  out.push_back(std::numeric_limits<std::int32_t>::max());
  return out;
}

// One sweep over the indices, from `start` on and wrapping round, so that
// threads read different elements at the same moment.
Reading Read(const std::vector<std::int32_t>& indices, std::size_t start) {
  Reading r;
  r.smoothed.resize(indices.size());
  r.normal.resize(indices.size());
  for (std::size_t k = 0; k < indices.size(); ++k) {
    const std::size_t j = (start + k) % indices.size();
    r.smoothed[j] = Bits(GetVSmooth(indices[j]));
    r.normal[j] = Bits(GetVNormal(indices[j]));
  }
  r.mean = Bits(GetMeanVal());
  r.dev = Bits(GetDStdDev());
  return r;
}

bool Same(const Reading& a, const Reading& b) {
  return a.smoothed == b.smoothed && a.normal == b.normal && a.mean == b.mean && a.dev == b.dev;
}

TEST(ConcurrentGetters, ManyThreadsReadTheLastRunAtOnce) {
  constexpr std::int32_t kCount = 301;
  std::vector<double> values(kCount);
  for (std::int32_t i = 0; i < kCount; ++i) values[i] = std::sin(0.37 * i) * 100.0 + i % 7;
  values[17] = -0.0;
  ArrSmtNorm(1e-3, kCount, values.data(), 0, 1);

  const std::vector<std::int32_t> indices = Indices(kCount);
  const Reading expected = Read(indices, 0);
  ASSERT_NE(expected.dev, 0u);

  constexpr int kThreads = 8;
  constexpr int kSweeps = 200;
  std::latch start(kThreads);
  std::atomic<int> differing{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();  // all threads begin reading together
      for (int s = 0; s < kSweeps; ++s) {
        if (!Same(Read(indices, static_cast<std::size_t>(t * 37 + s)), expected)) ++differing;
      }
    });
  }
  for (std::thread& th : threads) th.join();

  EXPECT_EQ(differing.load(), 0);
  EXPECT_TRUE(Same(Read(indices, 0), expected)) << "a getter changed the store";
}

}  // namespace
}  // namespace kestravol::testing
