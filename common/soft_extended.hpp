// The software provider of the extended format: every operation in integer
// arithmetic, with no `long double`, no floating-point instruction and no
// dependence on any floating-point state (rounding mode, flush-to-zero,
// exception masks or flags of the host are never read nor changed).
//
// A value is a sign, a 15-bit biased exponent and a 64-bit significand with
// an explicit integer bit, the x87 unit's 80-bit layout, with the same five
// kinds of encoding: zeros (exponent 0, significand 0), subnormals (exponent
// 0, integer bit clear), normal values (exponent 1..0x7FFE, integer bit
// set), infinities (exponent 0x7FFF, significand 0x8000000000000000) and
// NaNs (exponent 0x7FFF, more significand bits set; bit 62 is the quiet
// bit). Every operation rounds its exact result once to nearest with ties to
// even, with the format's own subnormals and overflow to infinity, and
// follows the rules of common/x87_extended.hpp for NaNs, invalid operations,
// signed zeros and comparisons bit for bit.
//
// The arithmetic has a fast path for operands and results of normal
// exponents, which is every value the library's formulas make from binary64
// inputs, and a general path (SoftExt::Slow...) for zeros, subnormals,
// infinities, NaNs and results that leave the normal range. 128-bit
// intermediates use the compiler's unsigned __int128 where it has one, and
// pairs of 64-bit words otherwise.
#pragma once

#include <bit>
#include <cstdint>

#include "common/extended_bits.hpp"

#if defined(__SIZEOF_INT128__) && !defined(KESTRAVOL_SOFT_NO_INT128)
#define KESTRAVOL_SOFT_INT128 1
#else
#define KESTRAVOL_SOFT_INT128 0
#endif

#if defined(__GNUC__)
#define KESTRAVOL_SOFT_NOINLINE __attribute__((noinline))
#define KESTRAVOL_SOFT_LIKELY(x) __builtin_expect(!!(x), 1)
#elif defined(_MSC_VER)
#define KESTRAVOL_SOFT_NOINLINE __declspec(noinline)
#define KESTRAVOL_SOFT_LIKELY(x) (x)
#else
#define KESTRAVOL_SOFT_NOINLINE
#define KESTRAVOL_SOFT_LIKELY(x) (x)
#endif

