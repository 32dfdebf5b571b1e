// The one type through which all extended-format arithmetic goes.
//
// Every arithmetic operation of the library rounds its result once to the
// 80-bit double-extended format (64-bit significand, 15-bit exponent), to
// nearest with ties to even. Values are rounded to binary64 only where the
// algorithms say so, through R(). Keeping every operation behind this type
// means the numeric core never touches `long double` directly, so the same
// core can run on another provider of the format (a software one on targets
// without a native 80-bit type) by replacing this header alone.
#pragma once

#include <cfloat>
#include <cstdint>
#include <type_traits>

namespace kestravol {

static_assert(LDBL_MANT_DIG == 64 && LDBL_MAX_EXP == 16384,
              "this provider of the extended format needs an 80-bit long double "
              "(64-bit significand, 15-bit exponent)");

class Ext {
 public:
  constexpr Ext() = default;
  // binary64 values and 32/64-bit integers below 2^64 convert exactly.
  //
  // The conversion is a load into an x87 register, which quiets a signalling
  // NaN. Pinning the value in a register makes that happen on every build:
  // an operation taking its binary64 operand straight from memory would
  // instead pass a signalling NaN in and pick another NaN as its result.
  constexpr explicit Ext(double v) : v_(v) {
#if defined(__i386__) || defined(__x86_64__)
    if (!std::is_constant_evaluated()) __asm__("" : "+t"(v_));
#endif
  }
  constexpr explicit Ext(std::int32_t v) : v_(v) {}
  constexpr explicit Ext(std::int64_t v) : v_(static_cast<long double>(v)) {}

  // R(v): the rounding of the extended value to binary64.
  [[nodiscard]] constexpr double R() const {
    return static_cast<double>(v_);
  }

  friend constexpr Ext operator+(Ext a, Ext b) {
    return Ext(a.v_ + b.v_, Raw{});
  }
  friend constexpr Ext operator-(Ext a, Ext b) {
    return Ext(a.v_ - b.v_, Raw{});
  }
  friend constexpr Ext operator*(Ext a, Ext b) {
    return Ext(a.v_ * b.v_, Raw{});
  }
  friend constexpr Ext operator/(Ext a, Ext b) {
    return Ext(a.v_ / b.v_, Raw{});
  }
  friend Ext Abs(Ext a) {
    return Ext(__builtin_fabsl(a.v_), Raw{});
  }
  friend Ext Sqrt(Ext a) {
    return Ext(__builtin_sqrtl(a.v_), Raw{});
  }

  // IEEE comparisons: false when unordered (a NaN is involved).
  friend constexpr bool operator<(Ext a, Ext b) {
    return a.v_ < b.v_;
  }
  friend constexpr bool operator>=(Ext a, Ext b) {
    return a.v_ >= b.v_;
  }

 private:
  struct Raw {};
  constexpr Ext(long double v, Raw) : v_(v) {}
  long double v_ = 0.0L;
};

}  // namespace kestravol
