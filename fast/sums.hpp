// The serial sums of the means: the equal-weight sum and the weighted sums,
// descending, on the chain driver (chain.hpp).
//
// Criterion, equal weights: the step s <- R(s + x) has the binary64 value
// h = fl(s + x) when DR(h + e) = h for its exact error e (TwoSum), decided by
// SureSum (decide.hpp): the two roundings differ only when RN64 lands on the
// midpoint next to h and the tie goes the other way, which needs h odd and
// ulp/2 - ulp/2^12 <= |e| < ulp/2, read exactly off e's bits. Assumptions:
// h finite and |h| >= 2^-959, so that e is exact and normal and ulp(h) is
// read off h's exponent; elsewhere (and for e = 0, always right) the plain
// step decides.
//
// Criterion, weights: s <- R(RN64(w x) + s) with w = n - i or (n - i)^2,
// exact binary64 integers (n - i)^2 < 2^53 (longer series run the plain
// loop). For the first blocks, and after a block that failed at a step
// whose product's low part exceeds 2^-8 of the sum's last place, the chain
// runs h = fl(s + w x) in one FMA, the exact product rounded once with the
// sum (a failure next to a midpoint with a product far below the sum is no
// rarer fused, and leaves the shorter form): the extended step
// rounds the product to 64 bits first, which moves it by at most 2^-12 ulp
// of the product, so the two agree except next to a midpoint even where
// the product is as large as the sum or larger (sign-mixed data, a sum's
// first terms), where fl(s + fl(w x)) misses the product's low part about
// every other step. Elsewhere the chain runs h = fl(s + fl(w x)), whose
// step on the chain is an addition, shorter than an FMA: it goes back to
// that form after kFusedBlocks blocks that pass with every fused step
// equal to it. The check below is told which form each block's chain ran:
// after the shorter one h = h0 (d = 0 below), and it neither makes nor
// tests the difference of the two forms. The product p = w x = ph + pl exactly (FMA); RN64(p) =
// ph + plr with plr = pl rounded to the 64-bit spacing of ph's binade, except in the binade just
// below a power of two ph, where the spacing halves (taken as undecided), and outside 2^-900 <=
// |ph| <= 2^1000 (undecided unless x = 0). Then the extended sum is h + t, t = e + plr with e = s +
// ph - h: from h0 = fl(s + ph) and its TwoSum error e0, e = (h0 - h) + e0, where d = h0 - h is 0 (e
// = e0 exact) or, taken only for |h| >= 2^-959 and |d| <= 2 ulp(h), exact (h0 and h are then
// multiples of ulp(h) / 2 a few apart) with |e0| <= ulp(h0) / 2 <= ulp(h), so that e = fl(d + e0)
// is within 2^-51 ulp(h) of its exact value, inside the margin below; a midpoint h + t is a tie
// only for d = 0. SureChainTerm takes h where |t| is below half the gap to h's nearer neighbour
// less ulp/2^12 and a margin of 2^-50 ulp for the rounding of t itself (|e| and |plr| are each
// below ulp(h), so t's rounding error is at most 2^-52 ulp), or where h + t is an exactly
// representable midpoint whose tie RN53 gives to h.
//
// Cost: after a failed block, one that holds a value below 2^-900 (not
// zero) goes to the plain loop untried with the stretch after it
// (TinyStretch, cost.hpp): its product may be undecidable for its size,
// and the check's arithmetic on it is slow.
#pragma once

#include <cstdint>

#include "fast/chain.hpp"
#include "fast/plain.hpp"

namespace kestravol::fast {
namespace {

template <class V>
struct Sums {
  using D = typename V::D;
  using Exact = Decide<V>;
  using C = Chain<V>;

