// The hardware provider of the extended format: the x87 unit, through the
// compiler's 80-bit `long double`.
//
// This header is the one home of the floating-point rules that the results
// depend on beyond plain rounding. The software provider
// (common/soft_extended.hpp) reproduces each of them bit for bit, and every
// other file refers here.
//
// - Rounding. Every operation rounds once to a 64-bit significand, to nearest
//   with ties to even; R() rounds to binary64 the same way, with binary64's
//   own subnormals and overflow to infinity. That takes the x87 unit's
//   precision control at 64 bits and rounding to nearest, which the
//   floating-point guard (library/fp_guard.hpp) sets around every computing
//   call.
// - Entry. A binary64 value enters the arithmetic through a register load,
//   exactly (subnormals become normal extended values). A signalling NaN is
//   quieted there: its quiet bit is set, sign and payload kept. Pinning the
//   value in a register (the asm statement below) makes that happen on every
//   build; an operation that took its binary64 operand straight from memory
//   would instead see the signalling NaN and could pick another NaN.
// - NaN choice. One NaN operand gives that NaN (already quiet). Of two NaN
//   operands the one with the larger significand wins; with equal
//   significands, the positive one. So the choice does not depend on the
//   order of the operands.
// - Invalid operations (infinity minus infinity, zero times infinity, zero
//   over zero, infinity over infinity, the square root of a negative value)
//   give the default NaN: negative, quiet, payload zero; R() makes it
//   0xFFF8000000000000.
// - R() of a NaN keeps its sign and the top 51 bits of its payload.
// - Comparisons are false when unordered (a NaN is involved); so `!(a >= b)`
//   holds for a NaN a, which is how the range scans take a NaN as their
//   minimum. Comparisons of binary64 values are exact; they run as binary64
//   comparisons, which the guard keeps free of denormals-are-zero.
#pragma once

#include <cfloat>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "common/extended_bits.hpp"

namespace kestravol {

static_assert(LDBL_MANT_DIG == 64 && LDBL_MAX_EXP == 16384,
              "the x87 provider of the extended format needs an 80-bit long double "
              "(64-bit significand, 15-bit exponent)");

class X87Ext {
 public:
  // The 80 bits of an extended value.
  using Bits = ExtendedBits;

  constexpr X87Ext() = default;
  // binary64 values and 32/64-bit integers convert exactly.
  constexpr explicit X87Ext(double v) : v_(v) {
#if defined(__i386__) || defined(__x86_64__)
    if (!std::is_constant_evaluated()) __asm__("" : "+t"(v_));
#endif
  }
  constexpr explicit X87Ext(std::int32_t v) : v_(v) {}
  constexpr explicit X87Ext(std::int64_t v) : v_(static_cast<long double>(v)) {}

  // R(v): the rounding of the extended value to binary64.
  [[nodiscard]] constexpr double R() const { return static_cast<double>(v_); }

  friend constexpr X87Ext operator+(X87Ext a, X87Ext b) { return X87Ext(a.v_ + b.v_, Raw{}); }
  friend constexpr X87Ext operator-(X87Ext a, X87Ext b) { return X87Ext(a.v_ - b.v_, Raw{}); }
  friend constexpr X87Ext operator*(X87Ext a, X87Ext b) { return X87Ext(a.v_ * b.v_, Raw{}); }
  friend constexpr X87Ext operator/(X87Ext a, X87Ext b) { return X87Ext(a.v_ / b.v_, Raw{}); }
  friend X87Ext Abs(X87Ext a) { return X87Ext(__builtin_fabsl(a.v_), Raw{}); }
  friend X87Ext Sqrt(X87Ext a) { return X87Ext(__builtin_sqrtl(a.v_), Raw{}); }

  // Comparisons of extended values: false when unordered.
  friend constexpr bool operator<(X87Ext a, X87Ext b) { return a.v_ < b.v_; }
  friend constexpr bool operator<=(X87Ext a, X87Ext b) { return a.v_ <= b.v_; }
  friend constexpr bool operator>(X87Ext a, X87Ext b) { return a.v_ > b.v_; }
  friend constexpr bool operator>=(X87Ext a, X87Ext b) { return a.v_ >= b.v_; }
  friend constexpr bool operator==(X87Ext a, X87Ext b) { return a.v_ == b.v_; }

  // Comparisons of binary64 values, false when unordered.
  static constexpr bool Less(double a, double b) { return a < b; }
  static constexpr bool Greater(double a, double b) { return a > b; }
  static constexpr bool GreaterEqual(double a, double b) { return a >= b; }
  static constexpr bool Equal(double a, double b) { return a == b; }
  static constexpr bool Unordered(double a, double b) { return a != a || b != b; }

  // The value's 80 bits, and a value from them, for tests that compare
  // providers operation by operation.
  [[nodiscard]] Bits ToBits() const {
    unsigned char bytes[sizeof(long double)] = {};
    std::memcpy(bytes, &v_, sizeof v_);
    Bits b;
    std::memcpy(&b.significand, bytes, 8);
    std::memcpy(&b.sign_exponent, bytes + 8, 2);
    return b;
  }
  static X87Ext FromBits(Bits b) {
    unsigned char bytes[sizeof(long double)] = {};
    std::memcpy(bytes, &b.significand, 8);
    std::memcpy(bytes + 8, &b.sign_exponent, 2);
    long double v;
    std::memcpy(&v, bytes, sizeof v);
    return X87Ext(v, Raw{});
  }

 private:
  struct Raw {};
  constexpr X87Ext(long double v, Raw) : v_(v) {}
  long double v_ = 0.0L;
};

}  // namespace kestravol
