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
//
// The block test, equal weights. Before the chain, a block of kTestLength
// elements is taken whole by a test that decides the common case (partial
// sums in one binade far above the terms, no term next to a midpoint of
// the sum's spacing) with a few operations per element and without the
// chain: within one binade each step moves the sum by a multiple of its
// ulp found from the term alone, so the block's steps are summed exactly
// side by side and added to the partial sum once. Where the test fails the
// chain and its check take the block (its tries spaced out where they keep
// failing: BlockTries, cost.hpp).
// - Block: s0 (right, before the block's first step) with 2^-900 <= |s0|
//   < 2^1020, in the binade B of the values of its sign and exponent,
//   2^E0 <= |v| < 2^(E0+1); u = 2^(E0-52) the spacing there, half =
//   2^(E0-1). The binade's partial sums must lie strictly inside the open
//   interval (lower, upper): (2^E0, 2^(E0+1)) for s0 > 0, (-2^(E0+1),
//   -2^E0) for s0 < 0. The end nearer zero is excluded because the
//   spacing halves below it (a sum at 2^E0 from a rest below it may round
//   to 2^E0 - u/2); the far end only to keep the binade.
// - The step of a term x: q = fl(fl(x + c) - c), c = 1.5 2^E0. For |x| <=
//   half, x + c lies in [2^E0, 2^(E0+1)], where the values are the
//   multiples of u, so q is x rounded to a multiple of u, exactly (Sterbenz),
//   |q| <= half, and e = x - q is exact (x and q are multiples of ulp(x)
//   or of u, |e| <= u/2): the nearest multiple where |e| < u/2. For x >
//   half, fl(x + c) >= 2^(E0+1) and q >= half; for x < -half, fl(x + c) <=
//   2^E0 and q <= -half (rounding is monotonic; an infinite x makes q
//   infinite, a NaN a NaN). So |q| >= half wherever q is not such a step.
// - The steps' bounds. Each lane sums its elements' A = sum |q| and Q =
//   sum q, and the lanes' sums are summed to A_t and Q_t (all rounded, in
//   any order). The test: A_t < half, fl(A_t + Q_t) < 2 (upper - s0) and
//   fl(Q_t - A_t) > 2 (lower - s0), whose right sides are binary64 values
//   (upper - s0 and lower - s0 are multiples of u at most 2^E0 in
//   magnitude). Rounded sums of values >= 0 are at least each of their
//   terms, so A_t < half leaves no term with |q| >= half: every step is a
//   multiple of u, and so is every partial sum of A, each exact (the first
//   one at or above 2^(E0+1) would round to 2^(E0+1) or more, and so would
//   A_t); the partial sums of Q, each at most the matching one of A in
//   magnitude, are exact too, and so are A_t + Q_t and Q_t - A_t (at most
//   2^E0 in magnitude). P = (A_t + Q_t) / 2 is the total of the block's
//   positive steps, N = (Q_t - A_t) / 2 of its negative ones, and the
//   rounded comparisons are exact: s0 + P < upper and s0 + N > lower. Every
//   partial sum s0 + q_1 + ... + q_j in the sum's order lies between
//   these two, strictly inside the interval. An infinite or NaN term makes
//   A_t one and fails the test.
// - The step, per element: |e| < u (1/2 - 2^-12), exactly (e and the
//   bound are binary64 values). By induction the partial sum before the
//   step is h' = s0 + q_1 + ... + q_(j-1), a binary64 value; its exact
//   extended operand is h' + x = h + e, h = h' + q_j a multiple of u strictly
//   inside the interval, so h is a binary64 value, its neighbours h - u and
//   h + u, and h + e lies in the binade, whose 64-bit spacing is u/2^11:
//   RN64 stays strictly within u/2 of h (|e| below the 64-bit midpoint u/2
//   - u/2^12 next to h's midpoint), and RN53 gives h. At |e| = u/2 - u/2^12
//   RN64 may land on the midpoint, which RN53 may give to h's neighbour; an
//   exact tie |e| = u/2 is given by the parity of h', not of q.
// - The total: Q_t = q_1 + ... + q_m exactly, and s0 + Q_t, strictly
//   inside the interval and a multiple of u, is exact: the sum after the
//   block.
// The test takes the maximum of |e| and the lanes' A and Q over the block
// and compares once per block; the constants of a binade are made when the
// sum enters it, so that the blocks wait on the partial sum only for its
// one addition.
#pragma once