namespace kestravol {

namespace soft {

using u64 = std::uint64_t;

// Wide: an unsigned 128-bit integer, the compiler's own where it has one,
// otherwise two words with the few operators the arithmetic uses. Shift
// counts are below 128.
#if KESTRAVOL_SOFT_INT128
__extension__ typedef unsigned __int128 Wide;
constexpr Wide MakeWide(u64 hi, u64 lo) {
  return (static_cast<Wide>(hi) << 64) | lo;
}
constexpr u64 High(Wide x) {
  return static_cast<u64>(x >> 64);
}
constexpr u64 Low(Wide x) {
  return static_cast<u64>(x);
}
constexpr Wide Mul64(u64 a, u64 b) {
  return static_cast<Wide>(a) * b;
}
#else
struct Wide {
  u64 hi = 0;
  u64 lo = 0;
  constexpr Wide() = default;
  constexpr Wide(u64 low) : lo(low) {}  // NOLINT: as the built-in type converts
  constexpr Wide(u64 high, u64 low) : hi(high), lo(low) {}
  friend constexpr Wide operator+(Wide a, Wide b) {
    const u64 low = a.lo + b.lo;
    return {a.hi + b.hi + (low < a.lo ? 1u : 0u), low};
  }
  friend constexpr Wide operator-(Wide a, Wide b) {
    return {a.hi - b.hi - (a.lo < b.lo ? 1u : 0u), a.lo - b.lo};
  }
  friend constexpr Wide operator|(Wide a, Wide b) { return {a.hi | b.hi, a.lo | b.lo}; }
  friend constexpr Wide operator<<(Wide x, unsigned n) {
    if (n == 0) return x;
    if (n >= 64) return {x.lo << (n - 64), 0};
    return {(x.hi << n) | (x.lo >> (64 - n)), x.lo << n};
  }
  friend constexpr Wide operator>>(Wide x, unsigned n) {
    if (n == 0) return x;
    if (n >= 64) return {0, x.hi >> (n - 64)};
    return {x.hi >> n, (x.lo >> n) | (x.hi << (64 - n))};
  }
  friend constexpr bool operator==(Wide a, Wide b) = default;
  friend constexpr bool operator<(Wide a, Wide b) {
    return a.hi < b.hi || (a.hi == b.hi && a.lo < b.lo);
  }
};
constexpr Wide MakeWide(u64 hi, u64 lo) {
  return {hi, lo};
}
constexpr u64 High(Wide x) {
  return x.hi;
}
constexpr u64 Low(Wide x) {
  return x.lo;
}
constexpr Wide Mul64(u64 a, u64 b) {
  const u64 a0 = a & 0xFFFFFFFFu, a1 = a >> 32, b0 = b & 0xFFFFFFFFu, b1 = b >> 32;
  const u64 p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
  const u64 mid = (p00 >> 32) + (p01 & 0xFFFFFFFFu) + (p10 & 0xFFFFFFFFu);
  return {p11 + (p01 >> 32) + (p10 >> 32) + (mid >> 32), (mid << 32) | (p00 & 0xFFFFFFFFu)};
}
#endif

// x >> n for any n, with every bit shifted out ORed into bit 0 (a sticky
// bit, which keeps the rounding decisions of everything above bit 1 exact).
constexpr Wide ShiftRightSticky(Wide x, unsigned n) {
  if (n == 0) return x;
  if (n >= 128) return Wide{x == Wide{0} ? 0u : 1u};
  const Wide kept = x >> n;
  return kept | Wide{(kept << n) == x ? 0u : 1u};
}

constexpr int CountLeadingZeros(Wide x) {
  return High(x) != 0 ? std::countl_zero(High(x)) : 64 + std::countl_zero(Low(x));
}

// The quotient and remainder of (u1, u0) by a normalised d (top bit set),
// given u1 < d: long division in 32-bit digits, each estimated from the
// divisor's top half and corrected at most twice.
struct QuotientRemainder {
  u64 q;
  u64 r;
};
// One 32-bit digit of LongDivide: the quotient of (top, next) by d, where
// top < d and next is the next 32 bits of the dividend.
constexpr u64 QuotientDigit(u64 top, u64 next, u64 d) {
  constexpr u64 kDigit = u64{1} << 32;
  const u64 dh = d >> 32, dl = d & 0xFFFFFFFFu;
  u64 q = top / dh;
  u64 rhat = top - q * dh;
  while (q >= kDigit || q * dl > ((rhat << 32) | next)) {
    --q;
    rhat += dh;
    if (rhat >= kDigit) break;
  }
  return q;
}
constexpr QuotientRemainder LongDivide(u64 u1, u64 u0, u64 d) {
  const u64 n1 = u0 >> 32, n0 = u0 & 0xFFFFFFFFu;
  const u64 q1 = QuotientDigit(u1, n1, d);
  const u64 mid = (u1 << 32) + n1 - q1 * d;  // the partial remainder, below d
  const u64 q0 = QuotientDigit(mid, n0, d);
  return {(q1 << 32) + q0, (mid << 32) + n0 - q0 * d};
}

// floor((2^128 - 1) / d) - 2^64 for a normalised divisor d: the reciprocal
// with which a two-word number below d * 2^64 is divided by d in two
// multiplications (DivideByReciprocal).
constexpr u64 Reciprocal(u64 d) {
#if KESTRAVOL_SOFT_INT128
  return static_cast<u64>(MakeWide(~d, ~u64{0}) / d);
#else
  return LongDivide(~d, ~u64{0}, d).q;
#endif
}

// The quotient and remainder of (u1, u0) by a normalised d, given u1 < d and
// v = Reciprocal(d) (the two-multiplication division of invariant integers).
constexpr QuotientRemainder DivideByReciprocal(u64 u1, u64 u0, u64 d, u64 v) {
  const Wide q = Mul64(v, u1) + MakeWide(u1 + 1, u0);
  u64 qh = High(q);
  u64 r = u0 - qh * d;
  if (r > Low(q)) {
    --qh;
    r += d;
  }
  if (r >= d) {
    ++qh;
    r -= d;
  }
  return {qh, r};
}

// The integer square root s of the two-word m (at least 2^126, so that s
// fills 64 bits), digit by digit, and whether the exact root lies above
// s + 1/2.
struct RootRemainder {
  u64 s;
  bool above_half;  // m > s * s + s
};
constexpr RootRemainder IntegerSqrt(Wide m) {
  Wide rem{0};
  u64 root = 0;
  for (int i = 0; i < 64; ++i) {
    // Bring down the next two bits of m.
    rem = (rem << 2) | Wide{High(m) >> 62};
    m = m << 2;
    const Wide trial = (Wide{root} << 2) | Wide{1};  // 4 root + 1
    root <<= 1;
    if (!(rem < trial)) {
      rem = rem - trial;
      root |= 1;
    }
  }
  // rem = m - root^2 now; the exact root lies above root + 1/2 exactly when
  // rem > root.
  return {root, Wide{root} < rem};
}

}  // namespace soft

class SoftExt {
  using u64 = std::uint64_t;

