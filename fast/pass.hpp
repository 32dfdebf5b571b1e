// The three-point pass, lane by lane: interior values R(RN64(RN64(RN64(a + b) + c) / 3))
// with a the value, b its right and c its left neighbour; u = 2^-64.
//
// The partial sums, and what is assumed of their sizes:
// - s1h + s1l = a + b and uh + ul = s1h + c exactly (TwoSum; |s1h| and
//   |uh| at most 2^1020, so neither it nor 3 qh below overflows). Thus
//   S = a + b + c = uh + s1l + ul exactly.
// - low = s1l + ul rounded, within 2^-53 |low| of it. Nothing is assumed
//   of its size against uh: when s1h + c cancels, |low| may exceed |uh|,
//   and every bound below holds for any |low|.
// - qh = uh * fl(1/3); r = uh - 3 qh (one FMA) is exact: uh and 3 qh are
//   multiples of ulp(qh) (or of 2^-1074), a few such units apart. So
//   S / 3 = qh + (r + s1l + ul) / 3 exactly.
// - rest = r + low and da = rest * fl(1/3), both rounded: |da - (r + s1l +
//   ul) / 3| <= 2^-53 (|low| + 2.6 |rest|) / 3, below `error` = 2^-51
//   (|rest| + |low|) with at least 2^-52 |low| to spare.
// - yh + yl = qh + da exactly (TwoSum), so |S / 3 - (yh + yl)| <= error.
//
// The extended evaluation q64 moves from S / 3 by at most (e1 + e2) / 3 +
// e3, the three 64-bit roundings: e1 <= u |a + b|, e2 <= u |S + e1|, e3 <=
// u |q64|; in all W <= u (|a + b| + 2 |S|) / 3 (1 + 2^-60). The kernel
// takes kPassRounding (|s1h| + 2 |uh|), and |S| <= |uh| + |low| (1 +
// 2^-53): the part 2u |low| / 3 left out is covered by the 2^-52 |low|
// that `error` has to spare. With the exponents of a, b and c within 9 of
// each other (the largest magnitude below 512 times the smallest, none
// zero: `close`), a + b and S fit 64 bits, e1 = e2 = 0 and W = u |S| / 3,
// taken as kPassRounding |uh| with the same allowance for low.
//
// So |q64 - yh| <= |yl| + error + W, and R(q64) = yh where that is below
// half the gap to yh's nearer neighbour (ulp / 2; ulp / 4 at a power of
// two, taken on both sides). The test's own roundings (of w and of |yl| +
// w, a few units of 2^-53 of each) and any absolute error below 2^-1000
// (da or r in the subnormal range while |yh| >= 2^-900) are within the
// margin of 2^-45 ulp that kPassNear leaves.
//
// An exact zero S (uh, s1l and ul all zero) gives a zero, negative only
// when a, b and c all are.
//
// A tie: with the exponents close, q64 = RN64(S / 3), and where S / 3 is a
// binary64 midpoint exactly (54 bits) R gives its even neighbour. The
// kernel takes one only when S / 3 = yh + yl is proved exactly:
// - |yl| = ulp(yh) / 2 (yh + yl a midpoint), and low = s1l + ul exactly
//   (its TwoSum error zero), so S = uh + low;
// - r2 = 3 yh - uh (one FMA) exact: with |uh| >= |yh| both 3 yh and uh are
//   multiples of ulp(yh), and a rounded |r2| <= |yh| / 2 means the exact
//   difference is below 2^53 ulp(yh), hence representable;
// - 3 yl (a power of two times 3, exact) + r2 = low exactly: its rounded
//   sum equal to low and its TwoSum error zero. A rounded comparison alone
//   is not enough: under cancellation 3 yl + r2 may need more than 53 bits
//   and round onto low while S / 3 is only next to the midpoint.
// Then 3 (yh + yl) = uh + low = S. Any other near-midpoint element takes
// the exact step.
//
// A group with undecided lanes is made again by the plain loop, the whole
// group in one call (Mend); groups where most lanes are undecided are failed
// tries of the cost guard (HandOver, cost.hpp), and groups whose values
// are all tiny go to the plain loop untried (TinyStretch, cost.hpp). The
// end values are the plain loop's. The pass's range scan takes the values in
// the lanes as they are made (Scanning::Lanes, scan.hpp), from a range held
// on entry that the lanes can decide; from any other, the plain scan runs
// after the pass.
#pragma once

#include <cstdint>

#include "fast/cost.hpp"
#include "fast/decide.hpp"
#include "fast/plain.hpp"
#include "fast/scan.hpp"

