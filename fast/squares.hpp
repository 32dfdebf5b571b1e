// Sums of squared differences, d = R(a - b), s <- R(RN64(d * d) + s): the
// deviation's sum about the mean (ascending) here, smoothing mode 1's change
// sum (descending) in change.hpp, both on the chain driver (chain.hpp).
//
// Criterion. Two roundings are decided per element.
// - The difference: d = DR(a - b) must be dh = fl(a - b). Where a lies
//   within a factor 2^10 of b (or b is 0), a - b fits 64 bits, so RN64 is
//   exact and d = RN53(a - b) = dh. Otherwise H::SureSum(dh, TwoSum error)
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
// The deviation's block test. Before the per-element criterion above, a
// block of the deviation's sum is taken whole by a cheaper test that decides
// the common case (partial sums far above the terms, differences not next to
// a midpoint) with a few operations per element and no exact product error;
// where it fails, the criterion above decides each element. Here every
// partial sum is a sum of squares: the terms ph = fl(dh * dh) are >= 0, so
// the chain's partial sums never decrease across the block, from s0 (known
// right, before its first element) to h_last (after its last).
// - Block: s0 >= 2^-900 and h_last finite. Then every partial sum and every
//   term of the block is finite (an infinity or a NaN would reach h_last),
//   every before >= s0, and g0 = 2^E0 2^-52, E0 the exponent of s0, is at
//   most the ulp of every before.
// - The difference, per element: err = (a - b) - dh exactly (TwoSum) and
//   |err| <= 2^Ed (2^-53 - 2^-62), 2^Ed the exponent field of dh kept alone
//   (0 where dh is subnormal or zero: then err must be 0, and dh is the
//   exact difference). Then d = dh: for dh not a power of two its
//   neighbours lie an ulp u away on both sides, and |err| <= u/2 - u/2^11
//   puts RN64(a - b), on the 64-bit spacing u/2^11, strictly inside
//   dh +- u/2; for a power of two dh every tie at a midpoint next to it goes
//   to dh (it is even), so RN53(RN64(a - b)) = RN53(a - b) = dh. The test
//   is the sign of |err| - 2^Ed K (one FMA, exact sign).
// - The step, per element: T = fl(|e| + ph 2^-52) <= thr0 = g0 (1/2 -
//   2^-10), for e = ph - (h - before) (Fast2Sum). T >= fl(ph 2^-52), so
//   the test gives ph < s0 / 2 <= before (or ph below 2^-970 <= s0), which
//   makes Fast2Sum exact: before + ph = h + e. The extended step is V =
//   before + RN64(ph + pl) = h + e + delta, |delta| <= |p - ph| + |RN64(p) -
//   p| <= ph (2^-53 + 2^-63) (plus 2^-1074 for a subnormal ph), so |V - h|
//   < g0 (1/2 - 2^-11) for T's own rounding and g0 >= 2^-952. That gives
//   DR(V) = h: V >= before, and every binary64 neighbour of h at or above
//   before lies at least g = ulp(before) >= g0 away (the one below h is
//   itself >= before unless h = before, when V >= h). Above h, RN64(V) <=
//   h + g/2 - g/2^11 + u/2^12 < h + u/2 (u = ulp(h) >= g, the 64-bit
//   spacing u/2^11); below, with w >= g the gap to h's lower neighbour,
//   RN64(V) >= h - g/2 + g/2^11 - w/2^12 > h - w/2. So RN64(V) lies
//   strictly between the midpoints around h, and RN53 takes it to h.
// A mean of 0 needs no difference test (dh = a exactly). The test takes
// the maximum of T and of the difference test over the block and compares
// once per block.
#pragma once

#include <bit>
#include <cstdint>

#include "fast/chain.hpp"
#include "fast/plain.hpp"

namespace kestravol::fast {
namespace {

template <class V>
struct Squares {
  using D = typename V::D;
  using H = Decide<V>;
  using C = Chain<V>;

