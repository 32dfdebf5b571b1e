#include "plot.hpp"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <string_view>
#include <vector>

#include "kestravol_r.h"
#include "numbers.hpp"

namespace kvtool {
namespace {

// Page geometry, in SVG user units (pixels).
constexpr double kWidth = 900, kHeight = 620;
constexpr double kLeft = 86, kRight = 870;
constexpr double kTopPanelTop = 108, kTopPanelBottom = 380;
constexpr double kLowPanelTop = 412, kLowPanelBottom = 562;
constexpr double kLegendY = 90;
constexpr int kMarkerLimit = 200;              // input points get dots up to this many values
constexpr std::size_t kMaxDrawnPoints = 4000;  // longer series are thinned

constexpr const char* kInputColour = "#a9a9a9";   // the input's line: wide and light
constexpr const char* kMarkerColour = "#4d4d4d";  // the input's points
constexpr const char* kSmoothColour = "#1f5fbf";
constexpr double kInputWidth = 5, kSmoothWidth = 1.8;
constexpr const char* kMeanColour = "#2b2b2b";
constexpr const char* kNormalColour = "#d9601a";
constexpr const char* kGridColour = "#e3e3e3";
constexpr const char* kAxisColour = "#444444";

std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Printf(const char* format, ...) {
  char buf[512];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  return std::string(
      buf, n < 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(n), sizeof buf - 1));
}

std::string Escape(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        // Control bytes are not allowed in XML at all.
        out += (static_cast<unsigned char>(c) < 0x20) ? '?' : c;
    }
  }
  return out;
}

// A linear axis: data lo..hi onto pixels from..to, with ticks every `step`.
// Long double keeps the spans of extreme binary64 values finite.
struct Axis {
  long double lo = 0, hi = 1, step = 1;
  double from = 0, to = 1;

  double Map(long double v) const {
    return static_cast<double>(from + (v - lo) / (hi - lo) * (to - from));
  }
  std::vector<long double> Ticks() const {
    std::vector<long double> ticks;
    const long double first = std::ceil(lo / step - 1e-9L), last = std::floor(hi / step + 1e-9L);
    for (long double k = first; k <= last && ticks.size() < 50; k += 1) ticks.push_back(k * step);
    return ticks;
  }
  // A tick value as short as the step allows.
  std::string Label(long double v) const {
    const long double biggest = std::max(std::fabs(lo), std::fabs(hi));
    const int step_exp = static_cast<int>(std::floor(std::log10(step) + 1e-9L));
    const bool zero = std::fabs(v) < step * 1e-6L;
    if (biggest < 1e7L && step_exp >= -6) {
      return Printf("%.*Lf", step_exp < 0 ? -step_exp : 0, zero ? 0.0L : v);
    }
    if (zero) return "0";
    const int digits = static_cast<int>(std::floor(std::log10(biggest))) - step_exp;
    return Printf("%.*Le", std::max(0, std::min(digits, 15)), v);
  }
};

// The x axis's ticks: where, and what each says.
struct Tick {
  long double at;
  std::string label;
};

long double NiceStep(long double raw, bool integral) {
  if (!(raw > 0)) return 1;
  const long double p = std::pow(10.0L, std::floor(std::log10(raw)));
  const long double f = raw / p;
  const long double nice = f < 1.5L ? 1 : f < 3 ? 2 : f < 7 ? 5 : 10;
  const long double step = nice * p;
  return integral && step < 1 ? 1 : step;
}

// An axis covering lo..hi (the finite values shown), widened to whole ticks
// unless it is `integral` (the index), which ends at its first and last value.
Axis MakeAxis(long double lo, long double hi, int ticks, bool integral, double from, double to) {
  if (lo > hi) lo = -1, hi = 1;  // nothing finite to show
  if (lo == hi) {
    const long double pad = lo == 0 ? 1 : std::fabs(lo) * 0.1L;
    lo -= pad;
    hi += pad;
  }
  Axis a;
  a.step = NiceStep((hi - lo) / ticks, integral);
  a.lo = integral ? lo : std::floor(lo / a.step) * a.step;
  a.hi = integral ? hi : std::ceil(hi / a.step) * a.step;
  a.from = from;
  a.to = to;
  return a;
}

