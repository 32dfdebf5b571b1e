// The fast kernels, written once over a lane type V (lanes_sse2.hpp,
// lanes_avx2.hpp, lanes_avx512.hpp) and compiled once per instruction set,
// each in its own translation unit: everything here has internal linkage,
// so no code built for one instruction set can stand in for another's.
//
// Notation. RN64 and RN53 round to a 64-bit and a 53-bit significand, to
// nearest with ties to even; for an exact value v the extended arithmetic
// keeps DR(v) = RN53(RN64(v)) where the binary64 arithmetic gives RN53(v).
// ulp is the spacing of binary64 values at a value's binade; a binary64
// value's 64-bit spacing there is ulp / 2^11.
//
// The sums are serial: each step's result is the next step's operand. Their
// kernels run the chain in binary64 (one addition per element on the chain,
// blocks of kBlock elements), and then, off the chain and a vector of lanes
// at a time, decide for every step whether the extended step gives the same
// binary64 value. The first step that cannot be shown so is made by the
// exact step from the last partial sum known to be right, and the chain
// restarts after it. The pass and the quotient sweep are elementwise: each lane is
// decided, and the undecided ones are made by the exact step.
#pragma once

#include <cstdint>

#include "fast/exact.hpp"
#include "fast/fast.hpp"

namespace kestravol::fast {
namespace {

constexpr std::uint64_t kExponentBits = 0x7FF0000000000000u;
constexpr std::uint64_t kSignBit = 0x8000000000000000u;
constexpr double kMaxFinite = 0x1.fffffffffffffp1023;

// Below this, a sum's rounding test is not valid (its error's exponent field
// would leave the normal range); such values take the exact step.
constexpr double kTinySum = 0x1p-959;
// Terms and products are decided only between these magnitudes (or at
// zero), where their exact errors are representable and the exact splits of
// the SSE2 lanes cannot overflow.
constexpr double kTinyTerm = 0x1p-900;
constexpr double kHugeTerm = 0x1p1000;
constexpr double kHugeSum = 0x1p1020;
// d = R(a - b) with |fl(a - b)| at most this is finite, however it rounds.
constexpr double kFiniteDifference = 0x1p1023;

// Where the extended result certainly rounds to h: its distance from h must
// stay below half the gap to the nearer neighbour of h (ulp / 2, or ulp / 4
// below a power of two), less the 64-bit rounding (ulp / 2^12) and a margin
// for the rounding of the test's own terms.
constexpr double kSumNear = 0.5 - 0x1p-12 - 0x1p-50;
constexpr double kSumNearPower = 0.25 - 0x1p-12 - 0x1p-50;
constexpr double kQuotientNear = 0.5 - 0x1p-12 - 0x1p-45;
constexpr double kQuotientNearPower = 0.25 - 0x1p-12 - 0x1p-45;
// The three-point pass counts every 64-bit rounding in its allowance W.
constexpr double kPassNear = 0.5 - 0x1p-45;
constexpr double kPassNearPower = 0.25 - 0x1p-45;
// 2^-64 / 3, rounded up: the bound of the 64-bit roundings of the pass per
// unit of magnitude.
constexpr double kPassRounding = 0x1p-64 / 3.0 * (1.0 + 0x1p-30);

inline bool IsFinite(double v) {
  return __builtin_fabs(v) <= kMaxFinite;
}

template <class V>
struct Kernel {
  using D = typename V::D;
  using M = typename V::M;
  static constexpr int kLanes = V::kWidth;
  static constexpr unsigned kAllLanes = (1u << kLanes) - 1;
  static constexpr int kBlock = 16;  // elements per chain block
  static constexpr int kGroups = kBlock / kLanes;

  // The lanes not known to be right.
  static unsigned Undecided(M sure) { return ~V::MaskBits(sure) & kAllLanes; }

  static D Zero() { return V::Set(0.0); }
  static D Negate(D a) { return V::Xor(a, V::Bits(kSignBit)); }

