// Sums of squared differences, d = R(a - b), s <- R(RN64(d * d) + s): the
// deviation's sum about the mean (ascending) here, on its own block loop
// below, and smoothing mode 1's change sum (descending) in change.hpp, on a
// block loop of the same form; both take blocks by the block test and decide
// an element by the criterion here.
//
// Criterion. Two roundings are decided per element.
// - The difference: d = DR(a - b) must be dh = fl(a - b). Where a lies
//   within a factor 2^10 of b (or b is 0), a - b fits 64 bits, so RN64 is
//   exact and d = RN53(a - b) = dh. Otherwise Exact::SureSum(dh, TwoSum error)
//   decides it as for a sum (sums.hpp).
// - The step: the product p = dh * dh = ph + pl exactly (FMA), then the
//   chain step with SureChainTerm, under the assumptions of the weighted
//   sums (sums.hpp): 2^-900 <= |ph| <= 2^1000 (or d = 0), not in the binade
//   just below a power of two ph, the partial sum finite with |h| >=
//   2^-959.
// The difference is decided only where both factors of the product are the
// binary64 dh, so every squared term the chain added is the extended one's
// operand. A mean or value that is not finite leaves the plain loop the
// whole sum.
//
// The block test. Before the per-element criterion above, a block of the
// sum is taken whole by a cheaper test that decides the common case (partial
// sums in one binade far above the terms, differences not next to a
// midpoint) with a few operations per element and without the binary64
// chain: within one binade each step moves the sum by a multiple of its ulp,
// found from the term alone, so the block's steps are summed exactly side by
// side and added to the partial sum once. Where the
// test fails, the chain runs over the block and the criterion above decides
// each element. The terms ph = fl(dh * dh) are >= 0, so the partial sums
// never decrease across a block, from s0 (known right, before its first
// element) to the last.
// - Block: s0 >= 2^-900 in the binade [2^E0, 2^(E0+1)), u = 2^(E0-52).
//   Each step's binary64 value is before + q, q = (ph + 1.5 2^E0) - 1.5
//   2^E0 the multiple of u nearest ph, while the sum stays in the binade
//   (its values there are the multiples of u; for ph < 2^(E0-1) the sum ph
//   + 1.5 2^E0 keeps its binade, and the test below fails every larger term
//   and every tie, |ph - q| = u/2): the step's exact error e = before + ph -
//   h is ph - q. The steps q are multiples of u, so their total Q, in any
//   order, and s0 + Q are exact while below 2^(E0+1), and any partial sum
//   reaching 2^(E0+1) makes the computed s0 + Q reach it too (sums of terms
//   >= 0 round monotonically); a NaN or an infinity among the terms makes
//   s0 + Q one. So the block is taken where s0 + Q still lies in the
//   binade: then every partial sum s0 + q_1 + ... + q_j does. Nothing here
//   counts the block's steps: with eight lanes the deviation's loop first
//   tries kSuper blocks as one (their steps' total added once, each step
//   tested as below), and the blocks one by one where that fails.
// - The step, per element: T = fl(|e| + ph 2^-52) <= thr0 = u (1/2 -
//   2^-11) (T >= ph 2^-52, so this also keeps ph below 2^(E0-1)). The
//   extended step is V = before + RN64(p), p = dh^2 exactly, and V - h = e
//   + delta with |delta| <= |p - ph| + |RN64(p) - p| <= ph (2^-53 + 2^-63)
//   (plus 2^-1074 for a subnormal ph), so |V - h| <= T (1 + 2^-52) +
//   2^-1074 < u/2 - u/2^12 (T's own rounding; u >= 2^-952). V lies in the
//   binade too (V >= before), whose 64-bit spacing is u/2^11: h +- (u/2 -
//   u/2^11) are 64-bit values, V lies less than half a spacing beyond them
//   at most, so RN64(V) stays within them, strictly inside h +- u/2, and
//   DR(V) = h.
// - The difference, per element (the change sum's): err = (a - b) - dh
//   exactly (TwoSum), and
//   |err| <= 2^Ed (2^-53 - 2^-62) or |err| >= 2^Ed 2^-53, 2^Ed the exponent
//   field of dh kept alone (0 where dh is subnormal or zero, whose
//   difference is exact: err = 0, so the test may pass it whatever it reads).
//   The second is the exact tie |err| = ulp/2, as a TwoSum's err is never
//   more than half an ulp of dh. Then d = dh: an exact tie |err| = ulp/2
//   has 54 bits, RN64 leaves it and RN53 gives dh; otherwise, for dh not a
//   power of two its neighbours lie an ulp u_d away on both sides and |err|
//   <= u_d/2 - u_d/2^10 puts RN64(a - b), on the spacing u_d/2^11, strictly
//   inside dh +- u_d/2; for a power of two dh every tie at a midpoint next
//   to it goes to dh (it is even), so RN53(RN64(a - b)) = RN53(a - b) = dh.
//   Both tests are signs of exact differences (FMA). Nothing here ties one
//   element's b to another's: the change sum's b is the element's own last
//   value. A difference that overflows makes ph an infinity, and s0 + Q
//   leaves the binade.
// - The difference, per block (the deviation's one mean m != 0), first by
//   the allowance test: T' = fl(|e| + ph 2^-50) <= thr0 for every element,
//   which holds whatever d = DR(a - b) is. |d - dh| <= ulp(dh) (both are
//   nearest-rounded forms of x - m, RN64 moving it by at most 2^-64 |x - m|;
//   for a power of two dh the binade below is finer), so |d^2 - dh^2| <=
//   ulp(dh) (2 |dh| + ulp(dh)) <= 2^-51 dh^2 (1 + 2^-51), and the extended
//   step V = before + RN64(d^2) has V - h = e + delta, |delta| <=
//   |RN64(d^2) - d^2| + |d^2 - dh^2| + |dh^2 - ph| <= ph (2^-63 + 2^-51 +
//   2^-53) (1 + 2^-49) < 0.63 ph 2^-50 (plus 2^-1073 for a subnormal ph; a
//   subnormal dh is exact, x - m then exact). So |V - h| <= |e| + ph 2^-50
//   <= thr0 (1 + 2^-52) < u/2 - u/2^12 and DR(V) = h as for the step above
//   (T' >= ph 2^-50 keeps ph below 2^(E0-3)). It fails where a term is large
//   against the sum (its first thousands of elements) and its step's error
//   next to the threshold; such a block takes the close test: where the
//   least |x| of the block is at least |m| 2^-10 and the largest at most |m|
//   2^10 (both bounds exact scalings of |m|, made once per sweep; for |m| <
//   2^-900 no block passes), every x of the block lies within a factor 2^10
//   of m, so d = dh for each as in the criterion above. A NaN x may slip past
//   the least and largest (the lanes' min and max keep the other operand),
//   but its step makes s0 + Q a NaN, which leaves the binade; an infinite x
//   fails the largest. Where both fail, the difference test above runs on
//   every element.
// A mean of 0 needs no difference test (dh = a exactly). The test takes
// the maximum of T and of the difference test over the block and compares
// once per block; the constants of a binade are made when the sum enters
// it, so that the blocks never wait on the partial sum but for its one
// addition.
#pragma once

