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
// cost.hpp) hands stretches of failing blocks to the plain loop, and the
// first block and the block after a failed one go to it untried with the
// stretch after them where they hold a difference below 2^-450, not zero,
// whose square nothing decides (TinyStretch; TinyDifferences below). Every
// element of a pass lies near its last value once the passes settle, so the
// difference is almost always decided as close (a within a factor 2^10 of b)
// or by the block test's difference test.
//
// The stretch, v' = R(RN64(RN64(s v) + c)) for the map's binary64 slope s and
// intercept c, runs a chunk of kAhead values ahead of the sum, in place. With
// X = s v + c exactly, y = fl(X) (one FMA) is the stretched value wherever
// the extended evaluation Q = RN64(RN64(s v) + c) lies strictly inside half
// the gap from y to its nearer neighbour, since R(Q) is then y. The lanes
// find X - y exactly but for two roundings:
// - u = fl(y - c) with its exact error eu (TwoSum), so y - c = u + eu;
// - r1 = fl(s v - u) (one FMA) and rt = fl(r1 - eu): X - y = (s v - u) -
//   eu, so |X - y - rt| <= 2^-53 (|r1| + |rt|), plus 2^-1074 for a
//   subnormal r1 or rt. Nothing is assumed of c against s v: under
//   cancellation u and eu are still exact, and |r1| shows in the bound.
// - The two 64-bit roundings move Q from X by at most 2^-64 (|s v| + |X|)
//   (1 + 2^-63) (no product or sum of binary64 values leaves the extended
//   range), and |s v| <= |X| + |c|, |X| <= |y| (1 + 2^-53): by at most W =
//   2^-63 |y| (1 + 2^-40) + 2^-64 |c| (1 + 2^-40), the slack of 2^-40
//   covering the roundings of W's own terms.
// So |Q - y| <= |rt| + 2^-53 (|r1| + |rt|) + W, and the lanes take y where
// the computed |rt| + 2^-52 (|r1| + |rt|) + W is below ulp(y) (1/2 -
// 2^-45), or ulp(y) (1/4 - 2^-45) where y is a power of two (the gap below
// it is half the one above; taken on both sides). The doubled 2^-52 and the
// margin of 2^-45 ulp cover the test's own roundings and the absolute
// errors, with 2^-900 <= |y| <= 2^1000 (ulp(y) >= 2^-952, read off y's
// exponent). A Q at a midpoint exactly is outside the strict bound. The
// lanes take a map only with |s| and |c| at most 2^1000, so that no step
// of the test overflows for such a y (an overflow elsewhere makes the test
// a NaN, which fails); a NaN or an infinity in v makes y one, and any y
// outside that range (zeros included) is undecided. The undecided lanes take
// the plain step; a group where any lane does is a failed try of the
// stretch's own cost guard, which hands stretches of values to the plain
// loop, and one with a stretched value below 2^-900 (not zero) sends the
// values after it to the plain loop at once (TinyStretch, cost.hpp).
//
// Once the sum is an infinity or a NaN (a NaN in the series keeps mode 1
// running to its pass limit), a finite squared difference leaves it as it is
// (an extended sum of it and a finite square, below 2^2047, keeps the
// infinity or the NaN, whose binary64 bits survive the round trip); only the
// other elements take the step, and every element is still copied.
#pragma once

#include <cstdint>

#include "fast/chain.hpp"
#include "fast/cost.hpp"
#include "fast/plain.hpp"
#include "fast/squares.hpp"

namespace kestravol::fast {
namespace {

template <class V>
struct Change {
  using D = typename V::D;
  using Exact = Decide<V>;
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

  // The stretch of the n values at `work` in place, from the top down, a
  // chunk of kAhead values at a time as far as the sum asks: Upto(lowest)
  // leaves every value from `lowest` up stretched. Without a map it does
  // nothing; with a map the lanes cannot take (a slope or an intercept not
  // finite, or beyond 2^1000), the plain loop stretches every value.
  class StretchAhead {
   public:
    static constexpr std::int32_t kAhead = 256;

    StretchAhead(double* work, std::int32_t n, const LinearMap* map)
        : work_(work), map_(map), done_(map != nullptr ? n : 0) {
      if (map == nullptr) return;
      lanes_ =
          __builtin_fabs(map->slope) <= kHugeTerm && __builtin_fabs(map->intercept) <= kHugeTerm;
      slope_ = V::Set(map->slope);
      intercept_ = V::Set(map->intercept);
      rounding_ = V::Set(__builtin_fabs(map->intercept) * (0x1p-64 * (1.0 + 0x1p-40)));
    }

