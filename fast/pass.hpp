// The three-point pass, lane by lane: interior values R(RN64(RN64(RN64(a + b) + c) / 3))
// with a the value, b its right and c its left neighbour; u = 2^-64.
//
// The steps, and what is assumed of them:
// - s1h + s1l = a + b and uh + ul = s1h + c exactly (TwoSum), so S = a + b
//   + c = uh + s1l + ul exactly; low = s1l + ul rounded, within 2^-53 |low|
//   of it, with |low| <= 2^-53 (|s1h| + |uh|) (1 + 2^-52). A TwoSum is
//   exact when none of its steps overflows; an overflow anywhere (or an
//   infinity or a NaN among a, b, c) leaves a NaN or an infinity in low,
//   rest, r or yh, which every test below fails (yh infinite makes yl and
//   t infinite or NaN, and yh + t a NaN).
// - qh = uh * fl(1/3), fl(1/3) = (1 - 2^-54) / 3, and r = uh - 3 qh (one
//   FMA) is exact: uh and 3 qh are multiples of ulp(qh) (or of 2^-1074),
//   a few such units apart, |r| <= 2^-52 |uh|. So S / 3 = qh + (r + s1l +
//   ul) / 3 exactly.
// - rest = r + low and da = rest * fl(1/3), both rounded: |da - (r + s1l +
//   ul) / 3| <= 2^-53 (|low| + 2.6 |rest|) / 3 + 2^-1075 (the last for a
//   subnormal da), which with the bounds above is at most 2^-103 X +
//   2^-1075, X = |s1h| + 2 |uh|.
// - yh = qh + da rounded and yl = da - (yh - qh) (Fast2Sum): yh + yl = qh
//   + da exactly where |da| <= |qh|; each test below either implies that
//   or takes yl from a TwoSum.
//
// The extended evaluation q64 moves from S / 3 by at most (e1 + e2) / 3 +
// e3, the three 64-bit roundings: e1 <= u |a + b|, e2 <= u |S + e1|, e3 <=
// u |q64|; in all W <= u (|a + b| + 2 |S|) / 3 (1 + 2^-60), and with |a +
// b| <= |s1h| (1 + 2^-53), |S| <= |uh| + |low|, W <= u X (1 + 2^-51) / 3.
// So q64 = yh + yl + E with |E| <= u X (1 + 2^-37) / 3 + 2^-1075.
//
// The quick test, the criterion that decides nearly every lane: w = kPass-
// Rounding X + 2^-1000 (kQuickFloor), in two FMAs, t = yl + w with yl's
// sign (|t| = |yl| + w rounded, so |t| >= w), and the lane is decided (its
// value yh) where fl(yh + t) = yh and yh is not a power of two (its
// fraction bits not all zero; a zero or a subnormal yh without them fails
// too). Why it is a proof:
// - fl(yh + t) = yh says |t| <= g, g half the gap from yh to its neighbour
//   on t's side; so w <= g <= ulp(yh) / 2: ulp(yh) > 2^-1000 and yh is
//   normal, |yh| > 2^-948.
// - w >= X kPassRounding (1 - 2^-52) >= u X (1 + 2^-31) / 3, and w's floor
//   takes the 2^-1075 of a subnormal da: w - |E| > u X 2^-32 / 3 + 2^-1002,
//   and X >= 5.9 |yh| (|S| >= 3 |yh| (1 - 2^-51), |S| <= X / 2 + 2^-52 X),
//   so w - |E| > 2^-96 |yh| > 2^-52 g.
// - yl is exact: X <= 3 2^11 |yh| (1 + 2^-50) from w <= g, so |da| <= (|r|
//   + |low|) (1 + 2^-52) / 3 <= 2^-41 |yh| and |qh| >= |yh| (1 - 2^-40).
// - On t's side of yh, |q64 - yh| <= |yl| + |E| < |yl| + w - 2^-52 g <= g
//   (|yl| + w <= |t| (1 + 2^-52)); on the other side, |q64 - yh| <= |E| <
//   w <= g, the same half gap as yh is no power of two. So R(q64) = yh.
//
// In the full decisions the quick test takes, where a, b and c are close
// (none zero, the largest magnitude below 512 times the smallest, as for a
// tie below), the allowance w = kPassRounding |uh| + 2^-50 |low| + 2^-1000,
// which data whose sums cancel pass where the other does not: there a + b
// and S fit 64 bits (see the tie), e1 = e2 = 0 and W <= u (|uh| + |low|
// (1 + 2^-53)) / 3; |rest| <= 2^-52 |uh| + |low| (1 + 2^-52) puts da's
// error below 2^-52.7 |low| + 2^-104 |uh| + 2^-1075, so |E| <= u |uh| (1 +
// 2^-40) / 3 + 2^-52.7 |low| + 2^-1075 and w - |E| > u |uh| 2^-32 / 3 +
// 2^-51 |low| + 2^-1002 > 2^-97 |yh| (3 |yh| <= (|uh| + |low|) (1 + 2^-50)),
// the margin the argument above needs. yl is exact: w <= g gives |low| <=
// |yh| / 8 and |uh| >= 2.6 |yh|, so |da| <= |uh| / 20 < |qh|.
//
// An exact zero S (uh and s1l zero, and so ul: a sum rounds to zero only
// when it is one) gives uh, a zero negative only when a, b and c all are,
// as the extended sum's.
//
// A tie, and every exact third: where S / 3 is a binary64 midpoint exactly
// (54 bits) and q64 = S / 3, R gives its even neighbour; the tie test
// decides it among the lanes whose S / 3 is qh + da exactly, whose value is
// yh: q64 = S / 3 (at most 64 bits) and R(q64) = fl(qh + da) = yh, the
// same rounding to nearest even. The criterion: `close` (a, b and c none
// zero, the largest magnitude below 512 times the smallest), |low| <= |uh|
// / 8, |yh| >= 2^-900 and fl(3 da - rest) = 0 (one FMA). Why it is a
// proof, U being the spacing of binary64 values at the smallest exponent e
// of a, b and c (each of them a multiple of U):
// - close puts every exponent within e + 9, so |a + b| < 2^(e+11) = 2^63 U
//   and |S| < 2^(e+12) = 2^64 U: a + b and S fit 64 bits, e1 = e2 = 0, and
//   q64 = RN64(S / 3). s1l and ul are multiples of U below 2^10 U and 2^11
//   U: low = s1l + ul exactly.
// - rest = r + low exactly: where ulp(qh) >= U, both are multiples of U
//   below 2^14 U (|r| <= 6 ulp(qh), ulp(qh) <= 2^10 U); otherwise both
//   are multiples of ulp(qh), |r| a few of them and |low| <= |uh| / 8 <
//   0.76 2^52 ulp(qh) (|uh| < 3.0001 2^(E+1) for qh in [2^E, 2^(E+1))).
// - fl(3 da - rest) = 0 says 3 da = rest exactly (a nonzero exact value
//   of it, a multiple of 2^-1074, rounds to no zero), so S = 3 qh + rest =
//   3 (qh + da) = 3 (yh + yl), yl exact as |da| = |rest| / 3 <= |uh| / 20
//   < |qh|. S = K U with K an integer, |K| < 2^64, and S / 3 = qh + da is
//   a sum of binary64 values, a dyadic fraction: 3 divides K, S / 3 = (K / 3) U fits 64
//   bits, and q64 = RN64(S / 3) = S / 3. R(q64) and yh = fl(qh + da) are
//   then the one rounding of S / 3 to nearest even, a tie's included (yh,
//   2^-900 and above, is normal). A tie passes: S / 3 = m a midpoint makes
//   m - qh a multiple of ulp(yh) / 2 (ulp(qh) is one at least) below
//   2^52 of them (|rest| / 3 <= |uh| / 20), rest / 3 a binary64 value,
//   and da = fl(rest (1 - 2^-54) / 3) = rest / 3 (the factor moves rest /
//   3 by less than half its ulp, or by half of it below a power of two,
//   which the rounding to even keeps).
// - No step overflowed: an overflow leaves low infinite or a NaN (failing
//   |low| <= |uh| / 8) or r and rest NaNs (failing the third), and yh, at
//   most |uh| / 3 and a little, overflows only with uh.
// Any other near-midpoint lane takes the plain step.
//
// Cost. The quick test runs alone where ties are rare (uniform values,
// prices); where more than one group in eight of the last 32 had a lane it
// leaves, the tie test (the criterion above) runs beside it without a
// branch, a lane decided where either passes, as the two never disagree:
// both name yh (Interior, Run). The full decisions then follow behind a
// branch, only in a group with a lane left, which on a grid of 0.001 is
// one group in 170 (the close lanes' allowance, the exact zeros, and ties
// of values too far apart for `close`, which take the plain step).
// A batch's rows, passed one after another (PassRows), carry that history
// from each row to the next, so that short rows start where the last one
// left off; it changes no value, only the form the work takes. The undecided
// lanes of a group take the plain step, one per lane in one call out of the
// loop (Mend); the decided lanes keep their values. A group with any
// undecided lane is a failed try of the cost guard (HandOver, cost.hpp): its
// lanes' steps cost on top of its vector work. From a group with a lane
// whose three values all lie below 2^-900 (not all zero; tested at the first
// group and after every failed one), the plain loop takes a stretch untried
// (TinyStretch, cost.hpp): the lanes' arithmetic on such values costs many
// times the plain step, and in sparse tiny data (three such neighbours in
// every eight values) no group would otherwise fail often enough for the
// guard to hand anything over. The end values are the plain loop's. The
// pass's range scan takes the values in the lanes as they are made
// (Scanning::Lanes, scan.hpp), from a range held on entry that the lanes can
// decide; from any other, the plain scan runs after the pass.
#pragma once

