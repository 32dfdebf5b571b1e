// The 80 bits of an extended-format value, as both providers of the format
// show them (Ext::ToBits, Ext::FromBits) to tests that compare them.
#pragma once

#include <bit>
#include <cstdint>

namespace kestravol {

// Sign and 15-bit exponent, and the 64-bit significand with its explicit
// integer bit.
struct ExtendedBits {
  std::uint16_t sign_exponent = 0;
  std::uint64_t significand = 0;
  friend bool operator==(const ExtendedBits&, const ExtendedBits&) = default;
};

// The extended value equal to the binary64 value with these bits, exactly:
// subnormals are normalised, since the extended exponent range holds them as
// normal numbers; zeros keep their sign; infinities and NaNs keep their sign
// and their payload in the top fraction bits, so a signalling NaN stays
// signalling (its quiet bit clear).
constexpr ExtendedBits ExtendedBitsOf(std::uint64_t bits) {
  constexpr std::uint64_t kIntegerBit = std::uint64_t{1} << 63;
  const auto sign = static_cast<std::uint16_t>((bits >> 48) & 0x8000u);
  const auto exponent = static_cast<std::uint32_t>((bits >> 52) & 0x7FFu);
  const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
  if (exponent == 0x7FF) {
    return {static_cast<std::uint16_t>(sign | 0x7FFFu), kIntegerBit | (fraction << 11)};
  }
  if (exponent != 0) {
    // Rebias 1023 -> 16383.
    return {static_cast<std::uint16_t>(sign | (exponent + 15360u)), kIntegerBit | (fraction << 11)};
  }
  if (fraction == 0) return {sign, 0};
  // fraction * 2^-1074, with its highest set bit p moved to the integer bit.
  const int p = 63 - std::countl_zero(fraction);
  return {static_cast<std::uint16_t>(sign | static_cast<std::uint32_t>(16383 - 1074 + p)),
          fraction << (63 - p)};
}

}  // namespace kestravol