    void Upto(std::int32_t lowest) {
      if (done_ <= lowest) return;
      // At least kAhead values at a time (or all that are left).
      std::int32_t from = done_ - kAhead < lowest ? done_ - kAhead : lowest;
      if (from < 0) from = 0;
      if (!lanes_) {
        plain::Stretch(work_ + from, done_ - from, *map_);
        steps_ += static_cast<std::uint64_t>(done_ - from);
        done_ = from;
        return;
      }
      while (done_ - from >= V::kWidth) {
        if (plain_ > 0) {
          // After tiny values no further than asked: the sum's plain sweep,
          // which likely takes the values below, stretches them itself
          // (Leave).
          if (tiny_plain_ && from < lowest) {
            from = done_ < lowest ? done_ : lowest;
            if (done_ - from < V::kWidth) break;
          }
          const std::int32_t count = plain_ < done_ - from ? plain_ : done_ - from;
          plain::Stretch(work_ + done_ - count, count, *map_);
          steps_ += static_cast<std::uint64_t>(count);
          plain_ -= count;
          done_ -= count;
          continue;
        }
        done_ -= V::kWidth;
        const unsigned undecided = Group(work_ + done_);
        if (undecided != 0 && tiny_lanes_ && guard_.On()) {
          // A stretched value below 2^-900 (not zero) sends the values
          // after it to the plain loop at once (TinyStretch, cost.hpp),
          // rather than after the cost guard's fifth failure: sparse tiny
          // values leave lanes in every group.
          guard_.Failed(++tries_);
          done_ += V::kWidth;  // the group itself, left as it was
          plain_ = tiny_.Found(done_);
          tiny_plain_ = true;
        } else if (undecided != 0) {
          // Any lane left to the plain step fails the group, as in the
          // pass: the plain step of one lane costs about what the vector
          // group saves (a map whose products tie at a quarter of the
          // values had kept the 2-lane stretch at 1.3 times the plain loop
          // while groups failed only for most lanes).
          guard_.Failed(++tries_);
          plain_ = guard_.Elements(HandOver::kUnit, done_);
          tiny_plain_ = false;
        } else {
          ++tries_;
        }
      }
      plain::Stretch(work_ + from, done_ - from, *map_);
      steps_ += static_cast<std::uint64_t>(done_ - from);
      done_ = from;
    }

    std::uint64_t Steps() const { return steps_; }

    // For the plain loop's sweep of the values from `lowest` up, which
    // stretches those not stretched yet itself (plain::StretchChangeSum):
    // returns the lowest value stretched here (those from it up), and takes
    // every value from `lowest` up as done.
    std::int32_t Leave(std::int32_t lowest) {
      const std::int32_t stretched = done_ > lowest ? done_ : lowest;
      if (done_ > lowest) done_ = lowest;
      return stretched;
    }

   private:
    static constexpr double kNear = 0.5 - 0x1p-45;
    static constexpr double kNearPower = 0.25 - 0x1p-45;

    // The stretch of the V::kWidth values at wb (see the top); returns the
    // lanes that took the plain step, or (tiny_lanes_, the cost guard on)
    // those the plain loop must take, the group left as it was.
    unsigned Group(double* wb) {
      const D v = V::Load(wb);
      const D y = V::MulAdd(slope_, v, intercept_);
      const D u = V::Sub(y, intercept_);
      const D eu = Exact::SumError(y, Exact::Negate(intercept_), u);
      const D r1 = V::MulSubExact(slope_, v, u);
      const D rt = V::Sub(r1, eu);
      const D art = V::Abs(rt);
      const D ay = V::Abs(y);
      const D own = V::Mul(V::Add(V::Abs(r1), art), V::Set(0x1p-52));
      const D w = V::MulAdd(ay, V::Set(0x1p-63 * (1.0 + 0x1p-40)), rounding_);
      const D lhs = V::Add(V::Add(art, own), w);
      const auto sure = V::MAnd(V::MAnd(V::Ge(ay, V::Set(kTinyTerm)), V::Le(ay, V::Set(kHugeTerm))),
                                V::Lt(lhs, Exact::Threshold(y, kNear, kNearPower)));
      const unsigned undecided = Exact::Undecided(sure);
      tiny_lanes_ = undecided != 0 && V::MaskBits(V::MAndNot(V::Lt(ay, V::Set(kTinyTerm)),
                                                             V::Eq(ay, Exact::Zero()))) != 0;
      // A group with a tiny value is left whole to the plain loop (Upto).
      if (tiny_lanes_ && guard_.On()) return undecided;
      V::Store(wb, y);
      for (unsigned rest = undecided; rest != 0; rest &= rest - 1) {
        const int l = __builtin_ctz(rest);
        wb[l] = plain::StretchedValue(V::Lane(v, l), *map_);
        ++steps_;
      }
      return undecided;
    }

