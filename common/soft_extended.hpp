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

// An unsigned 128-bit integer as two words.
struct U128 {
  u64 hi = 0;
  u64 lo = 0;
};

#if KESTRAVOL_SOFT_INT128
__extension__ typedef unsigned __int128 Native128;
constexpr Native128 ToNative(U128 x) {
  return (static_cast<Native128>(x.hi) << 64) | x.lo;
}
constexpr U128 FromNative(Native128 x) {
  return {static_cast<u64>(x >> 64), static_cast<u64>(x)};
}
#endif

// The full product of two words.
constexpr U128 Mul64(u64 a, u64 b) {
#if KESTRAVOL_SOFT_INT128
  return FromNative(static_cast<Native128>(a) * b);
#else
  const u64 a0 = a & 0xFFFFFFFFu, a1 = a >> 32, b0 = b & 0xFFFFFFFFu, b1 = b >> 32;
  const u64 p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
  const u64 mid = (p00 >> 32) + (p01 & 0xFFFFFFFFu) + (p10 & 0xFFFFFFFFu);
  return {p11 + (p01 >> 32) + (p10 >> 32) + (mid >> 32), (mid << 32) | (p00 & 0xFFFFFFFFu)};
#endif
}

// The high word of a product.
constexpr u64 MulHigh(u64 a, u64 b) {
  return Mul64(a, b).hi;
}

constexpr U128 Add(U128 a, U128 b) {
  const u64 lo = a.lo + b.lo;
  return {a.hi + b.hi + (lo < a.lo ? 1u : 0u), lo};
}

constexpr U128 Sub(U128 a, U128 b) {
  return {a.hi - b.hi - (a.lo < b.lo ? 1u : 0u), a.lo - b.lo};
}

constexpr bool Less(U128 a, U128 b) {
  return a.hi < b.hi || (a.hi == b.hi && a.lo < b.lo);
}

// x << n, for n in 0..127.
constexpr U128 ShiftLeft(U128 x, unsigned n) {
  if (n == 0) return x;
  if (n >= 64) return {x.lo << (n - 64), 0};
  return {(x.hi << n) | (x.lo >> (64 - n)), x.lo << n};
}

// x >> n, with every bit shifted out ORed into bit 0 (a "sticky" bit, which
// keeps the rounding decisions of everything above bit 1 exact), for any n.
constexpr U128 ShiftRightSticky(U128 x, unsigned n) {
  if (n == 0) return x;
  if (n >= 128) return {0, (x.hi | x.lo) != 0 ? 1u : 0u};
  U128 r;
  u64 lost;
  if (n >= 64) {
    const unsigned m = n - 64;
    r = {0, m == 0 ? x.hi : x.hi >> m};
    lost = x.lo | (m == 0 ? 0 : x.hi << (64 - m));
  } else {
    r = {x.hi >> n, (x.lo >> n) | (x.hi << (64 - n))};
    lost = x.lo << (64 - n);
  }
  r.lo |= lost != 0 ? 1u : 0u;
  return r;
}

constexpr int CountLeadingZeros(U128 x) {
  return x.hi != 0 ? std::countl_zero(x.hi) : 64 + std::countl_zero(x.lo);
}

// The quotient and remainder of (u1, u0) by a normalised d (top bit set),
// given u1 < d: long division in 32-bit digits, each estimated from the
// divisor's top half and corrected at most twice.
struct QuotientRemainder {
  u64 q;
  u64 r;
};
constexpr QuotientRemainder LongDivide(u64 u1, u64 u0, u64 d) {
  constexpr u64 kDigit = u64{1} << 32;
  const u64 dh = d >> 32, dl = d & 0xFFFFFFFFu;
  const u64 n1 = u0 >> 32, n0 = u0 & 0xFFFFFFFFu;
  u64 q1 = u1 / dh;
  u64 rhat = u1 - q1 * dh;
  while (q1 >= kDigit || q1 * dl > ((rhat << 32) | n1)) {
    --q1;
    rhat += dh;
    if (rhat >= kDigit) break;
  }
  const u64 mid = (u1 << 32) + n1 - q1 * d;  // the partial remainder, below d
  u64 q0 = mid / dh;
  rhat = mid - q0 * dh;
  while (q0 >= kDigit || q0 * dl > ((rhat << 32) | n0)) {
    --q0;
    rhat += dh;
    if (rhat >= kDigit) break;
  }
  return {(q1 << 32) + q0, (mid << 32) + n0 - q0 * d};
}

