#include "escape.hpp"

#include <cstdio>

namespace kvtool {

std::size_t Utf8Sequence(std::string_view s) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char c = b(0);
  const std::size_t n = c < 0x80                ? 1
                        : c >= 0xc2 && c < 0xe0 ? 2
                        : c >= 0xe0 && c < 0xf0 ? 3
                        : c >= 0xf0 && c < 0xf5 ? 4
                                                : 0;
  if (n == 0 || n > s.size()) return 0;
  for (std::size_t i = 1; i < n; ++i) {
    if ((b(i) & 0xc0) != 0x80) return 0;
  }
  if (n == 3 && ((c == 0xe0 && b(1) < 0xa0) || (c == 0xed && b(1) >= 0xa0))) return 0;
  if (n == 4 && ((c == 0xf0 && b(1) < 0x90) || (c == 0xf4 && b(1) >= 0x90))) return 0;
  return n;
}

bool IsControl(std::string_view c) {
  const auto b0 = static_cast<unsigned char>(c[0]);
  if (c.size() == 1) return b0 < 0x20 || b0 == 0x7f;
  return c.size() == 2 && b0 == 0xc2 && static_cast<unsigned char>(c[1]) < 0xa0;
}

bool IsPlain(std::string_view text) {
  for (const char c : text) {
    if (c < 0x20 || c >= 0x7f) return false;  // char may be signed: bytes >= 0x80 too
  }
  return true;
}

std::string Shown(std::string_view text, std::string_view kept) {
  if (IsPlain(text)) return std::string(text);
  std::string out;
  ForEachCharacter(
      text,
      [&](std::string_view c) {
        if (!IsControl(c) || (c.size() == 1 && kept.find(c[0]) != std::string_view::npos)) {
          out += c;
          return;
        }
        for (const char byte : c) {
          char esc[5];
          std::snprintf(esc, sizeof esc, "\\x%02x", static_cast<unsigned char>(byte));
          out += esc;
        }
      },
      [&](unsigned char) { out += kReplacement; });
  return out;
}

std::size_t ShownWidth(std::string_view text) {
  if (IsPlain(text)) return text.size();
  std::size_t n = 0;
  ForEachCharacter(
      text, [&](std::string_view c) { n += IsControl(c) ? 4 * c.size() : 1; },
      [&](unsigned char) { ++n; });
  return n;
}

}  // namespace kvtool