  // a + b = h + error exactly, for h = a + b rounded (TwoSum; h finite).
  static D SumError(D a, D b, D h) {
    const D bb = V::Sub(h, a);
    return V::Add(V::Sub(a, V::Sub(h, bb)), V::Sub(b, bb));
  }

  // ulp of h, valid for |h| >= 2^-970.
  static D Ulp(D h) { return V::SubInteger(V::And(h, V::Bits(kExponentBits)), 52ull << 52); }
  static M PowerOfTwo(D h) { return V::Eq(V::Abs(h), V::And(h, V::Bits(kExponentBits))); }
  static D Threshold(D h, double near, double near_power) {
    return V::Mul(Ulp(h), V::Select(PowerOfTwo(h), V::Set(near_power), V::Set(near)));
  }

  // DR(h + e) = h, for a sum of two binary64 values rounded to h with the
  // exact error e. The two roundings differ exactly when the 64-bit rounding
  // lands on the midpoint next to h and the tie goes to the other
  // neighbour: h odd, and ulp/2 - ulp/2^12 <= |e| < ulp/2, that is |e| of
  // the exponent of h less 54 with its ten leading fraction bits all ones.
  static M SureSum(D h, D e) {
    const D ah = V::Abs(h);
    const M finite = V::Le(ah, V::Set(kMaxFinite));
    const M normal = V::Ge(ah, V::Set(kTinySum));
    const D key_h = V::Or(V::SubInteger(V::And(h, V::Bits(kExponentBits)), 54ull << 52),
                          V::Bits(0x3FFull << 42));
    const D key_e = V::And(e, V::Bits(0x7FFFFC0000000000u));
    const M hazard = V::MAnd(V::Odd(h), V::Eq(key_e, key_h));
    return V::MAnd(finite, V::MOr(V::MAndNot(normal, hazard), V::Eq(e, Zero())));
  }

  // The 64-bit rounding of a product p = ph + pl (ph its binary64 rounding,
  // pl the exact rest): RN64(p) = ph + plr, plr being pl rounded to the
  // 64-bit spacing of ph's binade. Where that is not so (p in the binade
  // below a power of two ph), and outside the range of exact errors, the
  // result is false; `zero_term`: the product is an exact zero.
  static M TermRounded(D ph, D pl, M zero_term, D& plr) {
    const D aph = V::Abs(ph);
    const D pair_sign = V::Or(V::And(V::Xor(ph, pl), V::Bits(kSignBit)), V::Set(1.0));
    const M below =
        V::MAndNot(V::MAnd(PowerOfTwo(ph), V::Lt(pair_sign, Zero())), V::Eq(pl, Zero()));
    const D c = V::Mul(V::And(ph, V::Bits(kExponentBits)), V::Set(0x1.8p-11));
    plr = V::Sub(V::Add(pl, c), c);
    return V::MOr(
        V::MAndNot(V::MAnd(V::Ge(aph, V::Set(kTinyTerm)), V::Le(aph, V::Set(kHugeTerm))), below),
        zero_term);
  }

  // DR(a + RN64(p)) = h, for h = a + ph rounded with the exact error e. The
  // extended sum lies at h + t, t = e + plr; it rounds to h when |t| is below
  // the threshold, when t is 0, and when h + t is an exactly representable
  // midpoint (|t| = ulp/2 with plr = 0), whose tie RN53 gives to h as well.
  static M SureChainTerm(D ph, D pl, D h, D e, M zero_term) {
    D plr;
    const M product = TermRounded(ph, pl, zero_term, plr);
    const D t = V::Add(e, plr);
    const D at = V::Abs(t);
    const D ah = V::Abs(h);
    const M finite = V::Le(ah, V::Set(kMaxFinite));
    const M normal = V::Ge(ah, V::Set(kTinySum));
    const M near = V::Lt(at, Threshold(h, kSumNear, kSumNearPower));
    const M tie = V::MAnd(V::Eq(at, V::Mul(Ulp(h), V::Set(0.5))), V::Eq(plr, Zero()));
    const M decided = V::MOr(V::MAnd(normal, V::MOr(near, tie)), V::Eq(t, Zero()));
    return V::MAnd(product, V::MAnd(finite, decided));
  }

