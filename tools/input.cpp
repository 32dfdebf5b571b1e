#include "input.hpp"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <string_view>

#include "error.hpp"
#include "numbers.hpp"

namespace kvtool {
namespace {

std::string LineError(long line, const std::string& what) {
  return "line " + std::to_string(line) + ": " + what;
}

// Reads a file descriptor one line at a time through a buffer of fixed size,
// so that memory stays bounded whatever the input holds.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd), buffer_(kMaxLineBytes + kReadBytes) {}

  // The next line, without its '\n' or "\r\n"; false at the end of the input.
  // The view stays valid until the next call.
  bool Next(std::string_view& line) {
    for (;;) {
      const char* base = buffer_.data();
      if (const void* nl = std::memchr(base + scanned_, '\n', end_ - scanned_)) {
        const auto at = static_cast<std::size_t>(static_cast<const char*>(nl) - base);
        return Take(line, at, at + 1);
      }
      scanned_ = end_;
      if (end_ - begin_ > kMaxLineBytes) TooLong();
      if (eof_) return begin_ < end_ && Take(line, end_, end_);
      Fill();
    }
  }

  long Number() const { return number_; }

 private:
  static constexpr std::size_t kReadBytes = 256 * 1024;

  bool Take(std::string_view& line, std::size_t end, std::size_t next) {
    if (end - begin_ > kMaxLineBytes) TooLong();
    std::size_t stop = end;
    if (stop > begin_ && buffer_[stop - 1] == '\r') --stop;
    line = std::string_view(buffer_.data() + begin_, stop - begin_);
    begin_ = scanned_ = next;
    ++number_;
    return true;
  }

  [[noreturn]] void TooLong() const {
    throw BadInput(LineError(number_ + 1, "longer than " + std::to_string(kMaxLineBytes) +
                                              " bytes (is it a text file?)"));
  }

  void Fill() {
    if (begin_ > 0) {
      std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
      end_ -= begin_;
      scanned_ -= begin_;
      begin_ = 0;
    }
    for (;;) {
      const ssize_t n = ::read(fd_, buffer_.data() + end_, buffer_.size() - end_);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw BadInput(std::string("cannot read: ") + std::strerror(errno));
      if (n == 0) eof_ = true;
      end_ += static_cast<std::size_t>(n);
      return;
    }
  }

  int fd_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0, end_ = 0;  // the unread bytes
  std::size_t scanned_ = 0;          // no '\n' in begin_..scanned_
  bool eof_ = false;
  long number_ = 0;  // of the last line returned
};

bool IsSpaceOrTab(char c) {
  return c == ' ' || c == '\t';
}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && IsSpaceOrTab(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpaceOrTab(s.back())) s.remove_suffix(1);
  return s;
}

// A line with nothing to read: blank, or a comment.
bool IsSkipped(std::string_view line) {
  const std::string_view t = TrimBlanks(line);
  return t.empty() || t[0] == '#';
}

// Splits lines into fields. Fields may be quoted ("" inside quotes is one
// quote); blanks around a field are dropped, a quoted field keeps its own;
// a '#' outside quotes starts a comment.
class Splitter {
 public:
  explicit Splitter(Delimiter d) : d_(d) {}

  // The fields of `text`; the views stay valid until the next call.
  const std::vector<std::string_view>& Split(std::string_view text, long line) {
    fields_.clear();
    unquoted_.clear();
    unquoted_.reserve(text.size());  // never grows past this: views into it stay valid
    const bool runs = d_.kind == Delimiter::Kind::kWhitespace;
    const std::size_t n = text.size();
    std::size_t i = 0;
    auto skip_blanks = [&] {
      while (i < n && Blank(text[i])) ++i;
    };
    for (;;) {
      skip_blanks();
      if (runs && (i == n || text[i] == '#')) break;
      std::string_view field;
      if (i < n && text[i] == '"') {
        const std::size_t from = unquoted_.size();
        for (++i;;) {
          if (i == n) throw BadInput(LineError(line, "unterminated quote: " + Quote(text)));
          const char c = text[i++];
          if (c != '"') {
            unquoted_ += c;
          } else if (i < n && text[i] == '"') {
            unquoted_ += '"';
            ++i;
          } else {
            break;
          }
        }
        field = std::string_view(unquoted_).substr(from);
        const std::size_t closed = i;
        skip_blanks();
        const bool ends = i == n || text[i] == '#' || (runs ? i > closed : text[i] == d_.character);
        if (!ends) throw BadInput(LineError(line, "text after a closing quote: " + Quote(text)));
      } else {
        const std::size_t start = i;
        while (i < n && text[i] != '#' && (runs ? !Blank(text[i]) : text[i] != d_.character)) ++i;
        std::size_t end = i;
        while (end > start && Blank(text[end - 1])) --end;
        field = text.substr(start, end - start);
      }
      fields_.push_back(field);
      if (i == n || text[i] == '#') break;
      if (!runs) ++i;  // past the delimiter
    }
    return fields_;
  }

