#include "means/means.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "support/bits.hpp"
#include "support/series_vectors.hpp"

namespace kestravol {
namespace {

using testing::MakeSeries;
using testing::SameBits;

struct MeanCase {
  const char* name;
  std::vector<double> source;
  double equal, linear, quadratic;
};

void PrintTo(const MeanCase& c, std::ostream* os) {
  *os << c.name;
}

class MeansTest : public ::testing::TestWithParam<MeanCase> {};

TEST_P(MeansTest, AllThreeMeans) {
  const MeanCase& c = GetParam();
  const Series s = MakeSeries(c.source);
  const auto n = s.Count();
  EXPECT_TRUE(SameBits(MeanPlain(s, n), c.equal)) << "equal";
  EXPECT_TRUE(SameBits(MeanLinear(s, n), c.linear)) << "linear";
  EXPECT_TRUE(SameBits(MeanQuadratic(s, n), c.quadratic)) << "quadratic";
}

INSTANTIATE_TEST_SUITE_P(
    Examples, MeansTest,
    ::testing::Values(
        MeanCase{"one_three", {1.0, 3.0}, 2.0, 1.6666666666666667, 1.4},
        MeanCase{"two_four_nine", {2.0, 4.0, 9.0}, 5.0, 3.8333333333333335, 3.0714285714285716},
        // The first element weighs most.
        MeanCase{"weights_forward", {1.0, 0.0, 0.0, 0.0}, 0.25, 0.4, 0.5333333333333333},
        MeanCase{"weights_reversed", {0.0, 0.0, 0.0, 1.0}, 0.25, 0.1, 0.03333333333333333},
        // Whether a constant comes back exactly depends on the rounding alone.
        MeanCase{"constant_tenth", {0.1, 0.1, 0.1}, 0.10000000000000002, 0.10000000000000002, 0.1},
        MeanCase{"constant_five", {5.0, 5.0, 5.0, 5.0}, 5.0, 5.0, 5.0},
        // The running sum starts at +0.0, so a single -0.0 has the mean +0.0.
        MeanCase{"negative_zero", {-0.0}, 0.0, 0.0, 0.0},
        // The running sum is kept in binary64: 2^-53 + 2^-78 then 1.0 gives
        // exactly 1.0 after its two roundings.
        MeanCase{"two_roundings", {1.0, 0x1p-53 + 0x1p-78}, 0.5, 0.6666666666666666, 0.8}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Every weight up to 50000^2 is formed exactly, so the weighted sum of ones is
// exactly the sum of the weights.
TEST(Means, LongSeriesOfOnesIsExact) {
  const Series s = MakeSeries(std::vector<double>(50000, 1.0));
  EXPECT_TRUE(SameBits(MeanPlain(s, 50000), 1.0));
  EXPECT_TRUE(SameBits(MeanLinear(s, 50000), 1.0));
  EXPECT_TRUE(SameBits(MeanQuadratic(s, 50000), 1.0));
}

// The running sum visits the elements from the highest index down: summed the
// other way, 1e16 + 1 + 1 loses both ones.
TEST(Means, SumVisitsFromTheHighestIndexDown) {
  const Series s = MakeSeries({1e16, 1.0, 1.0});
  EXPECT_TRUE(SameBits(MeanPlain(s, 3), (1e16 + 2.0) / 3.0));
}

TEST(Means, QuietNaNPropagates) {
  const Series s = MakeSeries({1.0, testing::kQuietNaN, 3.0});
  using Mean = double (*)(const Series&, std::int32_t);
  for (const Mean mean : {Mean{MeanPlain}, Mean{MeanLinear}, Mean{MeanQuadratic}}) {
    EXPECT_TRUE(SameBits(mean(s, 3), testing::kQuietNaN));
  }
}

}  // namespace
}  // namespace kestravol
