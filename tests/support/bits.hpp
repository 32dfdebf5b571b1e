// Exact comparison of binary64 values by their bit patterns.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cstdint>
#include <string>
#include <vector>

namespace kestravol::testing {

inline std::uint64_t Bits(double v) {
  return std::bit_cast<std::uint64_t>(v);
}
inline double FromBits(std::uint64_t b) {
  return std::bit_cast<double>(b);
}

// The shortest decimal that reads back as the same value, with the bits.
inline std::string Show(double v) {
  // The shortest form of a binary64 value fits in 24 characters and its bits in 16 hex digits, so
  // neither conversion runs out of room. to_chars writes no terminator, hence the strings end at
  // the returned pointers.
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  char hex[24];
  auto h = std::to_chars(hex, hex + sizeof hex, Bits(v), 16);
  return std::string(buf, r.ptr) + " [" + std::string(hex, h.ptr) + "]";
}

inline ::testing::AssertionResult SameBits(double actual, double expected) {
  // Integers are compared, not doubles: +0.0 and -0.0 differ, and a NaN matches only a NaN with
  // the same sign and payload.
  if (Bits(actual) == Bits(expected)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got " << Show(actual) << ", want " << Show(expected);
}

inline ::testing::AssertionResult SameBits(const std::vector<double>& actual,
                                           const std::vector<double>& expected) {
  if (actual.size() != expected.size()) {
    return ::testing::AssertionFailure()
           << "got " << actual.size() << " values, want " << expected.size();
  }
  // Stops at the first difference; later ones go unreported.
  for (std::size_t i = 0; i < actual.size(); ++i) {
    if (Bits(actual[i]) != Bits(expected[i])) {
      return ::testing::AssertionFailure()
             << "element " << i << ": got " << Show(actual[i]) << ", want " << Show(expected[i]);
    }
  }
  return ::testing::AssertionSuccess();
}

// Its payload 0x123 and clear sign bit tell it apart from kDefaultNaN, which has the sign set and
// no payload.
inline constexpr double kQuietNaN = std::bit_cast<double>(std::uint64_t{0x7FF8000000000123});
inline constexpr double kDefaultNaN = std::bit_cast<double>(std::uint64_t{0xFFF8000000000000});
inline constexpr double kInf = std::bit_cast<double>(std::uint64_t{0x7FF0000000000000});
// Bit pattern 1 is 2^-1074, the smallest positive value.
inline constexpr double kMinSubnormal = std::bit_cast<double>(std::uint64_t{1});

}  // namespace kestravol::testing
