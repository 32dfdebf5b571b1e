// Reading a series: one value per line, or one column of a delimited file
// (comma, semicolon, tab or blank separated), plain or gzip-compressed.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kvtool {

// Lines longer than this (without their line end) are refused: a file that
// is no text, such as /dev/zero, stops at once instead of filling memory.
constexpr std::size_t kMaxLineBytes = std::size_t{1} << 20;

// A column of the file: by its header name, or by its position.
struct ColumnChoice {
  std::string name;  // the header's name for the column, or empty
  int number = 0;    // 1-based column number when `name` is empty; 0: none given
  bool Given() const { return !name.empty() || number > 0; }
};

// What separates the fields of a line.
struct Delimiter {
  enum class Kind {
    kDetect,      // decided by the first line
    kCharacter,   // each `character` ends a field
    kWhitespace,  // any run of spaces and tabs ends a field
  };
  Kind kind = Kind::kDetect;
  char character = ',';
};

// What a missing value (an empty field, NA, ..., or a field a short row
// lacks) becomes.
enum class Missing {
  kError,  // the run stops, naming the line
  kNan,    // a NaN value
  kOmit,   // no value: the row is a hole, left out of the run
};

struct InputOptions {
  ColumnChoice column;
  ColumnChoice key;  // a column carried through verbatim; none when not Given()
  Delimiter delimiter;
  Missing missing = Missing::kError;
  bool no_header = false;  // the first line is data, whatever it holds
  char comment = 0;        // the comment character; 0: none
};

// The text of one column, row by row, kept verbatim.
class Keys {
 public:
  void Add(std::string_view text) {
    text_.append(text);
    ends_.push_back(text_.size());
  }
  std::size_t Size() const { return ends_.size(); }
  std::string_view At(std::size_t row) const {
    const std::size_t begin = row == 0 ? 0 : ends_[row - 1];
    return std::string_view(text_).substr(begin, ends_[row] - begin);
  }

 private:
  std::string text_;
  std::vector<std::size_t> ends_;
};

struct Input {
  std::vector<double> values;              // the values present, in row order
  std::size_t rows = 0;                    // the data rows, holes included
  std::vector<std::size_t> holes;          // rows (from 0) without a value, under Missing::kOmit
  std::size_t non_finite = 0;              // how many values are NaN or infinite
  std::size_t first_non_finite_index = 0;  // the first of them
  long first_non_finite_line = 0;          // and its line
  std::size_t missing_as_nan = 0;          // of them, missing values read as NaN
  std::string column_name;  // the chosen column's header name; empty without a header
  int column_number = 0;    // the chosen column's position, from 1
  bool has_key = false;
  std::string key_name;            // the key column's header name, or "key"
  Keys keys;                       // one per row, when has_key
  std::vector<std::string> notes;  // what the reading has to say on standard error
};

// Reads the whole series from the file descriptor `fd`, a line at a time,
// keeping nothing of the text but the numbers (and the key column, when
// asked for). Gzip-compressed input is inflated as it is read; other
// compressed formats are refused by their magic bytes. A regular file that
// changes size while it is read is refused.
//
// A UTF-8 byte-order mark is skipped; blank lines are skipped, and with a
// comment character so are comment lines and the rest of a line from it on
// (outside quotes). Line ends are LF, CRLF or CR. The first line decides the
// delimiter (unless one is given) and how many fields a row may have; a row
// with more is refused, one with fewer has missing values where it ends.
// In a file of several columns the first line is the header (unless
// `no_header`); in one of a single column it is a header only when it looks
// like a name: neither a number, nor a malformed one, nor a missing value.
// Missing values (an empty field, NA, N/A, n/a, <NA>, null, NULL, None) are
// refused, read as NaN or left out as `missing` says. Throws a ToolError
// (bad input) naming the line, and the column where the line has several.
Input ReadSeries(int fd, const InputOptions& options);

// Whether `field` looks like a number, accepted or not: a number, one out of
// range, or a malformed spelling of one (hexadecimal, a Fortran exponent, a
// Unicode minus, a second point, a stray control byte, ...).
bool LooksLikeNumber(std::string_view field);

}  // namespace kvtool
