#include "means/means.hpp"

#include "common/extended.hpp"

namespace kestravol {

double MeanPlain(const Series& source, std::int32_t count) {
  double s = 0.0;
  for (std::int32_t i = count - 1; i >= 0; --i) s = (Ext(s) + Ext(source[i])).R();
  return (Ext(s) / Ext(count)).R();
}

// The weights of the weighted means are kept as an extended counter w,
// counting up from 1 at the last element, rather than formed from the index
// and converted per element. This leaves every product as it was: each
// weight is an integer below 2^31, which the 64-bit significand holds
// exactly, and adding 1 to it there is exact; so is w * w, below 2^62. The
// conversion then stays off the running sum's chain of dependencies.

double MeanLinear(const Series& source, std::int32_t count) {
  double s = 0.0;
  Ext w(std::int32_t{1});  // count - i
  const Ext one(1.0);
  for (std::int32_t i = count - 1; i >= 0; --i) {
    s = ((w * Ext(source[i])) + Ext(s)).R();
    w = w + one;
  }
  // One multiplication, then the divisors one at a time, left to right; their
  // product is never formed.
  return (((Ext(s) * Ext(2.0)) / Ext(count)) / Ext(std::int64_t{count} + 1)).R();
}

double MeanQuadratic(const Series& source, std::int32_t count) {
  double s = 0.0;
  Ext w(std::int32_t{1});  // count - i; the weight is its square
  const Ext one(1.0);
  for (std::int32_t i = count - 1; i >= 0; --i) {
    s = (((w * w) * Ext(source[i])) + Ext(s)).R();
    w = w + one;
  }
  const std::int64_t n = count;
  return ((((Ext(s) * Ext(6.0)) / Ext(n)) / Ext(n + 1)) / Ext(2 * n + 1)).R();
}

}  // namespace kestravol
