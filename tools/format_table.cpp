// The table output: columns aligned on the decimal point.
#include <array>
#include <charconv>
#include <cstring>
#include <string>

#include "escape.hpp"
#include "format.hpp"
#include "rows.hpp"

namespace kvtool {
namespace {
// One row's cells, formatted: index, input, smoothed, standardized, and in
// a rolling run the window's mean and deviation; a row without a value has
// only its index, and one that ends no window its index and input.
struct Cells {
  static constexpr int kCount = 6;
  char text[kCount][kNumberChars];
  char* end[kCount];
  int filled = 0;  // the cells the row has

  // The cells a row of `r` has at most.
  static int Columns(const Results& r) { return r.Rolling() ? 6 : 4; }

  void Fill(const Results& r, std::size_t row, std::size_t v) {
    end[0] = std::to_chars(text[0], text[0] + kNumberChars, row).ptr;
    filled = 1;
    if (v == kHole) return;
    end[1] = WriteNumber(text[1], r.Input(v));
    filled = 2;
    if (!r.HasResults(v)) return;
    end[2] = WriteNumber(text[2], r.Smoothed(v));
    end[3] = WriteNumber(text[3], r.Standardized(v));
    filled = 4;
    if (!r.Rolling()) return;
    end[4] = WriteNumber(text[4], r.MeanAt(v));
    end[5] = WriteNumber(text[5], r.DeviationAt(v));
    filled = 6;
  }
  std::size_t Size(int c) const { return static_cast<std::size_t>(end[c] - text[c]); }
};

// Where a cell splits for alignment on the decimal point: where its
// fraction or exponent begins.
std::size_t SplitOf(const char* text, std::size_t size) {
  std::size_t i = 0;
  while (i < size && text[i] != '.' && text[i] != 'e') ++i;
  return i;
}

// The widest head (before the split) and tail (from it) of a column.
struct Widths {
  std::size_t head = 0, tail = 0;

  void Measure(const char* text, std::size_t size) {
    const std::size_t split = SplitOf(text, size);
    head = std::max(head, split);
    tail = std::max(tail, size - split);
  }
  void Merge(const Widths& w) {
    head = std::max(head, w.head);
    tail = std::max(tail, w.tail);
  }
};

// The columns of a table row: the numbers' widths, and the key's.
struct RowWidths {
  std::array<Widths, Cells::kCount> cells{};
  std::size_t key = 0;
};

// Text from the input as the table shows it: its control characters (ESC
// among them, which would reach the terminal) as \xNN, bytes that are not
// UTF-8 as U+FFFD.
void PutShown(Text& out, std::string_view text) {
  if (IsPlain(text)) {
    out.Put(text);
  } else {
    out.Put(Shown(text));
  }
}

void PutBlanks(Text& out, std::size_t n) {
  char* p = out.Room(n);
  std::memset(p, ' ', n);
  out.Advance(p + n);
}

}  // namespace

void WriteTable(const Results& r, Sink& out) {
  static constexpr const char* kTitles[Cells::kCount] = {"index",        "input", "smoothed",
                                                         "standardized", "mean",  "deviation"};
  const RowLayout& layout = r.Layout();
  const int columns = Cells::Columns(r);

  // Two passes: the widths need every cell, and no cell is kept.
  std::vector<RowWidths> measured(Workers());
  RowWidths widths{};
  InRounds(
      layout.rows, kBlockRows,
      [&](std::size_t slot, std::size_t begin, std::size_t end) {
        const auto& holes = layout.holes;
        auto h = static_cast<std::size_t>(std::lower_bound(holes.begin(), holes.end(), begin) -
                                          holes.begin());
        std::size_t v = begin - h;
        RowWidths& w = measured[slot];
        char index[kNumberChars];
        for (std::size_t row = begin; row < end; ++row) {
          const bool hole = h < holes.size() && holes[h] == row;
          h += hole;
          w.cells[0].Measure(
              index, static_cast<std::size_t>(std::to_chars(index, index + kNumberChars, row).ptr -
                                              index));
          if (!hole) {
            // The widths alone: the text is made in the second pass.
            const double values[Cells::kCount - 1] = {r.Input(v), r.Smoothed(v), r.Standardized(v),
                                                      r.MeanAt(v), r.DeviationAt(v)};
            const int filled = r.HasResults(v) ? columns : 2;
            ++v;
            for (int c = 1; c < filled; ++c) {
              std::size_t head = 0, tail = 0;
              NumberWidths(values[c - 1], head, tail);
              w.cells[c].head = std::max(w.cells[c].head, head);
              w.cells[c].tail = std::max(w.cells[c].tail, tail);
            }
          }
          if (layout.has_key) {
            measured[slot].key = std::max(measured[slot].key, ShownWidth(layout.keys.At(row)));
          }
        }
      },
      [&](std::size_t slots) {
        for (std::size_t s = 0; s < slots; ++s) {
          for (int c = 0; c < columns; ++c) widths.cells[c].Merge(measured[s].cells[c]);
          widths.key = std::max(widths.key, measured[s].key);
        }
      });
  std::size_t column_width[Cells::kCount];
  for (int c = 0; c < columns; ++c) {
    column_width[c] =
        std::max(std::strlen(kTitles[c]), widths.cells[c].head + widths.cells[c].tail);
  }
  const std::size_t key_width =
      layout.has_key ? std::max(widths.key, ShownWidth(layout.key_name)) : 0;

  Text title;
  for (int c = 0; c < columns; ++c) {
    PutBlanks(title, (c > 0 ? 2 : 0) + column_width[c] - std::strlen(kTitles[c]));
    title.Put(kTitles[c]);
    if (c == 0 && layout.has_key) {
      title.Put("  ");
      PutShown(title, layout.key_name);
      PutBlanks(title, key_width - ShownWidth(layout.key_name));
    }
  }
  title.Put('\n');
  out.Put(title.View());

  // A cell: its head right-aligned, its tail left-aligned; the key
  // left-aligned; the blanks after the last cell of a row are left out.
  PutRows(out, r, [&](Text& text, std::size_t row, std::size_t v) {
    Cells cells;
    cells.Fill(r, row, v);
    std::size_t owed = 0;  // blanks after the previous cell
    for (int c = 0; c < cells.filled; ++c) {
      const Widths& w = widths.cells[c];
      const std::size_t size = cells.Size(c), split = SplitOf(cells.text[c], size);
      const std::size_t lead = column_width[c] - w.tail - split;
      PutBlanks(text, (c > 0 ? owed + 2 : 0) + lead);
      text.Put(std::string_view(cells.text[c], size));
      owed = w.tail - (size - split);
      if (c == 0 && layout.has_key) {
        const std::string_view key = layout.keys.At(row);
        if (v == kHole && key.empty()) break;
        PutBlanks(text, owed + 2);
        PutShown(text, key);
        owed = key_width - ShownWidth(key);
      }
    }
    text.Put('\n');
  });

  Text tail;
  if (r.Rolling()) {
    tail.Put("\nwindow     ");
    tail.Put(std::to_string(r.Window()));
  } else {
    tail.Put("\nmean       ");
    PutNumber(tail, r.Mean());
    tail.Put("\ndeviation  ");
    PutNumber(tail, r.Deviation());
  }
  tail.Put('\n');
  out.Put(tail.View());
}

}  // namespace kvtool
