// The decisions the vector kernels share, written once over a lane type V
// (lanes_sse2.hpp, lanes_avx2.hpp, lanes_avx512.hpp): exact error terms, the
// spacing of binary64 values, and the tests that an extended-format step,
// once rounded to binary64, gives the binary64 value the lanes have.
//
// Notation. RN64 and RN53 round to a 64-bit and a 53-bit significand, to
// nearest with ties to even; for an exact value v the extended arithmetic
// keeps DR(v) = RN53(RN64(v)) where the binary64 arithmetic gives RN53(v).
// ulp is the spacing of binary64 values at a value's binade; a binary64
// value's 64-bit spacing there is ulp / 2^11.
//
// Everything here and in the kernel headers has internal linkage: each
// instruction-set level compiles them in its own translation unit, so no
// code built for one instruction set can stand in for another's.
#pragma once

#include <cstdint>

#include "fast/fast.hpp"

namespace kestravol::fast {
namespace {

constexpr std::uint64_t kExponentBits = 0x7FF0000000000000u;
constexpr std::uint64_t kSignBit = 0x8000000000000000u;
constexpr std::uint64_t kFractionBits = 0x000FFFFFFFFFFFFFu;
constexpr double kMaxFinite = 0x1.fffffffffffffp1023;

// Below this, a sum's rounding test is not valid (its error's exponent field
// would leave the normal range); such values take the plain step.
constexpr double kTinySum = 0x1p-959;
// Terms and products are decided only between these magnitudes (or at
// zero), where their exact errors are representable.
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

inline bool IsFinite(double v) {
  return __builtin_fabs(v) <= kMaxFinite;
}

template <class V>
struct Decide {
  using D = typename V::D;
  using M = typename V::M;
  static constexpr int kLanes = V::kWidth;
  static constexpr unsigned kAllLanes = (1u << kLanes) - 1;

  // The lanes not known to be right.
  static unsigned Undecided(M sure) { return ~V::MaskBits(sure) & kAllLanes; }

  static D Zero() { return V::Set(0.0); }
  static D Negate(D a) { return V::Xor(a, V::Bits(kSignBit)); }

  // v with each undecided lane l replaced by lane(l), the plain loop's value
  // for it: out of the kernels' loops, which then keep their registers for
  // the lanes' own steps.
  template <class Lane>
  [[gnu::noinline, gnu::cold]] static D Mend(D v, unsigned undecided, Lane lane) {
    alignas(sizeof(D)) double lanes[kLanes];
    V::Store(lanes, v);
    for (unsigned rest = undecided; rest != 0; rest &= rest - 1) {
      const int l = __builtin_ctz(rest);
      lanes[l] = lane(l);
    }
    return V::Load(lanes);
  }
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
  // The lanes whose magnitude lies in lo .. hi (false for a NaN).
  static M Within(D a, double lo, double hi) {
    const D aa = V::Abs(a);
    return V::MAnd(V::Ge(aa, V::Set(lo)), V::Le(aa, V::Set(hi)));
  }

  // The rounding test, for a step whose exact extended operand is h + t (h
  // the binary64 result, t an exact rest): true only where |t| < g - ulp
  // 2^-12 - ulp 2^-13, g being half the gap from h to its neighbour on t's
  // side (ulp / 2, or ulp / 4 below a power of two h). There DR(h + t) = h,
  // with ulp 2^-13 to spare for an error of the caller's own in t: half the
  // 64-bit spacing on that side is at most ulp / 2^12, so RN64(h + t) is a
  // 64-bit value nearer to h than g, which RN53 takes to h.
  // `tr` is t, or t rounded by one addition; the test is fl(h + u) = h with
  // u = fl(tr * w), w = 1 + 2^-9: the binary64 units round h + u to h only
  // where |u| <= g on u's side, which is t's. Why that bounds t:
  // - an addition is exact or within 2^-53 |tr| of the exact sum (a sum in
  //   the subnormal range is exact), so |t| <= |tr| (1 + 2^-53);
  // - with |h| >= 2^-959 (ulp >= 2^-1011, to be tested by the caller where
  //   t may be nonzero), u is within 2^-53 |u| + 2^-1075 of tr w, so |tr| <=
  //   (|u| (1 + 2^-53) + 2^-1075) / w;
  // - so |t| <= g (1 - 2^-9 + 2^-18) (1 + 2^-51) + 2^-1074 < g - ulp 2^-11
  //   + ulp 2^-17, as g 2^-9 >= ulp 2^-11, and ulp (2^-11 - 2^-17) > ulp
  //   (2^-12 + 2^-13).
  // A NaN h, tr or u fails the test. An infinite h passes it (fl(inf + u)
  // = inf), so a caller must keep such lanes out itself: the callers' tr
  // comes from a TwoSum with h (a NaN for an infinite h), or they bound h
  // (Normal, the decided ranges). t = 0 passes it for any
  // h, rightly: DR(h) = h. An exact midpoint h + t that RN53 gives to h
  // fails it (|u| > g): the caller decides ties otherwise, or not at all.
  static M Rounds(D h, D tr) { return V::Eq(V::Add(h, V::Mul(tr, V::Set(1.0 + 0x1p-9))), h); }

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