#include <cstdint>

#include "fast/chain.hpp"
#include "fast/cost.hpp"
#include "fast/plain.hpp"

namespace kestravol::fast {
namespace {

// Elements per block of the deviation's block loop: 32 on 32-bit targets,
// where what the loop spends once per block (the partial sum and the lanes'
// total, which its eight vector registers leave in memory) weighs more, 16
// elsewhere. The block size changes which elements the plain loop makes,
// never a result.
inline constexpr int kDeviationBlock = sizeof(void*) == 4 ? 32 : 16;

// kBlockSize: the elements of a block (C::kBlock) of the deviation's block
// loop and of CheckSquares.
template <class V, int kBlockSize = 16>
struct Squares {
  using D = typename V::D;
  using Exact = Decide<V>;
  using C = Chain<V, kBlockSize>;
  // Blocks the deviation's block test takes at once: 128 elements with
  // eight lanes, whose blocks' fixed costs (the lanes' total, the partial
  // sum's addition and its binade's test) would weigh as much as their own
  // work; with fewer lanes, one.
  static constexpr int kSuper = V::kWidth == 8 ? 128 / kBlockSize : 1;

  // Whether the step with the difference's binary64 value dh (a - b
  // rounded, b = -nb), and the chain's before and after values, is the
  // extended step. kClose: every a lies within a factor 2^10 of its b (or b
  // is 0); otherwise the difference is decided too.
  template <bool kClose>
  static typename V::M SureSquare(D a, D nb, D dh, D before, D hv) {
    const D ph = V::Mul(dh, dh);
    const D pl = V::ProductError(dh, dh, ph);
    const D e = Exact::SumError(before, ph, hv);
    const auto term = Exact::SureChainTerm(ph, pl, hv, e, V::Eq(dh, Exact::Zero()));
    if (kClose) return term;
    return V::MAnd(Exact::SureSum(dh, Exact::SumError(a, nb, dh)), term);
  }

