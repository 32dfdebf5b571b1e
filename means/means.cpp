/*
 * Computes a mean in two steps that must use the same mode: a running sum weighted by the mode's
 * power, then the mean from that sum. The named functions only fix the mode and go through Mean.
 */
#include "means/means.hpp"

#include <cassert>

#include "common/formulas.hpp"
#include "common/modes.hpp"
#include "fast/fast.hpp"

namespace kestravol {

double MeanPlain(const double* x, std::int32_t count, double* copy) {
  return Mean(KESTRAVOL_MEAN_EQUAL, x, count, copy);
}

double MeanLinear(const double* x, std::int32_t count, double* copy) {
  return Mean(KESTRAVOL_MEAN_LINEAR, x, count, copy);
}

double MeanQuadratic(const double* x, std::int32_t count, double* copy) {
  return Mean(KESTRAVOL_MEAN_QUADRATIC, x, count, copy);
}

int WeightPower(std::int32_t mean_mode) {
  switch (mean_mode) {
    case KESTRAVOL_MEAN_EQUAL:
      return 0;
    case KESTRAVOL_MEAN_LINEAR:
      return 1;
    // Any mode other than equal or linear counts as quadratic, without an error; MeanOfSum has the
    // same default, so sum and mean stay matched.
    default:
      return 2;
  }
}

double MeanOfSum(std::int32_t mean_mode, double sum, std::int32_t count) {
  switch (mean_mode) {
    case KESTRAVOL_MEAN_EQUAL:
      return EqualMeanOf(sum, count);
    case KESTRAVOL_MEAN_LINEAR:
      return LinearMeanOf(sum, count);
    default:
      return QuadraticMeanOf(sum, count);
  }
}

double Mean(std::int32_t mean_mode, const double* x, std::int32_t count, double* copy) {
  assert(count >= 1);
  const int power = WeightPower(mean_mode);
  // With power 1 and three values the weights are 3, 2, 1; with power 0 they are all 1, so the
  // plain sum serves.
  const double sum =
      power == 0 ? fast::SumDown(x, count, copy) : fast::WeightedSumDown(x, count, power, copy);
  return MeanOfSum(mean_mode, sum, count);
}

}  // namespace kestravol