#include <cstdint>

#include "fast/cost.hpp"
#include "fast/decide.hpp"
#include "fast/plain.hpp"
#include "fast/scan.hpp"

namespace kestravol::fast {
namespace {

// 2^-64 / 3, rounded up: the bound of the 64-bit roundings of the pass per
// unit of magnitude.
constexpr double kPassRounding = 0x1p-64 / 3.0 * (1.0 + 0x1p-30);
// The quick test's floor of its allowance: it covers any absolute error of
// a subnormal step, and no result below 2^-948 passes.
constexpr double kQuickFloor = 0x1p-1000;

template <class V>
struct ThreePoint {
  using D = typename V::D;
  using Exact = Decide<V>;

  // The quick test's decision (see the top) for yh + yl, yl exact where
  // the test passes: whether R(q64) = yh.
  [[gnu::always_inline]] static typename V::M Rounds(D s1h, D uh, D yh, D yl) {
    const D x = V::MulAdd(V::Set(2.0), V::Abs(uh), V::Abs(s1h));
    return Rounds(yh, yl, V::MulAdd(V::Set(kPassRounding), x, V::Set(kQuickFloor)));
  }
  // The same with the allowance w given.
  [[gnu::always_inline]] static typename V::M Rounds(D yh, D yl, D w) {
    const D t = V::Add(yl, V::Or(w, V::And(yl, V::Bits(kSignBit))));
    const auto rounds = V::Eq(V::Add(yh, t), yh);
    const auto power = V::Eq(V::And(yh, V::Bits(kFractionBits)), Exact::Zero());
    return V::MAndNot(rounds, power);
  }