 public:
  // The 80 bits of an extended value.
  using Bits = ExtendedBits;

  constexpr SoftExt() = default;

  // A binary64 value enters exactly; a signalling NaN is quieted (its quiet
  // bit set, sign and payload kept), as on the x87 unit's load.
  constexpr explicit SoftExt(double v) {
    const u64 bits = std::bit_cast<u64>(v);
    const auto top = static_cast<std::uint32_t>(bits >> 52);  // sign and exponent
    const std::uint32_t e = top & 0x7FFu;
    if (KESTRAVOL_SOFT_LIKELY(e - 1 < 0x7FE)) {
      sig_ = kIntegerBit | (bits << 11);  // the shift drops sign and exponent but one bit
      sign_ = (top & 0x800u) << 4;
      exp_ = static_cast<std::int32_t>(e) + (kBias - 1023);
      return;
    }
    // Zeros, subnormals (normal in this format), infinities and NaNs, by
    // the exact conversion every provider shares; a NaN is then quieted.
    *this = FromBits(ExtendedBitsOf(bits));
    if (exp_ == kMaxExp && sig_ != kIntegerBit) sig_ |= kQuietBit;
  }
  constexpr explicit SoftExt(std::int32_t v) : SoftExt(std::int64_t{v}) {}
  constexpr explicit SoftExt(std::int64_t v) {
    if (v == 0) return;
    const u64 magnitude = v < 0 ? ~static_cast<u64>(v) + 1 : static_cast<u64>(v);
    const int lz = std::countl_zero(magnitude);
    sig_ = magnitude << lz;
    sign_ = v < 0 ? kSignBit : 0u;
    exp_ = kBias + 63 - lz;
  }

  // R(v): the rounding to binary64, to nearest with ties to even, with
  // binary64's subnormals and overflow to infinity. A NaN keeps its sign and
  // the top 51 bits of its payload, and is quiet.
  [[nodiscard]] constexpr double R() const {
    if (KESTRAVOL_SOFT_LIKELY(static_cast<std::uint32_t>(Exp() - (kBias - 1022)) < 2046)) {
      // A normal binary64 unless the rounding overflows. The integer bit of
      // the rounded significand adds one to the exponent field, and a carry
      // out of the rounding another, which also makes 2^1024 infinity. (The
      // subtraction rebiases.)
      const u64 m = (sig_ >> 11) + RoundUp11(sig_);
      const u64 bits = (static_cast<u64>(exp_) << 52) - (static_cast<u64>(kBias - 1022) << 52) + m;
      return std::bit_cast<double>(bits | (static_cast<u64>(sign_) << 48));
    }
    return SlowR(sig_, exp_, sign_);
  }

  friend constexpr SoftExt operator+(SoftExt a, SoftExt b) { return AddSigned(a, b, false); }
  friend constexpr SoftExt operator-(SoftExt a, SoftExt b) { return AddSigned(a, b, true); }

  friend constexpr SoftExt operator*(SoftExt a, SoftExt b) {
    if (KESTRAVOL_SOFT_LIKELY(IsNormal(a) && IsNormal(b))) {
      return MultiplyFinite(a.sign_ ^ b.sign_, a.exp_, a.sig_, b.exp_, b.sig_);
    }
    return SlowMultiply(a, b);
  }

  friend constexpr SoftExt operator/(SoftExt a, SoftExt b) {
    // The divisor's reciprocal comes first and from the divisor alone, so a
    // loop dividing by one value computes it once (and a constant divisor
    // not at all).
    const u64 d = b.sig_ | kIntegerBit;
    const u64 v = soft::Reciprocal(d);
    if (KESTRAVOL_SOFT_LIKELY(IsNormal(a) && IsNormal(b))) {
      return DivideNormal(a.sign_ ^ b.sign_, a.exp_ - b.exp_ + kBias, a.sig_, d, v);
    }
    return SlowDivide(a, b);
  }

  // |a|: the sign cleared and nothing else, a NaN included (not quieted).
  friend constexpr SoftExt Abs(SoftExt a) {
    a.sign_ = 0;
    return a;
  }

  friend constexpr SoftExt Sqrt(SoftExt a) { return SquareRoot(a); }

