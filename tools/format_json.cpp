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
void PutJsonArray(Sink& out, const Results& r, const char* key, Get get, bool windowed = false) {
  out.Put("  \"");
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

}  // namespace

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
  PutJsonArray(
      out, r, "smoothed", [&](std::size_t i) { return r.Smoothed(i); }, r.Rolling());
  PutJsonArray(
      out, r, "standardized", [&](std::size_t i) { return r.Standardized(i); }, r.Rolling());
  Text tail;
  if (r.Rolling()) {
    // The mean and the deviation of each row's window, an array each.
    PutJsonArray(
        out, r, "mean", [&](std::size_t i) { return r.MeanAt(i); }, true);
    PutJsonArray(
        out, r, "deviation", [&](std::size_t i) { return r.DeviationAt(i); }, true);
    tail.Put("  \"window\": ");
    tail.Put(std::to_string(r.Window()));
  } else {
    tail.Put("  \"mean\": ");
    PutJsonNumber(tail, r.Mean());
    tail.Put(",\n  \"deviation\": ");
    PutJsonNumber(tail, r.Deviation());
  }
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
