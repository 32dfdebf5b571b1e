// Floor kernels: loops of the library's arithmetic with nothing around them.
//
// Each kernel runs the library's formulas (common/formulas.hpp) in the
// library's order wherever the order decides a bit, and nothing else: no
// series created, no zero fill, no copy. Their timings are the floors that
// the library's own operations are measured against: the pass loop into a
// distinct array, the latency of the serial rounded sum that every mean and
// deviation pays per element, and the two sweeps of standardisation after
// the mean.
//
// They work on plain arrays. Source and destination arrays are distinct.
#pragma once

#include <cstdint>

#include "common/formulas.hpp"
#include "common/loops.hpp"

namespace kestravol::kernels {

// One pass from `s` into `d`, n >= 3, through the library's pass loop.
inline void SmoothKernel(const double* s, double* d, std::int32_t n) {
  PassValues(s, n, [d](std::int32_t i, double v) { d[i] = v; });
}

// The serial rounded sum: s <- R(s + x[i]) from the highest index down, the
// running sum of the equal-weight mean. Its cost is the latency of one extended add
// and one rounding to binary64 per element, which no reordering may hide.
inline double SerialRoundedSum(const double* x, std::int32_t n) {
  double s = 0.0;
  for (std::int32_t i = n - 1; i >= 0; --i) s = AddTerm(s, x[i]);
  return s;
}

// The deviation about `m`: the sum of squared differences, ascending.
inline double DeviationSweep(const double* x, std::int32_t n, double m) {
  double s = 0.0;
  for (std::int32_t i = 0; i < n; ++i) s = AddSquaredDifference(s, x[i], m);
  return RootMeanSquare(s, n);
}

// The quotients of standardisation.
inline void QuotientSweep(const double* x, double* dest, std::int32_t n, double m, double dev) {
  const Ext em(m), edev(dev);
  for (std::int32_t i = 0; i < n; ++i) dest[i] = ZScore(x[i], em, edev);
}

}  // namespace kestravol::kernels