  // Comparisons of extended values: false when unordered; -0 equals +0.
  friend constexpr bool operator<(SoftExt a, SoftExt b) { return Ordered(a, b) && Below(a, b); }
  friend constexpr bool operator<=(SoftExt a, SoftExt b) { return Ordered(a, b) && !Below(b, a); }
  friend constexpr bool operator>(SoftExt a, SoftExt b) { return Ordered(a, b) && Below(b, a); }
  friend constexpr bool operator>=(SoftExt a, SoftExt b) { return Ordered(a, b) && !Below(a, b); }
  friend constexpr bool operator==(SoftExt a, SoftExt b) {
    return Ordered(a, b) && !Below(a, b) && !Below(b, a);
  }

  // Comparisons of binary64 values, false when unordered, on their bit
  // patterns.
  static constexpr bool Less(double a, double b) {
    return !Unordered(a, b) && OrderKey(a) < OrderKey(b);
  }
  static constexpr bool Greater(double a, double b) {
    return !Unordered(a, b) && OrderKey(a) > OrderKey(b);
  }
  static constexpr bool GreaterEqual(double a, double b) {
    return !Unordered(a, b) && OrderKey(a) >= OrderKey(b);
  }
  static constexpr bool Equal(double a, double b) {
    return !Unordered(a, b) && OrderKey(a) == OrderKey(b);
  }
  static constexpr bool Unordered(double a, double b) { return IsNaN64(a) || IsNaN64(b); }

  // The value's 80 bits, and a value from them, for tests that compare
  // providers operation by operation. FromBits takes the five kinds of
  // encoding above; the x87 unit's other encodings (unnormals, pseudo-NaNs,
  // pseudo-infinities) are never made by any operation.
  [[nodiscard]] constexpr Bits ToBits() const {
    return {static_cast<std::uint16_t>(sign_ | static_cast<std::uint32_t>(exp_)), sig_};
  }
  static constexpr SoftExt FromBits(Bits b) {
    SoftExt x;
    x.sign_ = b.sign_exponent & kSignBit;
    x.exp_ = b.sign_exponent & kMaxExp;
    x.sig_ = b.significand;
    return x;
  }

 private:
  static constexpr std::int32_t kBias = 16383;
  static constexpr std::int32_t kMaxExp = 0x7FFF;
  static constexpr u64 kIntegerBit = u64{1} << 63;
  static constexpr u64 kQuietBit = u64{1} << 62;
  static constexpr u64 kSignBit64 = u64{1} << 63;
  static constexpr u64 kHalfMinusOne = (u64{1} << 63) - 1;

  static constexpr std::uint32_t kSignBit = 0x8000;

  // From a sign (kSignBit or 0), a biased exponent and a significand.
  constexpr SoftExt(std::uint32_t sign, std::int32_t exp, u64 sig)
      : sig_(sig), exp_(exp), sign_(sign) {}

  [[nodiscard]] constexpr std::int32_t Exp() const { return exp_; }
  [[nodiscard]] constexpr std::uint32_t Sign() const { return sign_; }

  // 1 where the bits below bit 11 of sig round it up at bit 11 (to nearest,
  // ties to even): their sum with 0x3FF and bit 11 carries into bit 11.
  static constexpr u64 RoundUp11(u64 sig) {
    return ((sig & 0x7FF) + 0x3FF + ((sig >> 11) & 1)) >> 11;
  }

  static constexpr SoftExt Zero(std::uint32_t neg) { return SoftExt(neg, 0, 0); }
  static constexpr SoftExt Infinity(std::uint32_t neg) {
    return SoftExt(neg, kMaxExp, kIntegerBit);
  }
  // The result of an invalid operation: negative, quiet, payload zero.
  static constexpr SoftExt DefaultNaN() {
    return SoftExt(kSignBit, kMaxExp, kIntegerBit | kQuietBit);
  }

  static constexpr bool IsNormal(SoftExt x) {
    return static_cast<std::uint32_t>(x.Exp() - 1) < kMaxExp - 1;
  }
  static constexpr bool IsNaN(SoftExt x) { return x.Exp() == kMaxExp && x.sig_ != kIntegerBit; }
  static constexpr bool IsInf(SoftExt x) { return x.Exp() == kMaxExp && x.sig_ == kIntegerBit; }
  static constexpr bool IsZero(SoftExt x) { return x.Exp() == 0 && x.sig_ == 0; }

  static constexpr bool IsNaN64(double v) {
    return (std::bit_cast<u64>(v) & ~kSignBit64) > 0x7FF0000000000000u;
  }
  // A signed key whose order is the order of the (non-NaN) values, with
  // -0 and +0 on one key.
  static constexpr std::int64_t OrderKey(double v) {
    const u64 bits = std::bit_cast<u64>(v);
    const auto magnitude = static_cast<std::int64_t>(bits & ~kSignBit64);
    return (bits >> 63) != 0 ? -magnitude : magnitude;
  }

