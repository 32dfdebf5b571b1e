#include "numbers.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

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

char* WriteNumber(char* out, double v) {
  if (std::isnan(v)) {
    std::memcpy(out, "nan", 3);
    return out + 3;
  }
  if (std::isinf(v)) {
    std::memcpy(out, v > 0 ? "inf" : "-inf", v > 0 ? 3 : 4);
    return out + (v > 0 ? 3 : 4);
  }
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
