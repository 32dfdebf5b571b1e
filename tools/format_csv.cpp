// The CSV output: a plain table, the mean and the deviation on its first
// row; a rolling run's on every row that ends a window.
#include <charconv>
#include <cstring>

#include "escape.hpp"
#include "format.hpp"
#include "rows.hpp"

namespace kvtool {
namespace {

// A field for CSV. Its line ends, tabs, commas and quotes are kept, the
// field quoted (its quotes doubled), as CSV readers read them back; it is
// quoted too when it has blanks at an end (which readers drop). Other
// control characters (ESC among them), which CSV does not carry and which a
// terminal showing the file would act on, are written as the \xNN of their
// bytes, and bytes that are not UTF-8 as U+FFFD.
void PutCsvField(Text& out, std::string_view field) {
  std::string shown;
  if (!IsPlain(field)) {
    shown = Shown(field, "\t\r\n");
    field = shown;
  }
  const bool quote = field.find_first_of(",\"\r\n\t") != std::string_view::npos ||
                     (!field.empty() && (field.front() == ' ' || field.back() == ' '));
  if (!quote) {
    out.Put(field);
    return;
  }
  out.Put('"');
  for (const char c : field) {
    if (c == '"') out.Put('"');
    out.Put(c);
  }
  out.Put('"');
}

}  // namespace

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
    if (r.Rolling()) {
      // Every field of its own row; a row with no window (or no value)
      // leaves them empty.
      if (v == kHole) {
        std::memcpy(p, ",,,,,\n", 6);
        p += 6;
      } else {
        *p++ = ',';
        p = WriteNumber(p, r.Input(v));
        if (r.HasResults(v)) {
          for (const double x : {r.Smoothed(v), r.Standardized(v), r.MeanAt(v), r.DeviationAt(v)}) {
            *p++ = ',';
            p = WriteNumber(p, x);
          }
          *p++ = '\n';
        } else {
          std::memcpy(p, ",,,,\n", 5);
          p += 5;
        }
      }
      text.Advance(p);
      return;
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

void WriteCsvColumns(const std::vector<Results>& columns, Sink& out) {
  const RowLayout& layout = columns[0].Layout();
  const bool rolling = columns[0].Rolling();
  Text head;
  head.Put("index");
  if (layout.has_key) {
    head.Put(',');
    PutCsvField(head, layout.key_name);
  }
  for (const Results& r : columns) {
    const std::string& name = r.Layout().column;
    for (const char* field : {"", ".smoothed", ".standardized", ".mean", ".deviation"}) {
      head.Put(',');
      PutCsvField(head, name + field);
    }
  }
  head.Put('\n');
  out.Put(head.View());
  PutColumnRows(out, columns, [&](Text& text, std::size_t row, const std::size_t* at) {
    char* p = text.Room(kNumberChars);
    text.Advance(std::to_chars(p, p + kNumberChars, row).ptr);
    if (layout.has_key) {
      text.Put(',');
      PutCsvField(text, layout.keys.At(row));
    }
    for (std::size_t c = 0; c < columns.size(); ++c) {
      // The five fields of a one-column CSV after its index.
      const Results& r = columns[c];
      const std::size_t v = at[c];
      p = text.Room(5 * (kNumberChars + 1));
      if (v == kHole) {
        std::memcpy(p, ",,,", 3);
        p += 3;
      } else {
        *p++ = ',';
        p = WriteNumber(p, r.Input(v));
        if (r.HasResults(v)) {
          *p++ = ',';
          p = WriteNumber(p, r.Smoothed(v));
          *p++ = ',';
          p = WriteNumber(p, r.Standardized(v));
        } else {
          std::memcpy(p, ",,", 2);
          p += 2;
        }
      }
      if (rolling ? v != kHole && r.HasResults(v) : row == 0) {
        *p++ = ',';
        p = WriteNumber(p, rolling ? r.MeanAt(v) : r.Mean());
        *p++ = ',';
        p = WriteNumber(p, rolling ? r.DeviationAt(v) : r.Deviation());
      } else {
        std::memcpy(p, ",,", 2);
        p += 2;
      }
      text.Advance(p);
    }
    text.Put('\n');
  });
}

}  // namespace kvtool
