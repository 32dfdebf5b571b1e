// The three reference means. Each reads elements 0..count-1 of `source`
// (1 <= count <= source.Count(); there is no guard here, Standardize calls
// them after its own) and returns the mean as binary64. The running sum
// visits the elements from the highest index down to 0 and is rounded to
// binary64 after every step; the weight of element i is 1, count - i or
// (count - i)^2, so element 0 weighs most.
#pragma once

#include <cstdint>

#include "common/series.hpp"

namespace kestravol {

double MeanPlain(const Series& source, std::int32_t count);
double MeanLinear(const Series& source, std::int32_t count);
double MeanQuadratic(const Series& source, std::int32_t count);

}  // namespace kestravol
