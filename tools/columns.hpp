// Choosing the column (and the key) from the first line, and reading the
// chosen column's value of each row into the series.
#pragma once

#include <cmath>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "input.hpp"
#include "values.hpp"

namespace kvtool {

// The names of a header for a message: the first 20 of them.
std::string ListNames(const std::vector<std::string>& names);

// For a first line that looks like a comment when no comment character was
// given.
std::string CommentHint(std::string_view line, char comment);

// The position (from 0) of the column `choice` names in the first line
// (`first`, the fields of `text`, line `line`), which is a header or not.
std::size_t FindColumn(const ColumnChoice& choice, const char* option, const char* number_option,
                       const std::vector<std::string>& first, bool header, long line,
                       std::string_view text);

// The chosen column of one file, with what its messages need: each row's
// field becomes a value, a hole or a refusal.
class ColumnReader {
 public:
  ColumnReader(Input& input, const NumberSpelling& spelling, Missing missing, char comment)
      : input_(input), spelling_(spelling), missing_(missing), comment_(comment) {}

  void Choose(std::size_t index, std::size_t fields, std::string name) {
    index_ = index;
    fields_ = fields;
    name_ = std::move(name);
  }

  // For --all-columns: a field that is no number (nor a missing value)
  // makes the column one that is not numeric, its values let go and its
  // rows no further read, where it would stop the run; a missing value
  // under Missing::kError stops it only once the column is known numeric
  // (Finish), so that a text column's empty fields refuse nothing.
  void Probe() { probe_ = true; }
  // Whether the column is numeric: every field present a number or a
  // missing value, one number at least. Known after Finish.
  bool Numeric() const { return numeric_; }
  // Why it is not: the first field that is no number, with its line.
  const std::string& NotNumeric() const { return not_numeric_; }

  // The value of a row: `field`, or nothing where the row is too short to
  // hold the column (`cut` says where a comment cut it, or npos).
  void Take(const std::string_view* field, long line, std::size_t cut);

  // Room for at most `n` values, reserved once, when the input's size
  // bounds them (a plain regular file: a value takes two bytes at least):
  // pages never written to are never taken, and the values are neither
  // copied to grow nor moved at the end. Without room to reserve, they go
  // to blocks.
  void Reserve(std::size_t n);

  // A value read.
  void Add(double v, long line) {
    if (input_.rows >= kMaxValues) TooMany(line);  // as many values at most
    if (!std::isfinite(v) && input_.non_finite++ == 0) {
      input_.first_non_finite_index = direct_ ? reserved_.size() : values_.Size();
      input_.first_non_finite_line = line;
    }
    if (direct_) {
      reserved_.push_back(v);
    } else {
      values_.Add(v);
    }
    ++input_.rows;
  }

  // A row's key.
  void AddKey(std::string_view key, long line);

  // Where the comment character cut the row `text` of `fields` fields at
  // byte `cut` (npos: it did not): remembered for a note where the cut is
  // one that may not be meant, inside a field (`2#5`) or before the column,
  // which is then missing. `delimiter` is the delimiter's character, or 0.
  void NoteCut(std::string_view text, std::size_t cut, std::size_t fields, char delimiter,
               long line);

  // The values and the holes, into the input; the notes of the cuts.
  void Finish();

 private:
  [[noreturn]] void TooMany(long line) const;
  std::string Where(long line) const;
  std::string Cut(std::size_t cut) const;

  Input& input_;
  const NumberSpelling& spelling_;
  Missing missing_;
  char comment_;
  std::size_t index_ = 0, fields_ = 1;
  std::string name_;
  bool probe_ = false, numeric_ = true;
  std::string not_numeric_;
  std::string missing_error_;  // a probed column's first refused missing value
  bool direct_ = false;        // the values go to reserved_, not to values_
  std::vector<double> reserved_;
  Blocks<double> values_;
  Blocks<std::size_t> holes_;
  struct Cuts {
    long first = 0;  // line
    std::size_t at = 0, more = 0;
  } inside_, before_;
};

}  // namespace kvtool