  // -------------------------------------------------------------------------
  // The serial sums' driver. A block is kBlock elements in the sum's order,
  // from the highest index down (kDown) or from 0 up. chain(base, t, h) runs
  // the binary64 chain over the block at `base` from the partial sum t,
  // leaving the partial sum after each element in h (by index in the block),
  // and returns the last; check(base, h, before) returns the block's
  // undecided elements as bits by index in the block; step(before, index)
  // makes one element's exact step; accept(first, count) is told of the
  // elements whose results are taken (smoothing mode 1 copies them). The
  // chain of the next block runs while the current one is checked, from the
  // current block's unchecked result: the two are independent work, and
  // when the check finds an element undecided the next block is dropped and
  // the chain restarts after that element's exact step. Returns the sum and
  // sets `done` to the elements taken in the sum's order.
  template <bool kDown, class Chain, class Check, class Step, class Accept>
  static double RunChain(std::int32_t n, Chain chain, Check check, Step step, Accept accept,
                         std::int32_t& done, std::uint64_t& steps) {
    const auto base_of = [n](std::int32_t taken) { return kDown ? n - taken - kBlock : taken; };
    double s = 0.0;
    std::int32_t taken = 0;
    double h[2][kBlock];
    while (n - taken >= kBlock && IsFinite(s)) {
      int cur = 0;
      double t = chain(base_of(taken), s, h[cur]);
      for (;;) {
        const std::int32_t base = base_of(taken);
        const bool next = n - taken >= 2 * kBlock && IsFinite(t);
        const double t_next = next ? chain(base_of(taken + kBlock), t, h[1 - cur]) : 0.0;
        const unsigned undecided = check(base, h[cur], s);
        if (undecided == 0) {
          accept(base, kBlock);
          s = t;
          taken += kBlock;
          if (!next) break;
          cur = 1 - cur;
          t = t_next;
          continue;
        }
        // The first undecided element in the sum's order.
        const int j = kDown ? 31 - __builtin_clz(undecided) : __builtin_ctz(undecided);
        const double before =
            kDown ? (j == kBlock - 1 ? s : h[cur][j + 1]) : (j == 0 ? s : h[cur][j - 1]);
        if (kDown) {
          accept(base + j + 1, kBlock - 1 - j);
        } else {
          accept(base, j);
        }
        s = step(before, base + j);
        ++steps;
        taken += kDown ? kBlock - j : j + 1;
        break;
      }
    }
    done = taken;
    return s;
  }

  static void NoAccept(std::int32_t, std::int32_t) {}

  // -------------------------------------------------------------------------
  // The plain sum, descending.

  static bool SumDown(const double* x, std::int32_t n, double& sum, std::uint64_t* exact) {
    std::uint64_t steps = 0;
    std::int32_t done = 0;
    double s = RunChain<true>(
        n,
        [x](std::int32_t base, double t, double* h) {
          const double* const xb = x + base;
#pragma GCC unroll 16
          for (int j = kBlock - 1; j >= 0; --j) {
            t = t + xb[j];
            h[j] = t;
          }
          return t;
        },
        [x](std::int32_t base, const double* h, double s0) {
          const double* const xb = x + base;
          unsigned undecided = 0;
#pragma GCC unroll 8
          for (int g = 0; g < kGroups; ++g) {
            const D hv = V::Make(h + g * kLanes);
            const D next = g == kGroups - 1 ? V::Set(s0) : V::Make(h + (g + 1) * kLanes);
            const D e = SumError(V::Following(hv, next), V::Load(xb + g * kLanes), hv);
            undecided |= Undecided(SureSum(hv, e)) << (g * kLanes);
          }
          return undecided;
        },
        [x](double before, std::int32_t i) { return exact::AddTerm(before, x[i]); }, NoAccept, done,
        steps);
    // The last elements; and once the sum is an infinity or a NaN, a finite
    // term leaves it as it is (no rounding moves it), so only the others
    // take the step.
    for (std::int32_t i = n - done; i > 0; --i) {
      const double v = x[i - 1];
      if (IsFinite(s) || !IsFinite(v)) {
        s = exact::AddTerm(s, v);
        ++steps;
      }
    }
    sum = s;
    if (exact != nullptr) *exact += steps;
    return true;
  }

