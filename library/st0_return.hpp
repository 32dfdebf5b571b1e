// How a getter hands its binary64 result to the caller.
//
// On 32-bit x86 a double is returned in ST(0), the top of the caller's x87
// register stack. Loading it there with `fld m64` is an arithmetic load: a
// signalling NaN raises the invalid-operation exception and arrives quieted,
// a subnormal raises the denormal-operand exception, and with either
// exception unmasked in the caller's control word nothing is pushed and an
// exception is left pending. So the value's exact extended form is built
// from its 64 bits by integer operations and loaded with `fld m80`, which
// converts nothing and raises nothing: exactly one value is pushed under any
// control word, and the caller's status word is left as it was apart from
// the stack top. What happens next is the caller's own store, under the
// caller's own settings. Everywhere else the result leaves in a register by
// a plain move and is returned as it is.
#pragma once

#include <bit>
#include <cstdint>

namespace kestravol {

#if defined(__i386__)

// The 80-bit extended format in memory: 64-bit significand with an explicit
// integer bit, then sign and 15-bit exponent (bias 16383).
struct Extended80 {
  std::uint64_t significand;
  std::uint16_t sign_exponent;
};

// The extended value equal to the binary64 value with these bits. Infinities
// and NaNs keep their payload in the top fraction bits, so a signalling NaN
// stays signalling (quiet bit clear); subnormals are normalised, since the
// extended exponent range holds them as normal numbers; zeros keep their
// sign.
constexpr Extended80 ExtendedOf(std::uint64_t bits) {
  constexpr std::uint64_t kIntegerBit = std::uint64_t{1} << 63;
  const auto sign = static_cast<std::uint16_t>((bits >> 48) & 0x8000u);
  const auto exponent = static_cast<std::uint32_t>((bits >> 52) & 0x7FFu);
  const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
  if (exponent == 0x7FF)
    return {kIntegerBit | (fraction << 11), static_cast<std::uint16_t>(sign | 0x7FFFu)};
  if (exponent != 0) {
    // Rebias 1023 -> 16383.
    return {kIntegerBit | (fraction << 11), static_cast<std::uint16_t>(sign | (exponent + 15360u))};
  }
  if (fraction == 0) return {0, sign};
  // fraction * 2^-1074, with its highest set bit p moved to the integer bit.
  const int p = 63 - std::countl_zero(fraction);
  return {fraction << (63 - p),
          static_cast<std::uint16_t>(sign | static_cast<std::uint32_t>(16383 - 1074 + p))};
}

// Returns `value` in ST(0) through one 80-bit load; the compiler leaves it
// there as the function's result.
[[gnu::always_inline]] inline double ReturnValue(double value) {
  const Extended80 e = ExtendedOf(std::bit_cast<std::uint64_t>(value));
  double result;
  __asm__("fldt %1" : "=t"(result) : "m"(e));
  return result;
}

#else

[[gnu::always_inline]] inline double ReturnValue(double value) {
  return value;
}

#endif

}  // namespace kestravol
