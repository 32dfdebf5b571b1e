// The benchmarks' floor kernels give the library's bits.
//
// The kernels are faster arrangements of the library's arithmetic (fused
// sweeps, ascending production of a pass, no scratch of their own); they are
// only a valid floor if every bit they produce is the library's. Each test
// runs a kernel and the library's own operations on random series full of
// the values where order and rounding show: quiet NaNs with payloads,
// infinities, signed zeros, subnormals, values beyond +-1e90 and exactly
// +-1e90, besides ordinary ones.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bench/floor_kernels.hpp"
#include "common/extended.hpp"
#include "common/series.hpp"
#include "core/core.hpp"
#include "kernels/random_series.hpp"
#include "means/means.hpp"
#include "smoothing/modes.hpp"
#include "smoothing/pass.hpp"
#include "support/bits.hpp"

namespace kestravol {
namespace {

using testing::MakeSeries;
using testing::Mix;
using testing::NameOf;
using testing::RandomSeries;
using testing::SameBits;
using testing::TargetOf;
using testing::ToVector;
using testing::TrialName;

using testing::kMixes;
const std::int32_t kLengths[] = {3, 4, 5, 7, 16, 101, 1000};

TEST(FloorKernels, FusedIterationGivesTheLibrarysBits) {
  std::mt19937_64 rng(20240611);
  for (const Mix mix : kMixes) {
    for (const std::int32_t n : kLengths) {
      for (int trial = 0; trial < 20; ++trial) {
        const std::vector<double> input = RandomSeries(rng, mix, n);
        const ValueRange range = TargetOf(input, trial);
        const kernels::Range target{range.lo, range.hi};
        SCOPED_TRACE(TrialName(mix, n, trial));
        Series work = MakeSeries(input);
        Series last = MakeSeries(input);
        std::vector<double> fused_last = input;
        std::vector<double> scratch(input.size());
        // Three iterations in a row: the later ones start from smoothed
        // values, the first from the raw input.
        for (int it = 0; it < 3; ++it) {
          const double want = ConvergePassPlain(work, last, target.lo, target.hi);
          const double got =
              kernels::Mode1Iteration(fused_last.data(), scratch.data(), n, target.lo, target.hi);
          ASSERT_TRUE(SameBits(got, want)) << "change, iteration " << it;
          ASSERT_TRUE(SameBits(fused_last, ToVector(last))) << "last copy, iteration " << it;
        }
      }
    }
  }
}

TEST(FloorKernels, FusedModeOneRunGivesTheLibrarysBits) {
  // Runs whose pass counts are known, then random ones.
  struct Known {
    std::vector<double> input;
    double tol;
    std::int32_t passes;
  };
  const Known known[] = {
      {{3, 9, 6, 12}, 1e-3, 7},
      {{2, 8, 4, 10, 6}, 0.5, 4},
      {{2, 8, 4, 10, 6}, 1e50, 2},
      {{2, 8, 4, 10, 6}, 1e90, 0},
      {{1, 4, 1}, 1e-3, 3},
      {{5, 1, 3}, 1.632993161855452, 2},
      {{1, 2, 3, 4, 5}, 1e-3, 2},
      {{1.0, testing::kQuietNaN, 3.0, 4.0}, 1e-3, 10001},  // the change stays NaN
  };
  for (const Known& k : known) {
    Series series = MakeSeries(k.input);
    SmoothSeries(1, series, k.tol);
    std::vector<double> fused = k.input, last(k.input.size()), scratch(k.input.size());
    const std::int32_t passes = kernels::Mode1Fused(
        fused.data(), static_cast<std::int32_t>(fused.size()), k.tol, last.data(), scratch.data());
    EXPECT_EQ(passes, k.passes) << "tol " << k.tol;
    EXPECT_TRUE(SameBits(fused, ToVector(series))) << "tol " << k.tol;
  }

  std::mt19937_64 rng(77);
  const double tols[] = {1e-3, 1e-9, 0.5, 1e90};
  for (const Mix mix : kMixes) {
    for (const std::int32_t n : {3, 5, 16, 101}) {
      for (const double tol : tols) {
        SCOPED_TRACE(std::string(NameOf(mix)) + ", n " + std::to_string(n) + ", tol " +
                     std::to_string(tol));
        const std::vector<double> input = RandomSeries(rng, mix, n);
        Series series = MakeSeries(input);
        SmoothSeries(1, series, tol);
        std::vector<double> fused = input, last(input.size()), scratch(input.size());
        kernels::Mode1Fused(fused.data(), n, tol, last.data(), scratch.data());
        ASSERT_TRUE(SameBits(fused, ToVector(series)));
      }
    }
  }
}

TEST(FloorKernels, PassSumAndStandardisationGiveTheLibrarysBits) {
  std::mt19937_64 rng(5);
  for (const Mix mix : kMixes) {
    // 100000 values make the quadratic weights exceed 2^32.
    for (const std::int32_t n : {3, 4, 9, 1000, 100000}) {
      SCOPED_TRACE(std::string(NameOf(mix)) + ", n " + std::to_string(n));
      const std::vector<double> input = RandomSeries(rng, mix, n);
      const Series source = MakeSeries(input);

      Series dest(n);
      Smooth3(source, dest);
      std::vector<double> smoothed(input.size());
      kernels::SmoothKernel(input.data(), smoothed.data(), n);
      EXPECT_TRUE(SameBits(smoothed, ToVector(dest))) << "pass";

      const double sum = kernels::SerialRoundedSum(input.data(), n);
      EXPECT_TRUE(SameBits((Ext(sum) / Ext(n)).R(), MeanPlain(source, n))) << "serial sum";

      for (std::int32_t mean_mode = 0; mean_mode <= 2; ++mean_mode) {
        double want_mean = 1.0, want_dev = 1.0, got_mean = 2.0, got_dev = 2.0;
        Series want(n);
        Standardize(n, source, want, want_mean, want_dev, mean_mode);
        std::vector<double> got(input.size());
        kernels::StandardizeKernel(input.data(), got.data(), n, mean_mode, got_mean, got_dev);
        EXPECT_TRUE(SameBits(got_mean, want_mean)) << "mean, mode " << mean_mode;
        EXPECT_TRUE(SameBits(got_dev, want_dev)) << "deviation, mode " << mean_mode;
        EXPECT_TRUE(SameBits(got, ToVector(want))) << "standardised, mode " << mean_mode;
      }
    }
  }
}

}  // namespace
}  // namespace kestravol