  // -------------------------------------------------------------------------
  // The weighted sums, descending: weight n - i, or its square.

  template <int kPower>
  static std::int64_t WeightOf(std::int32_t n, std::int32_t i) {
    const std::int64_t w = static_cast<std::int64_t>(n) - i;
    return kPower == 1 ? w : w * w;
  }

  template <int kPower>
  static bool WeightedDown(const double* x, std::int32_t n, double& sum, std::uint64_t* exact) {
    // The weights must be exact binary64 values: (n - i)^2 < 2^53.
    if (kPower == 2 && n > 94906265) return false;
    std::uint64_t steps = 0;
    std::int32_t done = 0;
    double s = RunChain<true>(
        n,
        [x, n](std::int32_t base, double t, double* h) {
          const double* const xb = x + base;
          double w = static_cast<double>(n - base - (kBlock - 1));
#pragma GCC unroll 16
          for (int j = kBlock - 1; j >= 0; --j) {
            const double weight = kPower == 1 ? w : w * w;
            t = t + weight * xb[j];
            h[j] = t;
            w = w + 1.0;
          }
          return t;
        },
        [x, n](std::int32_t base, const double* h, double s0) {
          const double* const xb = x + base;
          const D index = V::Index();
          unsigned undecided = 0;
#pragma GCC unroll 8
          for (int g = 0; g < kGroups; ++g) {
            const D wv = V::Sub(V::Set(static_cast<double>(n - base - g * kLanes)), index);
            const D weight = kPower == 1 ? wv : V::Mul(wv, wv);
            const D xv = V::Load(xb + g * kLanes);
            const D ph = V::Mul(weight, xv);
            const D pl = V::ProductError(weight, xv, ph);
            const D hv = V::Make(h + g * kLanes);
            const D next = g == kGroups - 1 ? V::Set(s0) : V::Make(h + (g + 1) * kLanes);
            const D e = SumError(V::Following(hv, next), ph, hv);
            undecided |= Undecided(SureChainTerm(ph, pl, hv, e, V::Eq(xv, Zero()))) << (g * kLanes);
          }
          return undecided;
        },
        [x, n](double before, std::int32_t i) {
          return exact::AddWeighted(before, WeightOf<kPower>(n, i), x[i]);
        },
        NoAccept, done, steps);
    for (std::int32_t i = n - done; i > 0; --i) {
      const double v = x[i - 1];
      if (IsFinite(s) || !IsFinite(v)) {
        s = exact::AddWeighted(s, WeightOf<kPower>(n, i - 1), v);
        ++steps;
      }
    }
    sum = s;
    if (exact != nullptr) *exact += steps;
    return true;
  }

  static bool WeightedSumDown(const double* x, std::int32_t n, int power, double& sum,
                              std::uint64_t* exact) {
    return power == 1 ? WeightedDown<1>(x, n, sum, exact) : WeightedDown<2>(x, n, sum, exact);
  }

  // -------------------------------------------------------------------------
  // Sums of squared differences: d = R(a - b), s <- R(RN64(d * d) + s).

  // Whether the step with the difference's binary64 value dh (a - b
  // rounded, b = -nb), and the chain's before and after values, is the
  // extended step. kClose: every a lies within a factor 2^10 of its b (or b
  // is 0), so that a - b fits 64 bits and its double rounding is its binary64
  // rounding; otherwise that is decided too.
  template <bool kClose>
  static M SureSquare(D a, D nb, D dh, D before, D hv) {
    const D ph = V::Mul(dh, dh);
    const D pl = V::ProductError(dh, dh, ph);
    const D e = SumError(before, ph, hv);
    const M term = SureChainTerm(ph, pl, hv, e, V::Eq(dh, Zero()));
    if (kClose) return term;
    return V::MAnd(SureSum(dh, SumError(a, nb, dh)), term);
  }

