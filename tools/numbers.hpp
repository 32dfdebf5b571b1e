// Reading and writing the numbers of a series as text.
#pragma once

#include <string>
#include <string_view>

namespace kvtool {

enum class NumberStatus { kOk, kNotANumber, kOutOfRange };

// Reads one whole decimal number (a leading '+' is allowed; "nan", "inf" and
// "infinity" in any case too). The text must be nothing but the number. A
// number beyond the largest double is out of range; one too small for a
// normal double reads as the nearest double (a subnormal, or a zero of its
// sign), as strtod reads it.
NumberStatus ParseNumber(std::string_view text, double& out);

// Room for the longest text WriteNumber produces (at most 24 bytes), and
// for the fixed-size copies that write it, which may reach past its end.
constexpr std::size_t kNumberChars = 48;

// Writes the shortest decimal that reads back as the same binary64 value at
// `out` and returns its end; NaN (of either sign) is "nan", the infinities
// are "inf" and "-inf".
char* WriteNumber(char* out, double v);

// The widths of WriteNumber's text for `v` around its split (where its
// fraction or exponent begins, or its end): `head` before, `tail` from it.
// What writing the text and measuring it would give, found faster.
void NumberWidths(double v, std::size_t& head, std::size_t& tail);

// WriteNumber through std::to_chars alone: the same text (WriteNumber
// takes a faster path to it where it can), kept to check that.
char* WriteNumberStandard(char* out, double v);

// WriteNumber as a string.
std::string FormatNumber(double v);

// `text` in double quotes for a message: quotes and backslashes escaped;
// control bytes, invisible characters (U+00A0 NO-BREAK SPACE, U+200B, ...)
// and bytes that are no valid UTF-8 as \xNN; cut after 60 bytes.
std::string Quote(std::string_view text);

// A name (of a file, a column) in double quotes for a message, whole:
// escaped as Quote escapes text, so that a name holding a line end cannot
// split the message.
std::string QuoteName(std::string_view name);

// "1 field", "2 fields".
std::string Count(std::size_t n, const char* singular, const char* plural);

}  // namespace kvtool
