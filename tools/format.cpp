#include "format.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "numbers.hpp"
#include "parallel.hpp"

namespace kvtool {
namespace {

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

// One row's cells, formatted: index, input, smoothed, standardized; a row
// without a value has only its index.
struct Cells {
  static constexpr int kCount = 4;
  char text[kCount][kNumberChars];
  char* end[kCount];

  void Fill(const Results& r, std::size_t row, std::size_t v) {
    end[0] = std::to_chars(text[0], text[0] + kNumberChars, row).ptr;
    if (v == kHole) {
      for (int c = 1; c < kCount; ++c) end[c] = text[c];
      return;
    }
    end[1] = WriteNumber(text[1], r.Input(v));
    end[2] = WriteNumber(text[2], r.Smoothed(v));
    end[3] = WriteNumber(text[3], r.Standardized(v));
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

// The width of UTF-8 text on a terminal, a character a column.
std::size_t DisplayWidth(std::string_view text) {
  std::size_t n = 0;
  for (const char c : text) n += (static_cast<unsigned char>(c) & 0xc0) != 0x80;
  return n;
}

void PutBlanks(Text& out, std::size_t n) {
  char* p = out.Room(n);
  std::memset(p, ' ', n);
  out.Advance(p + n);
}

void PutNumber(Text& out, double v) {
  out.Advance(WriteNumber(out.Room(kNumberChars), v));
}

// A field for CSV: quoted when it holds a delimiter, a quote, a line end or
// blanks at an end (which readers drop), its quotes doubled.
void PutCsvField(Text& out, std::string_view text) {
  const bool quote = text.find_first_of(",\"\r\n") != std::string_view::npos ||
                     (!text.empty() && (text.front() == ' ' || text.front() == '\t' ||
                                        text.back() == ' ' || text.back() == '\t'));
  if (!quote) {
    out.Put(text);
    return;
  }
  out.Put('"');
  for (const char c : text) {
    if (c == '"') out.Put('"');
    out.Put(c);
  }
  out.Put('"');
}

// The length of the valid UTF-8 sequence at the start of `s`, or 0.
std::size_t Utf8Sequence(std::string_view s) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char c = b(0);
  std::size_t n = c < 0x80                ? 1
                  : c >= 0xc2 && c < 0xe0 ? 2
                  : c >= 0xe0 && c < 0xf0 ? 3
                  : c >= 0xf0 && c < 0xf5 ? 4
                                          : 0;
  if (n == 0 || n > s.size()) return 0;
  for (std::size_t i = 1; i < n; ++i) {
    if ((b(i) & 0xc0) != 0x80) return 0;
  }
  if (n == 3 && ((c == 0xe0 && b(1) < 0xa0) || (c == 0xed && b(1) >= 0xa0))) return 0;
  if (n == 4 && ((c == 0xf0 && b(1) < 0x90) || (c == 0xf4 && b(1) >= 0x90))) return 0;
  return n;
}

// A JSON string: quotes, backslashes and control characters escaped; bytes
// that are not UTF-8 become U+FFFD, so that the document stays valid.
void PutJsonString(Text& out, std::string_view text) {
  out.Put('"');
  while (!text.empty()) {
    const char c = text[0];
    const std::size_t n = Utf8Sequence(text);
    if (n == 0) {
      out.Put("\\ufffd");
      text.remove_prefix(1);
      continue;
    }
    if (c == '"' || c == '\\') {
      out.Put('\\');
      out.Put(c);
    } else if (static_cast<unsigned char>(c) < 0x20) {
      static constexpr char kHex[] = "0123456789abcdef";
      out.Put("\\u00");
      out.Put(kHex[(c >> 4) & 0xf]);
      out.Put(kHex[c & 0xf]);
    } else {
      out.Put(text.substr(0, n));
    }
    text.remove_prefix(n);
  }
  out.Put('"');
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
void PutJsonArray(Sink& out, const Results& r, const char* key, Get get) {
  out.Put("  \"");
  out.Put(key);
  out.Put("\": [");
  PutRows(out, r, [&](Text& text, std::size_t row, std::size_t v) {
    if (row > 0) {
      char* p = text.Room(2);
      std::memcpy(p, ", ", 2);
      text.Advance(p + 2);
    }
    if (v == kHole) {
      text.Put("null");
    } else {
      PutJsonNumber(text, get(v));
    }
  });
  out.Put("],\n");
}

}  // namespace

void WriteTable(const Results& r, Sink& out) {
  static constexpr const char* kTitles[Cells::kCount] = {"index", "input", "smoothed",
                                                         "standardized"};
  const RowLayout& layout = r.Layout();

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
            const double values[3] = {r.Input(v), r.Smoothed(v), r.Standardized(v)};
            ++v;
            for (int c = 1; c < Cells::kCount; ++c) {
              std::size_t head = 0, tail = 0;
              NumberWidths(values[c - 1], head, tail);
              w.cells[c].head = std::max(w.cells[c].head, head);
              w.cells[c].tail = std::max(w.cells[c].tail, tail);
            }
          }
          if (layout.has_key) {
            measured[slot].key = std::max(measured[slot].key, DisplayWidth(layout.keys.At(row)));
          }
        }
      },
      [&](std::size_t slots) {
        for (std::size_t s = 0; s < slots; ++s) {
          for (int c = 0; c < Cells::kCount; ++c) widths.cells[c].Merge(measured[s].cells[c]);
          widths.key = std::max(widths.key, measured[s].key);
        }
      });
  std::size_t column_width[Cells::kCount];
  for (int c = 0; c < Cells::kCount; ++c) {
    column_width[c] =
        std::max(std::strlen(kTitles[c]), widths.cells[c].head + widths.cells[c].tail);
  }
  const std::size_t key_width =
      layout.has_key ? std::max(widths.key, DisplayWidth(layout.key_name)) : 0;

  Text title;
  for (int c = 0; c < Cells::kCount; ++c) {
    PutBlanks(title, (c > 0 ? 2 : 0) + column_width[c] - std::strlen(kTitles[c]));
    title.Put(kTitles[c]);
    if (c == 0 && layout.has_key) {
      title.Put("  ");
      title.Put(layout.key_name);
      PutBlanks(title, key_width - DisplayWidth(layout.key_name));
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
    for (int c = 0; c < Cells::kCount; ++c) {
      if (c > 0 && v == kHole) break;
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
        text.Put(key);
        owed = key_width - DisplayWidth(key);
      }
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
  const RowLayout& layout = r.Layout();
  Text head;
  head.Put("index,");
  if (layout.has_key) {
    PutCsvField(head, layout.key_name);
    head.Put(',');
  }
  head.Put("input,smoothed,standardized,mean,deviation\n");
  out.Put(head.View());
  PutRows(out, r, [&](Text& text, std::size_t row, std::size_t v) {
    // Written in place, room for the longest row reserved once.
    char* p = text.Room(6 * kNumberChars);
    p = std::to_chars(p, p + kNumberChars, row).ptr;
    if (layout.has_key) {
      *p++ = ',';
      text.Advance(p);
      PutCsvField(text, layout.keys.At(row));
      p = text.Room(6 * kNumberChars);
    }
    if (v == kHole) {
      std::memcpy(p, ",,,", 3);
      p += 3;
    } else {
      *p++ = ',';
      p = WriteNumber(p, r.Input(v));
      *p++ = ',';
      p = WriteNumber(p, r.Smoothed(v));
      *p++ = ',';
      p = WriteNumber(p, r.Standardized(v));
    }
    if (row == 0) {
      *p++ = ',';
      p = WriteNumber(p, r.Mean());
      *p++ = ',';
      p = WriteNumber(p, r.Deviation());
      *p++ = '\n';
    } else {
      std::memcpy(p, ",,\n", 3);
      p += 3;
    }
    text.Advance(p);
  });
}

void WriteJson(const Results& r, Sink& out) {
  const RowLayout& layout = r.Layout();
  out.Put("{\n");
  if (layout.has_key) {
    out.Put("  \"key\": [");
    PutRows(out, r, [&](Text& text, std::size_t row, std::size_t) {
      if (row > 0) text.Put(", ");
      PutJsonString(text, layout.keys.At(row));
    });
    out.Put("],\n");
  }
  PutJsonArray(out, r, "input", [&](std::size_t i) { return r.Input(i); });
  PutJsonArray(out, r, "smoothed", [&](std::size_t i) { return r.Smoothed(i); });
  PutJsonArray(out, r, "standardized", [&](std::size_t i) { return r.Standardized(i); });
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
  if (layout.has_key) {
    tail.Put(",\n  \"key_column\": ");
    PutJsonString(tail, layout.key_name);
  }
  tail.Put("\n}\n");
  out.Put(tail.View());
}

}  // namespace kvtool
