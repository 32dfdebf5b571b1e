#include "means/means.hpp"

#include <cassert>

#include "common/formulas.hpp"
#include "fast/fast.hpp"

namespace kestravol {

double MeanPlain(const Series& source, std::int32_t count) {
  assert(count >= 1 && count <= source.Count());
  return EqualMeanOf(fast::SumDown(source.Data(), count), count);
}

double MeanLinear(const Series& source, std::int32_t count) {
  assert(count >= 1 && count <= source.Count());
  return LinearMeanOf(fast::WeightedSumDown(source.Data(), count, 1), count);
}

double MeanQuadratic(const Series& source, std::int32_t count) {
  assert(count >= 1 && count <= source.Count());
  return QuadraticMeanOf(fast::WeightedSumDown(source.Data(), count, 2), count);
}

}  // namespace kestravol