  // With kCopy the check, which loads every element of a block it decides,
  // stores it into `copy` too, off the chain; the plain loop copies what it
  // makes.
  template <bool kCopy>
  static double Down(const double* x, std::int32_t n, double* copy, std::uint64_t* exact) {
    return C::template Sum<true>(
        n,
        [x](std::int32_t base, double t, double* h) {
          const double* const xb = x + base;
#pragma GCC unroll 16
          for (int j = C::kBlock - 1; j >= 0; --j) {
            t = t + xb[j];
            h[j] = t;
          }
          return t;
        },
        [=](std::int32_t base, const double* h, double s0) {
          const double* const xb = x + base;
          unsigned undecided = 0;
#pragma GCC unroll 8
          for (int g = 0; g < C::kGroups; ++g) {
            const D hv = C::After(h, g);
            const D xv = V::Load(xb + g * V::kWidth);
            if constexpr (kCopy) V::Store(copy + base + g * V::kWidth, xv);
            const D e = Exact::SumError(C::template Before<true>(h, g, s0, hv), xv, hv);
            undecided |= Exact::Undecided(Exact::SureSum(hv, e)) << (g * V::kWidth);
          }
          return undecided;
        },
        [x, copy](double s0, std::int32_t begin, std::int32_t end) {
          return plain::SumDown(s0, x, begin, end, copy);
        },
        C::NoTinyTerms, C::AcceptAll, exact);
  }

  static double SumDown(const double* x, std::int32_t n, double* copy, std::uint64_t* exact) {
    return copy != nullptr ? Down<true>(x, n, copy, exact) : Down<false>(x, n, copy, exact);
  }

  // Blocks the chain stays fused after a block that failed or where the
  // fused step differed from fl(s + fl(w x)).
  static constexpr int kFusedBlocks = 4;

  // The chain over a block from the partial sum t: fused (one FMA a step)
  // or not (a product off the chain, an addition on it).
  template <int kPower, bool kFused>
  static double WeightedChain(const double* x, std::int32_t n, std::int32_t base, double t,
                              double* h) {
    const double* const xb = x + base;
    double w = static_cast<double>(n - base - (C::kBlock - 1));
#pragma GCC unroll 16
    for (int j = C::kBlock - 1; j >= 0; --j) {
      const double weight = kPower == 1 ? w : w * w;
      t = kFused ? __builtin_fma(weight, xb[j], t) : t + weight * xb[j];
      h[j] = t;
      w = w + 1.0;
    }
    return t;
  }

  // The fused form out of line: inlined beside the shorter one in the
  // driver's loop, the two shared their loads and products and spilled
  // registers the checks need, which cost blocks of either form 4 to 10%.
  template <int kPower>
  [[gnu::noinline]] static double FusedChain(const double* x, std::int32_t n, std::int32_t base,
                                             double t, double* h) {
    return WeightedChain<kPower, true>(x, n, base, t, h);
  }

  // The check of the block at `base` (h as its chain left it, s0 the
  // partial sum before it) for the chain's form: for the shorter one the
  // chain's h is h0 = fl(s + ph) itself (d = 0, see the top), and the
  // difference of the two forms is neither made nor tested. Counts down the
  // blocks left to run fused, or starts them again (after a failure, or a
  // fused step that differed from fl(s + fl(w x))).
  template <int kPower, bool kCopy, bool kFused>
  static unsigned WeightedCheck(const double* x, std::int32_t n, double* copy, std::int32_t base,
                                const double* h, double s0, int& fused) {
    const double* const xb = x + base;
    const D index = V::Index();
    unsigned undecided = 0;
    unsigned differed = 0;  // lanes where the fused step was not fl(s + fl(w x))
#pragma GCC unroll 8
    for (int g = 0; g < C::kGroups; ++g) {
      const D wv = V::Sub(V::Set(static_cast<double>(n - base - g * V::kWidth)), index);
      const D weight = kPower == 1 ? wv : V::Mul(wv, wv);
      const D xv = V::Load(xb + g * V::kWidth);
      if constexpr (kCopy) V::Store(copy + base + g * V::kWidth, xv);
      const D ph = V::Mul(weight, xv);
      const D pl = V::ProductError(weight, xv, ph);
      const D hv = C::After(h, g);
      const D before = C::template Before<true>(h, g, s0, hv);
      const auto zero_term = V::Eq(xv, Exact::Zero());
      if constexpr (kFused) {
        const D h0 = V::Add(before, ph);
        const D e0 = Exact::SumError(before, ph, h0);
        // The chain's fused step hv against h0 = fl(s + ph): d = h0 - hv,
        // exact within 2 ulp(hv) of zero (see the top).
        const D d = V::Sub(h0, hv);
        const auto same = V::Eq(d, Exact::Zero());
        const auto near = V::MAnd(V::Ge(V::Abs(hv), V::Set(kTinySum)),
                                  V::Le(V::Abs(d), V::Mul(Exact::Ulp(hv), V::Set(2.0))));
        const D e = V::Add(d, e0);
        const auto sure = Exact::SureChainTerm(ph, pl, hv, e, zero_term, same);
        undecided |= Exact::Undecided(V::MAnd(V::MOr(same, near), sure)) << (g * V::kWidth);
        differed |= Exact::Undecided(same);
      } else {
        const D e = Exact::SumError(before, ph, hv);
        undecided |= Exact::Undecided(Exact::SureChainTerm(ph, pl, hv, e, zero_term))
                     << (g * V::kWidth);
      }
    }
    if (!kFused && undecided != 0) {
      // Fused again only where the first undecided step's product has a
      // low part of more than 2^-8 of the sum's last place (|h| 2^-52 is
      // within a factor 2 of it): terms as large as the sum, whose low parts
      // the shorter form drops. Elsewhere the undecided step lay next to a
      // midpoint, no rarer with the fused form.
      const int j = 31 - __builtin_clz(undecided);
      const double w = static_cast<double>(n - base - j);
      const double weight = kPower == 1 ? w : w * w;
      const double ph = weight * x[base + j];
      if (__builtin_fabs(__builtin_fma(weight, x[base + j], -ph)) * 0x1p60 >=
          __builtin_fabs(h[j])) {
        fused = kFusedBlocks;
      }
    } else if (undecided != 0 || differed != 0) {
      fused = kFusedBlocks;
    } else if (fused > 0) {
      --fused;
    }
    return undecided;
  }

