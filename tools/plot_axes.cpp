/*
 * Works out where values fall on the axes of a chart and what the ticks along them say. Value axes
 * get a round step and limits rounded out to it, while the x axis is placed by row number, numeric
 * key or date, depending on how the row keys parse. Positions settles that choice once, in its
 * constructor, and MakeXAxis, Ticks and DateTicks then follow it. Tick lists are tried from dense
 * to sparse until LabelsApart finds that the estimated label widths do not collide. Dates are
 * handled as days since 1970-01-01, fractions being the time of day.
 */
#include "plot_axes.hpp"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "escape.hpp"
#include "numbers.hpp"

namespace kvtool {

// Formats into a fixed buffer, so a result holds at most 511 characters; longer text has to be
// appended outside the call.
std::string Printf(const char* format, ...) {
  char buf[512];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  // vsnprintf returns the length the whole text needs, which can exceed the buffer: 600 is cut to
  // the 511 characters really written. A negative return, an encoding error, gives an empty
  // string.
  return std::string(
      buf, n < 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(n), sizeof buf - 1));
}

// An estimate, since no font is measured: 0.66 of the font size per character, so 10 characters at
// size 12 count as 79.2. A byte that is not valid UTF-8 counts as one character.
double LabelWidth(std::string_view label, double font_size) {
  std::size_t characters = 0;
  ForEachCharacter(
      label, [&](std::string_view) { ++characters; }, [&](unsigned char) { ++characters; });
  return 0.66 * font_size * static_cast<double>(characters);
}

std::vector<long double> Axis::Ticks() const {
  std::vector<long double> ticks;
  // Ticks are whole multiples of the step. The small tolerance keeps a tick at either end when the
  // division lands just beside a whole number.
  const long double first = std::ceil(lo / step - 1e-9L), last = std::floor(hi / step + 1e-9L);
  // Multiplying a counter avoids the error that adding up the step would gather; the cap bounds
  // the list when the step is tiny against the range.
  for (long double k = first; k <= last && ticks.size() < 50; k += 1) ticks.push_back(k * step);
  return ticks;
}

std::string Axis::Label(long double v) const {
  const long double biggest = std::max(std::fabs(lo), std::fabs(hi));
  // The power of ten of the step sets the decimals: a step of 0.05 gives -2, so two decimals. The
  // nudge keeps an exact power of ten from falling one lower through rounding.
  const int step_exp = static_cast<int>(std::floor(std::log10(step) + 1e-9L));
  // A tick meant as zero may come out as a tiny remainder; printing a plain 0 avoids labels such
  // as -0.00.
  const bool zero = std::fabs(v) < step * 1e-6L;
  if (biggest < 1e7L && step_exp >= -6) {
    return Printf("%.*Lf", step_exp < 0 ? -step_exp : 0, zero ? 0.0L : v);
  }
  if (zero) return "0";
  // Just enough digits to tell neighbouring ticks apart: up to 2.5e8 in steps of 5e7, 8 - 7 gives
  // one, as in 2.5e+08.
  const int digits = static_cast<int>(std::floor(std::log10(biggest))) - step_exp;
  return Printf("%.*Le", std::max(0, std::min(digits, 15)), v);
}

namespace {

// Rounds a raw step to 1, 2, 5 or 10 times a power of ten: 0.37 is 3.7 times 0.1 and becomes 0.5.
// An integral axis never gets a step below 1.
long double NiceStep(long double raw, bool integral) {
  // Written as a negation so that NaN is caught along with zero and negative steps, before the
  // logarithm.
  if (!(raw > 0)) return 1;
  const long double p = std::pow(10.0L, std::floor(std::log10(raw)));
  const long double f = raw / p;
  const long double nice = f < 1.5L ? 1 : f < 3 ? 2 : f < 7 ? 5 : 10;
  const long double step = nice * p;
  return integral && step < 1 ? 1 : step;
}

}  // namespace

