#include "common/series.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "common/extended.hpp"
#include "support/bits.hpp"
#include "support/series_vectors.hpp"
#include "support/storage_hook.hpp"

namespace kestravol {
namespace {

using testing::Bits;
using testing::FromBits;
using testing::SameBits;

TEST(Series, NewSeriesHoldsPositiveZeros) {
  Series s;
  ASSERT_TRUE(s.Create(5));
  ASSERT_EQ(s.Count(), 5);
  for (std::int32_t i = 0; i < 5; ++i) EXPECT_EQ(Bits(s[i]), 0u);
}

TEST(Series, NonPositiveCountIsEmpty) {
  for (std::int32_t n : {0, -1, INT32_MIN}) {
    Series s = testing::MakeSeries({1.0});
    EXPECT_TRUE(s.Create(n));
    EXPECT_EQ(s.Count(), 0);
    EXPECT_EQ(s.Data(), nullptr);
  }
}

// Without storage asked for: the count alone is exhausted storage, and the
// series is left empty (its old storage released first).
TEST(Series, CountThatWouldNotFitIn32BitsIsExhaustedStorage) {
  for (const std::int32_t n : {static_cast<std::int32_t>(Series::kMaxCount), INT32_MAX}) {
    Series s = testing::MakeSeries({1.0, 2.0});
    testing::WatchedStorage watched;
    EXPECT_FALSE(s.Create(n));
    EXPECT_FALSE(s.Create(n, kUnfilled));
    EXPECT_EQ(s.Count(), 0);
    EXPECT_EQ(s.Data(), nullptr);
    EXPECT_EQ(testing::LoggedEvents().size(), 1u) << "only the old storage given back";
  }
}

// A series that already has the count keeps its storage; any other count is
// a new creation.
TEST(Series, RenewKeepsStorageOfTheSameCount) {
  Series s = testing::MakeSeries({1.0, 2.0, 3.0});
  const double* const storage = s.Data();
  {
    testing::WatchedStorage watched;
    ASSERT_TRUE(s.Renew(3));
    EXPECT_TRUE(testing::LoggedEvents().empty());
  }
  EXPECT_EQ(s.Data(), storage);
  testing::WatchedStorage failing(1);
  EXPECT_FALSE(s.Renew(4));
  EXPECT_EQ(s.Count(), 0);
}

TEST(Series, MoveLeavesSourceEmptyAndReleaseEmpties) {
  Series a = testing::ZeroSeries(3);
  a[2] = 4.0;
  Series b(std::move(a));
  EXPECT_EQ(a.Count(), 0);  // NOLINT(bugprone-use-after-move): moved-from state is specified
  ASSERT_EQ(b.Count(), 3);
  EXPECT_EQ(b[2], 4.0);
  b.Release();
  EXPECT_EQ(b.Count(), 0);
}

TEST(Series, CopyBitsKeepsEveryPatternIncludingSignallingNaN) {
  const std::vector<double> values = {-0.0,
                                      FromBits(0x7FF0000000000001),
                                      FromBits(0x7FF8000000000123),
                                      FromBits(0xFFF4000000000abc),
                                      FromBits(1),
                                      -testing::kInf};
  const Series s = testing::MakeSeries(values);
  EXPECT_TRUE(SameBits(testing::ToVector(s), values));
}

// Intermediates stay in the extended format and are rounded to binary64 only
// when asked: 1 + (2^-53 + 2^-78) lies just above the binary64 halfway point,
// but its extended rounding lands exactly on it, and the tie then goes to 1.0.
TEST(Extended, KeptValuesAreRoundedTwice) {
  const double small = 0x1p-53 + 0x1p-78;
  EXPECT_TRUE(SameBits((Ext(small) + Ext(1.0)).R(), 1.0));
  volatile double one = 1.0;  // binary64 arithmetic rounds once, to the value above
  EXPECT_TRUE(SameBits(small + one, 0x1.0000000000001p0));
}

TEST(Extended, IntermediatesAreNotRoundedEarly) {
  // (2^63 + 1) - 2^63 is 1 only with a 64-bit significand.
  const Ext big(0x1p63);
  EXPECT_TRUE(SameBits(((big + Ext(1.0)) - big).R(), 1.0));
  // An extended quotient beyond the binary64 range rounds to infinity only at R.
  EXPECT_TRUE(SameBits(((Ext(1e300) * Ext(1e300)) / Ext(1e300)).R(), 1e300));
}

TEST(Extended, IntegersConvertExactly) {
  const std::int64_t w = std::int64_t{2147483647} * 2147483647;  // needs 62 bits
  EXPECT_TRUE(SameBits((Ext(w) - Ext(std::int64_t{w - 1})).R(), 1.0));
}

}  // namespace
}  // namespace kestravol