  // Whether the step with the difference's binary64 value dh (a - b
  // rounded, b = -nb), and the chain's before and after values, is the
  // extended step. kClose: every a lies within a factor 2^10 of its b (or b
  // is 0); otherwise the difference is decided too.
  template <bool kClose>
  static typename V::M SureSquare(D a, D nb, D dh, D before, D hv) {
    const D ph = V::Mul(dh, dh);
    const D pl = V::ProductError(dh, dh, ph);
    const D e = H::SumError(before, ph, hv);
    const auto term = H::SureChainTerm(ph, pl, hv, e, V::Eq(dh, H::Zero()));
    if (kClose) return term;
    return V::MAnd(H::SureSum(dh, H::SumError(a, nb, dh)), term);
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
      far |= H::Undecided(Close(V::Load(ab + g * V::kWidth), b_at(g)));
    if (b_step == 0 && b[0] == 0.0) far = 0;
    const auto check = [&]<bool kClose>() {
      unsigned undecided = 0;
#pragma GCC unroll 8
      for (int g = 0; g < C::kGroups; ++g) {
        const D hv = C::After(h, g);
        const D before = C::template Before<kDown>(h, g, s0, hv);
        const D av = V::Load(ab + g * V::kWidth);
        const D bv = b_at(g);
        undecided |= H::Undecided(SureSquare<kClose>(av, H::Negate(bv), V::Sub(av, bv), before, hv))
                     << (g * V::kWidth);
      }
      return undecided;
    };
    return far == 0 ? check.template operator()<true>() : check.template operator()<false>();
  }

  // The deviation's block test (see the top): true when every element of
  // the block at `base` is certainly the extended step; b = m for all of
  // them, nm = -m, kZeroMean: m is 0.
  template <bool kZeroMean>
  static bool SureDeviationBlock(const double* x, double m, double nm, std::int32_t base,
                                 const double* h, double s0) {
    if (!(s0 >= kTinyTerm) || !IsFinite(h[C::kBlock - 1])) return false;
    const double thr0 = std::bit_cast<double>(std::bit_cast<std::uint64_t>(s0) & kExponentBits) *
                        (0x1p-53 - 0x1p-62);
    const double* const xb = x + base;
    const D mv = V::Set(m);
    const D nmv = V::Set(nm);
    D terms = H::Zero();
    D differences = V::Set(-kMaxFinite);
#pragma GCC unroll 8
    for (int g = 0; g < C::kGroups; ++g) {
      const D hv = C::After(h, g);
      const D before = C::template Before<false>(h, g, s0, hv);
      const D xv = V::Load(xb + g * V::kWidth);
      const D dh = kZeroMean ? xv : V::Sub(xv, mv);
      const D ph = V::Mul(dh, dh);
      const D e = V::Sub(ph, V::Sub(hv, before));
      // |e| + ph 2^-52, rounded once.
      terms = V::Max(terms, V::MulSubExact(ph, V::Set(0x1p-52), V::Or(e, V::Bits(kSignBit))));
      if (!kZeroMean) {
        const D err = H::SumError(xv, nmv, dh);
        const D bound = V::And(dh, V::Bits(kExponentBits));
        differences =
            V::Max(differences, V::NegMulAddExact(bound, V::Set(0x1p-53 - 0x1p-62), V::Abs(err)));
      }
    }
    if (H::Undecided(V::Le(terms, V::Set(thr0))) != 0) return false;
    return kZeroMean || H::Undecided(V::Le(differences, H::Zero())) == 0;
  }

  static double DeviationSum(const double* x, std::int32_t n, double m, std::uint64_t* exact) {
    if (!IsFinite(m)) return plain::kTable.deviation_sum(x, n, m, exact);
    const bool zero_mean = m == 0.0;
    return C::template Sum<false>(
        n,
        [x, m](std::int32_t base, double t, double* h) {
          const double* const xb = x + base;
#pragma GCC unroll 16
          for (int j = 0; j < C::kBlock; ++j) {
            const double d = xb[j] - m;
            t = t + d * d;
            h[j] = t;
          }
          return t;
        },
        [x, &m, zero_mean](std::int32_t base, const double* h, double s0) {
          if (zero_mean ? SureDeviationBlock<true>(x, m, -m, base, h, s0)
                        : SureDeviationBlock<false>(x, m, -m, base, h, s0)) {
            return 0u;
          }
          return CheckSquares<false>(x, &m, 0, base, h, s0);
        },
        [x, m](double s0, std::int32_t begin, std::int32_t end) {
          return plain::DeviationSum(s0, x, m, begin, end);
        },
        C::AcceptAll, exact);
  }
};

}  // namespace
}  // namespace kestravol::fast
