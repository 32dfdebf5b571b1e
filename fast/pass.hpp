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
// An exact zero S (uh and s1l zero, and so ul: a sum rounds to zero only
// when it is one) gives uh, a zero negative only when a, b and c all are,
// as the extended sum's.
//
// A tie: with the exponents close, q64 = RN64(S / 3), and where S / 3 is a
// binary64 midpoint exactly (54 bits) R gives its even neighbour. Where
// S / 3 = yh + yl with |yl| = ulp(yh) / 2, that neighbour is yh itself:
// yh = fl(qh + da) rounded that same midpoint to even (the value below a
// power of two yh, which |yl| = ulp(yh) / 2 would also name, is a binary64
// value, which fl would have given). The kernel takes a tie only where
// S / 3 = yh + yl is proved exactly. The criterion: `close`, |yl| =
// ulp(yh) / 2, |uh| >= |yh|, |r2| <= |yh| / 4 for r2 = 3 yh - uh rounded
// (one FMA), and fl(3 yl + r2) = low. Why it is a proof, U being the
// spacing of binary64 values at the smallest exponent e of a, b and c
// (each of them a multiple of U):
// - close puts every exponent within e + 9, so |a + b| < 2^(e+11) and
//   |s1h + c| < 2^(e+12): s1l and ul are multiples of U (s1h and uh are,
//   being exact or rounded to a coarser spacing) of at most 2^10 U and
//   2^11 U, so low = s1l + ul exactly and S = uh + low;
// - |uh| >= |yh| (yh normal: `range`) puts uh in yh's binade or above, so
//   uh, like 3 yh, is a multiple of ulp(yh), and so is 3 yh - uh: rounded
//   to at most |yh| / 4 < 2^51 ulp(yh), it was at most 2^51 ulp(yh) exactly,
//   hence representable: r2 is exact;
// - 3 yl = 1.5 ulp(yh) (a midpoint) is exact, and 3 yl + r2, a multiple of
//   ulp(yh) / 2 below (2^51 + 2) ulp(yh), needs at most 53 bits: exact.
// So fl(3 yl + r2) = low says 3 yh + 3 yl - uh = low, i.e. 3 (yh + yl) = S.
// Without cancellation (|uh| at least the largest of |a|, |b|, |c|, where
// most ties in real data lie) the two size conditions always hold: |r2|
// is then within 2^12 U + 2 ulp(yh) of zero, |yh| above 2^50 U. Any other
// near-midpoint lane takes the plain step.
//
// Cost. The undecided lanes of a group take the plain step, one per lane
// in one call out of the loop (Mend); the decided lanes keep their values.
// A group with any undecided lane is a failed try of the cost guard
// (HandOver, cost.hpp): its lanes' steps cost on top of its vector work.
// From a group with a lane whose three values all lie below 2^-900 (not
// all zero; tested at the first group and after every failed one), the
// plain loop takes a stretch untried (TinyStretch, cost.hpp): the lanes'
// arithmetic on such values costs many times the plain step, and in sparse
// tiny data (three such neighbours in every eight values) no group would
// otherwise fail often enough for the guard to hand anything over. The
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
  // `eager`: the tie test runs in every group, without a branch; otherwise
  // only in a group with a lane that the other decisions leave undecided
  // (tie lanes among them), which sets `asked`.
  [[gnu::always_inline]] static D Interior(D a, D b, D c, unsigned& undecided, bool eager,
                                           bool& asked) {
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
    const D top = V::Max(aa, V::Max(ab, ac));
    const auto close = V::Lt(top, V::Mul(V::Min(aa, V::Min(ab, ac)), V::Set(512.0)));
    const D w = V::Add(
        error, V::Mul(V::Select(close, auh, V::Add(as1, V::Add(auh, auh))), V::Set(kPassRounding)));
    const auto range = V::MAnd(V::MAnd(V::Ge(ay, V::Set(kTinyTerm)), V::Le(ay, V::Set(kHugeTerm))),
                               V::MAnd(V::Le(as1, V::Set(kHugeSum)), V::Le(auh, V::Set(kHugeSum))));
    const D ulp = Exact::Ulp(yh);
    const D ayl = V::Abs(yl);
    const auto near =
        V::MAnd(range, V::Lt(V::Add(ayl, w), Exact::Threshold(yh, kPassNear, kPassNearPower)));
    // uh = 0 is an exact zero s1h + c (a sum rounds to zero only when it is
    // one), so ul = 0 there.
    const auto zero = V::MAnd(V::Eq(uh, Exact::Zero()), V::Eq(s1l, Exact::Zero()));
    // The tie (see the top), in every lane without a branch: exact
    // midpoints are common in real data (a three-point mean in eleven on a
    // grid of 0.001, a few in a hundred where values cross a binade), and a
    // branch into the test, taken at every other group, would cost a
    // misprediction resolved only at the end of the group's chain. A lane
    // that passes it fails `near` (|yl| = ulp / 2 is beyond the threshold)
    // and a zero lane fails `range`, so the decisions never overlap; a tie
    // lane's value is yh.
    // Where ties are rare (uniform values, prices) the test runs only in the
    // groups that have an undecided lane, behind a branch that is then
    // rarely taken (the pass's loop chooses: see Run).
    // A zero lane takes uh, the sum's zero with its sign (negative only
    // when a, b and c all are, as in the extended sum); a tie keeps yh.
    const D y = V::Select(zero, uh, yh);
    undecided = Exact::Undecided(V::MOr(near, zero));
    asked = undecided != 0;
    if (eager || asked) {
      const D r2 = V::MulSubExact(three, yh, uh);
      const auto midpoint = V::MAnd(V::MAnd(close, range), V::Eq(ayl, V::Mul(ulp, V::Set(0.5))));
      const auto split = V::MAnd(V::Ge(auh, ay), V::Le(V::Abs(r2), V::Mul(ay, V::Set(0.25))));
      const auto tie = V::MAnd(V::MAnd(midpoint, split), V::Eq(V::Add(V::Mul(three, yl), r2), low));
      undecided = Exact::Undecided(V::MOr(V::MOr(near, zero), tie));
    }
    return y;
  }

  // Whether some lane's values (a, its neighbours above b and below c) all
  // lie below 2^-900 in magnitude, not all three zero: that lane's |yh|
  // cannot reach the decided range, so the group has an undecided lane,
  // and the lanes' arithmetic on such values (their errors subnormal) costs
  // many times the plain step. Such groups, and the elements after them,
  // go to the plain loop untried (TinyStretch, cost.hpp). A NaN lane is not
  // tiny.
  static bool Tiny(D a, D b, D c) {
    const D top = V::Max(V::Abs(a), V::Max(V::Abs(b), V::Abs(c)));
    return V::MaskBits(V::MAndNot(V::Lt(top, V::Set(kTinyTerm)), V::Eq(top, Exact::Zero()))) != 0;
  }

  // y with each undecided lane made by the plain loop's step from the
  // lane's values (a, b above, c below), out of the pass's loop: one call
  // for the group, one plain step per undecided lane, the decided lanes
  // kept.
  static D Mend(D y, unsigned undecided, D a, D b, D c) {
    return Exact::Mend(y, undecided, [a, b, c](int l) {
      return plain::Interior(V::Lane(a, l), V::Lane(b, l), V::Lane(c, l));
    });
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
    bool wary = guard.On();    // whether the next group is tested (TinyStretch)
    std::int32_t handed = 0;   // elements handed to the plain loop
    std::uint32_t asking = 0;  // the last 32 groups' asking for the tie test
    bool eager = false;        // whether it runs without a branch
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
        bool asked = false;
        D y = Interior(a, b, c, undecided, eager, asked);
        // The tie test without a branch once more than one group in eight
        // of the last 32 asked for it: the branch would then be taken too
        // irregularly to be predicted (exact midpoints lie in every other
        // group on a grid of 0.001), and too rarely otherwise to cost. This
        // is cost alone: a tie lane the test does not see is undecided, and
        // the plain step makes it.
        asking = (asking << 1) | static_cast<std::uint32_t>(asked);
        eager = __builtin_popcount(asking) > 4;
        if (undecided != 0) {
          y = Mend(y, undecided, a, b, c);
          steps += static_cast<std::uint64_t>(__builtin_popcount(undecided));
        }
        V::Store(dest + i, y);
        if constexpr (kScan) lanes.Take(y);
        i = next;
        // A group with an undecided lane is a failed try: its lanes' steps
        // cost their vector work on top of the plain ones.
        wary = undecided != 0 && guard.On();
        if (undecided == 0) {
          tiny.Passed();
        } else {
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