// floor((2^128 - 1) / d) - 2^64 for a normalised divisor d: the reciprocal
// with which a two-word number below d * 2^64 is divided by d in two
// multiplications (DivideByReciprocal).
constexpr u64 Reciprocal(u64 d) {
#if KESTRAVOL_SOFT_INT128
  return static_cast<u64>(ToNative({~d, ~u64{0}}) / d);
#else
  return LongDivide(~d, ~u64{0}, d).q;
#endif
}

// The quotient and remainder of (u1, u0) by a normalised d, given u1 < d and
// v = Reciprocal(d) (the two-multiplication division of invariant integers).
constexpr QuotientRemainder DivideByReciprocal(u64 u1, u64 u0, u64 d, u64 v) {
  U128 q = Add(Mul64(v, u1), U128{u1 + 1, u0});
  u64 r = u0 - q.hi * d;
  if (r > q.lo) {
    --q.hi;
    r += d;
  }
  if (r >= d) {
    ++q.hi;
    r -= d;
  }
  return {q.hi, r};
}

// The integer square root s of the two-word m (at least 2^126, so that s
// fills 64 bits), digit by digit, and whether the exact root lies above
// s + 1/2.
struct RootRemainder {
  u64 s;
  bool above_half;  // m > s * s + s
};
constexpr RootRemainder IntegerSqrt(U128 m) {
  U128 rem{0, 0};
  U128 root{0, 0};
  for (int i = 0; i < 64; ++i) {
    // Bring down the next two bits of m.
    rem = ShiftLeft(rem, 2);
    rem.lo |= m.hi >> 62;
    m = ShiftLeft(m, 2);
    const U128 trial = Add(ShiftLeft(root, 2), U128{0, 1});  // 4 root + 1
    root = ShiftLeft(root, 1);
    if (!Less(rem, trial)) {
      rem = Sub(rem, trial);
      root.lo |= 1;
    }
  }
  // rem = m - s^2 now; the root lies above s + 1/2 exactly when rem > s.
  return {root.lo, rem.hi != 0 || rem.lo > root.lo};
}

}  // namespace soft

class SoftExt {
  using u64 = std::uint64_t;

 public:
  // The 80 bits of an extended value, as X87Ext::Bits.
  struct Bits {
    std::uint16_t sign_exponent = 0;
    std::uint64_t significand = 0;
    friend bool operator==(const Bits&, const Bits&) = default;
  };

  constexpr SoftExt() = default;

  // A binary64 value enters exactly; a signalling NaN is quieted (its quiet
  // bit set, sign and payload kept), as on the x87 unit's load.
  constexpr explicit SoftExt(double v) {
    const u64 bits = std::bit_cast<u64>(v);
    neg_ = (bits >> 63) != 0;
    const auto e = static_cast<std::int32_t>((bits >> 52) & 0x7FF);
    const u64 fraction = bits & ((u64{1} << 52) - 1);
    if (KESTRAVOL_SOFT_LIKELY(static_cast<std::uint32_t>(e - 1) < 0x7FE)) {
      sig_ = kIntegerBit | (fraction << 11);
      exp_ = e + (kBias - 1023);
    } else if (e == 0) {
      if (fraction != 0) {
        // A binary64 subnormal, fraction * 2^-1074: normal in this format.
        const int lz = std::countl_zero(fraction);
        sig_ = fraction << lz;
        exp_ = kBias + 63 - 1074 - lz;
      }
    } else {
      exp_ = kMaxExp;
      sig_ = fraction == 0 ? kIntegerBit : kIntegerBit | kQuietBit | (fraction << 11);
    }
  }
  constexpr explicit SoftExt(std::int32_t v) : SoftExt(std::int64_t{v}) {}
  constexpr explicit SoftExt(std::int64_t v) {
    if (v == 0) return;
    neg_ = v < 0;
    const u64 magnitude = neg_ ? ~static_cast<u64>(v) + 1 : static_cast<u64>(v);
    const int lz = std::countl_zero(magnitude);
    sig_ = magnitude << lz;
    exp_ = kBias + 63 - lz;
  }

  // R(v): the rounding to binary64, to nearest with ties to even, with
  // binary64's subnormals and overflow to infinity. A NaN keeps its sign and
  // the top 51 bits of its payload, and is quiet.
  [[nodiscard]] constexpr double R() const {
    const std::int32_t e = exp_ - kBias;  // the unbiased exponent
    if (KESTRAVOL_SOFT_LIKELY(static_cast<std::uint32_t>(e + 1022) < 2046)) {
      // A normal binary64 unless the rounding overflows. The integer bit of
      // the rounded significand adds one to the exponent field, and a carry
      // out of the rounding another, which also makes 2^1024 infinity.
      const u64 low = sig_ & 0x7FF;
      u64 m = sig_ >> 11;
      m += (low > 0x400 || (low == 0x400 && (m & 1) != 0)) ? 1u : 0u;
      const u64 bits = (static_cast<u64>(e + 1022) << 52) + m;
      return std::bit_cast<double>(bits | (neg_ ? kSignBit64 : 0));
    }
    return SlowR(*this);
  }

