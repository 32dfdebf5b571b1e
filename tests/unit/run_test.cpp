// The run sequence and the store, through the exported functions of the
// static library (the same code the shared library exports).
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "core/core.hpp"
#include "kestravol.h"
#include "support/bits.hpp"
#include "support/storage_hook.hpp"

namespace kestravol {
namespace {

using testing::Bits;
using testing::FromBits;
using testing::kQuietNaN;
using testing::SameBits;

struct Snapshot {
  std::vector<double> smoothed, normal;
  double mean, dev;
};

// Reads the store back through the getters, checking that both series end
// exactly at `count` and read +0.0 outside it.
Snapshot Read(std::int32_t count) {
  Snapshot s{{}, {}, GetMeanVal(), GetDStdDev()};
  for (std::int32_t i = 0; i < count; ++i) {
    s.smoothed.push_back(GetVSmooth(i));
    s.normal.push_back(GetVNormal(i));
  }
  for (std::int32_t outside : {-1, count, count + 1, INT_MIN, INT_MAX}) {
    EXPECT_EQ(Bits(GetVSmooth(outside)), 0u) << "VSmooth index " << outside;
    EXPECT_EQ(Bits(GetVNormal(outside)), 0u) << "VNormal index " << outside;
  }
  return s;
}

void ExpectSame(const Snapshot& a, const Snapshot& b) {
  EXPECT_TRUE(SameBits(a.smoothed, b.smoothed));
  EXPECT_TRUE(SameBits(a.normal, b.normal));
  EXPECT_TRUE(SameBits(a.mean, b.mean));
  EXPECT_TRUE(SameBits(a.dev, b.dev));
}

void RunSeries(const std::vector<double>& v, std::int32_t smooth, std::int32_t mean,
               double tol = 1e-3) {
  ArrSmtNorm(tol, static_cast<std::int32_t>(v.size()), v.data(), smooth, mean);
}

class RunTest : public ::testing::Test {
 protected:
  void SetUp() override { StoreLoad(); }
  void TearDown() override { StoreUnload(); }
};

TEST_F(RunTest, EmptyStoreReadsZeros) {
  const Snapshot s = Read(0);
  EXPECT_EQ(Bits(s.mean), 0u);
  EXPECT_EQ(Bits(s.dev), 0u);
}

TEST_F(RunTest, UnsmoothedRun) {
  RunSeries({2.0, 4.0, 4.0, 4.0, 5.0, 5.0, 7.0, 9.0}, -1, 0);
  ExpectSame(Read(8), {{2.0, 4.0, 4.0, 4.0, 5.0, 5.0, 7.0, 9.0},
                       {-1.5, -0.5, -0.5, -0.5, 0.0, 0.0, 1.0, 2.0},
                       5.0,
                       2.0});
}

// Fewer than three values are never smoothed, whatever the mode.
TEST_F(RunTest, ShortSeriesAreNotSmoothed) {
  for (std::int32_t mode : {-1, 0, 1, 2}) {
    RunSeries({1.0, 3.0}, mode, 0);
    ExpectSame(Read(2), {{1.0, 3.0}, {-1.0, 1.0}, 2.0, 1.0});
  }
}

TEST_F(RunTest, SmoothedRunStandardisesTheSmoothedSeries) {
  RunSeries({2.0, 8.0, 4.0, 10.0, 6.0}, 1, 0, 0.5);
  const Snapshot s = Read(5);
  EXPECT_TRUE(
      SameBits(s.smoothed, {2.0, 4.694444444444444, 6.9722222222222205, 8.694444444444445, 10.0}));
  EXPECT_TRUE(SameBits(s.mean, 6.472222222222221));
}

// A refused call reads nothing, writes nothing and keeps the store as it was.
TEST_F(RunTest, RefusedCallsChangeNothing) {
  RunSeries({3.0, 9.0, 6.0, 12.0}, 1, 2);
  const Snapshot before = Read(4);
  const double values[] = {1.0, 5.0, 2.0};
  struct Refusal {
    double tol;
    std::int32_t count;
    const double* values;
  };
  for (const Refusal& r :
       {Refusal{0.0, 3, values}, Refusal{-0.0, 3, values}, Refusal{-1.0, 3, values},
        Refusal{-testing::kInf, 3, values}, Refusal{kQuietNaN, 3, values}, Refusal{1e-3, 0, values},
        Refusal{1e-3, -5, values}, Refusal{1e-3, INT_MIN, values}, Refusal{0.0, 3, nullptr},
        Refusal{1e-3, 0, nullptr},
        // Otherwise accepted, but nothing can be read through a null pointer.
        Refusal{1e-3, 3, nullptr}}) {
    ArrSmtNorm(r.tol, r.count, r.values, 0, 0);
    ExpectSame(Read(4), before);
  }
}

TEST_F(RunTest, ExtremeTolerancesAreAccepted) {
  for (double tol : {testing::kInf, testing::kMinSubnormal}) {
    StoreLoad();
    RunSeries({5.0, 1.0, 3.0}, 0, 0, tol);
    EXPECT_TRUE(SameBits(Read(3).smoothed, {5.0, 3.0, 1.0})) << tol;
  }
}

// Modes out of range act as the nearest end of their range.
TEST_F(RunTest, ModesAreClamped) {
  const std::vector<double> input = {3.0, 9.0, 6.0, 12.0, 1.5};
  struct Clamp {
    std::int32_t given_smooth, used_smooth, given_mean, used_mean;
  };
  for (const Clamp& c : {Clamp{-7, -1, -3, 0}, Clamp{9, 2, 100, 2}, Clamp{INT_MIN, -1, INT_MIN, 0},
                         Clamp{INT_MAX, 2, INT_MAX, 2}}) {
    RunSeries(input, c.used_smooth, c.used_mean);
    const Snapshot want = Read(5);
    RunSeries({1.0, 2.0, 3.0}, 0, 0);
    RunSeries(input, c.given_smooth, c.given_mean);
    ExpectSame(Read(5), want);
  }
}

TEST_F(RunTest, UnsmoothedCopiesKeepEveryBit) {
  const std::vector<double> input = {-0.0, kQuietNaN, FromBits(0x7FF0000000000001),
                                     testing::kMinSubnormal, -testing::kInf};
  RunSeries(input, -1, 0);
  EXPECT_TRUE(SameBits(Read(5).smoothed, input));
}

// A signalling NaN is quieted as it enters the arithmetic, whichever
// instructions the compiler chose; the quiet NaN with the larger payload then
// wins over the default NaN in every output that reads both.
TEST_F(RunTest, SignallingNaNIsQuietedOnEntry) {
  RunSeries({1.0, testing::kDefaultNaN, FromBits(0x7FF0000000000001), 1.0}, 2, 0);
  const double quieted = FromBits(0x7FF8000000000001);
  EXPECT_TRUE(SameBits(Read(4).smoothed, {quieted, quieted, quieted, quieted}));
}

TEST_F(RunTest, HostArrayIsNeverWritten) {
  const std::vector<double> input = {2.0, -0.0, 4.0, kQuietNaN, 10.0, 6.0, 1e300};
  for (std::int32_t mode : {-1, 0, 1, 2}) {
    std::vector<double> host = input;
    RunSeries(host, mode, 1);
    EXPECT_TRUE(SameBits(host, input)) << "mode " << mode;
  }
}

TEST_F(RunTest, ShorterRunAfterLongerLeavesNoTrace) {
  RunSeries({1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0, 9.0, 10.0}, 2, 1);
  RunSeries({2.0, 8.0, 4.0, 10.0, 6.0}, 0, 0);
  const Snapshot shorter = Read(5);  // also checks +0.0 from index 5 on
  EXPECT_TRUE(SameBits(shorter.smoothed, {2.0, 4.000000000000001, 9.333333333333332, 8.0, 10.0}));
  RunSeries({1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0}, -1, 0);
  const Snapshot longer = Read(8);
  EXPECT_TRUE(SameBits(longer.smoothed, std::vector<double>(8, 1.0)));
}

// A run holds at most the three series of the store and the run, plus the two
// copies of mode 1 (whose passes create nothing) or the one scratch of modes
// 0 and 2; the previous run's series never add to it. The store keeps them
// all, so a repeated run of the same length takes nothing.
TEST_F(RunTest, PeakStorage) {
  const std::vector<double> input = {1.0, 4.0, 2.0, 8.0, 5.0, 7.0};
  const std::vector<double> longer = {1.0, 4.0, 2.0, 8.0, 5.0, 7.0, 3.0};
  const std::size_t bytes = input.size() * sizeof(double);
  struct Peak {
    std::int32_t mode;
    int series;
  };
  for (const Peak p : {Peak{-1, 3}, Peak{0, 4}, Peak{1, 5}, Peak{2, 4}}) {
    SCOPED_TRACE("mode " + std::to_string(p.mode));
    RunSeries(longer, 1, 0);  // the most series, of another length
    {
      testing::WatchedStorage watched;
      RunSeries(input, p.mode, 0);
      EXPECT_EQ(watched.PeakHeld(bytes), p.series);
      EXPECT_EQ(watched.Held(bytes), p.series) << "the store holds the run's series";
      EXPECT_EQ(watched.Held(longer.size() * sizeof(double)), -5)
          << "the previous run's five series are released";
    }
    {
      testing::WatchedStorage watched;
      RunSeries(input, p.mode, 0);
      EXPECT_EQ(watched.Taken(bytes), 0) << "a repeated run takes no storage";
      EXPECT_EQ(watched.Held(bytes), 0) << "and gives none back";
    }
  }
}

// A series that would not fit in 2^32 bytes is exhausted storage at the first
// creation: VSmooth is empty, VNormal as before, the numbers +0.0.
TEST_F(RunTest, HugeCountIsExhaustedStorageAtTheFirstCreation) {
  RunSeries({1.0, 2.0, 4.0}, -1, 0);
  const Snapshot before = Read(3);
  const double one[] = {1.0};
  ArrSmtNorm(1e-3, static_cast<std::int32_t>(Series::kMaxCount), one, 1, 0);
  EXPECT_EQ(Bits(GetMeanVal()), 0u);
  EXPECT_EQ(Bits(GetDStdDev()), 0u);
  EXPECT_EQ(Bits(GetVSmooth(0)), 0u);
  for (std::int32_t i = 0; i < 3; ++i) EXPECT_TRUE(SameBits(GetVNormal(i), before.normal[i]));
}

}  // namespace
}  // namespace kestravol