  // The 64-bit rounding of an exact value p = ph + pl (ph its binary64
  // rounding, pl the exact rest): RN64(p) = ph + plr, plr being pl rounded
  // to the 64-bit spacing of ph's binade. Where that is not so (p in the
  // binade below a power of two ph), and outside kTinyTerm .. kHugeTerm, the
  // result is false; `zero_term`: p is an exact zero.
  static M Rounded64(D ph, D pl, M zero_term, D& plr) {
    const D pair_sign = V::Or(V::And(V::Xor(ph, pl), V::Bits(kSignBit)), V::Set(1.0));
    const M below =
        V::MAndNot(V::MAnd(PowerOfTwo(ph), V::Lt(pair_sign, Zero())), V::Eq(pl, Zero()));
    const D c = V::Mul(V::And(ph, V::Bits(kExponentBits)), V::Set(0x1.8p-11));
    plr = V::Sub(V::Add(pl, c), c);
    return V::MOr(V::MAndNot(Within(ph, kTinyTerm, kHugeTerm), below), zero_term);
  }

  // DR(a + RN64(p)) = h, for h = a + ph rounded with the exact error e. The
  // extended sum lies at h + t, t = e + plr; it rounds to h when |t| is below
  // the threshold, when t is 0, and when h + t is an exactly representable
  // midpoint (|t| = ulp/2 with plr = 0), whose tie RN53 gives to h as well.
  static M SureChainTerm(D ph, D pl, D h, D e, M zero_term) {
    return ChainTerm<false>(ph, pl, h, e, zero_term, zero_term);
  }
  // The same where e may carry a rounding of its own, at most 2^-51 ulp(h)
  // (within the margin kSumNear leaves beside t's), and is exact only in
  // the lanes `e_exact`: only there is a midpoint h + t taken as a tie.
  static M SureChainTerm(D ph, D pl, D h, D e, M zero_term, M e_exact) {
    return ChainTerm<true>(ph, pl, h, e, zero_term, e_exact);
  }

 private:
  // Both forms, e_exact read only with kInexact.
  template <bool kInexact>
  static M ChainTerm(D ph, D pl, D h, D e, M zero_term, M e_exact) {
    D plr;
    const M product = Rounded64(ph, pl, zero_term, plr);
    const D t = V::Add(e, plr);
    const D at = V::Abs(t);
    const D ah = V::Abs(h);
    const M finite = V::Le(ah, V::Set(kMaxFinite));
    const M normal = V::Ge(ah, V::Set(kTinySum));
    const M near = V::Lt(at, Threshold(h, kSumNear, kSumNearPower));
    M tie = V::MAnd(V::Eq(at, V::Mul(Ulp(h), V::Set(0.5))), V::Eq(plr, Zero()));
    if constexpr (kInexact) tie = V::MAnd(tie, e_exact);
    const M decided = V::MOr(V::MAnd(normal, V::MOr(near, tie)), V::Eq(t, Zero()));
    return V::MAnd(product, V::MAnd(finite, decided));
  }
};

}  // namespace
}  // namespace kestravol::fast