  // ---- NaNs ---------------------------------------------------------------

  // The result of an operation with a NaN operand: the NaN, or of two the one
  // with the larger significand (the positive one of equal significands),
  // quieted. Signs and payloads are those of the operands as given.
  static constexpr SoftExt PropagateNaN(SoftExt a, SoftExt b) {
    SoftExt winner = a;
    if (IsNaN(a) && IsNaN(b)) {
      if (b.sig_ > a.sig_ || (b.sig_ == a.sig_ && a.Sign() != 0)) winner = b;
    } else if (IsNaN(b)) {
      winner = b;
    }
    winner.sig_ |= kQuietBit;
    return winner;
  }

  // ---- Rounding -----------------------------------------------------------

  // Rounds hi.lo (hi normalised) to the 64-bit significand hi, for an
  // exponent known to stay within 1..0x7FFE whatever the rounding does.
  static constexpr SoftExt RoundNormal(std::uint32_t neg, std::int32_t exp, u64 hi, u64 lo) {
    // lo rounds hi up when lo + 2^63 - 1 + (hi & 1) carries out of the word.
    const u64 biased = lo + (kHalfMinusOne + (hi & 1));
    hi += biased < lo ? 1u : 0u;
    // A carry out of the significand: 2^64 is 2^63 at the next exponent.
    if (!KESTRAVOL_SOFT_LIKELY(hi != 0)) return SoftExt(neg, exp + 1, kIntegerBit);
    return SoftExt(neg, exp, hi);
  }

  // Rounds the exact value m * 2^(exp - kBias - 127) (m normalised: its top
  // bit set; bit 0 may be a sticky bit) to the format, with any exponent:
  // the format's subnormals below exponent 1, infinity from 0x7FFF.
  KESTRAVOL_SOFT_NOINLINE static constexpr SoftExt RoundPack(std::uint32_t neg, std::int32_t exp,
                                                             soft::Wide m) {
    if (exp >= 1) {
      if (exp >= kMaxExp) return Infinity(neg);
      const SoftExt r = RoundNormal(neg, exp, soft::High(m), soft::Low(m));
      return r.Exp() >= kMaxExp ? Infinity(neg) : r;
    }
    // Subnormal: the significand's unit is fixed at 2^(1 - kBias - 63). Far
    // below the smallest subnormal only the sticky bit is left, which rounds
    // to zero.
    const soft::Wide s = soft::ShiftRightSticky(m, static_cast<unsigned>(1 - exp));
    const u64 half = u64{1} << 63;
    u64 sig = soft::High(s);
    if (soft::Low(s) > half || (soft::Low(s) == half && (sig & 1) != 0)) ++sig;
    // A carry into the integer bit makes the smallest normal value.
    return SoftExt(neg, (sig & kIntegerBit) != 0 ? 1 : 0, sig);
  }

  // The exact m * 2^(exp - kBias - 127), m normalised, rounded: inline where
  // the exponent stays normal, the general rounding otherwise.
  static constexpr SoftExt Round(std::uint32_t neg, std::int32_t exp, soft::Wide m) {
    if (KESTRAVOL_SOFT_LIKELY(static_cast<std::uint32_t>(exp - 1) < kMaxExp - 2)) {
      return RoundNormal(neg, exp, soft::High(m), soft::Low(m));
    }
    return RoundPack(neg, exp, m);
  }

  // A finite nonzero operand as a normalised significand and an exponent that
  // may lie below 1 (subnormals).
  struct Unpacked {
    std::int32_t exp;
    u64 sig;
  };
  static constexpr Unpacked Normalise(SoftExt x) {
    if (x.Exp() != 0) return {x.Exp(), x.sig_};
    const int lz = std::countl_zero(x.sig_);
    return {1 - lz, x.sig_ << lz};
  }

  // ---- Addition -----------------------------------------------------------

