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

// The 8 digits of hi * 10^4 + lo (each below 10^4) as the bytes of one word,
// first digit first in memory, all computed in parallel in the word's
// lanes: no digit goes through memory on its way.
inline __attribute__((always_inline)) std::uint64_t EightDigits(std::uint64_t hi,
                                                                std::uint64_t lo) {
  const std::uint64_t merged = hi | (lo << 32);
  // Division by 100 in both 32-bit lanes: 10486 / 2^20 is near enough.
  const std::uint64_t top = ((merged * 10486) >> 20) & ((0x7Full << 32) | 0x7F);
  const std::uint64_t bottom = merged - 100 * top;
  // Four radix-100 digits, each in its own 16-bit lane; then by 10 in each.
  const std::uint64_t hundreds = (bottom << 16) + top;
  std::uint64_t tens = (hundreds * 103) >> 10;
  tens &= (0xFull << 48) | (0xFull << 32) | (0xFull << 16) | 0xF;
  tens += (hundreds - 10 * tens) << 8;
  return tens + 0x3030303030303030;
}

// The 17 digits of v < 10^17 at out, leading zeros kept.
inline __attribute__((always_inline)) void SeventeenDigits(char* out, std::uint64_t v) {
  out[0] = static_cast<char>('0' + v / 10000000000000000);
  const std::uint64_t rest = v % 10000000000000000;
  const std::uint64_t high = rest / 100000000, low = rest % 100000000;
  const std::uint64_t first = EightDigits(high / 10000, high % 10000);
  const std::uint64_t second = EightDigits(low / 10000, low % 10000);
  std::memcpy(out + 1, &first, 8);
  std::memcpy(out + 9, &second, 8);
}

// 10^k for k from 0 to 17.
constexpr std::uint64_t kPowers[] = {1ull,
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

// How many decimal digits v has (0 < v < 10^17): from its bit length, then
// one comparison, with no branch to mispredict.
int DecimalLength(std::uint64_t v) {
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
  *out = '-';  // kept only for a negative value: no branch on the sign
  out += d.is_negative;
  // The significand's digits, moved to the top of 17 digits (`sig`): the
  // value's first digit first, zeros after its last.
  const int n = DecimalLength(d.significand);
  const std::uint64_t sig = d.significand * kPowers[17 - n];
  const int e = d.exponent;  // v = significand * 10^e
  const int point = n + e;   // digits before the decimal point
  const int sci_exp = point - 1;
  const int abs_exp = sci_exp < 0 ? -sci_exp : sci_exp;
  const int sci_len = (n == 1 ? 1 : n + 1) + 2 + (abs_exp < 100 ? 2 : 3);
  const int fixed_len = e >= 0 ? n + e : point > 0 ? n + 1 : 2 - point + n;
  if (fixed_len <= sci_len) {
    if (e >= 0) return WriteInteger(out, v < 0 ? -v : v);
    if (point == 1) {  // d.ddd, the commonest: all digits one on, the first before
      SeventeenDigits(out + 1, sig);
      out[0] = static_cast<char>('0' + sig / 10000000000000000);
      out[1] = '.';
      return out + n + 1;
    }
    if (point > 0) {  // ddd.ddd: the digits, then those after the point again, one on
      SeventeenDigits(out, sig);
      SeventeenDigits(out + point + 1, sig % kPowers[17 - point] * kPowers[point]);
      out[point] = '.';
      return out + n + 1;
    }
    // 0.000ddd, with fewer zeros than a shorter exponent form would need
    std::memcpy(out, "0.00000", 8);
    SeventeenDigits(out + 2 - point, sig);
    return out + 2 - point + n;
  }
  // d.ddde-xx: all 17 digits one on, the first again before them, the point
  // over its copy
  SeventeenDigits(out + 1, sig);
  out[0] = static_cast<char>('0' + sig / 10000000000000000);
  out[1] = '.';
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

#if KVTOOL_HAVE_DRAGONBOX
void NumberWidths(double v, std::size_t& head, std::size_t& tail) {
  if (!std::isfinite(v) || v == 0) {
    head = std::isnan(v) ? 3 : std::signbit(v) ? (std::isinf(v) ? 4 : 2) : (std::isinf(v) ? 3 : 1);
    tail = 0;
    return;
  }
  const auto d = jkj::dragonbox::to_decimal(v);
  const int sign = d.is_negative ? 1 : 0;
  const int n = DecimalLength(d.significand);
  const int e = d.exponent;
  const int point = n + e;
  const int sci_exp = point - 1;
  const int abs_exp = sci_exp < 0 ? -sci_exp : sci_exp;
  const int sci_len = (n == 1 ? 1 : n + 1) + 2 + (abs_exp < 100 ? 2 : 3);
  const int fixed_len = e >= 0 ? n + e : point > 0 ? n + 1 : 2 - point + n;
  int h = 0, t = 0;
  if (fixed_len > sci_len) {
    h = 1;
    t = sci_len - 1;
  } else if (e >= 0) {
    h = n + e;
  } else if (point > 0) {
    h = point;
    t = 1 + n - point;
  } else {
    h = 1;
    t = 1 - point + n;
  }
  head = static_cast<std::size_t>(sign + h);
  tail = static_cast<std::size_t>(t);
}
#else
void NumberWidths(double v, std::size_t& head, std::size_t& tail) {
  char text[kNumberChars];
  const char* end = WriteNumber(text, v);
  const char* split = text;
  while (split < end && *split != '.' && *split != 'e') ++split;
  head = static_cast<std::size_t>(split - text);
  tail = static_cast<std::size_t>(end - split);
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

// The length of the UTF-8 sequence at `s` when it is a valid one of a
// character that shows (no control, space other than ' ', format
// character or byte-order mark); else 0.
std::size_t Visible(std::string_view s) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char c = b(0);
  std::size_t n = 0;
  char32_t cp = 0;
  if (c >= 0xc2 && c <= 0xdf) {
    n = 2, cp = c & 0x1f;
  } else if (c >= 0xe0 && c <= 0xef) {
    n = 3, cp = c & 0x0f;
  } else if (c >= 0xf0 && c <= 0xf4) {
    n = 4, cp = c & 0x07;
  } else {
    return 0;
  }
  if (s.size() < n) return 0;
  for (std::size_t i = 1; i < n; ++i) {
    if ((b(i) & 0xc0) != 0x80) return 0;
    cp = cp << 6 | (b(i) & 0x3f);
  }
  const bool shortest = (n == 3 && cp >= 0x800) || (n == 4 && cp >= 0x10000) || n == 2;
  const bool invisible = cp <= 0xa0 || cp == 0xad || (cp >= 0x2000 && cp <= 0x200f) ||
                         (cp >= 0x2028 && cp <= 0x202f) || (cp >= 0x205f && cp <= 0x206f) ||
                         cp == 0x3000 || cp == 0xfeff || (cp >= 0xd800 && cp <= 0xdfff) ||
                         cp > 0x10ffff;
  return shortest && !invisible ? n : 0;
}

std::string Quoted(std::string_view text, std::size_t shown) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size() && i < shown; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else if (const std::size_t n = c >= 0x80 ? Visible(text.substr(i)) : 0; n > 0) {
      out.append(text.substr(i, n));  // a character that shows, whole
      i += n - 1;
    } else {
      // A control byte, an invisible character or a byte of no character:
      // each byte as \xNN, so that the message shows what the input holds.
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\x%02x", c);
      out += esc;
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
