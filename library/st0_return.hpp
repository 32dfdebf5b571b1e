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

#include "common/extended_bits.hpp"

namespace kestravol {

#if defined(__i386__)

// The 80-bit extended format as `fld m80` reads it from memory: the 64-bit
// significand, then sign and 15-bit exponent.
struct Extended80 {
  std::uint64_t significand;
  std::uint16_t sign_exponent;
};

// Returns `value` in ST(0) through one 80-bit load; the compiler leaves it
// there as the function's result.
[[gnu::always_inline]] inline double ReturnValue(double value) {
  const ExtendedBits exact = ExtendedBitsOf(std::bit_cast<std::uint64_t>(value));
  const Extended80 e{exact.significand, exact.sign_exponent};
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