  // The sum of two finite nonzero values given as normalised significands
  // and exponents (which may lie below 1). Written without branches on the
  // operands, whose signs and magnitudes vary at random along a series.
  static constexpr SoftExt AddFinite(std::uint32_t a_neg, std::int32_t a_exp, u64 a_sig,
                                     std::uint32_t b_neg, std::int32_t b_exp, u64 b_sig) {
    // The larger magnitude first; the result takes its sign.
    const bool swap = (a_exp < b_exp) | ((a_exp == b_exp) & (a_sig < b_sig));
    const std::int32_t exp = swap ? b_exp : a_exp;
    const u64 big_sig = swap ? b_sig : a_sig;
    const u64 small_sig = swap ? a_sig : b_sig;
    const std::uint32_t neg = swap ? b_neg : a_neg;
    // Beyond 66 places the smaller operand is below a quarter of the
    // larger's unit in the last place: any such operand rounds away the
    // same, so the distance is capped there.
    const std::int32_t gap = exp - (swap ? a_exp : b_exp);
    const auto d = static_cast<unsigned>(gap < 66 ? gap : 66);
    // Both significands with one bit of headroom for a carry. The smaller
    // loses bits only from d = 64 on, into the sticky bit; then the result
    // needs one bit of normalisation at most and rounds above bit 1.
    const soft::Wide big = soft::MakeWide(big_sig >> 1, big_sig << 63);
    const soft::Wide small = soft::MakeWide(small_sig >> 1, small_sig << 63) >> d;
    const u64 lost = d > 63 ? small_sig << (127 - d) : 0;
    const soft::Wide jammed = small | soft::Wide{lost != 0 ? 1u : 0u};
    const soft::Wide sum = a_neg != b_neg ? big - jammed : big + jammed;
    if (sum == soft::Wide{0}) return Zero(false);  // exact cancellation: +0
    const int lz = soft::CountLeadingZeros(sum);
    return Round(neg, exp + 1 - lz, sum << static_cast<unsigned>(lz));
  }

  // The sum of two normal values, in words: the common case of operands at
  // most 63 places apart, where the smaller one's bits all stay within two
  // words, with the rest left to AddFinite.
  static constexpr SoftExt AddNormal(std::uint32_t a_neg, std::int32_t a_exp, u64 a_sig,
                                     std::uint32_t b_neg, std::int32_t b_exp, u64 b_sig) {
    // The larger exponent first (for equal exponents the order matters only
    // to a difference, which takes it from the significands below).
    if (a_exp < b_exp) {
      const std::int32_t te = a_exp;
      a_exp = b_exp;
      b_exp = te;
      const u64 ts = a_sig;
      a_sig = b_sig;
      b_sig = ts;
      const std::uint32_t tn = a_neg;
      a_neg = b_neg;
      b_neg = tn;
    }
    const std::int32_t d = a_exp - b_exp;
    if (!KESTRAVOL_SOFT_LIKELY(d < 64)) return AddFar(a_neg, a_exp, a_sig, b_neg, b_exp, b_sig);
    if (a_neg == b_neg) {
      // The smaller significand shifted into the larger's place: the word
      // above its last place and the word below.
      u64 hi = a_sig + (b_sig >> d);
      u64 lo = (b_sig << (63 - d)) << 1;
      std::int32_t exp = a_exp;
      if (hi < a_sig) {
        // A carry out of the significand: one place to the right, the bit
        // shifted out kept as a sticky bit.
        lo = (hi << 63) | (lo >> 1) | (lo & 1);
        hi = kIntegerBit | (hi >> 1);
        ++exp;
      }
      return Round(a_neg, exp, soft::MakeWide(hi, lo));
    }
    return SubtractNormal(a_neg, a_exp, a_sig, b_neg, d, b_sig);
  }

  // The difference of two normal values at most 63 places apart, the larger
  // exponent first (a_exp - d is the other's).
  KESTRAVOL_SOFT_NOINLINE static constexpr SoftExt SubtractNormal(std::uint32_t a_neg,
                                                                  std::int32_t a_exp, u64 a_sig,
                                                                  std::uint32_t b_neg,
                                                                  std::int32_t d, u64 b_sig) {
    if (d == 0) {
      // Equal exponents: the difference is exact in one word, its sign the
      // larger significand's, an exact cancellation +0.
      if (a_sig == b_sig) return Zero(0);
      const bool b_larger = a_sig < b_sig;
      const u64 diff = b_larger ? b_sig - a_sig : a_sig - b_sig;
      const int lz = std::countl_zero(diff);
      return Round(b_larger ? b_neg : a_neg, a_exp - lz, soft::MakeWide(diff << lz, 0));
    }
    u64 lo = u64{0} - ((b_sig << (63 - d)) << 1);
    u64 hi = a_sig - (b_sig >> d) - (lo != 0 ? 1u : 0u);
    std::int32_t exp = a_exp;
    if ((hi & kIntegerBit) == 0) {
      if (KESTRAVOL_SOFT_LIKELY(hi != 0)) {
        const int lz = std::countl_zero(hi);  // 1..63
        hi = (hi << lz) | (lo >> (64 - lz));
        lo <<= lz;
        exp -= lz;
      } else {
        // The whole top word cancelled (a distance of 1): the lower word is
        // not zero.
        const int lz = std::countl_zero(lo);
        hi = lo << lz;
        lo = 0;
        exp -= 64 + lz;
      }
    }
    return Round(a_neg, exp, soft::MakeWide(hi, lo));
  }