// Limits are rounded outwards to whole steps unless integral: 3 to 97 with 6 ticks has a raw step
// of 15.7, hence a step of 20 and an axis from 0 to 100. On a vertical axis, from is the bottom
// edge and so the larger coordinate.
Axis MakeAxis(long double lo, long double hi, int ticks, bool integral, double from, double to) {
  if (lo > hi) lo = -1, hi = 1;  // nothing finite to show
  // A single value would give a zero range, and mapping would divide by it; it is padded by a
  // tenth of its size, or by 1 at zero.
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
namespace {

// The day number of a civil date (0 on 1970-01-01), proleptic Gregorian.
long DaysFromCivil(long y, unsigned m, unsigned d) {
  // Years are counted from 1 March, so January and February belong to the year before and a leap
  // day comes last.
  y -= m <= 2;
  // Division truncates towards zero, so negative years are shifted first to round down; yoe then
  // stays within 0 to 399.
  const long era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // With March as month 0, the formula gives the days before each month: 0 for March, 31 for
  // April, 61 for May.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long>(doe) - 719468;
}

// The inverse of DaysFromCivil, with the same March-based years and 400-year eras of 146097 days.
void CivilFromDays(long z, long& y, unsigned& m, unsigned& d) {
  z += 719468;
  const long era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days before dividing by 365. The last term matters on the final day of an
  // era: 146096 gives year 399, where it would otherwise give 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<long>(yoe) + era * 400 + (m <= 2);
}

// Digits at s[at..at+n) as a number, or -1.
long Digits(std::string_view s, std::size_t at, std::size_t n) {
  // ParseDate leans on this check: a successful read proves that the string reaches that far.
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
  // A valid month means at least seven characters, so s[4] may be read; the order of the tests
  // matters.
  if (y < 0 || m < 1 || m > 12 || s[4] != '-') return false;
  if (s.size() == 7) {
    days = DaysFromCivil(y, static_cast<unsigned>(m), 1);
    return true;
  }
  const long d = Digits(s, 8, 2);
  if (s.size() < 10 || s[7] != '-' || d < 1 || d > 31) return false;
  // Written before the time is checked, so days may have changed even when the result is false.
  days = DaysFromCivil(y, static_cast<unsigned>(m), static_cast<unsigned>(d));
  if (s.size() == 10) return true;
  if (s[10] != 'T' && s[10] != ' ') return false;
  const long hh = Digits(s, 11, 2), mm = Digits(s, 14, 2);
  if (hh < 0 || hh > 23 || mm < 0 || mm > 59 || s.size() < 16 || s[13] != ':') return false;
  long ss = 0;
  std::size_t end = 16;
  if (s.size() >= 19 && s[16] == ':') {
    ss = Digits(s, 17, 2);
    // A second of 60 is accepted for leap seconds and counts as the start of the next minute.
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
  // Rounding down keeps times before 1970 on their own day: -0.5 is 1969-12-31.
  CivilFromDays(static_cast<long>(std::floor(days)), y, m, d);
  if (part == 0) return Printf("%ld", y);
  if (part == 1) return Printf("%ld-%02u", y, m);
  return Printf("%ld-%02u-%02u", y, m, d);
}

}  // namespace

Positions::Positions(const Results& r) : layout_(r.Layout()) {
  const std::size_t n = r.Size();
  if (layout_.holes.empty() && !layout_.has_key) return;
  rows_.resize(n);
  const auto& holes = layout_.holes;
  std::size_t h = 0;
  // Walks all rows and skips the holes, which must be in ascending order: 5 rows with holes 1 and
  // 3 give rows_ 0, 2, 4. The rows that are not holes must number n, the size of rows_.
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
    // A key that reads as NaN or infinity has no place on an axis, so it rules out a numeric one.
    numbers = numbers && ParseNumber(key, number) == NumberStatus::kOk && std::isfinite(number);
    long double day = 0;
    dates = dates && ParseDate(key, day);
    x_[i] = dates ? day : number;
  }
  // One key that does not fit rules out a kind for the whole axis. Clearing x_ for labels makes
  // MakeXAxis fall back to row numbers.
  kind_ = dates ? Kind::kDate : numbers ? Kind::kNumber : Kind::kLabel;
  if (kind_ == Kind::kLabel) x_.clear();
}

Axis Positions::MakeXAxis(double from, double to) const {
  // A lone row still gets the range 0 to 1, so the width is never zero.
  long double lo = 0, hi = static_cast<long double>(layout_.rows > 1 ? layout_.rows - 1 : 1);
  if (!x_.empty()) {
    // Keys need not be sorted, so the extremes are searched for.
    lo = *std::min_element(x_.begin(), x_.end());
    hi = *std::max_element(x_.begin(), x_.end());
    if (lo == hi) lo -= 1, hi += 1;
  }
  Axis a;
  a.lo = lo;
  a.hi = hi;
  a.from = from;
  a.to = to;
  a.step = NiceStep((hi - lo) / 10, kind_ != Kind::kNumber);
  return a;
}

// Labels are centred on their ticks, so neighbours need half of each width plus the gap: widths of
// 40 and 60 need 58. Ticks must be in ascending order.
bool LabelsApart(const std::vector<Tick>& ticks, const Axis& x) {
  constexpr double kGap = 8;
  for (std::size_t i = 1; i < ticks.size(); ++i) {
    const double apart = x.Map(ticks[i].at) - x.Map(ticks[i - 1].at);
    if (apart < (LabelWidth(ticks[i].label) + LabelWidth(ticks[i - 1].label)) / 2 + kGap) {
      return false;
    }
  }
  return true;
}

std::vector<Tick> Positions::Ticks(const Axis& axis) const {
  if (kind_ == Kind::kDate) return DateTicks(axis);
  // Steps for about ten ticks, then fewer, until the labels fit.
  std::vector<Tick> ticks;
  // If no count fits, the ticks of the last one are returned even though they overlap.
  for (const int count : {10, 8, 6, 5, 4, 3, 2, 1}) {
    Axis x = axis;
    x.step = NiceStep((x.hi - x.lo) / count, kind_ != Kind::kNumber);
    ticks.clear();
    for (const long double t : x.Ticks()) {
      if (kind_ == Kind::kLabel) {
        const auto row = static_cast<std::size_t>(t);
        // Keys are looked up by row, holes included. The clamp is needed because the axis of a
        // single row runs to 1.
        std::string label(layout_.keys.At(std::min(row, layout_.rows - 1)));
        if (label.size() > 14) {  // cut between two characters
          // Steps back while the cut would fall on a UTF-8 continuation byte: a two-byte character
          // at bytes 12 and 13 is dropped whole.
          std::size_t cut = 13;
          while (cut > 0 && (static_cast<unsigned char>(label[cut]) & 0xc0) == 0x80) --cut;
          label = label.substr(0, cut) + "\xe2\x80\xa6";
        }
        ticks.push_back({t, label});
      } else {
        ticks.push_back({t, x.Label(t)});
      }
    }
    if (LabelsApart(ticks, x)) break;
  }
  return ticks;
}

namespace {

constexpr long kMinute = 60, kHour = 3600, kDay = 86400;

// A step of a calendar axis: a number of seconds, days, months or years,
// and what its labels show.
struct CalendarStep {
  enum Unit { kSeconds, kMonths, kYears } unit;
  // Counted in the unit above; days and weeks are given in seconds, so 14 * kDay is two weeks.
  long size;
  enum Shows { kTime, kDayTime, kDate, kMonth, kYear } shows;
};

// The steps a calendar axis may take, smallest first.
constexpr CalendarStep kCalendarSteps[] = {
    {CalendarStep::kSeconds, 1, CalendarStep::kTime},
    {CalendarStep::kSeconds, 2, CalendarStep::kTime},
    {CalendarStep::kSeconds, 5, CalendarStep::kTime},
    {CalendarStep::kSeconds, 10, CalendarStep::kTime},
    {CalendarStep::kSeconds, 15, CalendarStep::kTime},
    {CalendarStep::kSeconds, 30, CalendarStep::kTime},
    {CalendarStep::kSeconds, kMinute, CalendarStep::kDayTime},
    {CalendarStep::kSeconds, 2 * kMinute, CalendarStep::kDayTime},
    {CalendarStep::kSeconds, 5 * kMinute, CalendarStep::kDayTime},
    {CalendarStep::kSeconds, 10 * kMinute, CalendarStep::kDayTime},
    {CalendarStep::kSeconds, 15 * kMinute, CalendarStep::kDayTime},
    {CalendarStep::kSeconds, 30 * kMinute, CalendarStep::kDayTime},
    {CalendarStep::kSeconds, kHour, CalendarStep::kDayTime},
    {CalendarStep::kSeconds, 2 * kHour, CalendarStep::kDayTime},
    {CalendarStep::kSeconds, 3 * kHour, CalendarStep::kDayTime},
    {CalendarStep::kSeconds, 6 * kHour, CalendarStep::kDayTime},
    {CalendarStep::kSeconds, 12 * kHour, CalendarStep::kDayTime},
    {CalendarStep::kSeconds, kDay, CalendarStep::kDate},
    {CalendarStep::kSeconds, 2 * kDay, CalendarStep::kDate},
    {CalendarStep::kSeconds, 7 * kDay, CalendarStep::kDate},
    {CalendarStep::kSeconds, 14 * kDay, CalendarStep::kDate},
    {CalendarStep::kMonths, 1, CalendarStep::kMonth},
    {CalendarStep::kMonths, 2, CalendarStep::kMonth},
    {CalendarStep::kMonths, 3, CalendarStep::kMonth},
    {CalendarStep::kMonths, 6, CalendarStep::kMonth},
    {CalendarStep::kYears, 1, CalendarStep::kYear},
    {CalendarStep::kYears, 2, CalendarStep::kYear},
    {CalendarStep::kYears, 5, CalendarStep::kYear},
    {CalendarStep::kYears, 10, CalendarStep::kYear},
    {CalendarStep::kYears, 20, CalendarStep::kYear},
    {CalendarStep::kYears, 50, CalendarStep::kYear},
};

// The label of the tick at `second` (since 1970-01-01 00:00), as `shows`
// says; a time of day in minutes shows its date (MM-DD) too, one in
// seconds only when the axis spans days.
std::string CalendarLabel(long second, CalendarStep::Shows shows, bool days) {
  // Rounds down for negative seconds too: -1 is day -1 with 86399 seconds left, 23:59:59 on
  // 1969-12-31.
  const long day = second >= 0 ? second / kDay : -((-second + kDay - 1) / kDay);
  const long of_day = second - day * kDay;
  const std::string date = DateLabel(static_cast<long double>(day), 2);
  switch (shows) {
    case CalendarStep::kTime:
      return (days ? date.substr(5) + " " : "") +
             Printf("%02ld:%02ld:%02ld", of_day / kHour, of_day / kMinute % 60, of_day % 60);
    case CalendarStep::kDayTime:
      return date.substr(5) + " " + Printf("%02ld:%02ld", of_day / kHour, of_day / kMinute % 60);
    case CalendarStep::kDate:
      return date;
    case CalendarStep::kMonth:
      return DateLabel(static_cast<long double>(day), 1);
    case CalendarStep::kYear:
      return DateLabel(static_cast<long double>(day), 0);
  }
  return date;
}

// The ticks of `step` over x (in days), at most `limit` of them (more: none).
std::vector<Tick> CalendarTicks(const Axis& x, const CalendarStep& step, std::size_t limit) {
  std::vector<Tick> ticks;
  // True as well for a short axis that crosses midnight, where the time alone would be ambiguous.
  const bool days = x.hi - x.lo >= 1 || std::floor(x.lo) != std::floor(x.hi);
  if (step.unit == CalendarStep::kSeconds) {
    const long double per_day =
        static_cast<long double>(kDay) / static_cast<long double>(step.size);
    // Ticks are numbered in steps since 1970: with 6-hour steps there are 4 a day, so 10.3 becomes
    // 41.2, rounded up to 42, which is day 10.5.
    const long double first = std::ceil(x.lo * per_day - 1e-6L);
    const long double last = std::floor(x.hi * per_day + 1e-6L);
    // Checked before any tick is built, so one-second steps over years cost nothing.
    if (last - first + 1 > static_cast<long double>(limit)) return {};
    for (long double k = first; k <= last; k += 1) {
      // The label comes from whole seconds, because k / per_day may be slightly off and could show
      // the second before.
      const long second = std::lround(k) * step.size;
      ticks.push_back({k / per_day, CalendarLabel(second, step.shows, days)});
    }
    return ticks;
  }
  long y0;
  unsigned m0, d0;
  CivilFromDays(static_cast<long>(std::floor(x.lo)), y0, m0, d0);
  // Years are treated as 12 months, so one loop serves both units.
  const long months = step.unit == CalendarStep::kYears ? 12 * step.size : step.size;
  long k = y0 * 12 + static_cast<long>(m0 - 1);
  // The double remainder also rounds down for negative months. May 2023 is month 24280; with steps
  // of 3 it drops to 24279, April.
  k -= ((k % months) + months) % months;  // whole steps from year 0
  for (;; k += months) {
    const long y = k >= 0 ? k / 12 : -((-k + 11) / 12);
    const auto m = static_cast<unsigned>(k - y * 12 + 1);
    const long double at = DaysFromCivil(y, m, 1);
    if (at > x.hi) break;
    // Rounding down can put the first step before the axis starts.
    if (at < x.lo) continue;
    if (ticks.size() == limit) return {};
    ticks.push_back({at, CalendarLabel(static_cast<long>(at) * kDay, step.shows, days)});
  }
  return ticks;
}

}  // namespace

std::vector<Tick> Positions::DateTicks(const Axis& x) const {
  // The smallest step whose ticks (eight at most) fit without their
  // labels overlapping.
  std::vector<Tick> ticks;
  for (const CalendarStep& step : kCalendarSteps) {
    ticks = CalendarTicks(x, step, 8);
    // An empty list means too many ticks or none in range; either way a larger step is tried.
    if (!ticks.empty() && LabelsApart(ticks, x)) return ticks;
  }
  // Beyond centuries: the numeric steps of years.
  ticks.clear();
  long y0, y1;
  unsigned m, d;
  CivilFromDays(static_cast<long>(std::floor(x.lo)), y0, m, d);
  CivilFromDays(static_cast<long>(std::floor(x.hi)), y1, m, d);
  for (const int count : {8, 6, 5, 4, 3, 2, 1}) {
    const auto step = std::max(1L, static_cast<long>(NiceStep((y1 - y0) / count, true)));
    ticks.clear();
    // Starts at a multiple of the step, and ticks outside the axis are dropped below: for 1234 to
    // 2000 the step is 100, 1200 is left out and 1300 to 2000 remain.
    for (long y = (y0 / step) * step; y <= y1 && ticks.size() < 50; y += step) {
      const long double at = DaysFromCivil(y, 1, 1);
      if (at >= x.lo && at <= x.hi) ticks.push_back({at, DateLabel(at, 0)});
    }
    if (ticks.size() <= 8 && LabelsApart(ticks, x)) break;
  }
  return ticks;
}

}  // namespace kvtool