  // Whether a, b and c are close (none zero, the largest magnitude below
  // 512 times the smallest), as the tie and the close lanes' allowance ask.
  [[gnu::always_inline]] static typename V::M Close(D a, D b, D c) {
    const D aa = V::Abs(a), ab = V::Abs(b), ac = V::Abs(c);
    const D top = V::Max(aa, V::Max(ab, ac));
    return V::Lt(top, V::Mul(V::Min(aa, V::Min(ab, ac)), V::Set(512.0)));
  }
  // The tie test (see the top), from close, |uh|, |low| and the lane's
  // rest, da and yh: whether S / 3 is qh + da exactly, q64 that value and
  // R(q64) = yh, every tie among such lanes.
  [[gnu::always_inline]] static typename V::M Tie(typename V::M close, D auh, D alow, D rest, D da,
                                                  D yh) {
    const auto small = V::Le(alow, V::Mul(auh, V::Set(0.125)));
    const auto third_exact = V::Eq(V::MulSubExact(V::Set(3.0), da, rest), Exact::Zero());
    return V::MAnd(V::MAnd(close, small),
                   V::MAnd(V::Ge(V::Abs(yh), V::Set(kTinyTerm)), third_exact));
  }
  [[gnu::always_inline]] static typename V::M Tie(D a, D b, D c, D auh, D alow, D rest, D da,
                                                  D yh) {
    return Tie(Close(a, b, c), auh, alow, rest, da, yh);
  }

  // A lane's three-point mean in parts (see the top): S = a + b + c =
  // uh + low with s1h + s1l = a + b exactly, qh = fl(uh / 3) with its
  // remainder taken into rest, da = fl(rest / 3), and yh + yl = qh + da,
  // yl exact where |da| <= |qh|, which a lane that passes the quick test or
  // the tie test has.
  struct Mean {
    D s1h, s1l, uh, low, rest, da, yh, yl;
  };
  [[gnu::always_inline]] static Mean Split(D a, D b, D c) {
    const D third = V::Set(1.0 / 3.0);
    const D s1h = V::Add(a, b);
    const D s1l = Exact::SumError(a, b, s1h);
    const D uh = V::Add(s1h, c);
    const D ul = Exact::SumError(s1h, c, uh);
    const D low = V::Add(s1l, ul);
    const D qh = V::Mul(uh, third);
    const D r = V::NegMulAddExact(V::Set(3.0), qh, uh);
    const D rest = V::Add(r, low);
    const D da = V::Mul(rest, third);
    const D yh = V::Add(qh, da);
    return {s1h, s1l, uh, low, rest, da, yh, V::Sub(da, V::Sub(yh, qh))};
  }