namespace kestravol::fast {
namespace {

// The pass counts every 64-bit rounding in its allowance W.
constexpr double kPassNear = 0.5 - 0x1p-45;
constexpr double kPassNearPower = 0.25 - 0x1p-45;
// 2^-64 / 3, rounded up: the bound of the 64-bit roundings of the pass per
// unit of magnitude.
constexpr double kPassRounding = 0x1p-64 / 3.0 * (1.0 + 0x1p-30);

template <class V>
struct ThreePoint {
  using D = typename V::D;
  using Exact = Decide<V>;

  // Inlined into the pass's loop, whose two forms (with the scan and
  // without) would otherwise leave it a call per group.
  [[gnu::always_inline]] static D Interior(D a, D b, D c, unsigned& undecided) {
    const D third = V::Set(1.0 / 3.0);
    const D three = V::Set(3.0);
    const D s1h = V::Add(a, b);
    const D s1l = Exact::SumError(a, b, s1h);
    const D uh = V::Add(s1h, c);
    const D ul = Exact::SumError(s1h, c, uh);
    const D low = V::Add(s1l, ul);
    const D qh = V::Mul(uh, third);
    const D r = V::NegMulAddExact(three, qh, uh);
    const D rest = V::Add(r, low);
    const D da = V::Mul(rest, third);
    const D yh = V::Add(qh, da);
    const D yl = Exact::SumError(qh, da, yh);
    const D error = V::Mul(V::Add(V::Abs(rest), V::Abs(low)), V::Set(0x1p-51));
    const D as1 = V::Abs(s1h);
    const D auh = V::Abs(uh);
    const D ay = V::Abs(yh);
    const D aa = V::Abs(a), ab = V::Abs(b), ac = V::Abs(c);
    const auto close =
        V::Lt(V::Max(aa, V::Max(ab, ac)), V::Mul(V::Min(aa, V::Min(ab, ac)), V::Set(512.0)));
    const D w =
        V::Add(error, V::Select(close, V::Mul(auh, V::Set(kPassRounding)),
                                V::Mul(V::Add(as1, V::Add(auh, auh)), V::Set(kPassRounding))));
    const auto range = V::MAnd(V::MAnd(V::Ge(ay, V::Set(kTinyTerm)), V::Le(ay, V::Set(kHugeTerm))),
                               V::MAnd(V::Le(as1, V::Set(kHugeSum)), V::Le(auh, V::Set(kHugeSum))));
    const auto near = V::MAnd(
        range, V::Lt(V::Add(V::Abs(yl), w), Exact::Threshold(yh, kPassNear, kPassNearPower)));
    const auto zero = V::MAnd(V::Eq(uh, Exact::Zero()),
                              V::MAnd(V::Eq(s1l, Exact::Zero()), V::Eq(ul, Exact::Zero())));
    D y = V::Or(yh, V::And(V::And(a, b), V::And(c, V::Bits(kSignBit))));
    undecided = Exact::Undecided(V::MOr(near, zero));
    if (undecided != 0) {
      const D half = V::Mul(Exact::Ulp(yh), V::Set(0.5));
      const D r2 = V::MulSubExact(three, yh, uh);
      const D yl3 = V::Mul(three, yl);
      const D t = V::Add(yl3, r2);
      const auto midpoint = V::MAnd(V::MAnd(close, range), V::Eq(V::Abs(yl), half));
      const auto split =
          V::MAnd(V::Eq(Exact::SumError(s1l, ul, low), Exact::Zero()),
                  V::MAnd(V::Ge(auh, ay), V::Le(V::Abs(r2), V::Mul(ay, V::Set(0.5)))));
      const auto exact_sum =
          V::MAnd(V::Eq(t, low), V::Eq(Exact::SumError(yl3, r2, t), Exact::Zero()));
      const auto tie = V::MAnd(midpoint, V::MAnd(split, exact_sum));
      y = V::Select(V::MAnd(tie, V::Odd(yh)), V::Add(yh, V::Add(yl, yl)), y);
      undecided &= Exact::Undecided(tie);
    }
    return y;
  }

  // Whether every lane's values (a, its neighbours above b and below c) lie
  // below 2^-900 in magnitude, not all three zero: no lane's |yh| can reach
  // the decided range, and such groups go to the plain loop untried
  // (TinyStretch, cost.hpp).
  static bool Tiny(D a, D b, D c) {
    const D top = V::Max(V::Abs(a), V::Max(V::Abs(b), V::Abs(c)));
    return Exact::Undecided(V::Ge(top, V::Set(kTinyTerm))) == Exact::kAllLanes &&
           Exact::Undecided(V::Eq(top, Exact::Zero())) == Exact::kAllLanes;
  }

