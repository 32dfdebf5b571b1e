// Smoothing mode 1's change sum, descending, with the copy into `last`, on
// the chain driver (chain.hpp) with the squared differences' criterion
// (squares.hpp). Every element of a pass lies near its last value once the
// passes settle, so the difference is always decided as close (a within a
// factor 2^10 of b) or left to the squared differences' own test.
//
// The stretch before it stays on the plain loop: each of its elements is
// independent, and the extended unit makes them faster than the vector lanes
// can decide them.
//
// Once the sum is an infinity or a NaN (a NaN in the series keeps mode 1
// running to its pass limit), a finite squared difference leaves it as it is
// (an extended sum of it and a finite square, below 2^2047, keeps the
// infinity or the NaN, whose binary64 bits survive the round trip); only the
// other elements take the step, and every element is still copied.
#pragma once

#include <cstdint>

#include "fast/chain.hpp"
#include "fast/plain.hpp"
#include "fast/squares.hpp"

namespace kestravol::fast {
namespace {

template <class V>
struct Change {
  using D = typename V::D;
  using C = Chain<V>;

  // The plain loop over begin .. end - 1 from the partial sum s.
  static double PlainRange(double s, const double* work, double* last, std::int32_t begin,
                           std::int32_t end) {
    if (IsFinite(s)) return plain::ChangeSum(s, work, last, begin, end);
    for (std::int32_t k = end - 1; k >= begin; --k) {
      if (!(__builtin_fabs(work[k] - last[k]) <= kFiniteDifference)) {
        s = plain::AddSquaredDifference(s, work[k], last[k]);
      }
      last[k] = work[k];
    }
    return s;
  }

  static double ChangeSum(double* work, double* last, std::int32_t n, const LinearMap* map,
                          std::uint64_t* exact) {
    if (map != nullptr) plain::Stretch(work, n, *map);
    return C::template Sum<true>(
        n,
        [work, last](std::int32_t base, double t, double* h) {
          const double* const wb = work + base;
          const double* const lb = last + base;
#pragma GCC unroll 16
          for (int j = C::kBlock - 1; j >= 0; --j) {
            const double d = wb[j] - lb[j];
            t = t + d * d;
            h[j] = t;
          }
          return t;
        },
        [work, last](std::int32_t base, const double* h, double s0) {
          return Squares<V>::template CheckSquares<true>(work, last, 1, base, h, s0);
        },
        [work, last](double s0, std::int32_t begin, std::int32_t end) {
          return PlainRange(s0, work, last, begin, end);
        },
        [work, last](std::int32_t first, std::int32_t count) {
          if (count == C::kBlock) {
#pragma GCC unroll 8
            for (int g = 0; g < C::kGroups; ++g) {
              V::Store(last + first + g * V::kWidth, V::Load(work + first + g * V::kWidth));
            }
          } else {
            for (std::int32_t q = 0; q < count; ++q) last[first + q] = work[first + q];
          }
        },
        exact);
  }
};

}  // namespace
}  // namespace kestravol::fast
