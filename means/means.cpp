/*
 * Each mean makes one descending sweep for its sum, then derives the result from that sum and
 * `count` alone.
 */
#include "means/means.hpp"

#include <cassert>

#include "common/formulas.hpp"
#include "fast/fast.hpp"

namespace kestravol {

double MeanPlain(const double* x, std::int32_t count, double* copy) {
  assert(count >= 1);
  return EqualMeanOf(fast::SumDown(x, count, copy), count);
}

double MeanLinear(const double* x, std::int32_t count, double* copy) {
  assert(count >= 1);
  return LinearMeanOf(fast::WeightedSumDown(x, count, 1, copy), count);
}

double MeanQuadratic(const double* x, std::int32_t count, double* copy) {
  assert(count >= 1);
  // The 2 squares the weight count - i: with three values, elements 0, 1 and 2 weigh 9, 4 and 1.
  return QuadraticMeanOf(fast::WeightedSumDown(x, count, 2, copy), count);
}

}  // namespace kestravol
