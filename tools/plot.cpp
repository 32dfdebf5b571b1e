#include "plot.hpp"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <string_view>
#include <vector>

#include "escape.hpp"
#include "kestravol_r.h"
#include "numbers.hpp"
#include "plot_axes.hpp"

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
constexpr const char* kMeanDash = " stroke-dasharray=\"6 4\"";
constexpr const char* kNormalColour = "#d9601a";
constexpr const char* kGridColour = "#e3e3e3";
constexpr const char* kAxisColour = "#444444";

// Text for SVG (XML): markup characters as entities; a control character
// as the \xNN of its bytes, as the table shows it (XML allows none but
// the tab and the line ends, which SVG shows as blanks); what XML does not
// allow either (bytes that are not UTF-8, U+FFFE and U+FFFF) as U+FFFD.
std::string Escape(const std::string& text) {
  std::string out;
  ForEachCharacter(
      text,
      [&](std::string_view c) {
        switch (c[0]) {
          case '&':
            out += "&amp;";
            return;
          case '<':
            out += "&lt;";
            return;
          case '>':
            out += "&gt;";
            return;
          case '"':
            out += "&quot;";
            return;
          default:
            break;
        }
        if (IsControl(c)) {
          out += Shown(c);
        } else if (c == "\xef\xbf\xbe" || c == "\xef\xbf\xbf") {
          out += kReplacement;
        } else {
          out += c;
        }
      },
      [&](unsigned char) { out += kReplacement; });
  return out;
}

void Widen(long double& lo, long double& hi, double v) {
  if (!std::isfinite(v)) return;
  lo = std::min<long double>(lo, v);
  hi = std::max<long double>(hi, v);
}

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
              const char* colour, double width, const char* extra = "") {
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
    Add(Printf("<path fill=\"none\" stroke=\"%s\" stroke-width=\"%.2f\"%s "
               "stroke-linejoin=\"round\" stroke-linecap=\"round\" d=\"",
               colour, width, extra) +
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

  // A rolling run: each value's window's mean, a line of its own; the
  // values that end no window have no results to draw or count.
  const bool rolling = r.Rolling();
  const auto mean = [&r](std::size_t i) { return r.MeanAt(i); };
  long double top_lo = INFINITY, top_hi = -INFINITY;
  long double low_lo = 0, low_hi = 0;  // the zero line is always in view
  std::size_t skipped = 0, finite_smoothed = 0, finite_standardized = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double in = input(i);
    Widen(top_lo, top_hi, in);
    skipped += !std::isfinite(in);
    if (!r.HasResults(i)) continue;
    const double sm = smoothed(i), st = standardized(i);
    Widen(top_lo, top_hi, sm);
    Widen(low_lo, low_hi, st);
    skipped += !std::isfinite(sm) + !std::isfinite(st);
    finite_smoothed += std::isfinite(sm);
    finite_standardized += std::isfinite(st);
  }
  const bool top_empty = top_lo > top_hi;
  if (rolling) {
    for (std::size_t i = r.Window() - 1; i < n; ++i) Widen(top_lo, top_hi, mean(i));
  } else {
    Widen(top_lo, top_hi, r.Mean());
  }

  const Positions at(r);
  const Axis x = at.MakeXAxis(kLeft, kRight);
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
  const std::string title = "kestravol: " + std::string(rolling ? "rolling z-score of " : "") +
                            (layout.column.empty() ? source : layout.column + " (" + source + ")") +
                            (rolling ? ", window " + std::to_string(r.Window()) : std::string());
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
  svg.Text(kLeft, 68,
           rolling ? "per value, the window of the " + Count(r.Window(), "value", "values") +
                         " ending there: its last smoothed value, z-score and mean"
                   : "mean " + FormatNumber(r.Mean()) + "  \xc2\xb7  deviation " +
                         FormatNumber(r.Deviation()),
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
  lx += svg.LegendEntry(lx, kLegendY, kMeanColour, 1.2, kMeanDash, false,
                        rolling ? "rolling mean" : "mean");
  svg.LegendEntry(lx, kLegendY, kNormalColour, 1.8, "", false,
                  rolling ? "rolling z-score (lower panel)" : "standardized (lower panel)");

  svg.Panel(x, x_ticks, top, "value", false);
  svg.Series(x, top, at, n, input, kInputColour, kInputWidth);
  svg.Series(x, top, at, n, smoothed, kSmoothColour, kSmoothWidth);
  if (dots) svg.Dots(x, top, at, n, input, kMarkerColour);
  // The mean on top, so that dense series do not hide it.
  if (rolling) {
    svg.Series(x, top, at, n, mean, kMeanColour, 1.2, kMeanDash);
  } else if (std::isfinite(r.Mean())) {
    const double py = top.Map(r.Mean());
    svg.Line(kLeft, py, kRight, py, kMeanColour, 1.2, kMeanDash);
  }
  if (finite_smoothed == 0 && !top_empty) {
    svg.Note(x, top, {"no smoothed value is finite: a NaN or an infinity reached them all"});
  }
  if (top_empty) svg.Note(x, top, {"no finite values to draw"});

  svg.Panel(x, x_ticks, low, rolling ? "rolling z-score" : "standardized", true);
  svg.Line(kLeft, low.Map(0), kRight, low.Map(0), kAxisColour, 1);
  svg.Series(x, low, at, n, standardized, kNormalColour, 1.8);
  if (finite_standardized == 0 && rolling) {
    svg.Note(x, low,
             {"no window's standardized value is finite: (value \xe2\x88\x92 mean) / deviation "
              "is NaN or infinite",
              r.Window() == 1 ? "in every window of one value, whose deviation is 0"
                              : "in every window (a zero deviation, or a NaN or an infinity)"});
  } else if (finite_standardized == 0) {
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

std::string RenderColumnsSvg(std::vector<Results>& columns, const std::string& source) {
  const double height = kHeight * static_cast<double>(columns.size());
  std::string out = Printf(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" "
      "viewBox=\"0 0 %.0f %.0f\">\n",
      kWidth, height, kWidth, height);
  for (std::size_t c = 0; c < columns.size(); ++c) {
    // Each column's pair is drawn over the key, which the first holds: lent
    // to the column for its drawing.
    const bool lend = c > 0 && columns[0].Layout().has_key;
    RowLayout first, own;
    if (lend) {
      first = columns[0].TakeLayout();
      own = columns[c].TakeLayout();
      own.has_key = true;
      own.key_name = std::move(first.key_name);
      own.keys = std::move(first.keys);
      columns[c].SetLayout(std::move(own));
    }
    std::string one = RenderSvg(columns[c], source);
    if (lend) {
      own = columns[c].TakeLayout();
      first.key_name = std::move(own.key_name);
      first.keys = std::move(own.keys);
      own.has_key = false;
      columns[0].SetLayout(std::move(first));
      columns[c].SetLayout(std::move(own));
    }
    // The column's document, nested at its place: its root element given
    // its offset, the XML declaration left out.
    const std::size_t root = one.find("<svg ");
    one.erase(0, root);
    one.insert(5, Printf("x=\"0\" y=\"%.0f\" ", kHeight * static_cast<double>(c)));
    out += one;
  }
  return out + "</svg>\n";
}

}  // namespace kvtool