  // The lanes where a lies within a factor 2^10 of b, or b is 0.
  static typename V::M Close(D a, D b) {
    const D aa = V::Abs(a);
    const D ab = V::Abs(b);
    return V::MAnd(V::Ge(aa, V::Mul(ab, V::Set(0x1p-10))), V::Le(aa, V::Mul(ab, V::Set(0x1p10))));
  }

  // The checks of a block of squared differences of a[i] and b[i] (b_step 1)
  // or of a[i] and the one value b[0] (b_step 0), at `base`.
  template <bool kDown>
  static unsigned CheckSquares(const double* a, const double* b, int b_step, std::int32_t base,
                               const double* h, double s0) {
    const double* const ab = a + base;
    const auto b_at = [&](int g) {
      return b_step == 0 ? V::Set(b[0]) : V::Load(b + base + g * V::kWidth);
    };
    unsigned far = 0;
#pragma GCC unroll 8
    for (int g = 0; g < C::kGroups; ++g)
      far |= Exact::Undecided(Close(V::Load(ab + g * V::kWidth), b_at(g)));
    if (b_step == 0 && b[0] == 0.0) far = 0;
    const auto check = [&]<bool kClose>() {
      unsigned undecided = 0;
#pragma GCC unroll 8
      for (int g = 0; g < C::kGroups; ++g) {
        const D hv = C::After(h, g);
        const D before = C::template Before<kDown>(h, g, s0, hv);
        const D av = V::Load(ab + g * V::kWidth);
        const D bv = b_at(g);
        undecided |=
            Exact::Undecided(SureSquare<kClose>(av, Exact::Negate(bv), V::Sub(av, bv), before, hv))
            << (g * V::kWidth);
      }
      return undecided;
    };
    return far == 0 ? check.template operator()<true>() : check.template operator()<false>();
  }

  // The binade the partial sum lies in and its block constants, made afresh
  // when the sum enters another (about once per doubling of the sum), so
  // that the blocks do not wait on the partial sum for them.
  struct Binade {
    double base = 0.0;       // 2^E0 (0: none yet)
    double end = 0.0;        // 2^(E0+1), where the binade ends (+inf above the last one)
    D grid = Exact::Zero();  // 1.5 2^E0
    D thr = Exact::Zero();   // 2^E0 (2^-53 - 2^-63)

    // For a partial sum s >= kTinyTerm.
    void Enter(double s) {
      const double b = V::ExponentBitsOf(s);
      if (b == base) return;
      base = b;
      end = b < 0x1p1023 ? 2.0 * b : __builtin_inf();
      grid = V::Set(1.5 * b);
      thr = V::Set(b * (0x1p-53 - 0x1p-63));
    }
    // Whether t = s0 + Q, from s0 in the binade and a block's steps >= +0,
    // keeps the binade: exactly where it is below its end, a NaN failing.
    bool Keeps(double t) const { return t < end; }
  };

