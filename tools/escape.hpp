// How text from the input (keys, column names, file names) is written into
// the outputs: one reading of its bytes as UTF-8 for every output, each
// output choosing what a character becomes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kvtool {

// The length of the valid UTF-8 sequence at the start of `s` (not empty),
// or 0 when its first byte starts none (a stray byte, a cut or overlong
// sequence, a surrogate, beyond U+10FFFF).
std::size_t Utf8Sequence(std::string_view s);

// Whether `c`, a valid UTF-8 sequence, is a control character: C0 (below
// U+0020), DEL, or C1 (U+0080..U+009F), which terminals may act on.
bool IsControl(std::string_view c);

// What the replacement character U+FFFD is in UTF-8: what a byte that is
// not UTF-8 becomes in every output.
inline constexpr std::string_view kReplacement = "\xef\xbf\xbd";

// Calls character(c) for each valid UTF-8 character c of `text` (a view of
// its bytes) and stray(b) for each byte that starts none.
template <typename Character, typename Stray>
void ForEachCharacter(std::string_view text, Character character, Stray stray) {
  while (!text.empty()) {
    const std::size_t n = Utf8Sequence(text);
    if (n == 0) {
      stray(static_cast<unsigned char>(text[0]));
      text.remove_prefix(1);
    } else {
      character(text.substr(0, n));
      text.remove_prefix(n);
    }
  }
}

// Whether `text` is shown as it is: nothing but printable ASCII.
bool IsPlain(std::string_view text);

// `text` as the table and the plot show it: a control character as the
// \xNN of each of its bytes (as the tool's messages write it), a byte that
// is not UTF-8 as U+FFFD; every control byte in `kept` stays as it is.
std::string Shown(std::string_view text, std::string_view kept = {});

// The width of Shown(text) on a terminal, a character a column.
std::size_t ShownWidth(std::string_view text);

}  // namespace kvtool
