// The benchmarks' floor kernels give the library's bits.
//
// The kernels are the library's loops with nothing around them; they are
// only a valid floor if every bit they produce is the library's. Each test
// runs a kernel and the library's own operation on random series full of the
// values where order and rounding show: quiet NaNs with payloads,
// infinities, signed zeros, subnormals, values beyond +-1e90 and exactly
// +-1e90, besides ordinary ones.
#include "bench/floor_kernels.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/core.hpp"
#include "means/means.hpp"
#include "support/bits.hpp"
#include "support/random_series.hpp"
#include "support/series_smoothing.hpp"

namespace kestravol {
namespace {

using testing::MakeSeries;
using testing::Mix;
using testing::NameOf;
using testing::RandomSeries;
using testing::SameBits;
using testing::ToVector;

TEST(FloorKernels, PassSumAndStandardisationGiveTheLibrarysBits) {
  std::mt19937_64 rng(5);
  for (const Mix mix : testing::kAllMixes) {
    for (const std::int32_t n : {3, 4, 9, 1000, 100000}) {
      SCOPED_TRACE(std::string(NameOf(mix)) + ", n " + std::to_string(n));
      const std::vector<double> input = RandomSeries(rng, mix, n);
      const Series source = MakeSeries(input);

      Series dest = testing::ZeroSeries(n);
      Smooth3(source, dest);
      std::vector<double> smoothed(input.size());
      kernels::SmoothKernel(input.data(), smoothed.data(), n);
      EXPECT_TRUE(SameBits(smoothed, ToVector(dest))) << "pass";

      const double sum = kernels::SerialRoundedSum(input.data(), n);
      EXPECT_TRUE(SameBits(EqualMeanOf(sum, n), MeanPlain(source, n))) << "serial sum";

      for (std::int32_t mean_mode = 0; mean_mode <= 2; ++mean_mode) {
        double mean = 1.0, dev = 1.0;
        Series want = testing::ZeroSeries(n);
        Standardize(n, source, want, mean, dev, mean_mode);
        EXPECT_TRUE(SameBits(kernels::DeviationSweep(input.data(), n, mean), dev))
            << "deviation, mode " << mean_mode;
        std::vector<double> got(input.size());
        kernels::QuotientSweep(input.data(), got.data(), n, mean, dev);
        EXPECT_TRUE(SameBits(got, ToVector(want))) << "standardised, mode " << mean_mode;
      }
    }
  }
}

}  // namespace
}  // namespace kestravol