  // The plain loop's values for the group at `to` (its values a, their
  // neighbours above b and below c, in registers: `to` may be the source),
  // all of them in one call of the loop, out of the pass's own. The lanes
  // that were decided get the values they had. A call per undecided lane
  // would cost several of the loop's steps each (the vector registers saved
  // around it, its division's latency not overlapped with the next one's),
  // so that a group with most lanes undecided cost several times the plain
  // loop's group; in one loop it costs about that group.
  [[gnu::noinline, gnu::cold]] static void Mend(double* to, D a, D b, D c) {
    double around[V::kWidth + 2];
    around[0] = V::Lane(c, 0);
    V::Store(around + 1, a);
    around[V::kWidth + 1] = V::Lane(b, V::kWidth - 1);
    plain::Interiors(around, around, 1, V::kWidth + 1, around[0]);
    __builtin_memcpy(to, around + 1, sizeof(double) * V::kWidth);
  }

  // The pass, with the range scan taken in the lanes as the values are made
  // (kScan; Scanning::Lanes): every group once its lanes are final, the
  // elements the plain loop makes as they are made. The scan's outcome does
  // not depend on the order in which the values are taken (scan.hpp).
  template <bool kScan>
  static void Run(const double* source, double* dest, std::int32_t n, ValueRange* found,
                  std::uint64_t* exact) {
    const double* const s = source;
    std::uint64_t steps = 2;
    typename Scanning<V>::Lanes lanes(kScan ? *found : ValueRange{});
    // The end values first, from the values as they are: dest may be source.
    const double first = plain::EndPoint(s[0], s[1], s[2]);
    const double final_value = plain::EndPoint(s[n - 1], s[n - 2], s[n - 3]);
    const std::int32_t end = n - 1;  // the interior values are 1 .. n - 2
    std::int32_t i = 1;
    double below = s[0];  // the original value at i - 1
    HandOver guard;
    TinyStretch tiny;
    bool wary = guard.On();   // whether the next group is tested (TinyStretch)
    std::int32_t handed = 0;  // elements handed to the plain loop
    while (end - i >= V::kWidth) {
      D a = V::Load(s + i);
      D b = V::Load(s + i + 1);
      D c = V::Preceding(a, V::Set(below));
      for (;;) {
        if (wary && Tiny(a, b, c)) {
          const std::int32_t count = tiny.Found(end - i);
          below = plain::Interiors(s, dest, i, i + count, V::Lane(c, 0));
          if constexpr (kScan) lanes.TakeRange(dest, i, i + count);
          steps += static_cast<std::uint64_t>(count);
          handed += count;
          i += count;
          break;
        }
        const std::int32_t next = i + V::kWidth;
        const bool more = end - next >= V::kWidth;
        // The next group's values are read before this group is written.
        D na = a, nb = b, nc = c;
        if (more) {
          na = V::Load(s + next);
          nb = V::Load(s + next + 1);
          nc = V::Load(s + next - 1);
        }
        unsigned undecided = 0;
        const D y = Interior(a, b, c, undecided);
        V::Store(dest + i, y);
        i = next;
        const bool failed = 2 * __builtin_popcount(undecided) > V::kWidth;
        wary = failed && guard.On();
        if (!failed) tiny.Passed();
        if (undecided != 0) {
          Mend(dest + i - V::kWidth, a, b, c);
          steps += V::kWidth;
          if constexpr (kScan) lanes.Take(V::Load(dest + i - V::kWidth));
          if (failed) {
            guard.Failed((i - handed) / V::kWidth);
            const std::int32_t count = guard.Elements(HandOver::kUnit, end - i);
            if (count > 0) {
              below = plain::Interiors(s, dest, i, i + count, V::Lane(a, V::kWidth - 1));
              if constexpr (kScan) lanes.TakeRange(dest, i, i + count);
              steps += static_cast<std::uint64_t>(count);
              handed += count;
              i += count;
              break;
            }
          }
        } else if constexpr (kScan) {
          lanes.Take(y);
        }
        if (!more) {
          below = V::Lane(a, V::kWidth - 1);
          break;
        }
        a = na;
        b = nb;
        c = nc;
      }
    }
    // The rest one at a time, each original read before its place is written.
    plain::Interiors(s, dest, i, end, below);
    steps += static_cast<std::uint64_t>(end - i);
    dest[0] = first;
    dest[n - 1] = final_value;
    if constexpr (kScan) {
      lanes.TakeRange(dest, i, end);
      lanes.TakeOne(first);
      lanes.TakeOne(final_value);
      lanes.Finish(dest, n, true, *found, exact);
    }
    if (exact != nullptr) *exact += steps;
  }

  static void Pass(const double* source, double* dest, std::int32_t n, ValueRange* found,
                   std::uint64_t* exact) {
    if (found != nullptr && Scanning<V>::Decidable(*found)) {
      Run<true>(source, dest, n, found, exact);
      return;
    }
    Run<false>(source, dest, n, found, exact);
    if (found != nullptr) plain::kTable.scan(dest, n, true, *found, exact);
  }
};

}  // namespace
}  // namespace kestravol::fast