  friend constexpr SoftExt operator+(SoftExt a, SoftExt b) { return AddSigned(a, b, false); }
  friend constexpr SoftExt operator-(SoftExt a, SoftExt b) { return AddSigned(a, b, true); }

  friend constexpr SoftExt operator*(SoftExt a, SoftExt b) {
    if (KESTRAVOL_SOFT_LIKELY(IsNormal(a) && IsNormal(b))) {
      const soft::U128 p = soft::Mul64(a.sig_, b.sig_);
      // The product of two significands in [1, 2) lies in [1, 4): one bit of
      // normalisation at most.
      const int top = static_cast<int>(p.hi >> 63);
      const std::int32_t exp = a.exp_ + b.exp_ - kBias + top;
      const soft::U128 n = top != 0 ? p : soft::ShiftLeft(p, 1);
      if (KESTRAVOL_SOFT_LIKELY(static_cast<std::uint32_t>(exp - 1) < kMaxExp - 2)) {
        return RoundNormal(a.neg_ != b.neg_, exp, n.hi, n.lo);
      }
      return RoundPack(a.neg_ != b.neg_, exp, n);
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
      return DivideNormal(a.neg_ != b.neg_, a.exp_ - b.exp_ + kBias, a.sig_, d, v);
    }
    return SlowDivide(a, b);
  }

  // |a|: the sign cleared and nothing else, a NaN included (not quieted).
  friend constexpr SoftExt Abs(SoftExt a) {
    a.neg_ = false;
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
    return {static_cast<std::uint16_t>((neg_ ? 0x8000u : 0u) | static_cast<unsigned>(exp_)), sig_};
  }
  static constexpr SoftExt FromBits(Bits b) {
    SoftExt x;
    x.neg_ = (b.sign_exponent & 0x8000u) != 0;
    x.exp_ = b.sign_exponent & 0x7FFF;
    x.sig_ = b.significand;
    return x;
  }

 private:
  static constexpr std::int32_t kBias = 16383;
  static constexpr std::int32_t kMaxExp = 0x7FFF;
  static constexpr u64 kIntegerBit = u64{1} << 63;
  static constexpr u64 kQuietBit = u64{1} << 62;
  static constexpr u64 kSignBit64 = u64{1} << 63;

  constexpr SoftExt(bool neg, std::int32_t exp, u64 sig) : sig_(sig), exp_(exp), neg_(neg) {}

  static constexpr SoftExt Zero(bool neg) { return SoftExt(neg, 0, 0); }
  static constexpr SoftExt Infinity(bool neg) { return SoftExt(neg, kMaxExp, kIntegerBit); }
  // The result of an invalid operation: negative, quiet, payload zero.
  static constexpr SoftExt DefaultNaN() { return SoftExt(true, kMaxExp, kIntegerBit | kQuietBit); }