#include <emmintrin.h>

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

  // Chain blocks per block test: the test's elements, kTestLength.
  static constexpr int kTestBlocks = 2;
  static constexpr int kTestLength = kTestBlocks * C::kBlock;

  // The block test's constants for the binade of the partial sum (see the
  // top), made afresh when the sum enters another or changes its sign.
  struct Binade {
    double key = 0.0;      // the partial sum's sign and exponent, +-2^E0 (0: none yet)
    bool decided = false;  // whether the test is made there: 2^-900 <= 2^E0 < 2^1020
    double half = 0.0;     // 2^(E0-1)
    double upper = 0.0;    // the interval's ends
    double lower = 0.0;
    D grid = Exact::Zero();  // c = 1.5 2^E0
    D thr = Exact::Zero();   // u (1/2 - 2^-12)

    void Enter(double k) {
      key = k;
      const double b = __builtin_fabs(k);
      decided = b >= kTinyTerm && b < kHugeSum;
      if (!decided) return;
      half = 0.5 * b;
      upper = k > 0.0 ? 2.0 * b : -b;
      lower = k > 0.0 ? b : -2.0 * b;
      grid = V::Set(1.5 * b);
      thr = V::Set(b * (0x1p-53 - 0x1p-64));
    }
  };

  // v with its fraction cleared: +-2^E for a normal v, +-0 for a
  // subnormal one; in a vector register, where a 32-bit target would take
  // v's 64 bits through memory to its integer registers.
  static double SignAndExponentOf(double v) {
    return _mm_cvtsd_f64(
        _mm_and_pd(_mm_set_sd(v), _mm_castsi128_pd(_mm_set1_epi64x(0xFFF0000000000000ll))));
  }

  // The block test (see the top) of the kTestLength values at xb from the
  // partial sum s0 in the binade `b` (decided): true when it takes them
  // all, `t` then the sum after them. With kCopy, the values are stored
  // into `copy` too.
  template <bool kCopy>
  static bool BlockSteps(const double* xb, double* copy, const Binade& b, double s0, double& t) {
    D a = Exact::Zero();      // sum |q|, per lane
    D total = Exact::Zero();  // sum q
    D err = Exact::Zero();    // max |e|
#pragma GCC unroll 8
    for (int g = 0; g < kTestLength / V::kWidth; ++g) {
      const D xv = V::Load(xb + g * V::kWidth);
      if constexpr (kCopy) V::Store(copy + g * V::kWidth, xv);
      const D q = V::Sub(V::Add(xv, b.grid), b.grid);
      const D e = V::Abs(V::Sub(xv, q));
      if (g == 0) {
        a = V::Abs(q);
        total = q;
        err = e;
      } else {
        a = V::Add(a, V::Abs(q));
        total = V::Add(total, q);
        err = V::Max(err, e);
      }
    }
    if (Exact::Undecided(V::Lt(err, b.thr)) != 0) return false;
    double at, qt;
    V::Totals(a, total, at, qt);
    if (!(at < b.half && at + qt < 2.0 * (b.upper - s0) && qt - at > 2.0 * (b.lower - s0))) {
      return false;
    }
    t = s0 + qt;
    return true;
  }

  // The block test of the equal-weight sum over x, storing the values it
  // takes into `copy` with kCopy, for the chain driver: the blocks from
  // `taken` on for as long as they pass, out of line, so that the chain's
  // loop keeps its registers (inlined, the chain cost up to a sixth more
  // on the inputs where the test fails).
  template <bool kCopy>
  struct EqualTest {
    const double* x;
    double* copy;
    Binade* binade;

    // Whether the block test is worth trying on the block at xb from a
    // partial sum in a binade where the test is made (`decided`, see
    // Binade) with the half-width `half`: the terms at the block's ends
    // are below an eighth of half the binade together (four times their
    // share of A_t < half; larger ones make the test's pass unlikely; a NaN
    // fails). This only turns blocks away.
    static bool Worth(const double* xb, bool decided, double half) {
      return decided && __builtin_fabs(xb[0]) + __builtin_fabs(xb[kTestLength - 1]) < half * 0x1p-3;
    }
    // For the chain driver, before it stops the chain for a try: whether
    // the block after the `taken` elements is worth trying from the
    // partial sum s.
    bool Likely(std::int32_t n, std::int32_t taken, double s) const {
      const double b = __builtin_fabs(SignAndExponentOf(s));
      return Worth(x + (n - taken - kTestLength), b >= kTinyTerm && b < kHugeSum, 0.5 * b);
    }

    [[gnu::noinline]] std::int32_t operator()(std::int32_t n, std::int32_t taken, double& s) const {
      std::int32_t got = 0;
      for (; n - taken - got >= kTestLength; got += kTestLength) {
        const double key = SignAndExponentOf(s);
        if (key != binade->key) binade->Enter(key);
        const std::int32_t first = n - taken - got - kTestLength;
        double t;
        if (!Worth(x + first, binade->decided, binade->half) ||
            !BlockSteps<kCopy>(x + first, kCopy ? copy + first : nullptr, *binade, s, t)) {
          break;
        }
        s = t;
      }
      return got;
    }
  };

  // With kCopy the check, which loads every element of a block it decides,
  // stores it into `copy` too, off the chain; the plain loop copies what it
  // makes.
  template <bool kCopy>
  static double Down(const double* x, std::int32_t n, double* copy, std::uint64_t* exact) {
    Binade binade;
    return C::template Sum<true, kTestBlocks>(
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
        C::NoTinyTerms, C::AcceptAll, exact, EqualTest<kCopy>{x, copy, &binade});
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
