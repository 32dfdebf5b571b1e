#include "numbers.hpp"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#if KVTOOL_HAVE_DRAGONBOX
#include <dragonbox/dragonbox.h>
#endif

namespace kvtool {

NumberStatus ParseNumber(std::string_view text, double& out) {
  // from_chars takes no '+', but people write one; "+-1" stays an error.
  if (!text.empty() && text[0] == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text[0] == '-') return NumberStatus::kNotANumber;
  }
  if (text.empty()) return NumberStatus::kNotANumber;
  double v = 0.0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (r.ptr != text.data() + text.size()) return NumberStatus::kNotANumber;
  if (r.ec == std::errc::result_out_of_range) {
    // from_chars gives no value beyond the normal range, either way. The text
    // is a valid decimal number, so strtod reads the same number and rounds
    // it to the nearest double: a zero or a subnormal when it is tiny, an
    // infinity only when it is too large.
    char copy[kNumberChars * 4];
    if (text.size() >= sizeof copy) {
      // Long spellings take the general path; they are rare.
      const std::string s(text);
      v = std::strtod(s.c_str(), nullptr);
    } else {
      std::memcpy(copy, text.data(), text.size());
      copy[text.size()] = '\0';
      v = std::strtod(copy, nullptr);
    }
    if (std::isinf(v)) return NumberStatus::kOutOfRange;
  } else if (r.ec != std::errc()) {
    return NumberStatus::kNotANumber;
  }
  out = v;
  return NumberStatus::kOk;
}

#if KVTOOL_HAVE_DRAGONBOX
namespace {

__extension__ using Unsigned128 = unsigned __int128;

// Two digits at a time.
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

void PutPair(char* out, std::uint32_t v) {
  std::memcpy(out, kDigitPairs + 2 * v, 2);
}

// The 8 digits of v < 10^8, leading zeros kept: halves and quarters are
// independent, so the divisions overlap.
inline __attribute__((always_inline)) void PutEight(char* out, std::uint32_t v) {
  const std::uint32_t high = v / 10000, low = v % 10000;
  PutPair(out, high / 100);
  PutPair(out + 2, high % 100);
  PutPair(out + 4, low / 100);
  PutPair(out + 6, low % 100);
}

// How many decimal digits v has (0 < v < 10^17): from its bit length, then
// one comparison, with no branch to mispredict.
int DecimalLength(std::uint64_t v) {
  static constexpr std::uint64_t kPowers[] = {1ull,
                                              10ull,
                                              100ull,
                                              1000ull,
                                              10000ull,
                                              100000ull,
                                              1000000ull,
                                              10000000ull,
                                              100000000ull,
                                              1000000000ull,
                                              10000000000ull,
                                              100000000000ull,
                                              1000000000000ull,
                                              10000000000000ull,
                                              100000000000000ull,
                                              1000000000000000ull,
                                              10000000000000000ull,
                                              100000000000000000ull};
  const int guess = (64 - std::countl_zero(v)) * 1233 >> 12;  // log10(2^bits), rounded down
  return guess + (v >= kPowers[guess]);
}

// An integral double below 10^23 written exactly, as std::to_chars writes an
// integer it prints without an exponent (its every digit, not the shortest
// digits padded with zeros).
char* WriteInteger(char* out, double v) {
  const auto bits = std::bit_cast<std::uint64_t>(v);
  const int exponent = static_cast<int>(bits >> 52) - 1075;
  const std::uint64_t significand = (bits & ((std::uint64_t{1} << 52) - 1)) | std::uint64_t{1}
                                                                                  << 52;
  Unsigned128 value =
      exponent >= 0 ? Unsigned128{significand} << exponent : Unsigned128{significand >> -exponent};
  char digits[40];
  char* p = digits + sizeof digits;
  do {
    *--p = static_cast<char>('0' + static_cast<int>(value % 10));
    value /= 10;
  } while (value != 0);
  const auto n = static_cast<std::size_t>(digits + sizeof digits - p);
  std::memcpy(out, p, n);
  return out + n;
}

}  // namespace