    double* work_;
    const LinearMap* map_;
    std::int32_t done_;  // the values from here up are stretched
    bool lanes_ = false;
    D slope_ = Exact::Zero();
    D intercept_ = Exact::Zero();
    D rounding_ = Exact::Zero();  // 2^-64 |intercept|, rounded up
    std::int32_t plain_ = 0;      // values the plain loop stretches next
    HandOver guard_;
    TinyStretch tiny_;
    bool tiny_lanes_ = false;  // the last group had a stretched value below 2^-900
    bool tiny_plain_ = false;  // plain_ counts values after tiny ones
    std::int64_t tries_ = 0;
    std::uint64_t steps_ = 0;
  };

  static void CopyBlock(const double* work, double* last, std::int32_t base) {
#pragma GCC unroll 8
    for (int g = 0; g < C::kGroups; ++g) {
      V::Store(last + base + g * V::kWidth, V::Load(work + base + g * V::kWidth));
    }
  }

  // Whether a block (work values wb, last values lb) holds a difference
  // below 2^-450 in magnitude, not zero: its square lies below 2^-900, where
  // the block test and the per-element criterion decide none but the zero
  // ones, and the criterion's arithmetic on its subnormal error costs many
  // times the plain step, so that such blocks go to the plain loop untried
  // (TinyStretch, cost.hpp) where a try is likely to fail: at the first
  // block and after a failed one. Sparse tiny values among ordinary ones
  // thus cost one failed try, not the five the cost guard waits for.
  static bool TinyDifferences(const double* wb, const double* lb) {
    unsigned tiny = 0;
#pragma GCC unroll 8
    for (int g = 0; g < C::kGroups; ++g) {
      const D a = V::Abs(V::Sub(V::Load(wb + g * V::kWidth), V::Load(lb + g * V::kWidth)));
      tiny |= V::MaskBits(V::MAndNot(V::Lt(a, V::Set(0x1p-450)), V::Eq(a, Exact::Zero())));
    }
    return tiny != 0;
  }

  static double ChangeSum(double* work, double* last, std::int32_t n, const LinearMap* map,
                          std::uint64_t* exact) {
    StretchAhead ahead(work, n, map);
    std::uint64_t plain_steps = 0;
    double s = 0.0;
    std::int32_t top = n;  // the elements from here up are summed and copied
    HandOver guard;
    std::int64_t tries = 0;  // blocks tried
    // The plain loop takes the next `count` elements: those the stretch has
    // not reached yet in one sweep with their stretch, as the plain table's
    // loop does (two sweeps cost the plain loop 5 to 10% more).
    const auto hand = [&](std::int32_t count) {
      if (count <= 0) return;
      const std::int32_t lowest = top - count;
      const std::int32_t stretched = ahead.Leave(lowest);
      s = PlainRange(s, work, last, stretched, top);
      if (lowest < stretched) {
        if (IsFinite(s)) {
          s = plain::StretchChangeSum(s, work, last, lowest, stretched, *map);
        } else {
          plain::Stretch(work + lowest, stretched - lowest, *map);
          s = PlainRange(s, work, last, lowest, stretched);
        }
        plain_steps += static_cast<std::uint64_t>(stretched - lowest);  // their stretch
      }
      plain_steps += static_cast<std::uint64_t>(count);
      top = lowest;
    };
    typename Q::Binade binade;
    double h[kBlock];
    // The first block and the block after a failed try are tested for tiny
    // differences, out of the path of the blocks that pass.
    TinyStretch tiny;
    bool tested = false;
    while (top >= kBlock && IsFinite(s)) {
      const std::int32_t base = top - kBlock;
      ahead.Upto(base);
      const double* const lb = last + base;
      if (!tested && guard.On()) {
        if (TinyDifferences(work + base, lb)) {
          hand(tiny.Found(top));
          continue;
        }
        tested = true;
      }
      ++tries;
      if (s >= kTinyTerm) {
        binade.Enter(s);
        double total;
        if (Q::template BlockSteps<false>(
                work + base, [lb](int g) { return V::Load(lb + g * V::kWidth); }, binade.grid,
                binade.thr, total)) {
          const double t = s + total;
          if (binade.Keeps(t)) {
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
      tested = false;
    }
    // The last elements, and all of them once the sum is an infinity or a
    // NaN.
    hand(top);
    if (exact != nullptr) *exact += plain_steps + ahead.Steps();
    return s;
  }
};

}  // namespace
}  // namespace kestravol::fast
