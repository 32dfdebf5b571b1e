#include "smoothing/pass.hpp"

#include "common/extended.hpp"

namespace kestravol {

namespace {

// The three formulas of a pass over the n >= 3 values at `s`, for
// Smooth3Scan and SmoothPassScan (held to Smooth3's bits, signalling NaNs
// included, by the tests).
double SmoothedLast(const double* s, std::int32_t n) {
  return ((((Ext(5.0) * Ext(s[n - 1])) + (Ext(2.0) * Ext(s[n - 2]))) - Ext(s[n - 3])) / Ext(6.0))
      .R();
}
double SmoothedInterior(const double* s, std::int32_t i) {
  return (((Ext(s[i]) + Ext(s[i + 1])) + Ext(s[i - 1])) / Ext(3.0)).R();
}
double SmoothedFirst(const double* s) {
  return ((((Ext(s[0]) * Ext(5.0)) + (Ext(s[1]) * Ext(2.0))) - Ext(s[2])) / Ext(6.0)).R();
}

}  // namespace

void Smooth3(const Series& source, Series& dest) {
  const std::int32_t n = source.Count();
  if (n < 3) return;
  if (dest.Count() != n) return;

  // Written out in this form, not through the helpers above, on purpose.
  // The x87 unit quiets a signalling NaN as it loads it into a register, not
  // when it takes it as a memory operand, and with two NaN operands returns
  // the quiet one; so for a formula with two signalling NaNs the result
  // follows the compiler's choice of operands, which follows this form.
  const Ext five(5.0), two(2.0), three(3.0), six(6.0);
  dest[n - 1] =
      ((((five * Ext(source[n - 1])) + (two * Ext(source[n - 2]))) - Ext(source[n - 3])) / six).R();
  for (std::int32_t i = n - 2; i >= 1; --i) {
    dest[i] = (((Ext(source[i]) + Ext(source[i + 1])) + Ext(source[i - 1])) / three).R();
  }
  dest[0] = ((((Ext(source[0]) * five) + (Ext(source[1]) * two)) - Ext(source[2])) / six).R();
}

ValueRange Smooth3Scan(const Series& source, Series& dest) {
  ValueRange range;
  const std::int32_t n = source.Count();
  if (n < 3) return range;
  if (dest.Count() != n) return range;

  const double* s = source.Data();
  double* d = dest.Data();
  const double first = SmoothedFirst(s);
  d[0] = first;
  ScanValue(first, range);
  for (std::int32_t i = 1; i <= n - 2; ++i) {
    const double v = SmoothedInterior(s, i);
    d[i] = v;
    ScanValue(v, range);
  }
  const double last = SmoothedLast(s, n);
  d[n - 1] = last;
  ScanValue(last, range);
  return range;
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

void SmoothPassInPlace(Series& series) {
  const std::int32_t n = series.Count();
  if (n < 3) return;
  const Series scratch(n, kUnfilled);  // created as SmoothPass creates it; never written

  // Smooth3's order and formulas: n-1, then n-2 down to 1, then 0. Going
  // down, element i-1 is still original when element i is made; element i+1
  // is not, so its original travels in `above`. The first three originals
  // are put aside for element 0 before anything is written.
  double* const s = series.Data();
  const double s0 = s[0], s1 = s[1], s2 = s[2];
  const Ext five(5.0), two(2.0), three(3.0), six(6.0);
  double above = s[n - 1];
  s[n - 1] = ((((five * Ext(s[n - 1])) + (two * Ext(s[n - 2]))) - Ext(s[n - 3])) / six).R();
  for (std::int32_t i = n - 2; i >= 1; --i) {
    const double here = s[i];
    s[i] = (((Ext(here) + Ext(above)) + Ext(s[i - 1])) / three).R();
    above = here;
  }
  s[0] = ((((Ext(s0) * five) + (Ext(s1) * two)) - Ext(s2)) / six).R();
}

ValueRange SmoothPassScan(Series& series) {
  ValueRange range;
  const std::int32_t n = series.Count();
  if (n < 3) {
    for (std::int32_t i = 0; i < n; ++i) ScanValue(series[i], range);
    return range;
  }
  const Series scratch(n, kUnfilled);  // created as SmoothPass creates it; never written

  // Going up, element i+1 is still original when element i is made; element
  // i-1 is not, so its original travels in `below`. The last three originals
  // are put aside for element n-1 before anything is written.
  double* const s = series.Data();
  const double last[3] = {s[n - 3], s[n - 2], s[n - 1]};
  const double original[3] = {s[0], s[1], s[2]};
  const double first = SmoothedFirst(original);
  double below = original[0];
  s[0] = first;
  ScanValue(first, range);
  for (std::int32_t i = 1; i <= n - 2; ++i) {
    const double here = s[i];
    const double v = (((Ext(here) + Ext(s[i + 1])) + Ext(below)) / Ext(3.0)).R();
    s[i] = v;
    ScanValue(v, range);
    below = here;
  }
  const double end = SmoothedLast(last, 3);
  s[n - 1] = end;
  ScanValue(end, range);
  return range;
}

}  // namespace kestravol
