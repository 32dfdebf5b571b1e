/*
 * Runs Standardize on small series and compares the mean, deviation and destination it writes bit
 * for bit, so a change in rounding fails too. The table-driven test takes its expectations from
 * the worked examples, while the two plain tests cover refused arguments and a count shorter than
 * the series.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/core.hpp"
#include "support/bits.hpp"
#include "support/series_vectors.hpp"
#include "support/worked_examples.hpp"

namespace kestravol {
namespace {

using testing::MakeSeries;
using testing::SameBits;
using testing::ToVector;

class StandardizeTest : public ::testing::TestWithParam<testing::examples::StandardizeCase> {};

TEST_P(StandardizeTest, MeanDeviationAndDestination) {
  const auto& c = GetParam();
  const Series source = MakeSeries(c.source);
  Series dest = testing::ZeroSeries(source.Count());
  // Start values that show up in the comparison if Standardize leaves an output unwritten.
  double mean = -1.0, dev = -1.0;
  Standardize(source.Count(), source, dest, mean, dev, c.mean_mode);
  EXPECT_TRUE(SameBits(mean, c.mean)) << "mean";
  // An example may leave out the deviation or the destination, and then that output is not
  // checked.
  if (c.dev) {
    EXPECT_TRUE(SameBits(dev, *c.dev)) << "deviation";
  }
  if (c.dest) {
    EXPECT_TRUE(SameBits(ToVector(dest), *c.dest)) << "destination";
  }
  EXPECT_TRUE(SameBits(ToVector(source), c.source)) << "source changed";
}

INSTANTIATE_TEST_SUITE_P(Examples, StandardizeTest,
                         ::testing::ValuesIn(testing::examples::kStandardizeCases),
                         testing::examples::CaseName{});

// The guards leave every output as it was and compute nothing.
TEST(Standardize, GuardsWriteNothing) {
  const Series source = MakeSeries({1.0, 2.0, 4.0});
  struct Guard {
    std::int32_t count, mean_mode;
  };
  // Each row breaks one rule: the first three pair a bad count with mode 0 or 1, the last two pair
  // a good count with a mode just outside 0 to 2.
  for (const Guard g :
       {Guard{0, 0}, Guard{-1, 0}, Guard{INT32_MIN, 1}, Guard{3, -1}, Guard{3, 3}}) {
    Series dest = MakeSeries({7.0, 7.0, 7.0});
    double mean = 9.0, dev = 8.0;
    Standardize(g.count, source, dest, mean, dev, g.mean_mode);
    EXPECT_TRUE(SameBits(ToVector(dest), {7.0, 7.0, 7.0})) << g.count << "," << g.mean_mode;
    EXPECT_EQ(mean, 9.0);
    EXPECT_EQ(dev, 8.0);
  }
}

// Count alone bounds the loops: a longer destination keeps its tail.
TEST(Standardize, CountBoundsTheLoops) {
  const Series source = MakeSeries({1.0, 3.0, 100.0});
  Series dest = MakeSeries({7.0, 7.0, 7.0});
  double mean = 0.0, dev = 0.0;
  // From 1 and 3 the mean is 2 and the deviation 1, giving -1 and 1; reading the 100 as well would
  // move the mean.
  Standardize(2, source, dest, mean, dev, 0);
  EXPECT_TRUE(SameBits(ToVector(dest), {-1.0, 1.0, 7.0}));
  EXPECT_EQ(mean, 2.0);
}

}  // namespace
}  // namespace kestravol
