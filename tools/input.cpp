#include "input.hpp"

#include <string_view>

#include "error.hpp"
#include "numbers.hpp"

namespace kvtool {
namespace {

std::string_view Trim(std::string_view s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

std::string LineError(long line, const std::string& what) {
  return "line " + std::to_string(line) + ": " + what;
}

double ToNumber(std::string_view text, long line) {
  double v = 0.0;
  switch (ParseNumber(text, v)) {
    case NumberStatus::kOk:
      return v;
    case NumberStatus::kOutOfRange:
      throw BadInput(LineError(line, "out of the range of a double: " + Quote(text)));
    case NumberStatus::kNotANumber:
      break;
  }
  throw BadInput(LineError(line, "not a number: " + Quote(text)));
}

// Splits one CSV line into trimmed fields. Fields may be quoted ("" inside
// quotes is one quote); a '#' outside quotes starts a comment.
std::vector<std::string> SplitCsv(std::string_view text, long line) {
  std::vector<std::string> fields;
  std::string field;
  bool quoted = false;      // inside a quoted field
  bool was_quoted = false;  // the current field had quotes: keep its spaces
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c != '"') {
        field += c;
      } else if (i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else {
        quoted = false;
      }
    } else if (c == '"') {
      quoted = true;
      was_quoted = true;
    } else if (c == ',' || c == '#') {
      fields.push_back(was_quoted ? field : std::string(Trim(field)));
      field.clear();
      was_quoted = false;
      if (c == '#') return fields;
    } else {
      field += c;
    }
  }
  if (quoted) throw BadInput(LineError(line, "unterminated quote: " + Quote(Trim(text))));
  fields.push_back(was_quoted ? field : std::string(Trim(field)));
  return fields;
}

bool IsNumber(std::string_view text) {
  double ignored = 0.0;
  return ParseNumber(text, ignored) == NumberStatus::kOk;
}

std::string ListNames(const std::vector<std::string>& header) {
  std::string names;
  for (const auto& h : header) names += (names.empty() ? "" : ", ") + Quote(h);
  return names;
}

}  // namespace

std::vector<double> ReadSeries(std::istream& in, const ColumnChoice& column) {
  std::vector<double> values;
  std::string raw;
  bool first_row = true;
  std::size_t index = 0;  // 0-based column index, once known
  if (column.csv && column.name.empty()) index = static_cast<std::size_t>(column.number - 1);

  for (long line = 1; std::getline(in, raw); ++line) {
    const std::string_view text = Trim(raw);
    if (text.empty() || text[0] == '#') continue;

    if (!column.csv) {
      values.push_back(ToNumber(Trim(text.substr(0, text.find('#'))), line));
      continue;
    }

    const std::vector<std::string> fields = SplitCsv(text, line);
    if (first_row) {
      first_row = false;
      if (!column.name.empty()) {
        std::size_t i = 0;
        while (i < fields.size() && fields[i] != column.name) ++i;
        if (i == fields.size()) {
          throw BadInput(LineError(line, "no column named " + Quote(column.name) +
                                             " in the header (its columns: " + ListNames(fields) +
                                             ")"));
        }
        index = i;
        continue;
      }
      if (index < fields.size() && !IsNumber(fields[index])) continue;  // a header row
    }
    if (index >= fields.size()) {
      throw BadInput(LineError(line, "no column " + std::to_string(index + 1) + " (the row has " +
                                         std::to_string(fields.size()) +
                                         " fields): " + Quote(text)));
    }
    values.push_back(ToNumber(fields[index], line));
  }
  if (in.bad()) throw BadInput("cannot read the input");
  return values;
}

}  // namespace kvtool
