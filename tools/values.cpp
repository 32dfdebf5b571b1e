/*
 * Turns text fields into doubles and tells numbers, missing values and other text apart. Fields
 * with a plain decimal point and no separator go from Parse straight to ParseNumber; others are
 * first rewritten by ParseSpelled into the form ParseNumber reads. Looser tests then recognise
 * malformed numbers and suggest a decimal comma.
 */
#include "values.hpp"

#include <cmath>
#include <iterator>

#include "lines.hpp"

namespace kvtool {

const char* const kDefaultMissing[] = {
    "",     "#N/A", "#N/A N/A", "#NA",  "-1.#IND", "-1.#QNAN", "-NaN", "-nan", "1.#IND", "1.#QNAN",
    "<NA>", "N/A",  "NA",       "NULL", "NaN",     "n/a",      "nan",  "null", "None",
};
const std::size_t kDefaultMissingCount = std::size(kDefaultMissing);

NumberSpelling::NumberSpelling(std::vector<std::string> missing, char decimal, char thousands)
    : missing_(std::move(missing)), decimal_(decimal), thousands_(thousands) {
  // Parse works here because decimal_ and thousands_ are already set. A spelling such as "-999"
  // parses as a number and raises the flag; "NaN" does not, since Parse refuses it.
  for (const std::string& m : missing_) {
    double ignored = 0.0;
    if (Parse(m, ignored) == NumberStatus::kOk) missing_first_ = true;
  }
}

// With decimal ',' and thousands '.', "1.234,5" becomes "1234.5" in normal_. Calls reuse that
// buffer although they are const, so threads must not share one object here without locking.
NumberStatus NumberSpelling::ParseSpelled(std::string_view field, double& out) const {
  normal_.clear();
  bool integer = true;  // before the decimal mark and the exponent
  const std::size_t n = field.size();
  const auto digit = [&](std::size_t k) { return k < n && field[k] >= '0' && field[k] <= '9'; };
  for (std::size_t i = 0; i < n; ++i) {
    const char c = field[i];
    if (c == thousands_) {
      if (!integer || i == 0 || !digit(i - 1) || !digit(i + 1)) return NumberStatus::kNotANumber;
      continue;
    }
    if (c == decimal_) {
      if (!integer) return NumberStatus::kNotANumber;
      integer = false;
      normal_ += '.';
      continue;
    }
    // Reached only when the point is neither mark; left in, ParseNumber would take it for the
    // decimal mark.
    if (c == '.') return NumberStatus::kNotANumber;  // a point that is no decimal mark
    if (c == 'e' || c == 'E') integer = false;
    normal_ += c;
  }
  double v = 0.0;
  const NumberStatus status = ParseNumber(normal_, v);
  if (status != NumberStatus::kOk) return status;
  if (std::isnan(v)) return NumberStatus::kNotANumber;
  out = v;
  return status;
}

bool NumberSpelling::IsMissing(std::string_view field) const {
  for (const std::string& m : missing_) {
    if (field == m) return true;
  }
  return false;
}

bool NumberSpelling::LooksLikeNumber(std::string_view field) const {
  double ignored = 0.0;
  return Parse(TrimBlanks(field), ignored) != NumberStatus::kNotANumber ||
         kvtool::LooksLikeNumber(field);
}

// Exactly one comma qualifies: "3,14" is tried as "3.14", while "1,234,567" gets no hint.
std::string NumberSpelling::DecimalCommaHint(std::string_view f) const {
  if (decimal_ != '.') return "";
  const auto comma = f.find(',');
  if (comma == std::string_view::npos || f.find(',', comma + 1) != std::string_view::npos) {
    return "";
  }
  std::string dotted(f);
  dotted[comma] = '.';
  double ignored = 0.0;
  return ParseNumber(dotted, ignored) == NumberStatus::kOk
             ? " (a decimal comma? --decimal , reads one)"
             : "";
}

bool LooksLikeNumber(std::string_view f) {
  f = TrimBlanks(f);
  double ignored = 0.0;
  if (ParseNumber(f, ignored) != NumberStatus::kNotANumber) return true;
  // A sign: '+', '-' or U+2212 MINUS SIGN.
  if (f.starts_with("\xe2\x88\x92")) {
    f.remove_prefix(3);
  } else if (!f.empty() && (f[0] == '+' || f[0] == '-')) {
    f.remove_prefix(1);
  }
  bool digit = false;
  if (f.size() > 2 && f[0] == '0' && (f[1] | 0x20) == 'x') {  // hexadecimal
    for (const char c : f.substr(2)) {
      const bool hex = (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
      if (!hex && c != '.' && (c | 0x20) != 'p' && c != '+' && c != '-') return false;
    }
    return true;
  }
  for (std::size_t i = 0; i < f.size(); ++i) {
    // Unsigned, so bytes from 0x80 up count as text below; as negative chars they would pass for
    // control bytes.
    const auto c = static_cast<unsigned char>(f[i]);
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if (f.substr(i).starts_with("\xe2\x88\x92")) {
      // The loop's own ++i steps over the third byte.
      i += 2;
    } else if (std::string_view(".,+-_' eEdD").find(static_cast<char>(c)) ==
                   std::string_view::npos &&
               c >= 0x20 && c != 0x7f) {
      return false;
    }
  }
  // Marks alone, such as "-" or "e", are no number.
  return digit;
}

}  // namespace kvtool