  // The lanes where a lies within a factor 2^10 of b, or b is 0.
  static M Close(D a, D b) {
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
      return b_step == 0 ? V::Set(b[0]) : V::Load(b + base + g * kLanes);
    };
    unsigned far = 0;
#pragma GCC unroll 8
    for (int g = 0; g < kGroups; ++g) far |= Undecided(Close(V::Load(ab + g * kLanes), b_at(g)));
    if (b_step == 0 && b[0] == 0.0) far = 0;
    const auto check = [&]<bool kClose>() {
      unsigned undecided = 0;
#pragma GCC unroll 8
      for (int g = 0; g < kGroups; ++g) {
        const D hv = V::Make(h + g * kLanes);
        D before;
        if (kDown) {
          before = V::Following(hv, g == kGroups - 1 ? V::Set(s0) : V::Make(h + (g + 1) * kLanes));
        } else {
          before = V::Preceding(hv, g == 0 ? V::Set(s0) : V::Make(h + (g - 1) * kLanes));
        }
        const D av = V::Load(ab + g * kLanes);
        const D bv = b_at(g);
        undecided |= Undecided(SureSquare<kClose>(av, Negate(bv), V::Sub(av, bv), before, hv))
                     << (g * kLanes);
      }
      return undecided;
    };
    return far == 0 ? check.template operator()<true>() : check.template operator()<false>();
  }

  // The deviation's sum about m, ascending.
  static bool DeviationSum(const double* x, std::int32_t n, double m, double& sum,
                           std::uint64_t* exact) {
    if (!IsFinite(m)) return false;
    std::uint64_t steps = 0;
    std::int32_t done = 0;
    double s = RunChain<false>(
        n,
        [x, m](std::int32_t base, double t, double* h) {
          const double* const xb = x + base;
#pragma GCC unroll 16
          for (int j = 0; j < kBlock; ++j) {
            const double d = xb[j] - m;
            t = t + d * d;
            h[j] = t;
          }
          return t;
        },
        [x, &m](std::int32_t base, const double* h, double s0) {
          return CheckSquares<false>(x, &m, 0, base, h, s0);
        },
        [x, m](double before, std::int32_t i) {
          return exact::AddSquaredDifference(before, x[i], m);
        },
        NoAccept, done, steps);
    // Once the sum is an infinity or a NaN, a finite square leaves it.
    for (std::int32_t k = done; k < n; ++k) {
      if (IsFinite(s) || !(__builtin_fabs(x[k] - m) <= kFiniteDifference)) {
        s = exact::AddSquaredDifference(s, x[k], m);
        ++steps;
      }
    }
    sum = s;
    if (exact != nullptr) *exact += steps;
    return true;
  }

  // -------------------------------------------------------------------------
  // Smoothing mode 1's change sum, descending, with the copy into `last`.

  static bool ChangeSum(double* work, double* last, std::int32_t n, const LinearMap* map,
                        double& sum, std::uint64_t* exact) {
    std::uint64_t steps = 0;
    if (map != nullptr) exact::Stretch(work, work, n, *map);
    std::int32_t done = 0;
    double s = RunChain<true>(
        n,
        [work, last](std::int32_t base, double t, double* h) {
          const double* const wb = work + base;
          const double* const lb = last + base;
#pragma GCC unroll 16
          for (int j = kBlock - 1; j >= 0; --j) {
            const double d = wb[j] - lb[j];
            t = t + d * d;
            h[j] = t;
          }
          return t;
        },
        [work, last](std::int32_t base, const double* h, double s0) {
          return CheckSquares<true>(work, last, 1, base, h, s0);
        },
        [work, last](double before, std::int32_t i) {
          const double v = exact::AddSquaredDifference(before, work[i], last[i]);
          last[i] = work[i];
          return v;
        },
        [work, last](std::int32_t first, std::int32_t count) {
          if (count == kBlock) {
#pragma GCC unroll 8
            for (int g = 0; g < kGroups; ++g) {
              V::Store(last + first + g * kLanes, V::Load(work + first + g * kLanes));
            }
          } else {
            for (std::int32_t q = 0; q < count; ++q) last[first + q] = work[first + q];
          }
        },
        done, steps);
    for (std::int32_t i = n - done; i > 0; --i) {
      const std::int32_t k = i - 1;
      if (IsFinite(s) || !(__builtin_fabs(work[k] - last[k]) <= kFiniteDifference)) {
        s = exact::AddSquaredDifference(s, work[k], last[k]);
        ++steps;
      }
      last[k] = work[k];
    }
    sum = s;
    if (exact != nullptr) *exact += steps;
    return true;
  }

