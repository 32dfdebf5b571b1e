// The 80 bits of an extended-format value, as both providers of the format
// show them (Ext::ToBits, Ext::FromBits) to tests that compare them.
#pragma once

#include <cstdint>

namespace kestravol {

// Sign and 15-bit exponent, and the 64-bit significand with its explicit
// integer bit.
struct ExtendedBits {
  std::uint16_t sign_exponent = 0;
  std::uint64_t significand = 0;
  friend bool operator==(const ExtendedBits&, const ExtendedBits&) = default;
};

}  // namespace kestravol
