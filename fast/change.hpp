// Smoothing mode 1's stretch and change sum in one descending sweep, with the
// copy into `last`. The stretch runs a chunk of values ahead of the sum,
// writing each stretched value over its work value just before the sum first
// reads it, so that the sum reads the values from the cache.
//
// The change sum. A block of kBlock elements is first offered to the block
// test of the squared differences (squares.hpp), here with a last value b
// per element in place of the deviation's one mean: the test's proof takes
// each element's difference d = R(a - b) and its exact error err = (a - b) -
// dh on their own, so it holds for any b. A block the test fails (the first
// ones, while the partial sum is below 2^-900 or far below its terms, a sum
// leaving its binade, a step or a difference next to a midpoint) runs the
// binary64 chain and the per-element criterion (squares.hpp), its first
// undecided element taking the plain step; the cost guard (HandOver,
// decide.hpp) hands stretches of failing blocks to the plain loop. Every
// element of a pass lies near its last value once the passes settle, so the
// difference is almost always decided as close (a within a factor 2^10 of b)
// or by the block test's difference test.
//
// The stretch stays on the plain loop: each of its elements is independent,
// and the extended unit makes them faster than the vector lanes can decide
// them (the binary64 sum of the product and the intercept is often not the
// value, since the product's 64-bit rounding moves it by up to an ulp of the
// result). It runs a chunk of kAhead values ahead of the sum, in place.
//
// Once the sum is an infinity or a NaN (a NaN in the series keeps mode 1
// running to its pass limit), a finite squared difference leaves it as it is
// (an extended sum of it and a finite square, below 2^2047, keeps the
// infinity or the NaN, whose binary64 bits survive the round trip); only the
// other elements take the step, and every element is still copied.
#pragma once

#include <bit>
#include <cstdint>

#include "fast/chain.hpp"
#include "fast/plain.hpp"
#include "fast/squares.hpp"

namespace kestravol::fast {
namespace {

template <class V>
struct Change {
  using D = typename V::D;
  using H = Decide<V>;
  using C = Chain<V>;
  using Q = Squares<V>;
  static constexpr int kBlock = C::kBlock;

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

  // The stretch of the n values at `work` in place by the plain loop, from
  // the top down, a chunk of kAhead values at a time as far as the sum asks:
  // Upto(lowest) leaves every value from `lowest` up stretched. Without a
  // map it does nothing.
  class Ahead {
   public:
    static constexpr std::int32_t kAhead = 256;

    Ahead(double* work, std::int32_t n, const LinearMap* map)
        : work_(work), map_(map), done_(map != nullptr ? n : 0) {}

    void Upto(std::int32_t lowest) {
      if (done_ <= lowest) return;
      // At least kAhead values at a time (or all that are left).
      std::int32_t from = done_ - kAhead < lowest ? done_ - kAhead : lowest;
      if (from < 0) from = 0;
      plain::Stretch(work_ + from, done_ - from, *map_);
      done_ = from;
    }

   private:
    double* work_;
    const LinearMap* map_;
    std::int32_t done_;  // the values from here up are stretched
  };

  static void CopyBlock(const double* work, double* last, std::int32_t base) {
#pragma GCC unroll 8
    for (int g = 0; g < C::kGroups; ++g) {
      V::Store(last + base + g * V::kWidth, V::Load(work + base + g * V::kWidth));
    }
  }

  static double ChangeSum(double* work, double* last, std::int32_t n, const LinearMap* map,
                          std::uint64_t* exact) {
    Ahead ahead(work, n, map);
    std::uint64_t plain_steps = 0;
    double s = 0.0;
    std::int32_t top = n;  // the elements from here up are summed and copied
    HandOver guard;
    std::int64_t tries = 0;  // blocks tried
    const auto hand = [&](std::int32_t count) {
      if (count <= 0) return;
      ahead.Upto(top - count);
      s = PlainRange(s, work, last, top - count, top);
      plain_steps += static_cast<std::uint64_t>(count);
      top -= count;
    };
    // The binade the block constants are for (0: none yet), made afresh
    // when the sum enters another, as in the deviation's block loop.
    double binade = 0.0;
    D grid = H::Zero();
    D thr = H::Zero();
    double h[kBlock];
    while (top >= kBlock && IsFinite(s)) {
      const std::int32_t base = top - kBlock;
      ahead.Upto(base);
      const double* const lb = last + base;
      ++tries;
      const std::uint64_t bits = std::bit_cast<std::uint64_t>(s);
      if (s >= kTinyTerm) {
        const double b = std::bit_cast<double>(bits & kExponentBits);
        if (b != binade) {
          binade = b;
          grid = V::Set(1.5 * b);
          thr = V::Set(b * (0x1p-53 - 0x1p-62));
        }
        double total;
        if (Q::template BlockSteps<false>(
                work + base, [lb](int g) { return V::Load(lb + g * V::kWidth); }, grid, thr,
                total)) {
          const double t = s + total;
          if ((std::bit_cast<std::uint64_t>(t) ^ bits) >> 52 == 0) {
            CopyBlock(work, last, base);
            s = t;
            top = base;
            continue;
          }
        }
      }
      double t = s;
      const double* const wb = work + base;
#pragma GCC unroll 16
      for (int j = kBlock - 1; j >= 0; --j) {
        const double d = wb[j] - lb[j];
        t = t + d * d;
        h[j] = t;
      }
      const unsigned undecided = Q::template CheckSquares<true>(work, last, 1, base, h, s);
      if (undecided == 0) {
        CopyBlock(work, last, base);
        s = t;
        top = base;
        continue;
      }
      // The first undecided element in the sum's order, made by the plain
      // loop from the partial sum before it; the elements above it are
      // taken as the chain gives them.
      const int j = 31 - __builtin_clz(undecided);
      for (int q = j + 1; q < kBlock; ++q) last[base + q] = work[base + q];
      s = plain::ChangeSum(j == kBlock - 1 ? s : h[j + 1], work, last, base + j, base + j + 1);
      ++plain_steps;
      top = base + j;
      guard.Failed(tries);
      if (IsFinite(s)) hand(guard.Elements(kBlock, top));
    }
    // The last elements, and all of them once the sum is an infinity or a
    // NaN.
    hand(top);
    if (exact != nullptr) *exact += plain_steps;
    return s;
  }
};

}  // namespace
}  // namespace kestravol::fast