  // -------------------------------------------------------------------------
  // Standardisation's quotients: R(RN64(RN64(x - m) / dev)).
  //
  // RN64(x - m) = dh + dlr (dh the binary64 difference, dlr its exact error
  // rounded to the 64-bit spacing); the quotient by dev is qh + (r + dlr) /
  // dev with qh = dh / dev correctly rounded and r = dh - qh dev exact; as a
  // double-double yh + yl, with yl's own error far below the margin.

  static bool Quotients(const double* x, double* dest, std::int32_t n, double m, double dev,
                        std::uint64_t* exact) {
    const double adev = __builtin_fabs(dev);
    if (!(adev >= kTinyTerm && adev <= 0x1p900) || !IsFinite(m)) return false;
    std::uint64_t steps = 0;
    const D mv = V::Set(m);
    const D nmv = V::Set(-m);
    const D dv = V::Set(dev);
    const D inverse = V::Set(1.0 / dev);
    std::int32_t i = 0;
    for (; i + kLanes <= n; i += kLanes) {
      const D xv = V::Load(x + i);
      const D dh = V::Sub(xv, mv);
      const D dl = SumError(xv, nmv, dh);
      const D adh = V::Abs(dh);
      const D pair_sign = V::Or(V::And(V::Xor(dh, dl), V::Bits(kSignBit)), V::Set(1.0));
      const M below =
          V::MAndNot(V::MAnd(PowerOfTwo(dh), V::Lt(pair_sign, Zero())), V::Eq(dl, Zero()));
      const D c = V::Mul(V::And(dh, V::Bits(kExponentBits)), V::Set(0x1.8p-11));
      const D dlr = V::Sub(V::Add(dl, c), c);
      const D qh = V::Div(dh, dv);
      const D r = V::NegMulAddExact(qh, dv, dh);
      const D da = V::Mul(V::Add(r, dlr), inverse);
      const D yh = V::Add(qh, da);
      const D yl = V::Sub(da, V::Sub(yh, qh));
      const D ay = V::Abs(yh);
      const M difference =
          V::MAndNot(V::MAnd(V::Ge(adh, V::Set(kTinyTerm)), V::Le(adh, V::Set(kHugeTerm))), below);
      const M quotient =
          V::MAnd(V::MAnd(V::Ge(ay, V::Set(kTinyTerm)), V::Le(ay, V::Set(0x1p900))),
                  V::Lt(V::Abs(yl), Threshold(yh, kQuotientNear, kQuotientNearPower)));
      // x = m exactly: the difference is +0, and so is its quotient, with
      // the sign of dev.
      const M zero = V::Eq(dh, Zero());
      const unsigned undecided = Undecided(V::MOr(V::MAnd(difference, quotient), zero));
      V::Store(dest + i, V::Select(zero, qh, yh));
      if (undecided != 0) {
        for (int l = 0; l < kLanes; ++l) {
          if ((undecided >> l & 1) != 0) {
            dest[i + l] = exact::ZScore(V::Lane(xv, l), m, dev);
            ++steps;
          }
        }
      }
    }
    for (; i < n; ++i) {
      dest[i] = exact::ZScore(x[i], m, dev);
      ++steps;
    }
    if (exact != nullptr) *exact += steps;
    return true;
  }

