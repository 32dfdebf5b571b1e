#include <gtest/gtest.h>

#include <vector>

#include "core/core.hpp"
#include "support/bits.hpp"
#include "support/series_vectors.hpp"

namespace kestravol {
namespace {

using testing::kDefaultNaN;
using testing::kQuietNaN;
using testing::MakeSeries;
using testing::SameBits;
using testing::ToVector;

struct StandardizeCase {
  const char* name;
  std::vector<double> source;
  std::int32_t mean_mode;
  double mean, dev;
  std::vector<double> dest;
};

void PrintTo(const StandardizeCase& c, std::ostream* os) {
  *os << c.name;
}

class StandardizeTest : public ::testing::TestWithParam<StandardizeCase> {};

TEST_P(StandardizeTest, MeanDeviationAndDestination) {
  const StandardizeCase& c = GetParam();
  const Series source = MakeSeries(c.source);
  Series dest(source.Count());
  double mean = -1.0, dev = -1.0;
  Standardize(source.Count(), source, dest, mean, dev, c.mean_mode);
  EXPECT_TRUE(SameBits(mean, c.mean)) << "mean";
  EXPECT_TRUE(SameBits(dev, c.dev)) << "deviation";
  EXPECT_TRUE(SameBits(ToVector(dest), c.dest)) << "destination";
  EXPECT_TRUE(SameBits(ToVector(source), c.source)) << "source changed";
}

INSTANTIATE_TEST_SUITE_P(
    Examples, StandardizeTest,
    ::testing::Values(
        StandardizeCase{"one_three_plain", {1.0, 3.0}, 0, 2.0, 1.0, {-1.0, 1.0}},
        StandardizeCase{"one_three_linear",
                        {1.0, 3.0},
                        1,
                        1.6666666666666667,
                        1.0540925533894598,
                        {-0.6324555320336759, 1.2649110640673515}},
        StandardizeCase{"one_three_quadratic",
                        {1.0, 3.0},
                        2,
                        1.4,
                        1.1661903789690602,
                        {-0.3429971702850176, 1.3719886811400706}},
        StandardizeCase{"two_four_nine_plain",
                        {2.0, 4.0, 9.0},
                        0,
                        5.0,
                        2.943920288775949,
                        {-1.0190493307301363, -0.3396831102433787, 1.3587324409735149}},
        // The mean is rounded to binary64 before the differences are taken.
        StandardizeCase{"two_four_nine_linear",
                        {2.0, 4.0, 9.0},
                        1,
                        3.8333333333333335,
                        3.1666666666666665,
                        {-0.5789473684210527, 0.052631578947368376, 1.631578947368421}},
        StandardizeCase{"two_four_nine_quadratic",
                        {2.0, 4.0, 9.0},
                        2,
                        3.0714285714285716,
                        3.519382676232965,
                        {-0.3044365077614676, 0.2638449733932718, 1.6845486762801203}},
        // Kept sums are rounded twice; the difference of the deviation pass
        // is rounded before it is squared, the one of the division pass not.
        StandardizeCase{"two_roundings",
                        {1.0, 0x1p-53 + 0x1p-78},
                        0,
                        0.5,
                        0.49999999999999994,
                        {1.0, -0.9999999999999999}},
        StandardizeCase{"constant_tenth",
                        {0.1, 0.1, 0.1},
                        0,
                        0.10000000000000002,
                        1.3877787807814457e-17,
                        {-1.0, -1.0, -1.0}},
        StandardizeCase{"constant_tenth_linear",
                        {0.1, 0.1, 0.1},
                        1,
                        0.10000000000000002,
                        1.3877787807814457e-17,
                        {-1.0, -1.0, -1.0}},
        // Zero deviation: default arithmetic, no test. A zero difference over
        // zero is the default NaN, a non-zero one an infinity of its sign.
        StandardizeCase{"constant_tenth_quadratic",
                        {0.1, 0.1, 0.1},
                        2,
                        0.1,
                        0.0,
                        {kDefaultNaN, kDefaultNaN, kDefaultNaN}},
        StandardizeCase{"constant_five",
                        {5.0, 5.0, 5.0, 5.0},
                        1,
                        5.0,
                        0.0,
                        {kDefaultNaN, kDefaultNaN, kDefaultNaN, kDefaultNaN}},
        StandardizeCase{"single", {-3.5}, 2, -3.5, 0.0, {kDefaultNaN}},
        StandardizeCase{"nan",
                        {1.0, kQuietNaN, 3.0},
                        0,
                        kQuietNaN,
                        kQuietNaN,
                        {kQuietNaN, kQuietNaN, kQuietNaN}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The guards leave every output as it was and compute nothing.
TEST(Standardize, GuardsWriteNothing) {
  const Series source = MakeSeries({1.0, 2.0, 4.0});
  struct Guard {
    std::int32_t count, mean_mode;
  };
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
  Standardize(2, source, dest, mean, dev, 0);
  EXPECT_TRUE(SameBits(ToVector(dest), {-1.0, 1.0, 7.0}));
  EXPECT_EQ(mean, 2.0);
}

}  // namespace
}  // namespace kestravol
