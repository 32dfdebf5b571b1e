// Where the caller's arrays lie, and whether a run can work in them: the
// one rule of both entries of the reentrant library, ArrSmtNormR being a
// batch of one row.
//
// Each array is a set of rows: `values`, `smoothed` and `normal` hold
// `series` rows of `count` doubles at their stride (the doubles between the
// rows belong to none), `means`, `devs` and `statuses` one row of `series`
// elements. Two arrays overlap when a byte lies in a row of each; rows of
// one lying in the gaps between the rows of another do not overlap it. The
// addresses are compared as integers, in 64 bits, so that no end wraps on a
// 32-bit build.
#pragma once

#include <cstdint>

namespace kestravol {

// `rows` runs of `bytes` bytes (bytes >= 1), `step` bytes apart (step >=
// bytes), the first at address `at`.
struct RowSet {
  std::uint64_t at;
  std::uint64_t bytes;
  std::uint64_t step;
  std::uint64_t rows;

  // One past the last byte of the last row.
  std::uint64_t End() const { return at + (rows - 1) * step + bytes; }
};

// A set of `rows` rows of `count` elements of `T`, `stride` elements apart.
template <class T>
RowSet RowsOf(const T* base, std::int64_t count, std::int64_t stride, std::int64_t rows) {
  return {reinterpret_cast<std::uintptr_t>(base), static_cast<std::uint64_t>(count) * sizeof(T),
          static_cast<std::uint64_t>(stride) * sizeof(T), static_cast<std::uint64_t>(rows)};
}

// Whether the run of `bytes` bytes at `at` shares a byte with a row of
// `set`: only the first row that ends after `at` can.
inline bool RunMeets(std::uint64_t at, std::uint64_t bytes, const RowSet& set) {
  std::uint64_t row = 0;
  if (at >= set.at + set.bytes) row = (at - set.at - set.bytes) / set.step + 1;
  return row < set.rows && set.at + row * set.step < at + bytes;
}

// Whether a row of `a` shares a byte with a row of `b`.
inline bool Meet(const RowSet& a, const RowSet& b) {
  if (a.rows == 0 || b.rows == 0) return false;
  if (a.at >= b.End() || b.at >= a.End()) return false;
  if (a.rows == 1) return RunMeets(a.at, a.bytes, b);
  if (b.rows == 1) return RunMeets(b.at, b.bytes, a);
  if (a.step == b.step) {
    // Row j of the later set starts d + (j - i) * step after row i of the
    // earlier, d = q * step + r: the nearest rows are those r after (the
    // earlier set's row q rows on, if it has one) and step - r before.
    const RowSet& early = a.at <= b.at ? a : b;
    const RowSet& late = a.at <= b.at ? b : a;
    const std::uint64_t d = late.at - early.at;
    const std::uint64_t q = d / early.step;
    const std::uint64_t r = d % early.step;
    if (q >= early.rows) return false;
    return r < early.bytes || (q + 1 < early.rows && early.step - r < late.bytes);
  }
  // Rows at two steps: each row of `a` within the span of `b` against the
  // one row of `b` that can meet it.
  std::uint64_t i = 0;
  if (b.at >= a.at + a.bytes) i = (b.at - a.at - a.bytes) / a.step + 1;
  const std::uint64_t end = b.End();
  for (; i < a.rows && a.at + i * a.step < end; ++i) {
    if (RunMeets(a.at + i * a.step, a.bytes, b)) return true;
  }
  return false;
}

// The arrays of a run or a batch (strides at least `count`, the rows within
// the address space; statuses null for ArrSmtNormR, which has none).
struct Placement {
  std::int32_t count;
  std::int32_t series;
  const double* values;
  std::int64_t values_stride;
  const double* smoothed;
  const double* normal;
  std::int64_t out_stride;
  const double* means;
  const double* devs;
  const std::int32_t* statuses;
};

// The placements the run cannot work in: it writes `smoothed` and `normal`
// while it still reads each of them, so their rows must lie apart; each may
// be `values` itself at its stride, which a row's run reads in full before
// it writes there, but not overlap it otherwise; and the numbers of each row
// (mean, deviation, status), written last, must lie apart from the rows and
// from each other.
inline bool CannotWorkIn(const Placement& p) {
  const RowSet values = RowsOf(p.values, p.count, p.values_stride, p.series);
  const RowSet smoothed = RowsOf(p.smoothed, p.count, p.out_stride, p.series);
  const RowSet normal = RowsOf(p.normal, p.count, p.out_stride, p.series);
  const bool smoothing_in_place = p.smoothed == p.values && p.out_stride == p.values_stride;
  const bool standardising_in_place = p.normal == p.values && p.out_stride == p.values_stride;
  if (Meet(smoothed, normal)) return true;
  if (!smoothing_in_place && Meet(smoothed, values)) return true;
  if (!standardising_in_place && Meet(normal, values)) return true;
  const RowSet numbers[3] = {RowsOf(p.means, p.series, p.series, 1),
                             RowsOf(p.devs, p.series, p.series, 1),
                             RowsOf(p.statuses, p.series, p.series, p.statuses != nullptr ? 1 : 0)};
  for (int k = 0; k < 3; ++k) {
    if (Meet(numbers[k], values) || Meet(numbers[k], smoothed) || Meet(numbers[k], normal)) {
      return true;
    }
    for (int j = 0; j < k; ++j) {
      if (Meet(numbers[k], numbers[j])) return true;
    }
  }
  return false;
}

}  // namespace kestravol