// The shortest digits come from Dragonbox; they are laid out as
// std::to_chars lays out its shortest form: fixed or scientific, whichever is
// shorter (fixed when both are as long), an exponent of at least two digits.
// Copies are of fixed sizes, within the kNumberChars bytes at `out`: the
// bytes past the text's end hold what they fall on.
char* WriteFinite(char* out, double v) {
  if (v == 0) {
    if (std::signbit(v)) *out++ = '-';
    *out++ = '0';
    return out;
  }
  const auto d = jkj::dragonbox::to_decimal(v);
  if (d.is_negative) *out++ = '-';
  // The significand's 17 digits, leading zeros included; its own start at
  // `first`.
  char digits[48];
  std::memset(digits + 17, '0', sizeof digits - 17);  // what the fixed-size copies read past them
  const std::uint64_t sig = d.significand;
  const auto top = static_cast<std::uint32_t>(sig / 10000000000000000ull);
  const std::uint64_t rest = sig % 10000000000000000ull;
  digits[0] = static_cast<char>('0' + top);
  PutEight(digits + 1, static_cast<std::uint32_t>(rest / 100000000));
  PutEight(digits + 9, static_cast<std::uint32_t>(rest % 100000000));
  const int n = DecimalLength(sig);
  const char* first = digits + 17 - n;
  const int e = d.exponent;  // v = significand * 10^e
  const int point = n + e;   // digits before the decimal point
  const int sci_exp = point - 1;
  const int abs_exp = sci_exp < 0 ? -sci_exp : sci_exp;
  const int sci_len = (n == 1 ? 1 : n + 1) + 2 + (abs_exp < 100 ? 2 : 3);
  const int fixed_len = e >= 0 ? n + e : point > 0 ? n + 1 : 2 - point + n;
  if (fixed_len <= sci_len) {
    if (e >= 0) return WriteInteger(out, v < 0 ? -v : v);
    if (point > 0) {  // d.ddd: the digits, then the fraction moved one on
      std::memcpy(out, first, 17);
      std::memcpy(out + point + 1, first + point, 16);
      out[point] = '.';
      return out + n + 1;
    }
    // 0.000ddd, with fewer zeros than a shorter exponent form would need
    std::memcpy(out, "0.00000", 8);
    std::memcpy(out + 2 - point, first, 17);
    return out + 2 - point + n;
  }
  out[0] = first[0];
  out[1] = '.';
  std::memcpy(out + 2, first + 1, 16);
  out += n == 1 ? 1 : n + 1;
  out[0] = 'e';
  out[1] = sci_exp < 0 ? '-' : '+';
  if (abs_exp < 100) {
    PutPair(out + 2, static_cast<std::uint32_t>(abs_exp));
    return out + 4;
  }
  out[2] = static_cast<char>('0' + abs_exp / 100);
  PutPair(out + 3, static_cast<std::uint32_t>(abs_exp % 100));
  return out + 5;
}
#else
char* WriteFinite(char* out, double v) {
  return std::to_chars(out, out + kNumberChars, v).ptr;
}
#endif

char* WriteNumber(char* out, double v) {
  if (std::isnan(v)) {
    std::memcpy(out, "nan", 3);
    return out + 3;
  }
  if (std::isinf(v)) {
    std::memcpy(out, v > 0 ? "inf" : "-inf", v > 0 ? 3 : 4);
    return out + (v > 0 ? 3 : 4);
  }
  return WriteFinite(out, v);
}

char* WriteNumberStandard(char* out, double v) {
  if (!std::isfinite(v)) return WriteNumber(out, v);
  return std::to_chars(out, out + kNumberChars, v).ptr;
}

std::string FormatNumber(double v) {
  char buf[kNumberChars];
  return std::string(buf, WriteNumber(buf, v));
}

namespace {

std::string Quoted(std::string_view text, std::size_t shown) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size() && i < shown; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\x%02x", c);
      out += esc;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += text.size() > shown ? "\"..." : "\"";
  return out;
}

}  // namespace

std::string Quote(std::string_view text) {
  return Quoted(text, 60);
}

std::string QuoteName(std::string_view name) {
  return Quoted(name, name.size());
}

std::string Count(std::size_t n, const char* singular, const char* plural) {
  return std::to_string(n) + ' ' + (n == 1 ? singular : plural);
}

}  // namespace kvtool
