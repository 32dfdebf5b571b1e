/*
 * Turns a series into distances from its mean in three dependent stages (mean, deviation about it,
 * quotients), all in the pointer overload; the Series overloads check lengths by assert alone, so
 * not under NDEBUG, and forward.
 */
#include "core/standardize.hpp"

#include <cassert>

#include "common/formulas.hpp"
#include "common/modes.hpp"
#include "fast/fast.hpp"
#include "means/means.hpp"

namespace kestravol {

void Standardize(std::int32_t count, const Series& source, Series& dest, double& mean_out,
                 double& dev_out, std::int32_t mean_mode) {
  assert(count <= dest.Count());
  Standardize(count, source, dest.Data(), mean_out, dev_out, mean_mode);
}

void Standardize(std::int32_t count, const Series& source, double* dest, double& mean_out,
                 double& dev_out, std::int32_t mean_mode) {
  assert(count <= source.Count());
  Standardize(count, source.Data(), dest, mean_out, dev_out, mean_mode);
}

void Standardize(std::int32_t count, const double* source, double* dest, double& mean_out,
                 double& dev_out, std::int32_t mean_mode, double* copy) {
  if (count < 1) return;
  if (mean_mode < kMeanModes.lowest || mean_mode > kMeanModes.highest) return;

  const double m = Mean(mean_mode, source, count, copy);
  // With equal weights, 2, 8, 4, 10, 6 have mean 6 and squared differences summing to 40, so the
  // deviation is sqrt(40 / 5), about 2.83, and the 2 becomes about -1.41.
  const double dev = RootMeanSquare(fast::DeviationSum(source, count, m), count);
  // Must follow both sums: `dest` may be `source`, whose values are overwritten here.
  fast::Quotients(source, dest, count, m, dev);

  mean_out = m;
  dev_out = dev;
}

}  // namespace kestravol
