#include "means/means.hpp"

#include "common/extended.hpp"

namespace kestravol {

double MeanPlain(const Series& source, std::int32_t count) {
  double s = 0.0;
  for (std::int32_t i = count - 1; i >= 0; --i) s = (Ext(s) + Ext(source[i])).R();
  return (Ext(s) / Ext(count)).R();
}

double MeanLinear(const Series& source, std::int32_t count) {
  double s = 0.0;
  for (std::int32_t i = count - 1; i >= 0; --i) {
    const std::int32_t w = count - i;
    s = ((Ext(w) * Ext(source[i])) + Ext(s)).R();
  }
  // One multiplication, then the divisors one at a time, left to right; their
  // product is never formed.
  return (((Ext(s) * Ext(2.0)) / Ext(count)) / Ext(std::int64_t{count} + 1)).R();
}

double MeanQuadratic(const Series& source, std::int32_t count) {
  double s = 0.0;
  for (std::int32_t i = count - 1; i >= 0; --i) {
    // Formed 64 bits wide: (count - i)^2 < 2^62 is exact, and so is its
    // conversion into the 64-bit significand.
    const std::int64_t d = std::int64_t{count} - i;
    s = ((Ext(d * d) * Ext(source[i])) + Ext(s)).R();
  }
  const std::int64_t n = count;
  return ((((Ext(s) * Ext(6.0)) / Ext(n)) / Ext(n + 1)) / Ext(2 * n + 1)).R();
}

}  // namespace kestravol