  // The block test (see the top) for the kBlock values at xb, the partial
  // sum before them in the binade whose block constants `grid` (1.5 2^E0)
  // and `thr` (2^E0 (2^-53 - 2^-63)) are: true when every step is decided,
  // `total` then the sum of the block's steps (before it is added to the
  // partial sum, whose binade it must keep). The values subtracted, b of
  // each group g, come from subtrahend(g): the one mean m of the
  // deviation's sum, or the last values of smoothing mode 1's change sum
  // (nothing in the test depends on b being one value); kZeroMean: b is 0.
  template <bool kZeroMean, class Subtrahend>
  static bool BlockSteps(const double* xb, Subtrahend subtrahend, D grid, D thr, double& total) {
    return BlockSteps<kZeroMean, false>(xb, subtrahend, grid, thr, Exact::Zero(), Exact::Zero(),
                                        total);
  }
  // With kOneMean, b is one nonzero mean m, whose differences the allowance
  // test decides (T', see the top); where it fails, the close test with the
  // lanes' bounds `lo` and `hi` (|m| 2^-10 and |m| 2^10), and where that
  // fails too, the difference test.
  template <bool kZeroMean, bool kOneMean, int kGroups = C::kGroups, class Subtrahend>
  static bool BlockSteps(const double* xb, Subtrahend subtrahend, D grid, D thr, D lo, D hi,
                         double& total) {
    // The difference test of group g into `differences`: |err| <= 2^Ed K,
    // or |err| = 2^Ed 2^-53 (an exact tie).
    const auto difference = [&](int g, D& differences) __attribute__((always_inline)) {
      const D xv = V::Load(xb + g * V::kWidth);
      const D mv = subtrahend(g);
      const D dh = V::Sub(xv, mv);
      const D err = V::Abs(Exact::SumError(xv, Exact::Negate(mv), dh));
      const D bound = V::And(dh, V::Bits(kExponentBits));
      differences =
          V::Max(differences, V::Min(V::NegMulAddExact(bound, V::Set(0x1p-53 - 0x1p-62), err),
                                     V::MulSubExact(bound, V::Set(0x1p-53), err)));
    };
    D terms = Exact::Zero();
    D steps = Exact::Zero();
    D differences = V::Set(-kMaxFinite);
    D allowed = Exact::Zero();
#pragma GCC unroll 8
    for (int g = 0; g < kGroups; ++g) {
      const D xv = V::Load(xb + g * V::kWidth);
      const D dh = kZeroMean ? xv : V::Sub(xv, subtrahend(g));
      const D ph = V::Mul(dh, dh);
      // The step: the multiple of u nearest ph; -|e|: ph less the step.
      const D q = V::Sub(V::Add(ph, grid), grid);
      steps = V::Add(steps, q);
      const D ne = V::Or(V::Sub(ph, q), V::Bits(kSignBit));
      // |e| + ph 2^-52, rounded once.
      terms = V::Max(terms, V::MulSubExact(ph, V::Set(0x1p-52), ne));
      if (kOneMean) {
        // |e| + ph 2^-50, rounded once.
        allowed = V::Max(allowed, V::MulSubExact(ph, V::Set(0x1p-50), ne));
      } else if (!kZeroMean) {
        difference(g, differences);
      }
    }
    if (Exact::Undecided(V::Le(terms, thr)) != 0) return false;
    if (kOneMean && Exact::Undecided(V::Le(allowed, thr)) != 0) {
      D least = V::Set(kMaxFinite);
      D most = Exact::Zero();
#pragma GCC unroll 8
      for (int g = 0; g < kGroups; ++g) {
        const D ax = V::Abs(V::Load(xb + g * V::kWidth));
        least = V::Min(least, ax);
        most = V::Max(most, ax);
      }
      if (Exact::Undecided(V::MAnd(V::Ge(least, lo), V::Le(most, hi))) != 0) {
#pragma GCC unroll 8
        for (int g = 0; g < kGroups; ++g) difference(g, differences);
      } else {
        differences = Exact::Zero();
      }
    }
    if (!kZeroMean && Exact::Undecided(V::Le(differences, Exact::Zero())) != 0) return false;
    double lanes[V::kWidth];
    V::Store(lanes, steps);
    total = 0.0;
    for (const double v : lanes) total += v;
    return true;
  }