 private:
  bool Blank(char c) const {
    return c == ' ' ||
           (c == '\t' && !(d_.kind == Delimiter::Kind::kCharacter && d_.character == '\t'));
  }

  Delimiter d_;
  std::vector<std::string_view> fields_;
  std::string unquoted_;  // the text of quoted fields
};

const char* DelimiterName(char c) {
  switch (c) {
    case ',':
      return "\",\"";
    case ';':
      return "\";\"";
    case '\t':
      return "tab";
    default:
      return "?";
  }
}

// The delimiter of the first line: whichever of comma, semicolon and tab it
// holds most often outside quotes and comments; with none of them, runs of
// blanks if it has several blank-separated fields; else a comma (the line
// has one field).
Delimiter Detect(std::string_view text, long line) {
  bool quoted = false;
  std::size_t body = text.size();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '"') quoted = !quoted;
    if (text[i] == '#' && !quoted) {
      body = i;
      break;
    }
  }
  const std::string_view t = TrimBlanks(text.substr(0, body));
  const char candidates[] = {',', ';', '\t'};
  std::size_t counts[3] = {0, 0, 0};
  bool blank = false;
  quoted = false;
  for (const char c : t) {
    if (c == '"') quoted = !quoted;
    if (quoted) continue;
    for (int k = 0; k < 3; ++k) counts[k] += c == candidates[k];
    blank = blank || c == ' ';
  }
  int best = 0;
  for (int k = 1; k < 3; ++k) {
    if (counts[k] > counts[best]) best = k;
  }
  Delimiter d;
  if (counts[best] == 0) {
    d.kind = blank ? Delimiter::Kind::kWhitespace : Delimiter::Kind::kCharacter;
    return d;
  }
  for (int k = 0; k < 3; ++k) {
    if (k != best && counts[k] == counts[best]) {
      throw BadInput(LineError(line, std::string("it holds ") + DelimiterName(candidates[best]) +
                                         " and " + DelimiterName(candidates[k]) +
                                         " as often: choose the delimiter with --delimiter"));
    }
  }
  d.kind = Delimiter::Kind::kCharacter;
  d.character = candidates[best];
  return d;
}

bool IsMissing(std::string_view f) {
  for (const char* marker : {"", "NA", "N/A", "n/a", "<NA>", "null", "NULL", "None"}) {
    if (f == marker) return true;
  }
  return false;
}

bool IsNumber(std::string_view f) {
  double ignored = 0.0;
  return ParseNumber(f, ignored) == NumberStatus::kOk;
}

// Neither a number nor a missing value: a name, in a header.
bool IsText(std::string_view f) {
  return !IsMissing(f) && !IsNumber(f);
}

// For a text that would be a number with a decimal point for its comma.
std::string DecimalCommaHint(std::string_view f) {
  const auto comma = f.find(',');
  if (comma == std::string_view::npos || f.find(',', comma + 1) != std::string_view::npos) {
    return "";
  }
  std::string dotted(f);
  dotted[comma] = '.';
  return IsNumber(dotted) ? " (a decimal comma? numbers take a decimal point)" : "";
}

// The names of a header for a message: the first 20 of them.
std::string ListNames(const std::vector<std::string>& names) {
  constexpr std::size_t kShown = 20;
  std::string list;
  for (std::size_t i = 0; i < names.size() && i < kShown; ++i) {
    list += (i > 0 ? ", " : "") + Quote(names[i]);
  }
  if (names.size() > kShown) list += ", ... (" + std::to_string(names.size()) + " in all)";
  return list;
}

// The chosen column of one file, with what its messages need.
class ColumnReader {
 public:
  ColumnReader(Input& input, bool missing_as_nan)
      : input_(input), missing_as_nan_(missing_as_nan) {}

  void Choose(std::size_t index, std::size_t fields, std::vector<std::string> header) {
    index_ = index;
    fields_ = fields;
    header_ = std::move(header);
  }

  std::size_t Index() const { return index_; }