  static constexpr bool IsNormal(SoftExt x) {
    return static_cast<std::uint32_t>(x.exp_ - 1) < kMaxExp - 1;
  }
  static constexpr bool IsNaN(SoftExt x) { return x.exp_ == kMaxExp && x.sig_ != kIntegerBit; }
  static constexpr bool IsInf(SoftExt x) { return x.exp_ == kMaxExp && x.sig_ == kIntegerBit; }
  static constexpr bool IsZero(SoftExt x) { return x.exp_ == 0 && x.sig_ == 0; }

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
      if (b.sig_ > a.sig_ || (b.sig_ == a.sig_ && a.neg_)) winner = b;
    } else if (IsNaN(b)) {
      winner = b;
    }
    winner.sig_ |= kQuietBit;
    return winner;
  }

  // ---- Rounding -----------------------------------------------------------

  // Rounds hi.lo (hi normalised) to the 64-bit significand hi, for an
  // exponent known to stay within 1..0x7FFE whatever the rounding does.
  static constexpr SoftExt RoundNormal(bool neg, std::int32_t exp, u64 hi, u64 lo) {
    const u64 half = u64{1} << 63;
    if (lo > half || (lo == half && (hi & 1) != 0)) {
      ++hi;
      if (hi == 0) {
        hi = kIntegerBit;
        ++exp;
      }
    }
    return SoftExt(neg, exp, hi);
  }

  // Rounds the exact value m * 2^(exp - kBias - 127) (m normalised: its top
  // bit set; bit 0 may be a sticky bit) to the format, with any exponent:
  // the format's subnormals below exponent 1, infinity from 0x7FFF.
  KESTRAVOL_SOFT_NOINLINE static constexpr SoftExt RoundPack(bool neg, std::int32_t exp,
                                                             soft::U128 m) {
    if (exp >= 1) {
      if (exp >= kMaxExp) return Infinity(neg);
      const SoftExt r = RoundNormal(neg, exp, m.hi, m.lo);
      return r.exp_ >= kMaxExp ? Infinity(neg) : r;
    }
    // Subnormal: the significand's unit is fixed at 2^(1 - kBias - 63).
    // Far below the smallest subnormal only the sticky bit is left, which
    // rounds to zero.
    const unsigned shift = static_cast<unsigned>(1 - exp);
    const soft::U128 s = soft::ShiftRightSticky(m, shift);
    const u64 half = u64{1} << 63;
    u64 sig = s.hi;
    if (s.lo > half || (s.lo == half && (sig & 1) != 0)) ++sig;
    // A carry into the integer bit makes the smallest normal value.
    return SoftExt(neg, (sig & kIntegerBit) != 0 ? 1 : 0, sig);
  }

  // A finite nonzero operand as a normalised significand and an exponent that
  // may lie below 1 (subnormals).
  struct Unpacked {
    std::int32_t exp;
    u64 sig;
  };
  static constexpr Unpacked Normalise(SoftExt x) {
    if (x.exp_ != 0) return {x.exp_, x.sig_};
    const int lz = std::countl_zero(x.sig_);
    return {1 - lz, x.sig_ << lz};
  }

  // ---- Addition -----------------------------------------------------------

  // a + b, or a - b with negate_b, for finite nonzero operands given as
  // normalised significands and exponents.
  static constexpr SoftExt AddFinite(bool a_neg, Unpacked a, bool b_neg, Unpacked b) {
    // The larger magnitude first.
    if (a.exp < b.exp || (a.exp == b.exp && a.sig < b.sig)) {
      const Unpacked t = a;
      a = b;
      b = t;
      const bool tn = a_neg;
      a_neg = b_neg;
      b_neg = tn;
    }
    const std::int32_t d = a.exp - b.exp;
    if (d >= 66) {
      // b is below a quarter of a's unit in the last place (half of it when a
      // is a power of two and b is subtracted): the rounding gives a.
      return RoundPack(a_neg, a.exp, soft::U128{a.sig, 0});
    }
    // Both significands with one bit of headroom for a carry; b's shift
    // loses bits (into the sticky bit) only from d = 64 on, where the result
    // needs at most one bit of normalisation and so rounds above bit 1.
    const soft::U128 big{a.sig >> 1, a.sig << 63};
    const soft::U128 small =
        soft::ShiftRightSticky(soft::U128{b.sig >> 1, b.sig << 63}, static_cast<unsigned>(d));
    const soft::U128 sum = a_neg == b_neg ? soft::Add(big, small) : soft::Sub(big, small);
    if ((sum.hi | sum.lo) == 0) return Zero(false);  // exact cancellation: +0
    const int lz = soft::CountLeadingZeros(sum);
    const std::int32_t exp = a.exp + 1 - lz;
    const soft::U128 n = soft::ShiftLeft(sum, static_cast<unsigned>(lz));
    if (KESTRAVOL_SOFT_LIKELY(static_cast<std::uint32_t>(exp - 1) < kMaxExp - 2)) {
      return RoundNormal(a_neg, exp, n.hi, n.lo);
    }
    return RoundPack(a_neg, exp, n);
  }

  static constexpr SoftExt AddSigned(SoftExt a, SoftExt b, bool negate_b) {
    if (KESTRAVOL_SOFT_LIKELY(IsNormal(a) && IsNormal(b))) {
      return AddFinite(a.neg_, {a.exp_, a.sig_}, b.neg_ != negate_b, {b.exp_, b.sig_});
    }
    return SlowAdd(a, b, negate_b);
  }

  KESTRAVOL_SOFT_NOINLINE static constexpr SoftExt SlowAdd(SoftExt a, SoftExt b, bool negate_b) {
    if (IsNaN(a) || IsNaN(b)) return PropagateNaN(a, b);
    const bool b_neg = b.neg_ != negate_b;
    if (IsInf(a)) {
      if (IsInf(b) && a.neg_ != b_neg) return DefaultNaN();
      return a;
    }
    if (IsInf(b)) return Infinity(b_neg);
    if (IsZero(a) && IsZero(b)) return Zero(a.neg_ && b_neg);
    if (IsZero(b)) return a;
    if (IsZero(a)) return SoftExt(b_neg, b.exp_, b.sig_);
    return AddFinite(a.neg_, Normalise(a), b_neg, Normalise(b));
  }

  // ---- Multiplication -----------------------------------------------------

  KESTRAVOL_SOFT_NOINLINE static constexpr SoftExt SlowMultiply(SoftExt a, SoftExt b) {
    if (IsNaN(a) || IsNaN(b)) return PropagateNaN(a, b);
    const bool neg = a.neg_ != b.neg_;
    if (IsInf(a) || IsInf(b)) return IsZero(a) || IsZero(b) ? DefaultNaN() : Infinity(neg);
    if (IsZero(a) || IsZero(b)) return Zero(neg);
    const Unpacked x = Normalise(a), y = Normalise(b);
    const soft::U128 p = soft::Mul64(x.sig, y.sig);
    const int top = static_cast<int>(p.hi >> 63);
    return RoundPack(neg, x.exp + y.exp - kBias + top, top != 0 ? p : soft::ShiftLeft(p, 1));
  }

  // ---- Division -----------------------------------------------------------

  // The quotient of significands a_sig / d (both normalised, v = d's
  // reciprocal) at exponent exp for a_sig >= d, one lower otherwise.
  static constexpr SoftExt DivideNormal(bool neg, std::int32_t exp, u64 a_sig, u64 d, u64 v) {
    // a_sig / d lies in (1/2, 2): the dividend a_sig * 2^63 gives a 64-bit
    // quotient when a_sig >= d, a_sig * 2^64 otherwise.
    const bool shifted = a_sig >= d;
    const u64 u1 = shifted ? a_sig >> 1 : a_sig;
    const u64 u0 = shifted ? a_sig << 63 : 0;
    if (!shifted) --exp;
    const soft::QuotientRemainder qr = soft::DivideByReciprocal(u1, u0, d, v);
    // The remainder against half the divisor decides the rounding: the
    // fraction of the quotient beyond q is r / d.
    const u64 rest = d - qr.r;  // > 0
    const u64 lo = qr.r > rest    ? (u64{1} << 63) | 1u
                   : qr.r == rest ? u64{1} << 63
                                  : (qr.r != 0 ? 1u : 0u);
    if (KESTRAVOL_SOFT_LIKELY(static_cast<std::uint32_t>(exp - 1) < kMaxExp - 2)) {
      return RoundNormal(neg, exp, qr.q, lo);
    }
    return RoundPack(neg, exp, soft::U128{qr.q, lo});
  }

  KESTRAVOL_SOFT_NOINLINE static constexpr SoftExt SlowDivide(SoftExt a, SoftExt b) {
    if (IsNaN(a) || IsNaN(b)) return PropagateNaN(a, b);
    const bool neg = a.neg_ != b.neg_;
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
    if (a.neg_) return DefaultNaN();
    if (IsInf(a)) return a;
    const Unpacked x = Normalise(a);
    const std::int32_t e = x.exp - kBias;
    // An even power of two outside the root: x.sig * 2^63 for an even e,
    // x.sig * 2^64 for an odd one, either way a root in [2^63, 2^64).
    const bool odd = (e & 1) != 0;
    const soft::U128 m = odd ? soft::U128{x.sig, 0} : soft::U128{x.sig >> 1, x.sig << 63};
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
    const bool a_neg = a.neg_ && !a_zero, b_neg = b.neg_ && !b_zero;
    if (a_neg != b_neg) return a_neg;
    const bool smaller = a.exp_ < b.exp_ || (a.exp_ == b.exp_ && a.sig_ < b.sig_);
    const bool larger = a.exp_ > b.exp_ || (a.exp_ == b.exp_ && a.sig_ > b.sig_);
    return a_neg ? larger : smaller;
  }

  // ---- Rounding to binary64 -----------------------------------------------

  KESTRAVOL_SOFT_NOINLINE static constexpr double SlowR(SoftExt x) {
    const u64 sign = x.neg_ ? kSignBit64 : 0;
    if (x.exp_ == kMaxExp) {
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
  std::int32_t exp_ = 0;
  bool neg_ = false;
};

}  // namespace kestravol
