// The range scan, lane by lane.
//
// Criterion. Lanes keep running minima and maxima under the scan's own
// comparisons (v < lo, v > hi). Without a NaN the scan's outcome is the
// smallest and the largest value, whatever the order, except for which of
// equal values stays: the one met first. Equal values have the same bits
// except +0.0 and -0.0, so the order matters only where an extreme is a
// zero; then the scan keeps the first zero it meets in its direction (with
// no value below it, the first zero replaces any minimum met before it and
// is never replaced), which a search finds. A NaN (after which a scan's
// minimum depends on the order) sends the whole scan to the plain loop, as
// does a NaN or a zero in the range held on entry. The lanes look for NaNs
// every kNanCheck groups, so a series with a NaN costs the plain loop and
// that much more.
#pragma once

#include <cstdint>

#include "common/loops.hpp"
#include "fast/decide.hpp"
#include "fast/plain.hpp"

namespace kestravol::fast {
namespace {

template <class V>
struct Scanning {
  using D = typename V::D;
  static constexpr int kNanCheck = 8;

  // The first zero among the n values in the scan's direction (one is
  // there).
  static double FirstZero(const double* v, std::int32_t n, bool ascending) {
    for (std::int32_t k = 0; k < n; ++k) {
      const double x = v[ascending ? k : n - 1 - k];
      if (x == 0.0) return x;
    }
    return 0.0;
  }

  static void Scan(const double* v, std::int32_t n, bool ascending, ValueRange& found,
                   std::uint64_t* exact) {
    const auto decidable = [](double a) { return a == a && a != 0.0; };
    if (decidable(found.lo) && decidable(found.hi)) {
      D lo = V::Set(found.lo);
      D hi = V::Set(found.hi);
      auto nan = V::None();
      const auto take = [&](std::int32_t at) {
        const D x = V::Load(v + at);
        lo = V::Select(V::Lt(x, lo), x, lo);
        hi = V::Select(V::Gt(x, hi), x, hi);
        nan = V::MOr(nan, V::Unordered(x, x));
      };
      std::int32_t i = 0;
      // Chunks of kNanCheck groups, each followed by a look for a NaN.
      constexpr std::int32_t kChunk = kNanCheck * V::kWidth;
      for (; i + kChunk <= n && V::MaskBits(nan) == 0; i += kChunk) {
#pragma GCC unroll 8
        for (int g = 0; g < kNanCheck; ++g) take(i + g * V::kWidth);
      }
      for (; i + V::kWidth <= n && V::MaskBits(nan) == 0; i += V::kWidth) take(i);
      bool clean = V::MaskBits(nan) == 0;
      double rlo = found.lo;
      double rhi = found.hi;
      for (int l = 0; l < V::kWidth; ++l) {
        if (V::Lane(lo, l) < rlo) rlo = V::Lane(lo, l);
        if (V::Lane(hi, l) > rhi) rhi = V::Lane(hi, l);
      }
      for (; clean && i < n; ++i) {
        const double x = v[i];
        if (x != x) clean = false;
        if (x < rlo) rlo = x;
        if (x > rhi) rhi = x;
      }
      if (clean) {
        found.lo = rlo == 0.0 ? FirstZero(v, n, ascending) : rlo;
        found.hi = rhi == 0.0 ? FirstZero(v, n, ascending) : rhi;
        return;
      }
    }
    plain::kTable.scan(v, n, ascending, found, exact);
  }
};

}  // namespace
}  // namespace kestravol::fast