  void Take(std::string_view field, long line) {
    double v = 0.0;
    switch (ParseNumber(field, v)) {
      case NumberStatus::kOk:
        break;
      case NumberStatus::kOutOfRange:
        throw BadInput(Where(line) + "out of the range of a double: " + Quote(field));
      case NumberStatus::kNotANumber:
        if (!IsMissing(field)) {
          throw BadInput(Where(line) + "not a number: " + Quote(field) + DecimalCommaHint(field));
        }
        if (!missing_as_nan_) {
          throw BadInput(Where(line) + "missing value " + Quote(field) +
                         " (--missing nan reads missing values as NaN)");
        }
        v = std::nan("");
        break;
    }
    if (!std::isfinite(v) && input_.non_finite++ == 0) {
      input_.first_non_finite_index = input_.values.size();
      input_.first_non_finite_line = line;
    }
    input_.values.push_back(v);
  }

 private:
  std::string Where(long line) const {
    std::string where = "line " + std::to_string(line);
    if (fields_ > 1) {
      where += ", column " + std::to_string(index_ + 1);
      if (!header_.empty()) where += " (" + Quote(header_[index_]) + ")";
    }
    return where + ": ";
  }

  Input& input_;
  bool missing_as_nan_;
  std::size_t index_ = 0, fields_ = 1;
  std::vector<std::string> header_;
};

}  // namespace

Input ReadSeries(int fd, const InputOptions& options) {
  Input input;
  LineReader lines(fd);
  std::string_view text;

  // The first line that is not blank or a comment.
  long line = 0;
  for (;;) {
    if (!lines.Next(text)) return input;
    line = lines.Number();
    if (line == 1) {
      if (text.starts_with("\xef\xbb\xbf")) {
        text.remove_prefix(3);
      } else if (text.starts_with("\xff\xfe") || text.starts_with("\xfe\xff")) {
        throw BadInput(LineError(line, "the input is UTF-16 text; give it as UTF-8"));
      }
    }
    if (!IsSkipped(text)) break;
  }

  const Delimiter delimiter =
      options.delimiter.kind == Delimiter::Kind::kDetect ? Detect(text, line) : options.delimiter;
  Splitter splitter(delimiter);
  const std::vector<std::string_view>& first = splitter.Split(text, line);
  const std::size_t fields = first.size();
  const ColumnChoice& column = options.column;

  bool header = false;
  std::size_t index = 0;
  if (!column.name.empty()) {
    while (index < fields && first[index] != column.name) ++index;
    if (index == fields) {
      throw BadInput(LineError(line, "no column named " + Quote(column.name) +
                                         " in the header (its columns: " +
                                         ListNames({first.begin(), first.end()}) + ")"));
    }
    header = true;
  } else if (column.number > 0) {
    index = static_cast<std::size_t>(column.number - 1);
    if (index >= fields) {
      throw BadInput(LineError(line, "no column " + std::to_string(column.number) +
                                         " (the line has " + Count(fields, "field", "fields") +
                                         "): " + Quote(text)));
    }
    // A header names the chosen column; a missing value there is a header
    // only if the line also holds other names.
    header = IsText(first[index]);
    if (IsMissing(first[index])) {
      for (std::size_t k = 0; k < fields; ++k) header = header || (k != index && IsText(first[k]));
    }
  } else {
    bool names = false;
    for (const auto f : first) names = names || IsText(f);
    if (fields > 1) {
      if (names) {
        throw BadInput(LineError(line, std::to_string(fields) + " columns (" +
                                           ListNames({first.begin(), first.end()}) +
                                           "): choose one with --column NAME or --column N"));
      }
      throw BadInput(LineError(line, Count(fields, "field", "fields") + ": " + Quote(text) +
                                         ": choose a column with --column N" +
                                         DecimalCommaHint(text)));
    }
    header = names;
  }

  ColumnReader reader(input, options.missing_as_nan);
  reader.Choose(
      index, fields,
      header ? std::vector<std::string>(first.begin(), first.end()) : std::vector<std::string>());
  if (!header) reader.Take(first[index], line);
  const std::string where_fields =
      header ? " where the header (line " + std::to_string(line) + ") has " + std::to_string(fields)
             : " where the first row (line " + std::to_string(line) + ") has " +
                   std::to_string(fields);

  while (lines.Next(text)) {
    if (IsSkipped(text)) continue;
    const long n = lines.Number();
    const std::vector<std::string_view>& row = splitter.Split(text, n);
    if (row.size() != fields) {
      // Under a one-field first line, a comma in a number splits it.
      const std::string hint = fields == 1 ? DecimalCommaHint(TrimBlanks(text)) : "";
      throw BadInput(LineError(
          n, Count(row.size(), "field", "fields") + where_fields + ": " + Quote(text) + hint));
    }
    reader.Take(row[index], n);
  }
  return input;
}

}  // namespace kvtool
