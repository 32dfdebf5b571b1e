// What the writers of the text formats share: the rows of the results,
// formatted block by block on several threads and put out in order.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "numbers.hpp"
#include "output.hpp"
#include "parallel.hpp"
#include "run.hpp"

namespace kvtool {

// Rows per block of the formatting threads: a few megabytes of text each.
constexpr std::size_t kBlockRows = std::size_t{1} << 14;

// The value index of a row without a value.
constexpr std::size_t kHole = SIZE_MAX;

// Puts format(text, row, value) for every row of the results into `out`, in
// row order, where `value` is the row's index in the results, or kHole; the
// rows are formatted on several threads, block by block.
template <typename Format>
void PutRows(Sink& out, const Results& r, Format format) {
  const std::vector<std::size_t>& holes = r.Layout().holes;
  std::vector<Text> texts(Workers());
  InRounds(
      r.Layout().rows, kBlockRows,
      [&](std::size_t slot, std::size_t begin, std::size_t end) {
        Text& text = texts[slot];
        text.Clear();
        auto h = static_cast<std::size_t>(std::lower_bound(holes.begin(), holes.end(), begin) -
                                          holes.begin());
        std::size_t v = begin - h;
        for (std::size_t row = begin; row < end; ++row) {
          if (h < holes.size() && holes[h] == row) {
            ++h;
            format(text, row, kHole);
          } else {
            format(text, row, v++);
          }
        }
      },
      [&](std::size_t slots) {
        for (std::size_t s = 0; s < slots; ++s) out.Put(texts[s].View());
      });
}

// Rows per block for `columns` columns: about the text of kBlockRows rows
// of one column.
inline std::size_t BlockRows(std::size_t columns) {
  return std::max<std::size_t>(kBlockRows / columns, 64);
}

// Puts format(text, row, at) for every row of the columns' results, which
// have the same rows, into `out`, in row order, where at[c] is the row's
// index in column c's results, or kHole; as PutRows, on several threads.
template <typename Format>
void PutColumnRows(Sink& out, const std::vector<Results>& columns, Format format) {
  const std::size_t k = columns.size();
  std::vector<Text> texts(Workers());
  InRounds(
      columns[0].Layout().rows, BlockRows(k),
      [&](std::size_t slot, std::size_t begin, std::size_t end) {
        Text& text = texts[slot];
        text.Clear();
        std::vector<std::size_t> h(k), v(k), at(k);
        for (std::size_t c = 0; c < k; ++c) {
          const std::vector<std::size_t>& holes = columns[c].Layout().holes;
          h[c] = static_cast<std::size_t>(std::lower_bound(holes.begin(), holes.end(), begin) -
                                          holes.begin());
          v[c] = begin - h[c];
        }
        for (std::size_t row = begin; row < end; ++row) {
          for (std::size_t c = 0; c < k; ++c) {
            const std::vector<std::size_t>& holes = columns[c].Layout().holes;
            if (h[c] < holes.size() && holes[h[c]] == row) {
              ++h[c];
              at[c] = kHole;
            } else {
              at[c] = v[c]++;
            }
          }
          format(text, row, at.data());
        }
      },
      [&](std::size_t slots) {
        for (std::size_t s = 0; s < slots; ++s) out.Put(texts[s].View());
      });
}

inline void PutNumber(Text& out, double v) {
  out.Advance(WriteNumber(out.Room(kNumberChars), v));
}

}  // namespace kvtool
