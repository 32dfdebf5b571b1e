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
  static constexpr int kNanCheck = 32;

  // Whether a range held on entry lets the lanes scan: neither bound a NaN
  // or a zero.
  static bool Decidable(const ValueRange& found) {
    const auto decidable = [](double a) { return a == a && a != 0.0; };
    return decidable(found.lo) && decidable(found.hi);
  }

  // The first zero among the n values in the scan's direction (one is
  // there).
  static double FirstZero(const double* v, std::int32_t n, bool ascending) {
    for (std::int32_t k = 0; k < n; ++k) {
      const double x = v[ascending ? k : n - 1 - k];
      if (x == 0.0) return x;
    }
    return 0.0;
  }

  // The running minima and maxima of a scan from a decidable range, taking
  // values in any order, a vector or one value at a time, with a look for
  // NaNs.
  struct Lanes {
    D lo, hi;
    typename V::M nan = V::None();
    double rlo, rhi;
    bool clean = true;

    explicit Lanes(const ValueRange& found)
        : lo(V::Set(found.lo)), hi(V::Set(found.hi)), rlo(found.lo), rhi(found.hi) {}

    // Min(x, lo) is x < lo ? x : lo, the scan's own comparison; should the
    // instruction's operands be taken the other way round, only a NaN (which
    // the look for NaNs sends to the plain loop) or a zero (which Finish
    // searches for) could come out otherwise.
    void Take(D x) {
      lo = V::Min(x, lo);
      hi = V::Max(x, hi);
      nan = V::MOr(nan, V::Unordered(x, x));
    }
    bool Clean() const { return clean && V::MaskBits(nan) == 0; }
    void TakeOne(double x) {
      if (x != x) clean = false;
      if (x < rlo) rlo = x;
      if (x > rhi) rhi = x;
    }
    // The values begin .. end - 1: kSides vectors at a time into running
    // values of their own, so that the chains of comparisons run side by
    // side (the outcome does not depend on the order), then one vector at a
    // time, then one value at a time with the running values held apart from
    // the object (so that they stay in registers).
    static constexpr int kSides = 4;
    void TakeRange(const double* v, std::int32_t begin, std::int32_t end) {
      std::int32_t k = begin;
      if (end - k >= kSides * V::kWidth) {
        D l[kSides], h[kSides];
        for (int q = 0; q < kSides; ++q) {
          l[q] = lo;
          h[q] = hi;
        }
        auto m = V::None();
        for (; k + kSides * V::kWidth <= end; k += kSides * V::kWidth) {
#pragma GCC unroll 4
          for (int q = 0; q < kSides; ++q) {
            const D x = V::Load(v + k + q * V::kWidth);
            l[q] = V::Min(x, l[q]);
            h[q] = V::Max(x, h[q]);
            m = V::MOr(m, V::Unordered(x, x));
          }
        }
        nan = V::MOr(nan, m);
        for (int q = 0; q < kSides; ++q) {
          lo = V::Min(l[q], lo);
          hi = V::Max(h[q], hi);
        }
      }
      for (; k + V::kWidth <= end; k += V::kWidth) Take(V::Load(v + k));
      double rl = rlo, rh = rhi;
      bool c = clean;
      for (; k < end; ++k) {
        const double x = v[k];
        if (x != x) c = false;
        if (x < rl) rl = x;
        if (x > rh) rh = x;
      }
      rlo = rl;
      rhi = rh;
      clean = c;
    }

    // The range of the n values at v, every one of them taken, ascending or
    // descending: the minimum and the maximum, a zero among them the first
    // in the scan's direction; with a NaN among them, the plain loop's
    // scan from `found` as it was on entry.
    void Finish(const double* v, std::int32_t n, bool ascending, ValueRange& found,
                std::uint64_t* exact) {
      for (int l = 0; l < V::kWidth; ++l) {
        if (V::Lane(lo, l) < rlo) rlo = V::Lane(lo, l);
        if (V::Lane(hi, l) > rhi) rhi = V::Lane(hi, l);
      }
      if (Clean()) {
        found.lo = rlo == 0.0 ? FirstZero(v, n, ascending) : rlo;
        found.hi = rhi == 0.0 ? FirstZero(v, n, ascending) : rhi;
        return;
      }
      plain::kTable.scan(v, n, ascending, found, exact);
    }
  };

  static void Scan(const double* v, std::int32_t n, bool ascending, ValueRange& found,
                   std::uint64_t* exact) {
    if (!Decidable(found)) {
      plain::kTable.scan(v, n, ascending, found, exact);
      return;
    }
    Lanes lanes(found);
    std::int32_t i = 0;
    // Chunks of kNanCheck groups, each followed by a look for a NaN.
    constexpr std::int32_t kChunk = kNanCheck * V::kWidth;
    for (; i + kChunk <= n && lanes.Clean(); i += kChunk) lanes.TakeRange(v, i, i + kChunk);
    if (lanes.Clean()) lanes.TakeRange(v, i, n);
    lanes.Finish(v, n, ascending, found, exact);
  }
};

}  // namespace
}  // namespace kestravol::fast
