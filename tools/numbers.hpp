// Reading and writing the numbers of a series as text.
#pragma once

#include <string>
#include <string_view>

namespace kvtool {

enum class NumberStatus { kOk, kNotANumber, kOutOfRange };

// Reads one whole decimal number (a leading '+' is allowed; "nan", "inf" and
// "infinity" in any case too). The text must be nothing but the number.
NumberStatus ParseNumber(std::string_view text, double& out);

// The shortest decimal that reads back as the same binary64 value; NaN (of
// either sign) is "nan", the infinities are "inf" and "-inf".
std::string FormatNumber(double v);

// `text` in double quotes, for messages: control bytes escaped, long texts
// cut short.
std::string Quote(std::string_view text);

}  // namespace kvtool
