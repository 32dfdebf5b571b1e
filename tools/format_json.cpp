// The JSON output: one strict JSON object.
#include <cmath>
#include <cstring>
#include <string>

#include "escape.hpp"
#include "format.hpp"
#include "rows.hpp"

namespace kvtool {
namespace {

// A JSON string: quotes, backslashes and control characters (C0, DEL, C1)
// escaped; bytes
// that are not UTF-8 become U+FFFD, so that the document stays valid.
void PutJsonString(Text& out, std::string_view text) {
  out.Put('"');
  ForEachCharacter(
      text,
      [&](std::string_view c) {
        if (c[0] == '"' || c[0] == '\\') {
          out.Put('\\');
          out.Put(c[0]);
        } else if (IsControl(c)) {  // C0, DEL and C1, which a terminal would act on
          static constexpr char kHex[] = "0123456789abcdef";
          const auto code = static_cast<unsigned char>(c.size() == 1 ? c[0] : c[1]);
          out.Put("\\u00");
          out.Put(kHex[code >> 4]);
          out.Put(kHex[code & 0xf]);
        } else {
          out.Put(c);
        }
      },
      [&](unsigned char) { out.Put("\\ufffd"); });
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

// An array of one value per row: null for a row without one; a rolling
// run's results (`windowed`) are null too on the rows that end no window.
template <typename Get>
void PutJsonArray(Sink& out, const Results& r, const char* indent, const char* key, Get get,
                  bool windowed = false) {
  out.Put(indent);
  out.Put("\"");
  out.Put(key);
  out.Put("\": [");
  PutRows(out, r, [&](Text& text, std::size_t row, std::size_t v) {
    if (row > 0) {
      char* p = text.Room(2);
      std::memcpy(p, ", ", 2);
      text.Advance(p + 2);
    }
    if (v == kHole || (windowed && !r.HasResults(v))) {
      text.Put("null");
    } else {
      PutJsonNumber(text, get(v));
    }
  });
  out.Put("],\n");
}

// One run's object, its fields `indent` in, its braces `brace` in: the
// column's name first where `column` is given, the key from `layout`.
void PutJsonObject(const Results& r, const RowLayout& layout, Sink& out, const char* brace,
                   const char* indent, const std::string* column) {
  out.Put(brace);
  out.Put("{\n");
  if (column != nullptr) {
    Text name;
    name.Put(indent);
    name.Put("\"column\": ");
    PutJsonString(name, *column);
    name.Put(",\n");
    out.Put(name.View());
  }
  if (layout.has_key) {
    out.Put(indent);
    out.Put("\"key\": [");
    PutRows(out, r, [&](Text& text, std::size_t row, std::size_t) {
      if (row > 0) text.Put(", ");
      PutJsonString(text, layout.keys.At(row));
    });
    out.Put("],\n");
  }
  PutJsonArray(out, r, indent, "input", [&](std::size_t i) { return r.Input(i); });
  PutJsonArray(
      out, r, indent, "smoothed", [&](std::size_t i) { return r.Smoothed(i); }, r.Rolling());
  PutJsonArray(
      out, r, indent, "standardized", [&](std::size_t i) { return r.Standardized(i); },
      r.Rolling());
  Text tail;
  if (r.Rolling()) {
    // The mean and the deviation of each row's window, an array each.
    PutJsonArray(
        out, r, indent, "mean", [&](std::size_t i) { return r.MeanAt(i); }, true);
    PutJsonArray(
        out, r, indent, "deviation", [&](std::size_t i) { return r.DeviationAt(i); }, true);
    tail.Put(indent);
    tail.Put("\"window\": ");
    tail.Put(std::to_string(r.Window()));
  } else {
    tail.Put(indent);
    tail.Put("\"mean\": ");
    PutJsonNumber(tail, r.Mean());
    tail.Put(",\n");
    tail.Put(indent);
    tail.Put("\"deviation\": ");
    PutJsonNumber(tail, r.Deviation());
  }
  tail.Put(",\n");
  tail.Put(indent);
  tail.Put("\"smoothing\": \"");
  tail.Put(SmoothingName(r.settings().smoothing));
  tail.Put("\",\n");
  tail.Put(indent);
  tail.Put("\"weights\": \"");
  tail.Put(WeightsName(r.settings().weights));
  tail.Put("\",\n");
  tail.Put(indent);
  tail.Put("\"tol\": ");
  PutJsonNumber(tail, r.settings().tol);
  if (layout.has_key) {
    tail.Put(",\n");
    tail.Put(indent);
    tail.Put("\"key_column\": ");
    PutJsonString(tail, layout.key_name);
  }
  tail.Put("\n");
  tail.Put(brace);
  tail.Put("}");
  out.Put(tail.View());
}

}  // namespace

void WriteJson(const Results& r, Sink& out) {
  PutJsonObject(r, r.Layout(), out, "", "  ", nullptr);
  out.Put("\n");
}

void WriteJsonColumns(const std::vector<Results>& columns, Sink& out) {
  out.Put("{\n  \"columns\": [\n");
  for (std::size_t c = 0; c < columns.size(); ++c) {
    if (c > 0) out.Put(",\n");
    PutJsonObject(columns[c], columns[0].Layout(), out, "    ", "      ",
                  &columns[c].Layout().column);
  }
  out.Put("\n  ]\n}\n");
}

}  // namespace kvtool