  // The deviation's sum: a block the block test takes moves the sum by its
  // steps' total, one addition; any other runs the binary64 chain over the
  // block and the per-element criterion, the first undecided element taking
  // the plain step (and the cost guard handing failing stretches to the
  // plain loop, as on the chain driver). Blocks of tiny differences go to
  // the plain loop untried (TinySquares).
  template <bool kZeroMean>
  static double DeviationBlocks(const double* x, std::int32_t n, double m, std::uint64_t* exact) {
    std::uint64_t plain_steps = 0;
    double s = 0.0;
    std::int32_t taken = 0;
    HandOver guard;
    std::int64_t tries = 0;  // blocks tried
    // A block taken whole, the sum after it t.
    const auto take = [&](double t) {
      s = t;
      taken += C::kBlock;
      ++tries;
    };
    const auto hand = [&](std::int32_t count) {
      if (count <= 0) return;
      s = plain::DeviationSum(s, x, m, taken, taken + count);
      plain_steps += static_cast<std::uint64_t>(count);
      taken += count;
    };
    const D mv = V::Set(m);
    // The bounds of a factor 2^10 about m, for a mean below 2^-900 none (every
    // block then runs the difference test): their arithmetic would take the
    // subnormal range, costly where the series is short.
    const bool bounded = __builtin_fabs(m) >= kTinyTerm;
    const D lo = V::Set(bounded ? __builtin_fabs(m) * 0x1p-10 : __builtin_inf());
    const D hi = V::Set(bounded ? __builtin_fabs(m) * 0x1p10 : 0.0);
    const auto same = [mv](int) { return mv; };
    // A nonzero mean's differences are decided by the allowance test.
    constexpr bool kBlockMean = !kZeroMean;
    int single = 0;       // blocks to take one by one before the next try of kSuper
    double recent = 0.0;  // the steps' total of the last kSuper blocks taken, or an estimate
    Binade binade;
    // The first block and the block after a failed try are tested, out of
    // the path of the blocks that pass.
    TinyStretch tiny;
    const auto tiny_ahead = [&] {
      while (guard.On() && n - taken >= C::kBlock && s < kTinyTerm && TinySquares(x + taken, mv)) {
        hand(tiny.Found(n - taken));
      }
    };
    double h[C::kBlock];
    tiny_ahead();
    while (n - taken >= C::kBlock && IsFinite(s)) {
      if (s >= kTinyTerm) {
        binade.Enter(s);
        double total;
        // kSuper blocks at once, their steps' total added once, where the
        // last such try passed and the sum, growing as it last grew, keeps
        // its binade (see the top); else the blocks one by one.
        if (kSuper > 1 && single == 0 && n - taken >= kSuper * C::kBlock &&
            s + 1.25 * recent < binade.end) {
          if (BlockSteps<kZeroMean, kBlockMean, kSuper * C::kGroups>(x + taken, same, binade.grid,
                                                                     binade.thr, lo, hi, total)) {
            const double t = s + total;
            if (binade.Keeps(t)) {
              recent = total;
              s = t;
              taken += kSuper * C::kBlock;
              tries += kSuper;
              continue;
            }
          }
          single = kSuper;
        }
        if (single > 0) --single;
        if (BlockSteps<kZeroMean, kBlockMean>(x + taken, same, binade.grid, binade.thr, lo, hi,
                                              total)) {
          const double t = s + total;
          if (binade.Keeps(t)) {
            recent = kSuper * total;
            take(t);
            continue;
          }
        }
      }
      double t = s;
      const double* const xb = x + taken;
#pragma GCC unroll 16
      for (int j = 0; j < C::kBlock; ++j) {
        const double d = xb[j] - m;
        t = t + d * d;
        h[j] = t;
      }
      const unsigned undecided = CheckSquares<false>(x, &m, 0, taken, h, s);
      if (undecided == 0) {
        take(t);
        continue;
      }
      const int j = __builtin_ctz(undecided);
      s = plain::DeviationSum(j == 0 ? s : h[j - 1], x, m, taken + j, taken + j + 1);
      ++plain_steps;
      taken += j + 1;
      guard.Failed(++tries);
      if (IsFinite(s)) hand(guard.Elements(C::kBlock, n - taken));
      if (IsFinite(s)) tiny_ahead();
    }
    // The last elements, and all of them once the sum is an infinity or a
    // NaN.
    hand(n - taken);
    if (exact != nullptr) *exact += plain_steps;
    return s;
  }

  // Whether every difference x - m of the block at x lies below 2^-450 in
  // magnitude, not all zero: their squares lie below 2^-900, where the
  // per-element criterion decides none but the zero ones, and such blocks
  // go to the plain loop untried (TinyStretch, cost.hpp) while the sum
  // before them is below 2^-900 too.
  static bool TinySquares(const double* x, D mv) {
    D top = Exact::Zero();
#pragma GCC unroll 8
    for (int g = 0; g < C::kGroups; ++g) {
      top = V::Max(top, V::Abs(V::Sub(V::Load(x + g * V::kWidth), mv)));
    }
    return Exact::Undecided(V::Ge(top, V::Set(0x1p-450))) == Exact::kAllLanes &&
           Exact::Undecided(V::Eq(top, Exact::Zero())) != 0;
  }

  static double DeviationSum(const double* x, std::int32_t n, double m, std::uint64_t* exact) {
    if (!IsFinite(m)) return plain::kTable.deviation_sum(x, n, m, exact);
    return m == 0.0 ? DeviationBlocks<true>(x, n, m, exact)
                    : DeviationBlocks<false>(x, n, m, exact);
  }
};

}  // namespace
}  // namespace kestravol::fast
