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

// The title line: `count` titles (title(c) the c-th), each right-aligned
// over its column, the key's name after the first, left-aligned.
template <class Title>
void PutTitles(Sink& out, std::size_t count, Title title_of, const std::size_t* column_width,
               const RowLayout& layout, std::size_t key_width) {
  Text title;
  for (std::size_t c = 0; c < count; ++c) {
    const std::string_view name = title_of(c);
    PutBlanks(title, (c > 0 ? 2 : 0) + column_width[c] - ShownWidth(name));
    PutShown(title, name);
    if (c == 0 && layout.has_key) {
      title.Put("  ");
      PutShown(title, layout.key_name);
      PutBlanks(title, key_width - ShownWidth(layout.key_name));
    }
  }
  title.Put('\n');
  out.Put(title.View());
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

  PutTitles(
      out, static_cast<std::size_t>(columns),
      [](std::size_t c) { return std::string_view(kTitles[c]); }, column_width, layout, key_width);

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

void WriteTableColumns(const std::vector<Results>& columns, Sink& out) {
  const RowLayout& layout = columns[0].Layout();
  const bool rolling = columns[0].Rolling();
  // Per column: its input, smoothed and standardized values, and in a
  // rolling run the window's mean and deviation; cell 0 is the index.
  const std::size_t per = rolling ? 5 : 3;
  const std::size_t cells = 1 + per * columns.size();
  std::vector<std::string> titles(cells);
  titles[0] = "index";
  static constexpr const char* kSuffixes[] = {"", ".smoothed", ".standardized", ".mean",
                                              ".deviation"};
  for (std::size_t c = 0; c < columns.size(); ++c) {
    for (std::size_t f = 0; f < per; ++f) {
      titles[1 + c * per + f] = columns[c].Layout().column + kSuffixes[f];
    }
  }
  // The value of cell `f` of column c's value v, and whether it has one.
  auto value = [&](const Results& r, std::size_t v, std::size_t f, double& x) {
    if (v == kHole || (f > 0 && !r.HasResults(v))) return false;
    switch (f) {
      case 0:
        x = r.Input(v);
        break;
      case 1:
        x = r.Smoothed(v);
        break;
      case 2:
        x = r.Standardized(v);
        break;
      case 3:
        x = r.MeanAt(v);
        break;
      default:
        x = r.DeviationAt(v);
        break;
    }
    return true;
  };

  // Two passes, as for one column: the widths need every cell.
  struct Measured {
    std::vector<Widths> cells;
    std::size_t key = 0;
  };
  std::vector<Measured> measured(Workers());
  for (Measured& m : measured) m.cells.resize(cells);
  std::vector<Widths> widths(cells);
  std::size_t key_measured = 0;
  InRounds(
      layout.rows, BlockRows(columns.size()),
      [&](std::size_t slot, std::size_t begin, std::size_t end) {
        Measured& w = measured[slot];
        const std::size_t k = columns.size();
        std::vector<std::size_t> h(k), v(k);
        for (std::size_t c = 0; c < k; ++c) {
          const auto& holes = columns[c].Layout().holes;
          h[c] = static_cast<std::size_t>(std::lower_bound(holes.begin(), holes.end(), begin) -
                                          holes.begin());
          v[c] = begin - h[c];
        }
        char index[kNumberChars];
        for (std::size_t row = begin; row < end; ++row) {
          w.cells[0].Measure(
              index, static_cast<std::size_t>(std::to_chars(index, index + kNumberChars, row).ptr -
                                              index));
          for (std::size_t c = 0; c < k; ++c) {
            const auto& holes = columns[c].Layout().holes;
            std::size_t at = kHole;
            if (h[c] < holes.size() && holes[h[c]] == row) {
              ++h[c];
            } else {
              at = v[c]++;
            }
            for (std::size_t f = 0; f < per; ++f) {
              double x = 0.0;
              if (!value(columns[c], at, f, x)) continue;
              std::size_t head = 0, tail = 0;
              NumberWidths(x, head, tail);
              Widths& cell = w.cells[1 + c * per + f];
              cell.head = std::max(cell.head, head);
              cell.tail = std::max(cell.tail, tail);
            }
          }
          if (layout.has_key) w.key = std::max(w.key, ShownWidth(layout.keys.At(row)));
        }
      },
      [&](std::size_t slots) {
        for (std::size_t s = 0; s < slots; ++s) {
          for (std::size_t c = 0; c < cells; ++c) widths[c].Merge(measured[s].cells[c]);
          key_measured = std::max(key_measured, measured[s].key);
        }
      });
  std::vector<std::size_t> column_width(cells);
  for (std::size_t c = 0; c < cells; ++c) {
    column_width[c] = std::max(ShownWidth(titles[c]), widths[c].head + widths[c].tail);
  }
  const std::size_t key_width =
      layout.has_key ? std::max(key_measured, ShownWidth(layout.key_name)) : 0;

  PutTitles(
      out, cells, [&titles](std::size_t c) { return std::string_view(titles[c]); },
      column_width.data(), layout, key_width);

  // A cell: its head right-aligned, its tail left-aligned; a cell without
  // a value is blank, and the blanks after the last cell of a row are left
  // out.
  PutColumnRows(out, columns, [&](Text& text, std::size_t row, const std::size_t* at) {
    char cell[kNumberChars];
    std::size_t owed = 0;  // blanks after the previous cell
    auto put = [&](std::size_t c, const char* end) {
      const Widths& w = widths[c];
      const auto size = static_cast<std::size_t>(end - cell);
      const std::size_t split = SplitOf(cell, size);
      PutBlanks(text, (c > 0 ? owed + 2 : 0) + column_width[c] - w.tail - split);
      text.Put(std::string_view(cell, size));
      owed = w.tail - (size - split);
    };
    put(0, std::to_chars(cell, cell + kNumberChars, row).ptr);
    if (layout.has_key) {
      const std::string_view key = layout.keys.At(row);
      PutBlanks(text, owed + 2);
      PutShown(text, key);
      owed = key_width - ShownWidth(key);
    }
    for (std::size_t c = 0; c < columns.size(); ++c) {
      for (std::size_t f = 0; f < per; ++f) {
        const std::size_t k = 1 + c * per + f;
        double x = 0.0;
        if (value(columns[c], at[c], f, x)) {
          put(k, WriteNumber(cell, x));
        } else {
          owed += 2 + column_width[k];
        }
      }
    }
    text.Put('\n');
  });

  Text tail;
  tail.Put('\n');
  if (rolling) {
    tail.Put("window  ");
    tail.Put(std::to_string(columns[0].Window()));
    tail.Put('\n');
  } else {
    // Each column's mean and deviation, their names aligned.
    std::size_t name_width = 0;
    for (const Results& r : columns) {
      name_width = std::max(name_width, ShownWidth(r.Layout().column) + std::strlen(".deviation"));
    }
    for (const Results& r : columns) {
      for (const bool mean : {true, false}) {
        const std::string name = r.Layout().column + (mean ? ".mean" : ".deviation");
        PutShown(tail, name);
        PutBlanks(tail, 2 + name_width - ShownWidth(name));
        PutNumber(tail, mean ? r.Mean() : r.Deviation());
        tail.Put('\n');
      }
    }
  }
  out.Put(tail.View());
}

}  // namespace kvtool