  // -------------------------------------------------------------------------
  // The range scan. Lanes keep running minima and maxima under the scan's
  // own comparisons; the outcome is decided only when no value is a NaN
  // (after which a scan's minimum depends on the order) and neither extreme
  // is a zero (of +0.0 and -0.0 the one met first stays): every other value
  // equal to an extreme has the same bits, so the order cannot matter.
  // Otherwise, and when the range on entry holds a NaN or a zero, the scan
  // is made one value after another.

  static bool Scan(const double* v, std::int32_t n, bool ascending, ValueRange& found,
                   std::uint64_t* exact) {
    const auto decidable = [](double a) { return a == a && a != 0.0; };
    if (decidable(found.lo) && decidable(found.hi)) {
      D lo = V::Set(found.lo);
      D hi = V::Set(found.hi);
      M nan = V::None();
      std::int32_t i = 0;
      for (; i + kLanes <= n; i += kLanes) {
        const D x = V::Load(v + i);
        lo = V::Select(V::Lt(x, lo), x, lo);
        hi = V::Select(V::Gt(x, hi), x, hi);
        nan = V::MOr(nan, V::Unordered(x, x));
      }
      bool clean = V::MaskBits(nan) == 0;
      double rlo = found.lo;
      double rhi = found.hi;
      for (int l = 0; l < kLanes; ++l) {
        if (V::Lane(lo, l) < rlo) rlo = V::Lane(lo, l);
        if (V::Lane(hi, l) > rhi) rhi = V::Lane(hi, l);
      }
      for (; i < n; ++i) {
        const double x = v[i];
        if (x != x) clean = false;
        if (x < rlo) rlo = x;
        if (x > rhi) rhi = x;
      }
      if (clean && rlo != 0.0 && rhi != 0.0) {
        found.lo = rlo;
        found.hi = rhi;
        return true;
      }
    }
    exact::Scan(v, n, ascending, found);
    if (exact != nullptr) *exact += static_cast<std::uint64_t>(n);
    return true;
  }

  // -------------------------------------------------------------------------
  // The three-point pass: interior values R(RN64(RN64(RN64(a + b) + c) / 3))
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

  static D Interior(D a, D b, D c, unsigned& undecided) {
    const D third = V::Set(1.0 / 3.0);
    const D three = V::Set(3.0);
    const D s1h = V::Add(a, b);
    const D s1l = SumError(a, b, s1h);
    const D uh = V::Add(s1h, c);
    const D ul = SumError(s1h, c, uh);
    const D low = V::Add(s1l, ul);
    const D qh = V::Mul(uh, third);
    const D r = V::NegMulAddExact(three, qh, uh);
    const D rest = V::Add(r, low);
    const D da = V::Mul(rest, third);
    const D yh = V::Add(qh, da);
    const D yl = SumError(qh, da, yh);
    const D error = V::Mul(V::Add(V::Abs(rest), V::Abs(low)), V::Set(0x1p-51));
    const D as1 = V::Abs(s1h);
    const D auh = V::Abs(uh);
    const D ay = V::Abs(yh);
    const D aa = V::Abs(a), ab = V::Abs(b), ac = V::Abs(c);
    const M close =
        V::Lt(V::Max(aa, V::Max(ab, ac)), V::Mul(V::Min(aa, V::Min(ab, ac)), V::Set(512.0)));
    const D w =
        V::Add(error, V::Select(close, V::Mul(auh, V::Set(kPassRounding)),
                                V::Mul(V::Add(as1, V::Add(auh, auh)), V::Set(kPassRounding))));
    const M range = V::MAnd(V::MAnd(V::Ge(ay, V::Set(kTinyTerm)), V::Le(ay, V::Set(kHugeTerm))),
                            V::MAnd(V::Le(as1, V::Set(kHugeSum)), V::Le(auh, V::Set(kHugeSum))));
    const M near =
        V::MAnd(range, V::Lt(V::Add(V::Abs(yl), w), Threshold(yh, kPassNear, kPassNearPower)));
    const M zero = V::MAnd(V::Eq(uh, Zero()), V::MAnd(V::Eq(s1l, Zero()), V::Eq(ul, Zero())));
    D y = V::Or(yh, V::And(V::And(a, b), V::And(c, V::Bits(kSignBit))));
    undecided = Undecided(V::MOr(near, zero));
    if (undecided != 0) {
      const D half = V::Mul(Ulp(yh), V::Set(0.5));
      const D r2 = V::MulSubExact(three, yh, uh);
      const D yl3 = V::Mul(three, yl);
      const D t = V::Add(yl3, r2);
      const M midpoint = V::MAnd(V::MAnd(close, range), V::Eq(V::Abs(yl), half));
      const M split = V::MAnd(V::Eq(SumError(s1l, ul, low), Zero()),
                              V::MAnd(V::Ge(auh, ay), V::Le(V::Abs(r2), V::Mul(ay, V::Set(0.5)))));
      const M exact_sum = V::MAnd(V::Eq(t, low), V::Eq(SumError(yl3, r2, t), Zero()));
      const M tie = V::MAnd(midpoint, V::MAnd(split, exact_sum));
      y = V::Select(V::MAnd(tie, V::Odd(yh)), V::Add(yh, V::Add(yl, yl)), y);
      undecided &= Undecided(tie);
    }
    return y;
  }