  template <int kPower, bool kCopy>
  static double WeightedDown(const double* x, std::int32_t n, double* copy, std::uint64_t* exact) {
    int fused = kFusedBlocks;  // blocks left to run fused: from the start, whose terms
                               // are as large as the sum
    // Whether each block's chain ran fused, by the parity of its base / kBlock: the driver
    // checks a block after the chain of the next one (kBlock below it) has run, which may
    // have taken the other form.
    bool ran_fused[2] = {true, true};
    const auto slot = [](std::int32_t base) { return (base / C::kBlock) & 1; };
    return C::template Sum<true>(
        n,
        [x, n, &fused, &ran_fused, slot](std::int32_t base, double t, double* h) {
          const bool fuse = fused > 0;
          ran_fused[slot(base)] = fuse;
          return fuse ? FusedChain<kPower>(x, n, base, t, h)
                      : WeightedChain<kPower, false>(x, n, base, t, h);
        },
        [x, n, copy, &fused, &ran_fused, slot](std::int32_t base, const double* h, double s0) {
          return ran_fused[slot(base)]
                     ? WeightedCheck<kPower, kCopy, true>(x, n, copy, base, h, s0, fused)
                     : WeightedCheck<kPower, kCopy, false>(x, n, copy, base, h, s0, fused);
        },
        [x, n, copy](double s0, std::int32_t begin, std::int32_t end) {
          return plain::WeightedSumDown(s0, x, n, kPower, begin, end, copy);
        },
        [x](std::int32_t base) { return TinyTerms(x + base); }, C::AcceptAll, exact);
  }

  // Whether a block's values hold one below 2^-900 in magnitude, not zero:
  // its product may lie below the decided range (SureChainTerm), and the
  // check's arithmetic on its subnormal error costs many times the plain
  // step.
  static bool TinyTerms(const double* xb) {
    unsigned tiny = 0;
#pragma GCC unroll 8
    for (int g = 0; g < C::kGroups; ++g) {
      const D a = V::Abs(V::Load(xb + g * V::kWidth));
      tiny |= V::MaskBits(V::MAndNot(V::Lt(a, V::Set(kTinyTerm)), V::Eq(a, Exact::Zero())));
    }
    return tiny != 0;
  }

  static double WeightedSumDown(const double* x, std::int32_t n, int power, double* copy,
                                std::uint64_t* exact) {
    // The weights must be exact binary64 values: (n - i)^2 < 2^53.
    if (power == 2 && n > 94906265)
      return plain::kTable.weighted_sum_down(x, n, power, copy, exact);
    if (copy != nullptr) {
      return power == 1 ? WeightedDown<1, true>(x, n, copy, exact)
                        : WeightedDown<2, true>(x, n, copy, exact);
    }
    return power == 1 ? WeightedDown<1, false>(x, n, copy, exact)
                      : WeightedDown<2, false>(x, n, copy, exact);
  }
};

}  // namespace
}  // namespace kestravol::fast
