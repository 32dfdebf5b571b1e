#include "means/means.hpp"

#include <cassert>

#include "common/formulas.hpp"
#include "fast/fast.hpp"

namespace kestravol {

double MeanPlain(const double* x, std::int32_t count) {
  assert(count >= 1);
  double s = 0.0;
  if (!fast::SumDown(x, count, s)) {
    for (std::int32_t i = count - 1; i >= 0; --i) s = AddTerm(s, x[i]);
  }
  return PlainMeanOf(s, count);
}

namespace {

// The running sum of a weighted mean over elements count-1 down to 0. The
// weight of element i comes from the extended counter w = count - i, which
// counts up from 1 at the last element, rather than from the index converted
// per element: each w is an integer below 2^31, which the 64-bit significand
// holds exactly, adding 1 to it there is exact, and so is w * w, below 2^62.
// So every product is the one the integer weight gives, and the conversion
// stays off the running sum's chain of dependencies.
template <class WeightOf>
double WeightedSum(const double* x, std::int32_t count, WeightOf weight_of) {
  double s = 0.0;
  Ext w(std::int32_t{1});
  const Ext one(std::int32_t{1});
  for (std::int32_t i = count - 1; i >= 0; --i) {
    s = AddWeighted(s, weight_of(w), x[i]);
    w = w + one;
  }
  return s;
}

}  // namespace

double MeanLinear(const double* x, std::int32_t count) {
  assert(count >= 1);
  double s = 0.0;
  if (!fast::WeightedSumDown(x, count, 1, s)) {
    s = WeightedSum(x, count, [](Ext w) { return w; });
  }
  return LinearMeanOf(s, count);
}

double MeanQuadratic(const double* x, std::int32_t count) {
  assert(count >= 1);
  double s = 0.0;
  if (!fast::WeightedSumDown(x, count, 2, s)) {
    s = WeightedSum(x, count, [](Ext w) { return w * w; });
  }
  return QuadraticMeanOf(s, count);
}

}  // namespace kestravol
