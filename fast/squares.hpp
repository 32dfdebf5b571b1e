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
// the common case (partial sums in one binade far above the terms,
// differences not next to a midpoint) with a few operations per element,
// none of them on the chain's partial sums; where it fails, the criterion
// above decides each element. The terms ph = fl(dh * dh) are >= 0, so the
// chain's partial sums never decrease across a block, from s0 (known right,
// before its first element) to h_last (after its last).
// - Block: s0 >= 2^-900 and h_last in the binade [2^E0, 2^(E0+1)) of s0.
//   Then every partial sum of the block lies in that binade (an infinity or
//   a NaN would reach h_last), u = 2^(E0-52) is the ulp of each, and each
//   step moves the sum by the multiple of u nearest to its term ph: the
//   step's exact error e = before + ph - h has |e| = |ph - q|, q = (ph +
//   1.5 2^E0) - 1.5 2^E0 the multiple of u nearest ph (for ph < 2^(E0-1),
//   below which ph + 1.5 2^E0 stays in its binade; larger terms fail the
//   test below however q comes out, and a tie has |e| = u/2 either way).
// - The step, per element: T = fl(|e| + ph 2^-52) <= thr0 = u (1/2 -
//   2^-10) (T >= ph 2^-52, so this also keeps ph below 2^(E0-1)). The
//   extended step is V = before + RN64(p), p = dh^2 exactly, and V - h = e
//   + delta with |delta| <= |p - ph| + |RN64(p) - p| <= ph (2^-53 + 2^-63)
//   (plus 2^-1074 for a subnormal ph), so |V - h| < u/2 - u/2^11 for T's
//   own rounding and u >= 2^-952. V lies in the binade too (V >= before),
//   on whose 64-bit spacing u/2^11 RN64(V) stays strictly inside h +- u/2,
//   so DR(V) = h.
// - The difference, per element: err = (a - b) - dh exactly (TwoSum), and
//   |err| <= 2^Ed (2^-53 - 2^-62) or |err| = 2^Ed 2^-53, 2^Ed the exponent
//   field of dh kept alone (0 where dh is subnormal or zero, whose
//   difference is exact: err = 0). Then d = dh: an exact tie |err| = ulp/2
//   has 54 bits, RN64 leaves it and RN53 gives dh; otherwise, for dh not a
//   power of two its neighbours lie an ulp u_d away on both sides and |err|
//   <= u_d/2 - u_d/2^11 puts RN64(a - b), on the spacing u_d/2^11, strictly
//   inside dh +- u_d/2; for a power of two dh every tie at a midpoint next
//   to it goes to dh (it is even), so RN53(RN64(a - b)) = RN53(a - b) = dh.
//   Both tests are signs of exact differences (FMA).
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
    // s0 >= 2^-900, and the last partial sum in the binade of s0.
    const std::uint64_t first = std::bit_cast<std::uint64_t>(s0);
    if (!(s0 >= kTinyTerm) || (std::bit_cast<std::uint64_t>(h[C::kBlock - 1]) ^ first) >> 52 != 0) {
      return false;
    }
    const double binade = std::bit_cast<double>(first & kExponentBits);
    const double* const xb = x + base;
    const D mv = V::Set(m);
    const D nmv = V::Set(nm);
    const D grid = V::Set(1.5 * binade);
    D terms = H::Zero();
    D differences = V::Set(-kMaxFinite);
#pragma GCC unroll 8
    for (int g = 0; g < C::kGroups; ++g) {
      const D xv = V::Load(xb + g * V::kWidth);
      const D dh = kZeroMean ? xv : V::Sub(xv, mv);
      const D ph = V::Mul(dh, dh);
      // -|e|: ph less the multiple of u nearest to it.
      const D ne = V::Or(V::Sub(ph, V::Sub(V::Add(ph, grid), grid)), V::Bits(kSignBit));
      // |e| + ph 2^-52, rounded once.
      terms = V::Max(terms, V::MulSubExact(ph, V::Set(0x1p-52), ne));
      if (!kZeroMean) {
        // |err| <= 2^Ed K, or |err| = 2^Ed 2^-53 (an exact tie).
        const D err = V::Abs(H::SumError(xv, nmv, dh));
        const D bound = V::And(dh, V::Bits(kExponentBits));
        differences =
            V::Max(differences, V::Min(V::NegMulAddExact(bound, V::Set(0x1p-53 - 0x1p-62), err),
                                       V::MulSubExact(bound, V::Set(0x1p-53), err)));
      }
    }
    if (H::Undecided(V::Le(terms, V::Set(binade * (0x1p-53 - 0x1p-62)))) != 0) return false;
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