void Widen(long double& lo, long double& hi, double v) {
  if (!std::isfinite(v)) return;
  lo = std::min<long double>(lo, v);
  hi = std::max<long double>(hi, v);
}

// The day number of a civil date (0 on 1970-01-01), proleptic Gregorian.
long DaysFromCivil(long y, unsigned m, unsigned d) {
  y -= m <= 2;
  const long era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long>(doe) - 719468;
}

void CivilFromDays(long z, long& y, unsigned& m, unsigned& d) {
  z += 719468;
  const long era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<long>(yoe) + era * 400 + (m <= 2);
}

// Digits at s[at..at+n) as a number, or -1.
long Digits(std::string_view s, std::size_t at, std::size_t n) {
  if (at + n > s.size()) return -1;
  long v = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return -1;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

// A date as days since 1970-01-01: YYYY-MM-DD, optionally with a time
// (THH:MM, THH:MM:SS, a space for the T), or YYYY-MM; false for anything else.
bool ParseDate(std::string_view s, long double& days) {
  const long y = Digits(s, 0, 4), m = Digits(s, 5, 2);
  if (y < 0 || m < 1 || m > 12 || s[4] != '-') return false;
  if (s.size() == 7) {
    days = DaysFromCivil(y, static_cast<unsigned>(m), 1);
    return true;
  }
  const long d = Digits(s, 8, 2);
  if (s.size() < 10 || s[7] != '-' || d < 1 || d > 31) return false;
  days = DaysFromCivil(y, static_cast<unsigned>(m), static_cast<unsigned>(d));
  if (s.size() == 10) return true;
  if (s[10] != 'T' && s[10] != ' ') return false;
  const long hh = Digits(s, 11, 2), mm = Digits(s, 14, 2);
  if (hh < 0 || hh > 23 || mm < 0 || mm > 59 || s.size() < 16 || s[13] != ':') return false;
  long ss = 0;
  std::size_t end = 16;
  if (s.size() >= 19 && s[16] == ':') {
    ss = Digits(s, 17, 2);
    if (ss < 0 || ss > 60) return false;
    end = 19;
  }
  if (s.substr(end) != "" && s.substr(end) != "Z") return false;
  days += (hh * 3600 + mm * 60 + ss) / 86400.0L;
  return true;
}

std::string DateLabel(long double days, int part) {
  long y;
  unsigned m, d;
  CivilFromDays(static_cast<long>(std::floor(days)), y, m, d);
  if (part == 0) return Printf("%ld", y);
  if (part == 1) return Printf("%ld-%02u", y, m);
  return Printf("%ld-%02u-%02u", y, m, d);
}

// Where each value goes on the x axis: its row, or its key (a number or a
// date) when every key is one; and whether a hole comes before it.
class Positions {
 public:
  enum class Kind { kRow, kNumber, kDate, kLabel };

  explicit Positions(const Results& r) : layout_(r.Layout()) {
    const std::size_t n = r.Size();
    if (layout_.holes.empty() && !layout_.has_key) return;
    rows_.resize(n);
    const auto& holes = layout_.holes;
    std::size_t h = 0;
    for (std::size_t row = 0, v = 0; row < layout_.rows; ++row) {
      if (h < holes.size() && holes[h] == row) {
        ++h;
      } else {
        rows_[v++] = row;
      }
    }
    kind_ = Kind::kRow;
    if (!layout_.has_key || n == 0) return;
    x_.resize(n);
    bool numbers = true, dates = true;
    for (std::size_t i = 0; i < n && (numbers || dates); ++i) {
      const std::string_view key = layout_.keys.At(rows_[i]);
      double number = 0;
      numbers = numbers && ParseNumber(key, number) == NumberStatus::kOk && std::isfinite(number);
      long double day = 0;
      dates = dates && ParseDate(key, day);
      x_[i] = dates ? day : number;
    }
    kind_ = dates ? Kind::kDate : numbers ? Kind::kNumber : Kind::kLabel;
    if (kind_ == Kind::kLabel) x_.clear();
  }

  Kind Of() const { return kind_; }
  long double X(std::size_t i) const {
    if (!x_.empty()) return x_[i];
    return static_cast<long double>(rows_.empty() ? i : rows_[i]);
  }
  bool GapBefore(std::size_t i) const {
    return !rows_.empty() && i > 0 && rows_[i] != rows_[i - 1] + 1;
  }

  // The x axis over every value's position.
  Axis MakeXAxis(std::size_t n, double from, double to) const {
    long double lo = 0, hi = static_cast<long double>(layout_.rows > 1 ? layout_.rows - 1 : 1);
    if (!x_.empty()) {
      lo = *std::min_element(x_.begin(), x_.end());
      hi = *std::max_element(x_.begin(), x_.end());
      if (lo == hi) lo -= 1, hi += 1;
    }
    (void)n;
    Axis a;
    a.lo = lo;
    a.hi = hi;
    a.from = from;
    a.to = to;
    a.step = NiceStep((hi - lo) / 10, kind_ != Kind::kNumber);
    return a;
  }

  std::vector<Tick> Ticks(const Axis& x) const {
    std::vector<Tick> ticks;
    if (kind_ == Kind::kDate) return DateTicks(x);
    for (const long double t : x.Ticks()) {
      if (kind_ == Kind::kLabel) {
        const auto row = static_cast<std::size_t>(t);
        std::string label(layout_.keys.At(std::min(row, layout_.rows - 1)));
        if (label.size() > 14) label = label.substr(0, 13) + "\xe2\x80\xa6";
        ticks.push_back({t, label});
      } else {
        ticks.push_back({t, x.Label(t)});
      }
    }
    return ticks;
  }

 private:
  // Calendar ticks: whole years, months or days, as many as fit.
  static std::vector<Tick> DateTicks(const Axis& x) {
    std::vector<Tick> ticks;
    const long double span = x.hi - x.lo;
    long y0;
    unsigned m0, d0;
    CivilFromDays(static_cast<long>(std::floor(x.lo)), y0, m0, d0);
    if (span > 3 * 365.25L) {
      const auto step = static_cast<long>(NiceStep(span / 365.25L / 8, true));
      for (long y = (y0 / step) * step; ticks.size() < 50; y += step) {
        const long double at = DaysFromCivil(y, 1, 1);
        if (at > x.hi) break;
        if (at >= x.lo) ticks.push_back({at, DateLabel(at, 0)});
      }
    } else if (span > 90) {
      const long months = std::max(1L, static_cast<long>(span / 30.44L / 8 + 0.5L));
      const long step = months <= 1 ? 1 : months <= 2 ? 2 : months <= 3 ? 3 : months <= 6 ? 6 : 12;
      for (long k = y0 * 12 + (m0 - 1) / step * step; ticks.size() < 50; k += step) {
        const long double at = DaysFromCivil(k / 12, static_cast<unsigned>(k % 12 + 1), 1);
        if (at > x.hi) break;
        if (at >= x.lo) ticks.push_back({at, DateLabel(at, 1)});
      }
    } else if (span >= 3) {
      const long double step = NiceStep(span / 8, true);
      for (long double at = std::ceil(x.lo / step) * step; at <= x.hi && ticks.size() < 50;
           at += step) {
        ticks.push_back({at, DateLabel(at, 2)});
      }
    } else {  // within a few days: whole minutes, the time of day shown
      // Steps of the clock: minutes, quarter hours, hours, a day.
      long double minutes = 1440;
      for (const long double m : {1, 2, 5, 10, 15, 30, 60, 120, 180, 360, 720}) {
        if (m >= span * 1440 / 8) {
          minutes = m;
          break;
        }
      }
      const long double first = std::ceil(x.lo * 1440 / minutes - 1e-9L) * minutes;
      for (long double m = first; m / 1440 <= x.hi + 1e-12L && ticks.size() < 50; m += minutes) {
        const long double at = m / 1440;
        const auto of_day = static_cast<long>(std::llround(m)) % 1440;
        ticks.push_back({at, Printf("%s %02ld:%02ld", DateLabel(at, 2).substr(5).c_str(),
                                    of_day / 60, of_day % 60)});
      }
    }
    return ticks;
  }

  const RowLayout& layout_;
  Kind kind_ = Kind::kRow;
  std::vector<std::size_t> rows_;  // each value's row, when there are holes or keys
  std::vector<long double> x_;     // each value's key, when keys are numbers or dates
};

class Svg {
 public:
  void Add(const std::string& element) { out_ += element + '\n'; }

  void Line(double x1, double y1, double x2, double y2, const char* colour, double width,
            const char* extra = "") {
    Add(
        Printf("<line x1=\"%.2f\" y1=\"%.2f\" x2=\"%.2f\" y2=\"%.2f\" stroke=\"%s\" "
               "stroke-width=\"%.2f\"%s/>",
               x1, y1, x2, y2, colour, width, extra));
  }

  void Text(double x, double y, const std::string& text, const char* attributes) {
    Add(Printf("<text x=\"%.2f\" y=\"%.2f\" %s>", x, y, attributes) + Escape(text) + "</text>");
  }

  // The series as one path, broken wherever a value is not finite. A long
  // series is drawn through the lowest and the highest value of each run of
  // finite values within a bucket of indices, a few buckets per pixel: the
  // same picture from far fewer points.
  template <typename Get>
  void Series(const Axis& x, const Axis& y, const Positions& at, std::size_t n, Get value,
              const char* colour, double width) {
    const std::size_t bucket = n / kMaxDrawnPoints + 1;
    std::string d;
    bool pen_down = false;
    auto point = [&](std::size_t i) {
      d += Printf("%c%.2f %.2f", pen_down ? 'L' : 'M', x.Map(at.X(i)), y.Map(value(i)));
      pen_down = true;
    };
    std::size_t lo = 0, hi = 0;  // the current run's lowest and highest value
    double lo_value = 0, hi_value = 0;
    bool in_run = false;
    auto flush = [&] {
      if (!in_run) return;
      point(std::min(lo, hi));
      if (lo != hi) point(std::max(lo, hi));
      in_run = false;
    };
    for (std::size_t i = 0; i < n; ++i) {
      const double v = value(i);
      if (!std::isfinite(v) || at.GapBefore(i)) {  // a line breaks there, and at a hole
        flush();
        pen_down = false;
        if (!std::isfinite(v)) continue;
      }
      if (!in_run) {
        lo = hi = i;
        lo_value = hi_value = v;
        in_run = true;
      } else {
        if (v < lo_value) lo = i, lo_value = v;
        if (v > hi_value) hi = i, hi_value = v;
      }
      if ((i + 1) % bucket == 0) flush();
    }
    flush();
    if (d.empty()) return;
    Add(Printf("<path fill=\"none\" stroke=\"%s\" stroke-width=\"%.2f\" "
               "stroke-linejoin=\"round\" stroke-linecap=\"round\" d=\"",
               colour, width) +
        d + "\"/>");
  }

  template <typename Get>
  void Dots(const Axis& x, const Axis& y, const Positions& at, std::size_t n, Get value,
            const char* colour) {
    std::string dots;
    for (std::size_t i = 0; i < n; ++i) {
      const double v = value(i);
      if (!std::isfinite(v)) continue;
      dots += Printf("<circle cx=\"%.2f\" cy=\"%.2f\" r=\"2.3\"/>", x.Map(at.X(i)), y.Map(v));
    }
    Add(Printf("<g fill=\"%s\">", colour) + dots + "</g>");
  }

  // Grid, frame, ticks and tick labels of one panel; x labels only if asked.
  void Panel(const Axis& x, const std::vector<Tick>& x_ticks, const Axis& y,
             const std::string& y_title, bool x_labels) {
    for (const long double t : y.Ticks()) {
      const double py = y.Map(t);
      Line(x.from, py, x.to, py, kGridColour, 1);
      Line(x.from - 5, py, x.from, py, kAxisColour, 1);
      Text(x.from - 8, py + 4, y.Label(t), "text-anchor=\"end\" font-size=\"12\"");
    }
    for (const Tick& t : x_ticks) {
      const double px = x.Map(t.at);
      Line(px, y.to, px, y.from, kGridColour, 1);
      Line(px, y.from, px, y.from + 5, kAxisColour, 1);
      if (x_labels) Text(px, y.from + 19, t.label, "text-anchor=\"middle\" font-size=\"12\"");
    }
    Add(
        Printf("<rect x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" height=\"%.2f\" fill=\"none\" "
               "stroke=\"%s\" stroke-width=\"1\"/>",
               x.from, y.to, x.to - x.from, y.from - y.to, kAxisColour));
    const double mid = (y.from + y.to) / 2;
    Add(Printf("<text transform=\"translate(%.2f %.2f) rotate(-90)\" text-anchor=\"middle\" "
               "font-size=\"13\">",
               24.0, mid) +
        Escape(y_title) + "</text>");
  }

  // One legend entry: a short line sample and its name; returns its width.
  double LegendEntry(double x, double y, const char* colour, double width, const char* dash,
                     bool dot, const std::string& name) {
    Line(x, y, x + 26, y, colour, width, dash);
    if (dot)
      Add(Printf("<circle cx=\"%.2f\" cy=\"%.2f\" r=\"2.3\" fill=\"%s\"/>", x + 13, y, colour));
    Text(x + 32, y + 4, name, "font-size=\"13\"");
    return 32 + 8.0 * static_cast<double>(name.size()) + 22;
  }

  // A message near the top of a panel, one line per text: above its zero
  // line, when it has nothing to draw.
  void Note(const Axis& x, const Axis& y, std::initializer_list<std::string> lines) {
    double py = y.to + 30;
    for (const std::string& line : lines) {
      Text((x.from + x.to) / 2, py, line,
           "text-anchor=\"middle\" font-size=\"14\" fill=\"#666666\"");
      py += 18;
    }
  }

  std::string Finish() { return out_ + "</svg>\n"; }

 private:
  std::string out_;
};

}  // namespace

