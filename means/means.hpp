// The three reference means. Each reads the `count` values at `x` (count >=
// 1; there is no guard here, Standardize calls them after its own), or
// elements 0..count-1 of `source` (count <= source.Count()), and returns the
// mean as binary64. The running sum
// visits the elements from the highest index down to 0 and is rounded to
// binary64 after every step; the weight of element i is 1, count - i or
// (count - i)^2, so element 0 weighs most.
#pragma once

#include <cassert>
#include <cstdint>

#include "common/series.hpp"

namespace kestravol {

// With `copy` (when not null, count values apart from x), each value is
// also written there as the sum reads it.
double MeanPlain(const double* x, std::int32_t count, double* copy = nullptr);
double MeanLinear(const double* x, std::int32_t count, double* copy = nullptr);
double MeanQuadratic(const double* x, std::int32_t count, double* copy = nullptr);

inline double MeanPlain(const Series& source, std::int32_t count) {
  assert(count <= source.Count());
  return MeanPlain(source.Data(), count);
}
inline double MeanLinear(const Series& source, std::int32_t count) {
  assert(count <= source.Count());
  return MeanLinear(source.Data(), count);
}
inline double MeanQuadratic(const Series& source, std::int32_t count) {
  assert(count <= source.Count());
  return MeanQuadratic(source.Data(), count);
}

// The mean that `mean_mode` selects (a mode of KESTRAVOL_MEAN_MODES, 0..2),
// for every run: the power of its weights, element i weighing
// (count - i)^power, whose running sum the fast paths' batch kernels take;
// the mean from that sum; and the mean of the values themselves, as above.
int WeightPower(std::int32_t mean_mode);
double MeanOfSum(std::int32_t mean_mode, double sum, std::int32_t count);
double Mean(std::int32_t mean_mode, const double* x, std::int32_t count, double* copy = nullptr);

}  // namespace kestravol
