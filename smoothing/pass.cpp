#include "smoothing/pass.hpp"

#include "common/extended.hpp"

namespace kestravol {

void Smooth3(const Series& source, Series& dest) {
  const std::int32_t n = source.Count();
  if (n < 3) return;
  if (dest.Count() != n) return;

  const Ext five(5.0), two(2.0), three(3.0), six(6.0);
  dest[n - 1] =
      ((((five * Ext(source[n - 1])) + (two * Ext(source[n - 2]))) - Ext(source[n - 3])) / six).R();
  for (std::int32_t i = n - 2; i >= 1; --i) {
    dest[i] = (((Ext(source[i]) + Ext(source[i + 1])) + Ext(source[i - 1])) / three).R();
  }
  dest[0] = ((((Ext(source[0]) * five) + (Ext(source[1]) * two)) - Ext(source[2])) / six).R();
}

void SmoothPass(Series& series) {
  const std::int32_t n = series.Count();
  if (n < 3) return;
  // Smooth3 writes all n elements of the scratch, so it needs no zeros.
  Series scratch(n, kUnfilled);
  Smooth3(series, scratch);
  // The finished scratch becomes the series' storage: the same values as a
  // copy back, without the copy. The old storage goes with the scratch.
  series.Swap(scratch);
}

}  // namespace kestravol
