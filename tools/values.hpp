// The numbers of a column: how they are spelled (the decimal mark, the
// thousands separator, the spellings of missing values), and where they are
// kept while the input is read.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "numbers.hpp"

namespace kvtool {

// The spellings of a missing value that pandas' read_csv knows by default
// (its na_values), and "None", which newer versions of pandas add.
extern const char* const kDefaultMissing[];
extern const std::size_t kDefaultMissingCount;

// How numbers and missing values are written in the input.
class NumberSpelling {
 public:
  // `missing`: the spellings of a missing value; `decimal` the decimal
  // mark, `thousands` the thousands separator (0: none).
  NumberSpelling(std::vector<std::string> missing, char decimal, char thousands);

  // Reads one whole number, as ParseNumber reads it once the thousands
  // separators are gone and the decimal mark is a point (a separator only
  // between two digits before the decimal mark). NaN is no number here:
  // its spellings are missing values (as in pandas), and any other is text.
  NumberStatus Parse(std::string_view field, double& out) const {
    if (decimal_ != '.' || thousands_ != 0) return ParseSpelled(field, out);
    double v = 0.0;
    const NumberStatus status = ParseNumber(field, v);
    if (status != NumberStatus::kOk) return status;
    if (v != v) return NumberStatus::kNotANumber;  // NaN
    out = v;
    return status;
  }

  bool IsMissing(std::string_view field) const;

  // Whether a field Parse reads may still be a missing value (a spelling
  // that is a number, given by the user): then IsMissing comes first.
  bool MissingFirst() const { return missing_first_; }

  // Whether `field` looks like a number, accepted or not (see
  // LooksLikeNumber).
  bool LooksLikeNumber(std::string_view field) const;

  // A name, in a header: neither a number in any spelling nor a missing
  // value.
  bool IsName(std::string_view field) const { return !IsMissing(field) && !LooksLikeNumber(field); }

  // For a field that would be a number with a decimal point for its comma,
  // a hint naming --decimal; else "".
  std::string DecimalCommaHint(std::string_view field) const;

  char Decimal() const { return decimal_; }
  char Thousands() const { return thousands_; }

 private:
  NumberStatus ParseSpelled(std::string_view field, double& out) const;

  std::vector<std::string> missing_;
  char decimal_, thousands_;
  bool missing_first_ = false;
  mutable std::string normal_;  // a field with a point for its decimal mark
};

// Whether `field` looks like a number, accepted or not: a number, one out of
// range, or a malformed spelling of one (hexadecimal, a Fortran exponent, a
// Unicode minus, a second point, a stray control byte, ...).
bool LooksLikeNumber(std::string_view field);

// Values kept in blocks of fixed size while they are read, so that the
// series never has to be copied to grow (which takes room for the old and
// the new copy at once): at the end they move into one vector, each block
// let go as soon as it is copied. Blocks are large enough for the
// allocator to give them back to the system.
template <typename T>
class Blocks {
 public:
  void Add(T v) {
    if (used_ == kBlock) {
      blocks_.push_back(std::make_unique_for_overwrite<T[]>(kBlock));
      used_ = 0;
    }
    blocks_.back()[used_++] = v;
    ++size_;
  }
  std::size_t Size() const { return size_; }
  T At(std::size_t i) const { return blocks_[i / kBlock][i % kBlock]; }
  std::vector<T> Take() {
    std::vector<T> out;
    out.reserve(size_);
    for (std::size_t b = 0; b < blocks_.size(); ++b) {
      const std::size_t n = b + 1 == blocks_.size() ? used_ : kBlock;
      out.insert(out.end(), blocks_[b].get(), blocks_[b].get() + n);
      blocks_[b].reset();
    }
    blocks_.clear();
    used_ = kBlock;
    size_ = 0;
    return out;
  }

 private:
  static constexpr std::size_t kBlock = (std::size_t{64} << 20) / sizeof(T);
  std::vector<std::unique_ptr<T[]>> blocks_;
  std::size_t used_ = kBlock, size_ = 0;
};

}  // namespace kvtool
