#include "columns.hpp"

#include <algorithm>
#include <cmath>
#include <new>

#include "error.hpp"
#include "lines.hpp"
#include "numbers.hpp"

namespace kvtool {

std::string ListNames(const std::vector<std::string>& names) {
  constexpr std::size_t kShown = 20;
  std::string list;
  for (std::size_t i = 0; i < names.size() && i < kShown; ++i) {
    list += (i > 0 ? ", " : "") + Quote(names[i]);
  }
  if (names.size() > kShown) list += ", ... (" + std::to_string(names.size()) + " in all)";
  return list;
}

std::string CommentHint(std::string_view line, char comment) {
  const std::string_view t = TrimBlanks(line);
  if (comment != 0 || t.empty() || (t[0] != '#' && t[0] != '%' && t[0] != ';')) return "";
  return std::string(" (a comment? --comment '") + t[0] + "' skips lines that start with it)";
}

std::size_t FindColumn(const ColumnChoice& choice, const char* option, const char* number_option,
                       const std::vector<std::string>& first, bool header, long line,
                       std::string_view text) {
  const std::size_t fields = first.size();
  if (choice.name.empty()) {
    const auto index = static_cast<std::size_t>(choice.number - 1);
    if (index >= fields) {
      throw BadInput(LineError(line, std::string(number_option) + " " +
                                         std::to_string(choice.number) + ": the line has " +
                                         Count(fields, "field", "fields") + ": " + Quote(text)));
    }
    return index;
  }
  if (!header) {
    throw BadInput(
        LineError(line, std::string(option) + " " + Quote(choice.name) +
                            " names a header's column, and the file has no header (line " +
                            std::to_string(line) + " is data" +
                            (fields > 1 ? ", --no-header" : ": a number") + "): choose it with " +
                            number_option + " N"));
  }
  std::vector<std::size_t> found;
  for (std::size_t k = 0; k < fields; ++k) {
    if (first[k] == choice.name) found.push_back(k);
  }
  if (found.empty()) {
    // A number that could be a position: say how to give one.
    const bool digits = !choice.name.empty() && choice.name.size() < 10 &&
                        choice.name.find_first_not_of("0123456789") == std::string::npos &&
                        std::stoul(choice.name) >= 1 && std::stoul(choice.name) <= fields;
    throw BadInput(LineError(line, "no column named " + Quote(choice.name) +
                                       " in the header (its columns: " + ListNames(first) + ")" +
                                       (digits ? std::string("; a column by its position is ") +
                                                     number_option + " " + choice.name
                                               : "")));
  }
  if (found.size() > 1) {
    std::string where;
    for (std::size_t k = 0; k < found.size(); ++k) {
      where += (k == 0                  ? ""
                : k + 1 == found.size() ? " and "
                                        : ", ") +
               std::to_string(found[k] + 1);
    }
    throw BadInput(LineError(line, "the header names " + Count(found.size(), "column", "columns") +
                                       " " + Quote(choice.name) + " (columns " + where +
                                       "): choose one with " + number_option + " N"));
  }
  return found[0];
}

void ColumnReader::Take(const std::string_view* field, long line, std::size_t cut) {
  if (!numeric_) return;
  double v = 0.0;
  const std::string_view text = field != nullptr ? *field : std::string_view();
  const bool missing =
      field == nullptr || (spelling_.MissingFirst() ? spelling_.IsMissing(text) : false);
  switch (missing ? NumberStatus::kNotANumber : spelling_.Parse(text, v)) {
    case NumberStatus::kOk:
      break;
    case NumberStatus::kOutOfRange:
      throw BadInput(Where(line) + "out of the range of a double: " + Quote(text) + Cut(cut));
    case NumberStatus::kNotANumber:
      if (field != nullptr && !spelling_.IsMissing(text)) {
        if (probe_) {
          numeric_ = false;
          not_numeric_ = "line " + std::to_string(line) + ": " + Quote(text);
          reserved_ = std::vector<double>();
          values_ = Blocks<double>();
          holes_ = Blocks<std::size_t>();
          return;
        }
        throw BadInput(Where(line) + "not a number: " + Quote(text) +
                       spelling_.DecimalCommaHint(text) + Cut(cut));
      }
      if (missing_ == Missing::kError) {
        const std::string what = field != nullptr ? "missing value " + Quote(text)
                                                  : "missing value: the row ends before column " +
                                                        std::to_string(index_ + 1);
        std::string message = Where(line) + what + Cut(cut) +
                              " (--missing nan reads missing values as NaN, --missing omit "
                              "leaves them out)";
        if (!probe_) throw BadInput(message);
        if (missing_error_.empty()) missing_error_ = std::move(message);
        return;
      }
      if (missing_ == Missing::kOmit) {
        if (input_.rows >= kMaxValues) TooMany(line);
        holes_.Add(input_.rows++);
        return;
      }
      v = std::nan("");
      ++input_.missing_as_nan;
      break;
  }
  Add(v, line);
}

void ColumnReader::AddKey(std::string_view key, long line) {
  if (input_.keys.Bytes() + key.size() > kMaxKeyBytes) {
    throw BadInput(LineError(
        line, "the key column holds more than " + std::to_string(kMaxKeyBytes) + " bytes"));
  }
  input_.keys.Add(key);
}

void ColumnReader::Reserve(std::size_t n) {
  try {
    reserved_.reserve(std::min(n, kMaxValues));
    direct_ = true;
  } catch (const std::bad_alloc&) {
  }
}

void ColumnReader::NoteCut(std::string_view text, std::size_t cut, std::size_t fields,
                           char delimiter, long line) {
  if (cut == std::string_view::npos) return;
  const char before = cut > 0 ? text[cut - 1] : ' ';
  Cuts* noted = nullptr;
  if (fields <= index_) {
    noted = &before_;
  } else if (!IsSpaceOrTab(before) && before != delimiter && before != '"') {
    noted = &inside_;
  }
  if (noted == nullptr) return;
  if (noted->first == 0) {
    noted->first = line;
    noted->at = cut + 1;
  } else {
    ++noted->more;
  }
}

void ColumnReader::Finish() {
  if (probe_ && numeric_ && (direct_ ? reserved_.size() : values_.Size()) == 0) {
    numeric_ = false;
    not_numeric_ = "no number";
  }
  if (!numeric_) return;
  if (!missing_error_.empty()) throw BadInput(missing_error_);
  const std::string by = "the comment character " + Quote(std::string_view(&comment_, 1));
  auto more = [](std::size_t n) {
    return n == 0 ? std::string() : " (and " + Count(n, "more line", "more lines") + ")";
  };
  if (inside_.first != 0) {
    input_.notes.push_back(LineError(inside_.first, by + " at byte " + std::to_string(inside_.at) +
                                                        " cut a field" + more(inside_.more) +
                                                        ": the rest of the line is a comment"));
  }
  if (before_.first != 0) {
    input_.notes.push_back(
        LineError(before_.first, by + " at byte " + std::to_string(before_.at) +
                                     " cut the line before column " + std::to_string(index_ + 1) +
                                     more(before_.more) + ", read as a missing value"));
  }
  input_.values = direct_ ? std::move(reserved_) : values_.Take();
  input_.holes = holes_.Take();
}

void ColumnReader::TooMany(long line) const {
  const bool values = (direct_ ? reserved_.size() : values_.Size()) >= kMaxValues;
  throw BadInput(LineError(line, "more than " + std::to_string(kMaxValues) +
                                     (values ? " values" : " rows") +
                                     ": the library takes at most " + std::to_string(kMaxValues) +
                                     " values in one run"));
}

std::string ColumnReader::Where(long line) const {
  std::string where = "line " + std::to_string(line);
  if (fields_ > 1) {
    where += ", column " + std::to_string(index_ + 1);
    if (!name_.empty()) where += " (" + Quote(name_) + ")";
  }
  return where + ": ";
}

std::string ColumnReader::Cut(std::size_t cut) const {
  if (cut == std::string_view::npos) return "";
  return ", cut by the comment character " + Quote(std::string_view(&comment_, 1)) + " at byte " +
         std::to_string(cut + 1);
}

}  // namespace kvtool