  KESTRAVOL_SOFT_NOINLINE static constexpr SoftExt AddFar(std::uint32_t a_neg, std::int32_t a_exp,
                                                          u64 a_sig, std::uint32_t b_neg,
                                                          std::int32_t b_exp, u64 b_sig) {
    return AddFinite(a_neg, a_exp, a_sig, b_neg, b_exp, b_sig);
  }

  static constexpr SoftExt AddSigned(SoftExt a, SoftExt b, bool negate_b) {
    if (KESTRAVOL_SOFT_LIKELY(IsNormal(a) && IsNormal(b))) {
      return AddNormal(a.Sign(), a.Exp(), a.sig_, b.Sign() ^ (negate_b ? kSignBit : 0u), b.Exp(),
                       b.sig_);
    }
    return SlowAdd(a, b, negate_b);
  }

  KESTRAVOL_SOFT_NOINLINE static constexpr SoftExt SlowAdd(SoftExt a, SoftExt b, bool negate_b) {
    if (IsNaN(a) || IsNaN(b)) return PropagateNaN(a, b);
    const std::uint32_t b_neg = b.Sign() ^ (negate_b ? kSignBit : 0u);
    if (IsInf(a)) {
      if (IsInf(b) && a.Sign() != b_neg) return DefaultNaN();
      return a;
    }
    if (IsInf(b)) return Infinity(b_neg);
    if (IsZero(a) && IsZero(b)) return Zero(a.Sign() & b_neg);
    if (IsZero(b)) return a;
    if (IsZero(a)) return SoftExt(b_neg, b.Exp(), b.sig_);
    const Unpacked x = Normalise(a), y = Normalise(b);
    return AddFinite(a.Sign(), x.exp, x.sig, b_neg, y.exp, y.sig);
  }

  // ---- Multiplication -----------------------------------------------------

  static constexpr SoftExt MultiplyFinite(std::uint32_t neg, std::int32_t a_exp, u64 a_sig,
                                          std::int32_t b_exp, u64 b_sig) {
    // The product of two significands in [1, 2) lies in [1, 4): one bit of
    // normalisation at most.
    const soft::Wide p = soft::Mul64(a_sig, b_sig);
    const bool top = (soft::High(p) >> 63) != 0;
    return Round(neg, a_exp + b_exp - kBias + (top ? 1 : 0), top ? p : p << 1);
  }

  KESTRAVOL_SOFT_NOINLINE static constexpr SoftExt SlowMultiply(SoftExt a, SoftExt b) {
    if (IsNaN(a) || IsNaN(b)) return PropagateNaN(a, b);
    const std::uint32_t neg = a.sign_ ^ b.sign_;
    if (IsInf(a) || IsInf(b)) return IsZero(a) || IsZero(b) ? DefaultNaN() : Infinity(neg);
    if (IsZero(a) || IsZero(b)) return Zero(neg);
    const Unpacked x = Normalise(a), y = Normalise(b);
    return MultiplyFinite(neg, x.exp, x.sig, y.exp, y.sig);
  }

  // ---- Division -----------------------------------------------------------

  // The quotient of significands a_sig / d (both normalised, v = d's
  // reciprocal) at exponent exp for a_sig >= d, one lower otherwise.
  static constexpr SoftExt DivideNormal(std::uint32_t neg, std::int32_t exp, u64 a_sig, u64 d,
                                        u64 v) {
    // a_sig / d lies in (1/2, 2): the dividend a_sig * 2^63 gives a 64-bit
    // quotient when a_sig >= d, a_sig * 2^64 otherwise.
    const bool shifted = a_sig >= d;
    const u64 u1 = shifted ? a_sig >> 1 : a_sig;
    const u64 u0 = shifted ? a_sig << 63 : 0;
    if (!shifted) --exp;
    const soft::QuotientRemainder qr = soft::DivideByReciprocal(u1, u0, d, v);
    // The fraction of the quotient beyond q is r / d: its half bit is
    // r >= d - r, and a sticky bit stands for the rest.
    const u64 rest = d - qr.r;  // > 0
    const u64 lo =
        (static_cast<u64>(qr.r >= rest) << 63) | static_cast<u64>(qr.r != rest && qr.r != 0);
    return Round(neg, exp, soft::MakeWide(qr.q, lo));
  }

