// The library's fused forms give the bits of the operations as their steps
// define them.
//
// SmoothSeries makes its passes in the series' own storage with the range
// scan taking the values as they are made (SmoothPass with a sink), and mode
// 1's passes in two sweeps (ConvergePass); the definitions
// (tests/support/defined_forms.hpp) take a scratch series per pass, copy it
// back and scan afterwards. The weighted means keep their weights as an
// extended counter instead of converting an integer per element. Each test runs both forms on
// random series full of the values where order and rounding show, and compares every bit: the
// series, the changes, the ranges found, the means.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "common/extended.hpp"
#include "common/series.hpp"
#include "means/means.hpp"
#include "smoothing/modes.hpp"
#include "support/bits.hpp"
#include "support/defined_forms.hpp"
#include "support/random_series.hpp"
#include "support/series_smoothing.hpp"

namespace kestravol {
namespace {

using testing::ConvergePassAsDefined;
using testing::FromBits;
using testing::kAllMixes;
using testing::kQuietNaN;
using testing::MakeSeries;
using testing::NameOf;
using testing::RandomSeries;
using testing::SameBits;
using testing::SmoothPassAsDefined;
using testing::SmoothSeriesAsDefined;
using testing::TargetOf;
using testing::ToVector;
using testing::TrialName;

// A signalling NaN: storage that a fused path read before writing it would
// show in its results (and to a memory checker).
constexpr std::uint64_t kGarbage = 0x7FF4DEADBEEF0000u;

Series GarbageSeries(std::int32_t n) {
  Series s = testing::ZeroSeries(n);
  for (std::int32_t i = 0; i < n; ++i) s[i] = FromBits(kGarbage + static_cast<std::uint64_t>(i));
  return s;
}

// The range scan as RestoreRange defines it: ascending from 1e90 and -1e90;
// a NaN always becomes the minimum and never the maximum.
ValueRange AscendingScan(const std::vector<double>& v) {
  double lo = 1e90, hi = -1e90;
  for (const double x : v) {
    if (!(x >= lo)) lo = x;
    if (x > hi) hi = x;
  }
  return {lo, hi};
}

::testing::AssertionResult SameRange(ValueRange got, ValueRange want) {
  if (testing::Bits(got.lo) == testing::Bits(want.lo) &&
      testing::Bits(got.hi) == testing::Bits(want.hi)) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << "got " << testing::Show(got.lo) << ".." << testing::Show(got.hi) << ", want "
         << testing::Show(want.lo) << ".." << testing::Show(want.hi);
}

const std::int32_t kLengths[] = {3, 4, 5, 7, 16, 101, 1000};

// The pass loop run in the series' own storage, with the range scan taking
// each value as it is made, against the pass into a distinct scratch series
// and a scan of its result afterwards.
TEST(FusedPaths, SmoothPassInPlaceGivesThePassThroughAScratch) {
  std::mt19937_64 rng(5);
  for (const testing::Mix mix : kAllMixes) {
    for (const std::int32_t n : {1, 2, 3, 4, 5, 16, 1000}) {
      for (int trial = 0; trial < 20; ++trial) {
        SCOPED_TRACE(TrialName(mix, n, trial));
        const std::vector<double> input = RandomSeries(rng, mix, n);
        Series want = MakeSeries(input);
        ASSERT_TRUE(SmoothPassAsDefined(want));
        Series got = MakeSeries(input);
        ValueRange range;
        ASSERT_TRUE(SmoothPass(got, &range));
        ASSERT_TRUE(SameBits(ToVector(got), ToVector(want)));
        if (n >= 3) {
          ASSERT_TRUE(SameRange(range, AscendingScan(ToVector(want))));
        }
        // Into a distinct destination, every element written.
        if (n >= 3) {
          const Series source = MakeSeries(input);
          Series dest = GarbageSeries(n);
          Smooth3(source, dest);
          ASSERT_TRUE(SameBits(ToVector(dest), ToVector(want)));
        }
      }
    }
  }
}

TEST(FusedPaths, ConvergePassIsOnePassAsDefined) {
  std::mt19937_64 rng(11);
  for (const testing::Mix mix : kAllMixes) {
    for (const std::int32_t n : kLengths) {
      for (int trial = 0; trial < 20; ++trial) {
        SCOPED_TRACE(TrialName(mix, n, trial));
        const std::vector<double> input = RandomSeries(rng, mix, n);
        const ValueRange target = TargetOf(input, trial);
        Series work = MakeSeries(input);
        Series last = MakeSeries(input);
        Series fused_last = MakeSeries(input);
        Series scratch = GarbageSeries(n);
        // Three passes in a row: the first from the raw input, the later
        // ones from smoothed values, and from the previous pass's scratch.
        for (int pass = 0; pass < 3; ++pass) {
          const double want = ConvergePassAsDefined(work, last, target.lo, target.hi);
          const double got =
              ConvergePass(fused_last.Data(), scratch.Data(), n, target.lo, target.hi);
          ASSERT_TRUE(SameBits(got, want)) << "change, pass " << pass;
          ASSERT_TRUE(SameBits(ToVector(fused_last), ToVector(work))) << "pass " << pass;
        }
      }
    }
  }
}

TEST(FusedPaths, SmoothSeriesGivesTheDefinedBits) {
  std::mt19937_64 rng(29);
  const double tols[] = {1e-3, 1e-9, 0.5, 1e90, testing::kInf, testing::kMinSubnormal};
  for (const std::int32_t mode : {-1, 0, 1, 2, 3}) {
    for (const testing::Mix mix : kAllMixes) {
      for (const std::int32_t n : {1, 2, 3, 4, 5, 16, 101, 1000}) {
        // Mode 1 with a NaN runs 10001 passes; the longest series are
        // covered by the other modes and the other mixes.
        if (mode == 1 && n == 1000 && mix != testing::Mix::kOrdinary) continue;
        for (const double tol : tols) {
          SCOPED_TRACE(std::string(NameOf(mix)) + ", mode " + std::to_string(mode) + ", n " +
                       std::to_string(n) + ", tol " + testing::Show(tol));
          const std::vector<double> input = RandomSeries(rng, mix, n);
          Series defined = MakeSeries(input);
          ASSERT_EQ(SmoothSeriesAsDefined(mode, defined, tol), Status::kDone);
          Series fused = MakeSeries(input);
          ASSERT_EQ(SmoothSeries(mode, fused, tol), Status::kDone);
          ASSERT_TRUE(SameBits(ToVector(fused), ToVector(defined)));
        }
      }
    }
  }
}

// The weighted means as defined: the weight of element i formed as the
// integer count - i (squared, 64 bits wide, for the quadratic mean) and
// converted per element.
double DefinedMean(const std::vector<double>& x, bool quadratic) {
  const auto n = static_cast<std::int64_t>(x.size());
  double s = 0.0;
  for (std::int64_t i = n - 1; i >= 0; --i) {
    const std::int64_t w = quadratic ? (n - i) * (n - i) : n - i;
    s = AddWeighted(s, Ext(w), x[static_cast<std::size_t>(i)]);
  }
  const auto count = static_cast<std::int32_t>(n);
  return quadratic ? QuadraticMeanOf(s, count) : LinearMeanOf(s, count);
}

TEST(FusedPaths, CountedWeightsGiveTheIntegerWeightsBits) {
  std::mt19937_64 rng(17);
  for (const testing::Mix mix : kAllMixes) {
    // 100000 values make the quadratic weights exceed 2^32.
    for (const std::int32_t n : {1, 2, 3, 1000, 100000}) {
      SCOPED_TRACE(std::string(NameOf(mix)) + ", n " + std::to_string(n));
      // Ordinary values all of one sign too, so that the sums grow with
      // the weights instead of cancelling.
      std::vector<double> input = RandomSeries(rng, mix, n);
      const Series source = MakeSeries(input);
      EXPECT_TRUE(SameBits(MeanLinear(source, n), DefinedMean(input, false)));
      EXPECT_TRUE(SameBits(MeanQuadratic(source, n), DefinedMean(input, true)));
      for (double& x : input) x = x < 0.0 ? -x : x;
      const Series positive = MakeSeries(input);
      EXPECT_TRUE(SameBits(MeanLinear(positive, n), DefinedMean(input, false)));
      EXPECT_TRUE(SameBits(MeanQuadratic(positive, n), DefinedMean(input, true)));
    }
  }
}

}  // namespace
}  // namespace kestravol