  // The quick test, inlined into the pass's loop, with the tie beside it
  // where kTie: y, the lanes left undecided, which the full decisions then
  // take, and in `asked` whether the quick test alone left a lane.
  template <bool kTie>
  [[gnu::always_inline]] static D Quick(D a, D b, D c, unsigned& undecided, bool& asked) {
    const Mean p = Split(a, b, c);
    const auto rounds = Rounds(p.s1h, p.uh, p.yh, p.yl);
    undecided = Exact::Undecided(rounds);
    asked = undecided != 0;
    if constexpr (kTie) {
      const auto tie = Tie(a, b, c, V::Abs(p.uh), V::Abs(p.low), p.rest, p.da, p.yh);
      undecided = Exact::Undecided(V::MOr(rounds, tie));
    }
    return p.yh;
  }

  // The full decisions (see the top): the quick test, exact zeros and ties;
  // y, and in `undecided` the lanes left to the plain step; `asked`:
  // whether a lane was left before the tie test.
  [[gnu::always_inline]] static D Full(D a, D b, D c, unsigned& undecided, bool& asked) {
    const Mean p = Split(a, b, c);
    const D s1h = p.s1h, s1l = p.s1l, uh = p.uh, low = p.low, rest = p.rest, da = p.da;
    const D yh = p.yh, yl = p.yl;
    // The quick test, with the close lanes' allowance (see the top).
    const auto close = Close(a, b, c);
    const D auh = V::Abs(uh);
    const D alow = V::Abs(low);
    const D x = V::Select(close, auh, V::MulAdd(V::Set(2.0), auh, V::Abs(s1h)));
    const D floor =
        V::MulAdd(V::Select(close, V::Set(0x1p-50), Exact::Zero()), alow, V::Set(kQuickFloor));
    const auto near = Rounds(yh, yl, V::MulAdd(V::Set(kPassRounding), x, floor));
    // uh = 0 is an exact zero s1h + c (a sum rounds to zero only when it is
    // one), so ul = 0 there.
    const auto zero = V::MAnd(V::Eq(uh, Exact::Zero()), V::Eq(s1l, Exact::Zero()));
    // A zero lane takes uh, the sum's zero with its sign (negative only
    // when a, b and c all are, as in the extended sum); every other decided
    // lane yh. A zero lane fails the others (yh = 0 fails the quick test and
    // the tie's range).
    const D y = V::Select(zero, uh, yh);
    asked = Exact::Undecided(V::MOr(near, zero)) != 0;
    const auto tie = Tie(close, auh, alow, rest, da, yh);
    undecided = Exact::Undecided(V::MOr(V::MOr(near, zero), tie));
    return y;
  }

  // One group's values and the lanes left undecided. `eager`: the tie test
  // beside the quick test, without a branch (exact midpoints are common in
  // real data: a three-point mean in eleven on a grid of 0.001, a few in a
  // hundred where values cross a binade, and a branch into them, taken at
  // every other group, would cost a misprediction resolved only at the end
  // of the group's chain); otherwise the quick test alone. The full
  // decisions follow behind a branch, in a group with a lane left, which
  // is then rare. `asked`: whether the quick test alone left a lane. The
  // pass's loop chooses: see Run.
  [[gnu::always_inline]] static D Interior(D a, D b, D c, unsigned& undecided, bool eager,
                                           bool& asked) {
    bool unused = false;
    if (eager) {
      const D y = Quick<true>(a, b, c, undecided, asked);
      if (undecided == 0) [[likely]]
        return y;
      return Full(a, b, c, undecided, unused);
    }
    const D y = Quick<false>(a, b, c, undecided, asked);
    if (undecided == 0) [[likely]]
      return y;
    return Full(a, b, c, undecided, unused);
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
  // `history`: where not null, whether each of the last 32 groups had a
  // lane the quick test left (bit 0 the latest), before the pass and after.
  template <bool kScan>
  static void Run(const double* source, double* dest, std::int32_t n, ValueRange* found,
                  std::uint64_t* exact, std::uint32_t* history = nullptr) {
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
    // The last 32 groups' lanes left by the quick test alone, and whether
    // the tie test runs beside it without a branch.
    std::uint32_t asking = history != nullptr ? *history : 0;
    bool eager = __builtin_popcount(asking) > 4;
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
        // of the last 32 had a lane the quick test left: a branch into it
        // would then be taken too irregularly to be predicted (exact
        // midpoints lie in every other group on a grid of 0.001), and too
        // rarely otherwise to cost. This is cost alone: both ways give
        // every lane the same value, a lane either decides being right.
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
    if (history != nullptr) *history = asking;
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

  static void PassRows(const double* source, double* dest, std::int32_t n, std::uint32_t* history) {
    Run<false>(source, dest, n, nullptr, nullptr, history);
  }
};

}  // namespace
}  // namespace kestravol::fast