  KESTRAVOL_SOFT_NOINLINE static constexpr SoftExt SlowDivide(SoftExt a, SoftExt b) {
    if (IsNaN(a) || IsNaN(b)) return PropagateNaN(a, b);
    const std::uint32_t neg = a.sign_ ^ b.sign_;
    if (IsInf(a)) return IsInf(b) ? DefaultNaN() : Infinity(neg);
    if (IsInf(b)) return Zero(neg);
    if (IsZero(b)) return IsZero(a) ? DefaultNaN() : Infinity(neg);
    if (IsZero(a)) return Zero(neg);
    const Unpacked x = Normalise(a), y = Normalise(b);
    return DivideNormal(neg, x.exp - y.exp + kBias, x.sig, y.sig, soft::Reciprocal(y.sig));
  }

  // ---- Square root --------------------------------------------------------

  KESTRAVOL_SOFT_NOINLINE static constexpr SoftExt SquareRoot(SoftExt a) {
    if (IsNaN(a)) return PropagateNaN(a, a);
    if (IsZero(a)) return a;  // sqrt(-0) = -0
    if (a.Sign() != 0) return DefaultNaN();
    if (IsInf(a)) return a;
    const Unpacked x = Normalise(a);
    const std::int32_t e = x.exp - kBias;
    // An even power of two outside the root: x.sig * 2^63 for an even e,
    // x.sig * 2^64 for an odd one, either way a root in [2^63, 2^64).
    const bool odd = (e & 1) != 0;
    const soft::Wide m = odd ? soft::MakeWide(x.sig, 0) : soft::MakeWide(x.sig >> 1, x.sig << 63);
    const soft::RootRemainder root = soft::IntegerSqrt(m);
    // No tie is possible: the root of an integer is never an odd multiple
    // of 1/2.
    u64 sig = root.s;
    std::int32_t exp = (e >> 1) + kBias;  // e >> 1 rounds down for odd e too
    if (root.above_half) {
      ++sig;
      if (sig == 0) {
        sig = kIntegerBit;
        ++exp;
      }
    }
    return SoftExt(false, exp, sig);
  }

  // ---- Comparisons --------------------------------------------------------

  static constexpr bool Ordered(SoftExt a, SoftExt b) { return !IsNaN(a) && !IsNaN(b); }

  // a < b for ordered operands.
  static constexpr bool Below(SoftExt a, SoftExt b) {
    const bool a_zero = IsZero(a), b_zero = IsZero(b);
    if (a_zero && b_zero) return false;
    const bool a_neg = a.Sign() != 0 && !a_zero, b_neg = b.Sign() != 0 && !b_zero;
    if (a_neg != b_neg) return a_neg;
    const bool smaller = a.Exp() < b.Exp() || (a.Exp() == b.Exp() && a.sig_ < b.sig_);
    const bool larger = a.Exp() > b.Exp() || (a.Exp() == b.Exp() && a.sig_ > b.sig_);
    return a_neg ? larger : smaller;
  }

  // ---- Rounding to binary64 -----------------------------------------------

  KESTRAVOL_SOFT_NOINLINE static constexpr double SlowR(u64 sig, std::int32_t exp,
                                                        std::uint32_t sign_bit) {
    const SoftExt x(sign_bit, exp, sig);
    const u64 sign = static_cast<u64>(x.Sign()) << 48;
    if (x.Exp() == kMaxExp) {
      if (x.sig_ == kIntegerBit) return std::bit_cast<double>(sign | 0x7FF0000000000000u);
      return std::bit_cast<double>(sign | 0x7FF8000000000000u |
                                   ((x.sig_ >> 11) & ((u64{1} << 51) - 1)));
    }
    if (IsZero(x)) return std::bit_cast<double>(sign);
    const Unpacked u = Normalise(x);
    const std::int32_t e = u.exp - kBias;
    if (e > 1023) return std::bit_cast<double>(sign | 0x7FF0000000000000u);
    // Below the normal range (e < -1022): the binary64 subnormal unit is
    // 2^-1074, so the value u.sig * 2^(e - 63) is u.sig >> k units.
    const std::int32_t k = -1011 - e;                // 12 or more
    if (k > 64) return std::bit_cast<double>(sign);  // below half a unit
    const u64 q = k == 64 ? 0 : u.sig >> k;
    const u64 rem = k == 64 ? u.sig : u.sig & ((u64{1} << k) - 1);
    const u64 half = u64{1} << (k - 1);
    const u64 m = q + ((rem > half || (rem == half && (q & 1) != 0)) ? 1u : 0u);
    return std::bit_cast<double>(sign | m);  // a carry to 2^52 is the smallest normal
  }

  u64 sig_ = 0;
  std::int32_t exp_ = 0;    // biased exponent, 0..0x7FFF
  std::uint32_t sign_ = 0;  // kSignBit or 0
};

}  // namespace kestravol