  static bool Pass(const double* source, double* dest, std::int32_t n, ValueRange* found,
                   std::uint64_t* exact) {
    if (n < 3) return false;
    const double* const s = source;
    std::uint64_t steps = 2;
    // The end values first, from the values as they are: dest may be source.
    const double first = exact::EndPoint(s[0], s[1], s[2]);
    const double final_value = exact::EndPoint(s[n - 1], s[n - 2], s[n - 3]);
    const std::int32_t end = n - 1;  // the interior values are 1 .. n - 2
    std::int32_t i = 1;
    double below = s[0];  // the original value at i - 1
    if (end - i >= kLanes) {
      D a = V::Load(s + i);
      D b = V::Load(s + i + 1);
      D c = V::Load(s + i - 1);
      for (;;) {
        const std::int32_t next = i + kLanes;
        const bool more = end - next >= kLanes;
        // The next block's values are read before this block is written.
        D na = a, nb = b, nc = c;
        if (more) {
          na = V::Load(s + next);
          nb = V::Load(s + next + 1);
          nc = V::Load(s + next - 1);
        }
        unsigned undecided = 0;
        const D y = Interior(a, b, c, undecided);
        V::Store(dest + i, y);
        if (undecided != 0) {
          for (int l = 0; l < kLanes; ++l) {
            if ((undecided >> l & 1) != 0) {
              dest[i + l] = exact::Interior(V::Lane(a, l), V::Lane(b, l), V::Lane(c, l));
              ++steps;
            }
          }
        }
        i = next;
        if (!more) {
          below = V::Lane(a, kLanes - 1);
          break;
        }
        a = na;
        b = nb;
        c = nc;
      }
    }
    // The rest one at a time, each original read before its place is written.
    for (; i < end; ++i) {
      const double here = s[i];
      const double value = exact::Interior(here, s[i + 1], below);
      below = here;
      dest[i] = value;
      ++steps;
    }
    dest[0] = first;
    dest[n - 1] = final_value;
    if (exact != nullptr) *exact += steps;
    if (found != nullptr) Scan(dest, n, true, *found, exact);
    return true;
  }

  // Every kernel; without FMA (SSE2) the exact product splits cost more than
  // the plain loops of the products, the passes and the sweeps, and two lanes
  // scan no faster than the plain loop, so only the plain sum runs there.
  static constexpr Kernels kTable = {
      &SumDown, &WeightedSumDown, &DeviationSum, &Quotients, &Pass, &Scan, &ChangeSum,
  };
  static constexpr Kernels kTableWithoutFma = {
      &SumDown, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
  };
  // With four lanes the pass measures no faster than its plain loop.
  static constexpr Kernels kTableFourLanes = {
      &SumDown, &WeightedSumDown, &DeviationSum, &Quotients, nullptr, &Scan, &ChangeSum,
  };
};

}  // namespace
}  // namespace kestravol::fast