std::string RenderSvg(const Results& r, const std::string& source) {
  const std::size_t n = r.Size();
  const auto input = [&r](std::size_t i) { return r.Input(i); };
  const auto smoothed = [&r](std::size_t i) { return r.Smoothed(i); };
  const auto standardized = [&r](std::size_t i) { return r.Standardized(i); };

  long double top_lo = INFINITY, top_hi = -INFINITY;
  long double low_lo = 0, low_hi = 0;  // the zero line is always in view
  std::size_t skipped = 0, finite_smoothed = 0, finite_standardized = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double in = input(i), sm = smoothed(i), st = standardized(i);
    Widen(top_lo, top_hi, in);
    Widen(top_lo, top_hi, sm);
    Widen(low_lo, low_hi, st);
    skipped += !std::isfinite(in) + !std::isfinite(sm) + !std::isfinite(st);
    finite_smoothed += std::isfinite(sm);
    finite_standardized += std::isfinite(st);
  }
  const bool top_empty = top_lo > top_hi;
  Widen(top_lo, top_hi, r.Mean());

  const Positions at(r);
  const Axis x = at.MakeXAxis(n, kLeft, kRight);
  const std::vector<Tick> x_ticks = at.Ticks(x);
  const Axis top = MakeAxis(top_lo, top_hi, 6, false, kTopPanelBottom, kTopPanelTop);
  const Axis low = MakeAxis(low_lo, low_hi, 4, false, kLowPanelBottom, kLowPanelTop);

  Svg svg;
  svg.Add(
      Printf("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
             "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" "
             "viewBox=\"0 0 %.0f %.0f\" font-family=\"DejaVu Sans, Arial, Helvetica, "
             "sans-serif\" fill=\"#222222\">",
             kWidth, kHeight, kWidth, kHeight));
  const RowLayout& layout = r.Layout();
  const std::string title =
      "kestravol: " + (layout.column.empty() ? source : layout.column + " (" + source + ")");
  svg.Add("<title>" + Escape(title) + "</title>");
  svg.Add(Printf("<rect width=\"%.0f\" height=\"%.0f\" fill=\"#ffffff\"/>", kWidth, kHeight));
  svg.Text(kLeft, 30, title, "font-size=\"18\" font-weight=\"bold\"");
  const Settings& s = r.settings();
  std::string settings = std::string("smoothing ") + SmoothingName(s.smoothing) + ", weights " +
                         WeightsName(s.weights) + ", tol " + FormatNumber(s.tol) + "  \xc2\xb7  " +
                         Count(n, "value", "values");
  if (!layout.holes.empty()) {
    settings += " (" + Count(layout.holes.size(), "row", "rows") + " without one)";
  }
  if (skipped > 0) settings += "  \xc2\xb7  " + std::to_string(skipped) + " non-finite not drawn";
  svg.Text(kLeft, 50, settings, "font-size=\"13\" fill=\"#555555\"");
  svg.Text(
      kLeft, 68,
      "mean " + FormatNumber(r.Mean()) + "  \xc2\xb7  deviation " + FormatNumber(r.Deviation()),
      "font-size=\"13\" fill=\"#555555\"");

  // The input is a wide, light line under the smoothed series' thin one, so
  // that both stay visible where they coincide (always, without smoothing)
  // and where the input is dense; its points go on top.
  const bool dots = n <= kMarkerLimit;
  double lx = kLeft;
  lx += svg.LegendEntry(lx, kLegendY, kInputColour, kInputWidth, "", false, "input");
  if (dots) {
    svg.Add(Printf("<circle cx=\"%.2f\" cy=\"%.2f\" r=\"2.3\" fill=\"%s\"/>", kLeft + 13, kLegendY,
                   kMarkerColour));
  }
  lx += svg.LegendEntry(
      lx, kLegendY, kSmoothColour, kSmoothWidth, "", false,
      s.smoothing == KESTRAVOL_SMOOTH_NONE ? "smoothed (none: the input)" : "smoothed");
  lx += svg.LegendEntry(lx, kLegendY, kMeanColour, 1.2, " stroke-dasharray=\"6 4\"", false, "mean");
  svg.LegendEntry(lx, kLegendY, kNormalColour, 1.8, "", false, "standardized (lower panel)");

  svg.Panel(x, x_ticks, top, "value", false);
  svg.Series(x, top, at, n, input, kInputColour, kInputWidth);
  svg.Series(x, top, at, n, smoothed, kSmoothColour, kSmoothWidth);
  if (dots) svg.Dots(x, top, at, n, input, kMarkerColour);
  if (std::isfinite(r.Mean())) {  // on top, so that dense series do not hide it
    const double py = top.Map(r.Mean());
    svg.Line(kLeft, py, kRight, py, kMeanColour, 1.2, " stroke-dasharray=\"6 4\"");
  }
  if (finite_smoothed == 0 && !top_empty) {
    svg.Note(x, top, {"no smoothed value is finite: a NaN or an infinity reached them all"});
  }
  if (top_empty) svg.Note(x, top, {"no finite values to draw"});

  svg.Panel(x, x_ticks, low, "standardized", true);
  svg.Line(kLeft, low.Map(0), kRight, low.Map(0), kAxisColour, 1);
  svg.Series(x, low, at, n, standardized, kNormalColour, 1.8);
  if (finite_standardized == 0) {
    if (r.Deviation() == 0) {
      svg.Note(x, low,
               {"the deviation is 0: the smoothed values do not spread about the mean,",
                "so every standardized value, (value \xe2\x88\x92 mean) / 0, is NaN or infinite"});
    } else if (std::isnan(r.Deviation()) || std::isnan(r.Mean())) {
      svg.Note(x, low,
               {std::string("the ") + (std::isnan(r.Mean()) ? "mean" : "deviation") +
                    " is NaN (a NaN or an infinity reached it),",
                "so every standardized value is NaN"});
    } else {
      svg.Note(x, low, {"no finite standardized values to draw"});
    }
  }
  svg.Text((kLeft + kRight) / 2, kLowPanelBottom + 42,
           layout.has_key ? layout.key_name : std::string("index"),
           "text-anchor=\"middle\" font-size=\"13\"");
  return svg.Finish();
}

}  // namespace kvtool
