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

// The cost guard of a kernel. A vector try that leaves elements to the plain
// loop costs its vector work on top of the plain steps, so where tries keep
// failing the kernel would cost more than the plain loop itself. The guard
// keeps a debt: 1 for a try that failed, less kPayBack for each one that
// passed (counted when the next one fails: `Failed(at)` is told the try's
// number, so that the tries that pass cost nothing here). Once the debt
// reaches kHandOver (that many failures in a row, or failures in more than
// three tries in four for long enough: a failed try costs about what three
// passing tries save), the plain loop takes the next `unit` << k elements
// whole, k growing by one with each further failure up to kLongest, and the
// vector kernel is tried again after them; tries that pass pay the debt
// down. Failures scattered among passing tries (ordinary data, a few in a
// hundred elements) never reach it. On data where every try fails, the
// tries cost at most one try's work per 256 units of elements the plain
// loop makes.
class HandOver {
 public:
  // Elements per unit of an elementwise kernel's hand-over.
  static constexpr std::int32_t kUnit = 16;

  HandOver() : on_(CostGuard()) {}
  // Try number `at` failed (tries numbered in order, from any start).
  void Failed(std::int64_t at) {
    const std::int64_t paid = (at - last_ - 1) * kPayBack;
    const std::int64_t left = paid < debt_ ? debt_ - paid : 0;
    debt_ = left + 1 < kMostDebt ? static_cast<int>(left) + 1 : kMostDebt;
    last_ = at;
  }
  // Whether the guard hands anything over at all (off for the tests that
  // hold every decision a kernel can make to the plain loop).
  bool On() const { return on_; }
  // The elements the plain loop takes now (0: none), at most `rest`.
  std::int32_t Elements(std::int32_t unit, std::int32_t rest) const {
    if (!on_ || debt_ < kHandOver) return 0;
    const int k = debt_ - kHandOver;
    const std::int32_t count = unit << k;
    return count < rest ? count : rest;
  }

 private:
  static constexpr int kHandOver = 5;
  static constexpr int kPayBack = 3;
  static constexpr int kLongest = 8;
  static constexpr int kMostDebt = kHandOver + kLongest;
  bool on_;
  int debt_ = 0;
  std::int64_t last_ = -1;
};

// Stretches of values too small for any lane's criterion to decide, found
// by a kernel's cheap test of its next try's values and sent to the plain
// loop untried: there the lanes' arithmetic on subnormal rests costs many
// times the plain step, which a failed try would pay on top of it. A kernel
// runs the test only where a try is likely to fail (after a failed one, and
// where its criteria decide nothing tiny, at its first), so that ordinary
// data never pays for it, and not at all with the cost guard off
// (HandOver::On), so that every decision a kernel can make is still made
// when the tests turn the guard off. The first find sends kFirst elements,
// each further one twice as many, up to kFirst << kLongest; Passed (a try
// that passed) starts the count again.
class TinyStretch {
 public:
  // The values tested were tiny: the elements the plain loop takes, at most
  // `rest` (at least the try's own, which the caller ensures `rest` holds).
  std::int32_t Found(std::int32_t rest) {
    const std::int32_t count = kFirst << finds_;
    if (finds_ < kLongest) ++finds_;
    return count < rest ? count : rest;
  }
  void Passed() { finds_ = 0; }

 private:
  static constexpr std::int32_t kFirst = 128;
  static constexpr int kLongest = 8;
  int finds_ = 0;
};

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

  // The elements of a row at `to` before its first address aligned to a
  // vector (at most n), where streaming stores may begin; -1 where `to` is
  // not even aligned to a double, so that no vector of it can stream.
  static std::int32_t StreamHead(const double* to, std::int32_t n) {
    const auto at = reinterpret_cast<std::uintptr_t>(to);
    if (at % sizeof(double) != 0) return -1;
    constexpr std::uintptr_t kBytes = sizeof(D);
    const auto head = static_cast<std::int32_t>((kBytes - at % kBytes) % kBytes / sizeof(double));
    return head < n ? head : n;
  }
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
  // A vector stored at p, streaming past the cache (kStream, p aligned to
  // the vector) or not.
  template <bool kStream>
  static void Put(double* p, D v) {
    if constexpr (kStream) {
      V::Stream(p, v);
    } else {
      V::Store(p, v);
    }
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
    D plr;
    const M product = Rounded64(ph, pl, zero_term, plr);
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
};

}  // namespace
}  // namespace kestravol::fast
