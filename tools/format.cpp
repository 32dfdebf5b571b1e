#include "format.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "numbers.hpp"
#include "parallel.hpp"

namespace kvtool {
namespace {

// Rows per block of the formatting threads: a few megabytes of text each.
constexpr std::size_t kBlockRows = std::size_t{1} << 14;

// Puts format(text, i) for every row i of 0..n into `out`, in row order; the
// rows are formatted on several threads, block by block.
template <typename Format>
void PutRows(Sink& out, std::size_t n, Format format) {
  std::vector<Text> texts(Workers());
  InRounds(
      n, kBlockRows,
      [&](std::size_t slot, std::size_t begin, std::size_t end) {
        Text& text = texts[slot];
        text.Clear();
        for (std::size_t i = begin; i < end; ++i) format(text, i);
      },
      [&](std::size_t slots) {
        for (std::size_t s = 0; s < slots; ++s) out.Put(texts[s].View());
      });
}

// One row's cells, formatted: index, input, smoothed, standardized.
struct Cells {
  static constexpr int kCount = 4;
  char text[kCount][kNumberChars];
  char* end[kCount];

  void Fill(const Results& r, std::size_t i) {
    end[0] = std::to_chars(text[0], text[0] + kNumberChars, i).ptr;
    end[1] = WriteNumber(text[1], r.Input(i));
    end[2] = WriteNumber(text[2], r.Smoothed(i));
    end[3] = WriteNumber(text[3], r.Standardized(i));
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

using RowWidths = std::array<Widths, Cells::kCount>;

void PutBlanks(Text& out, std::size_t n) {
  char* p = out.Room(n);
  std::memset(p, ' ', n);
  out.Advance(p + n);
}

void PutNumber(Text& out, double v) {
  out.Advance(WriteNumber(out.Room(kNumberChars), v));
}

// A number for JSON: null when it is not finite; a negative zero as -0.0,
// so that readers that take -0 for the integer 0 keep its sign.
void PutJsonNumber(Text& out, double v) {
  if (!std::isfinite(v)) {
    out.Put("null");
  } else if (v == 0 && std::signbit(v)) {
    out.Put("-0.0");
  } else {
    PutNumber(out, v);
  }
}

template <typename Get>
void PutJsonArray(Sink& out, const char* key, std::size_t n, Get get) {
  out.Put("  \"");
  out.Put(key);
  out.Put("\": [");
  PutRows(out, n, [&](Text& text, std::size_t i) {
    if (i > 0) text.Put(", ");
    PutJsonNumber(text, get(i));
  });
  out.Put("],\n");
}

}  // namespace

void WriteTable(const Results& r, Sink& out) {
  static constexpr const char* kTitles[Cells::kCount] = {"index", "input", "smoothed",
                                                         "standardized"};
  const std::size_t n = r.Size();

  // Two passes: the widths need every cell, and no cell is kept.
  std::vector<RowWidths> measured(Workers());
  RowWidths widths{};
  InRounds(
      n, kBlockRows,
      [&](std::size_t slot, std::size_t begin, std::size_t end) {
        Cells cells;
        for (std::size_t i = begin; i < end; ++i) {
          cells.Fill(r, i);
          for (int c = 0; c < Cells::kCount; ++c)
            measured[slot][c].Measure(cells.text[c], cells.Size(c));
        }
      },
      [&](std::size_t slots) {
        for (std::size_t s = 0; s < slots; ++s) {
          for (int c = 0; c < Cells::kCount; ++c) widths[c].Merge(measured[s][c]);
        }
      });
  std::size_t column_width[Cells::kCount];
  for (int c = 0; c < Cells::kCount; ++c) {
    column_width[c] = std::max(std::strlen(kTitles[c]), widths[c].head + widths[c].tail);
  }

  Text title;
  for (int c = 0; c < Cells::kCount; ++c) {
    PutBlanks(title, (c > 0 ? 2 : 0) + column_width[c] - std::strlen(kTitles[c]));
    title.Put(kTitles[c]);
  }
  title.Put('\n');
  out.Put(title.View());

  // A cell: its head right-aligned, its tail left-aligned; the blanks after
  // the last cell of a row are left out.
  PutRows(out, n, [&](Text& text, std::size_t i) {
    Cells cells;
    cells.Fill(r, i);
    std::size_t owed = 0;  // blanks after the previous cell
    for (int c = 0; c < Cells::kCount; ++c) {
      const std::size_t size = cells.Size(c), split = SplitOf(cells.text[c], size);
      const std::size_t lead = column_width[c] - widths[c].tail - split;
      PutBlanks(text, (c > 0 ? owed + 2 : 0) + lead);
      text.Put(std::string_view(cells.text[c], size));
      owed = widths[c].tail - (size - split);
    }
    text.Put('\n');
  });

  Text tail;
  tail.Put("\nmean       ");
  PutNumber(tail, r.Mean());
  tail.Put("\ndeviation  ");
  PutNumber(tail, r.Deviation());
  tail.Put('\n');
  out.Put(tail.View());
}

void WriteCsv(const Results& r, Sink& out) {
  out.Put("index,input,smoothed,standardized,mean,deviation\n");
  PutRows(out, r.Size(), [&](Text& text, std::size_t i) {
    Cells cells;
    cells.Fill(r, i);
    for (int c = 0; c < Cells::kCount; ++c) {
      if (c > 0) text.Put(',');
      text.Put(std::string_view(cells.text[c], cells.Size(c)));
    }
    if (i == 0) {
      text.Put(',');
      PutNumber(text, r.Mean());
      text.Put(',');
      PutNumber(text, r.Deviation());
      text.Put('\n');
    } else {
      text.Put(",,\n");
    }
  });
}

void WriteJson(const Results& r, Sink& out) {
  const std::size_t n = r.Size();
  out.Put("{\n");
  PutJsonArray(out, "input", n, [&](std::size_t i) { return r.Input(i); });
  PutJsonArray(out, "smoothed", n, [&](std::size_t i) { return r.Smoothed(i); });
  PutJsonArray(out, "standardized", n, [&](std::size_t i) { return r.Standardized(i); });
  Text tail;
  tail.Put("  \"mean\": ");
  PutJsonNumber(tail, r.Mean());
  tail.Put(",\n  \"deviation\": ");
  PutJsonNumber(tail, r.Deviation());
  tail.Put(",\n  \"smoothing\": \"");
  tail.Put(SmoothingName(r.settings().smoothing));
  tail.Put("\",\n  \"weights\": \"");
  tail.Put(WeightsName(r.settings().weights));
  tail.Put("\",\n  \"tol\": ");
  PutJsonNumber(tail, r.settings().tol);
  tail.Put("\n}\n");
  out.Put(tail.View());
}

}  // namespace kvtool
