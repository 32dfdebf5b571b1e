// The plot's layout: its axes, where each value goes on the x axis (its
// row, or its key: a number or a date), and the ticks and their labels,
// spaced so that no two labels overlap.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "run.hpp"

namespace kvtool {

std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The font size of the ticks' labels, and the width a label takes at it:
// a conservative one for the plot's sans-serif font (digits, the widest of
// the labels' characters, are about 0.64 em in it).
constexpr double kTickFontSize = 12;
double LabelWidth(std::string_view label, double font_size = kTickFontSize);

// A linear axis: data lo..hi onto pixels from..to, with ticks every `step`.
// Long double keeps the spans of extreme binary64 values finite.
struct Axis {
  long double lo = 0, hi = 1, step = 1;
  double from = 0, to = 1;

  double Map(long double v) const {
    return static_cast<double>(from + (v - lo) / (hi - lo) * (to - from));
  }
  std::vector<long double> Ticks() const;
  // A tick value as short as the step allows.
  std::string Label(long double v) const;
};

// An axis covering lo..hi (the finite values shown), widened to whole ticks
// unless it is `integral` (the index), which ends at its first and last value.
Axis MakeAxis(long double lo, long double hi, int ticks, bool integral, double from, double to);

// A tick of the x axis: where, and what it says.
struct Tick {
  long double at;
  std::string label;
};

// Where each value goes on the x axis: its row, or its key (a number or a
// date, in days since 1970-01-01) when every key is one; and whether a hole
// comes before it.
class Positions {
 public:
  enum class Kind { kRow, kNumber, kDate, kLabel };

  explicit Positions(const Results& r);

  Kind Of() const { return kind_; }
  long double X(std::size_t i) const {
    if (!x_.empty()) return x_[i];
    return static_cast<long double>(rows_.empty() ? i : rows_[i]);
  }
  bool GapBefore(std::size_t i) const {
    return !rows_.empty() && i > 0 && rows_[i] != rows_[i - 1] + 1;
  }

  // The x axis over every value's position, onto pixels from..to.
  Axis MakeXAxis(double from, double to) const;

  // The x axis's ticks: as many as fit (at most about ten), their labels
  // never overlapping.
  std::vector<Tick> Ticks(const Axis& x) const;

 private:
  std::vector<Tick> DateTicks(const Axis& x) const;

  const RowLayout& layout_;
  Kind kind_ = Kind::kRow;
  std::vector<std::size_t> rows_;  // each value's row, when there are holes or keys
  std::vector<long double> x_;     // each value's key, when keys are numbers or dates
};

// Whether no two of `ticks`' labels overlap on `x` (centred on their ticks,
// with a gap between them).
bool LabelsApart(const std::vector<Tick>& ticks, const Axis& x);

}  // namespace kvtool
