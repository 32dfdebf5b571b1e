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
#pragma once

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

  static double DeviationSum(const double* x, std::int32_t n, double m, std::uint64_t* exact) {
    if (!IsFinite(m)) return plain::kTable.deviation_sum(x, n, m, exact);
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
        [x, &m](std::int32_t base, const double* h, double s0) {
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
