#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "smoothing/modes.hpp"
#include "smoothing/pass.hpp"
#include "support/bits.hpp"
#include "support/series_vectors.hpp"
#include "unit/alloc_counter.hpp"

namespace kestravol {
namespace {

using testing::AllocationCounter;
using testing::kQuietNaN;
using testing::MakeSeries;
using testing::SameBits;
using testing::ToVector;

std::size_t SeriesBytes(std::size_t n) {
  return n * sizeof(double);
}

// ---- one three-point pass ----

struct PassCase {
  const char* name;
  std::vector<double> source, smoothed;
};

void PrintTo(const PassCase& c, std::ostream* os) {
  *os << c.name;
}

class PassTest : public ::testing::TestWithParam<PassCase> {};

TEST_P(PassTest, Smooth3IntoDestination) {
  const PassCase& c = GetParam();
  const Series source = MakeSeries(c.source);
  Series dest(source.Count());
  Smooth3(source, dest);
  EXPECT_TRUE(SameBits(ToVector(dest), c.smoothed));
  EXPECT_TRUE(SameBits(ToVector(source), c.source)) << "source changed";
}

TEST_P(PassTest, SmoothPassInPlaceWithOneScratch) {
  const PassCase& c = GetParam();
  Series series = MakeSeries(c.source);
  int made = 0, live = 0;
  {
    AllocationCounter scratch(SeriesBytes(c.source.size()));
    SmoothPass(series);
    made = scratch.Count();
    live = scratch.Live();
  }
  EXPECT_TRUE(SameBits(ToVector(series), c.smoothed));
  EXPECT_EQ(made, 1);
  EXPECT_EQ(live, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Examples, PassTest,
    ::testing::Values(
        PassCase{"three_equal_ends", {1.0, 4.0, 1.0}, {2.0, 2.0, 2.0}},
        PassCase{"ends_leave_the_range", {0.0, 0.0, 6.0}, {-1.0, 2.0, 5.0}},
        PassCase{"straight_line", {1.0, 2.0, 3.0, 4.0, 5.0}, {1.0, 2.0, 3.0, 4.0, 5.0}},
        PassCase{"constant", {7.0, 7.0, 7.0, 7.0}, {7.0, 7.0, 7.0, 7.0}},
        PassCase{"four", {3.0, 9.0, 6.0, 12.0}, {4.5, 6.0, 9.0, 10.5}},
        PassCase{"alternating", {0.0, 6.0, 0.0, 6.0, 0.0, 6.0}, {2.0, 2.0, 4.0, 2.0, 4.0, 4.0}},
        PassCase{"thirds",
                 {2.0, 8.0, 4.0, 10.0, 6.0},
                 {3.6666666666666665, 4.666666666666667, 7.333333333333333, 6.666666666666667,
                  7.666666666666667}},
        // Equal ends do not give a constant: the end and interior formulas
        // round differently.
        PassCase{"equal_ends_round_apart",
                 {-0.0014656802261949543, 32313622411272.668, -0.0014656802261949543},
                 {10771207470424.22, 10771207470424.223, 10771207470424.22}},
        // A NaN reaches only the outputs whose formulas use it.
        PassCase{"nan_stays_local",
                 {1.0, kQuietNaN, 3.0, 4.0, 5.0, 6.0},
                 {kQuietNaN, kQuietNaN, kQuietNaN, 4.0, 5.0, 6.0}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(Smooth3, WritesNothingForShortSeriesOrMismatchedLengths) {
  struct Shape {
    std::vector<double> source;
    std::size_t dest_count;
  };
  for (const Shape& s : {Shape{{1.0}, 1}, Shape{{1.0, 2.0}, 2}, Shape{{1.0, 2.0, 3.0, 4.0}, 3},
                         Shape{{1.0, 2.0, 3.0, 4.0}, 5}}) {
    const Series source = MakeSeries(s.source);
    std::vector<double> marks(s.dest_count, 9.0);
    Series dest = MakeSeries(marks);
    Smooth3(source, dest);
    EXPECT_TRUE(SameBits(ToVector(dest), marks)) << s.source.size() << " into " << s.dest_count;
  }
}

TEST(SmoothPass, ShortSeriesTakeNoScratch) {
  for (std::size_t n : {1u, 2u}) {
    std::vector<double> values(n, 3.0);
    Series series = MakeSeries(values);
    int made = 0;
    {
      AllocationCounter scratch(SeriesBytes(n));
      SmoothPass(series);
      made = scratch.Count();
    }
    EXPECT_EQ(made, 0);
    EXPECT_TRUE(SameBits(ToVector(series), values));
  }
}

// ---- range restoration ----

struct RangeCase {
  const char* name;
  std::vector<double> series;
  double low, high;
  std::vector<double> restored;
};

void PrintTo(const RangeCase& c, std::ostream* os) {
  *os << c.name;
}

class RestoreRangeTest : public ::testing::TestWithParam<RangeCase> {};

TEST_P(RestoreRangeTest, MapsOntoTheRange) {
  const RangeCase& c = GetParam();
  Series series = MakeSeries(c.series);
  RestoreRange(series, c.low, c.high);
  EXPECT_TRUE(SameBits(ToVector(series), c.restored));
}

INSTANTIATE_TEST_SUITE_P(
    Examples, RestoreRangeTest,
    ::testing::Values(
        RangeCase{"slope_two", {2.0, 3.0, 6.0}, 0.0, 8.0, {0.0, 2.0, 8.0}},
        RangeCase{"slope_five", {1.0, 2.0, 3.0}, 10.0, 20.0, {10.0, 15.0, 20.0}},
        // Slope and intercept are rounded before use: the maximum lands one
        // unit in the last place below high.
        RangeCase{"rounded_coefficients",
                  {0.5, -0.25, 1.5},
                  -1.0,
                  1.0,
                  {-0.1428571428571429, -1.0, 0.9999999999999999}},
        RangeCase{"constant", {5.0, 5.0, 5.0}, 0.0, 1.0, {5.0, 5.0, 5.0}},
        RangeCase{"single", {5.0}, 0.0, 1.0, {5.0}}, RangeCase{"empty", {}, 0.0, 1.0, {}},
        RangeCase{"equal_bounds", {1.0, 2.0, 3.0}, 3.0, 3.0, {1.0, 2.0, 3.0}},
        RangeCase{"reversed_bounds", {1.0, 2.0, 3.0}, 4.0, 3.0, {1.0, 2.0, 3.0}},
        // The scan starts at 1e90: nothing lies below it, so 1e90 is the
        // minimum used and the smallest element lands above low.
        RangeCase{"beyond_scan_start",
                  {2e90, 5e90, 3e90},
                  0.0,
                  1.0,
                  {0.25, 1.0000000000000002, 0.49999999999999994}},
        RangeCase{"at_scan_start", {1e90, 1e90}, 0.0, 1.0, {1e90, 1e90}},
        RangeCase{"below_negative_scan_start",
                  {-2e90, -5e90, -3e90},
                  0.0,
                  1.0,
                  {0.75, -9.313296661650483e-17, 0.5000000000000001}},
        // A NaN becomes the running minimum, and an unordered minimum leaves
        // the series alone (a plain equality test would go on).
        RangeCase{"nan_minimum", {1.0, 3.0, kQuietNaN}, 0.0, 1.0, {1.0, 3.0, kQuietNaN}},
        // ...but a later element replaces a NaN minimum again.
        RangeCase{
            "nan_then_values", {4.0, kQuietNaN, 2.0, 3.0}, 0.0, 1.0, {1.0, kQuietNaN, 0.0, 0.5}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// A NaN bound fails the empty-range test, so the mapping goes on.
TEST(RestoreRange, NaNBoundGoesOn) {
  Series series = MakeSeries({1.0, 2.0});
  RestoreRange(series, kQuietNaN, 1.0);
  EXPECT_TRUE(SameBits(ToVector(series), {kQuietNaN, kQuietNaN}));
}

// ---- smoothing modes ----

struct ModeCase {
  const char* name;
  std::int32_t mode;
  std::vector<double> input;
  double tol;
  std::vector<double> smoothed;
  int passes;  // the passes made
};

void PrintTo(const ModeCase& c, std::ostream* os) {
  *os << c.name;
}

class SmoothSeriesTest : public ::testing::TestWithParam<ModeCase> {};

// Records what a PassObserver is shown; asks to stop after `stop_after`
// passes (0: never).
struct PassLog {
  std::vector<std::size_t> passes;
  std::vector<double> changes;
  std::int32_t stop_after = 0;
  PassObserver observer{&OnPass, this};

  static bool OnPass(void* context, std::int32_t passes, double change) {
    auto* log = static_cast<PassLog*>(context);
    log->passes.push_back(static_cast<std::size_t>(passes));
    log->changes.push_back(change);
    return passes != log->stop_after;
  }
};

TEST_P(SmoothSeriesTest, SmoothsAndCountsPasses) {
  const ModeCase& c = GetParam();
  // Mode 1 holds its two copies.
  const int copies = c.mode == 1 && c.input.size() >= 3 ? 2 : 0;

  // The plain definition takes one scratch series per pass (in SmoothPass),
  // so its creations beyond the copies count the passes.
  Series plain = MakeSeries(c.input);
  int made = 0, live = 0;
  {
    AllocationCounter series_sized(SeriesBytes(c.input.size()));
    SmoothSeriesPlain(c.mode, plain, c.tol);
    made = series_sized.Count();
    live = series_sized.Live();
  }
  EXPECT_TRUE(SameBits(ToVector(plain), c.smoothed)) << "plain definition";
  EXPECT_EQ(made - copies, c.passes) << "passes";
  EXPECT_EQ(live, 0) << "plain definition: scratch not released";

  // SmoothSeries gives the same bits and creates nothing per pass of mode 1:
  // just the copies there, and the one pass's scratch in modes 0 and 2.
  Series series = MakeSeries(c.input);
  {
    AllocationCounter series_sized(SeriesBytes(c.input.size()));
    SmoothSeries(c.mode, series, c.tol);
    made = series_sized.Count();
    live = series_sized.Live();
  }
  EXPECT_TRUE(SameBits(ToVector(series), c.smoothed));
  EXPECT_EQ(made, c.mode == 1 ? copies : c.passes) << "series created";
  EXPECT_EQ(live, 0) << "scratch not released";

  // An observer that lets every pass go on sees each pass of mode 1, numbered
  // from 1, and changes nothing; the other modes never call it.
  PassLog log;
  Series observed = MakeSeries(c.input);
  EXPECT_EQ(SmoothSeries(c.mode, observed, c.tol, &log.observer), Status::kDone);
  EXPECT_TRUE(SameBits(ToVector(observed), c.smoothed)) << "with an observer";
  EXPECT_EQ(static_cast<int>(log.passes.size()), c.mode == 1 ? c.passes : 0);
  for (std::size_t k = 0; k < log.passes.size(); ++k) EXPECT_EQ(log.passes[k], k + 1);
}

// Stopping mode 1 from its observer: the pass that asked is the last one made.
TEST(SmoothSeriesObserver, SeesEveryChangeAndStopsWhereAsked) {
  // [3, 9, 6, 12] with tol 1e-3: seven passes and their changes.
  const std::vector<double> changes{
      2.6516504294495533,    0.6119193298729738,     0.0953640514087756,   0.016065650129340813,
      0.0026727873099589954, 0.00044559822043216684, 7.426265589872807e-05};
  for (std::int32_t stop_after = 1; stop_after <= 7; ++stop_after) {
    SCOPED_TRACE("stop after pass " + std::to_string(stop_after));
    PassLog log;
    log.stop_after = stop_after;
    Series series = MakeSeries({3.0, 9.0, 6.0, 12.0});
    EXPECT_EQ(SmoothSeries(1, series, 1e-3, &log.observer), Status::kCancelled);
    ASSERT_EQ(log.passes.size(), static_cast<std::size_t>(stop_after));
    EXPECT_TRUE(
        SameBits(log.changes, std::vector<double>(changes.begin(), changes.begin() + stop_after)));
  }
}

const double kThird = 1.632993161855452;  // the first change of [5, 1, 3]

INSTANTIATE_TEST_SUITE_P(
    Examples, SmoothSeriesTest,
    ::testing::Values(
        ModeCase{"one_four_one_plain", 2, {1.0, 4.0, 1.0}, 1e-3, {2.0, 2.0, 2.0}, 1},
        // The smoothed series is constant, so it is not stretched.
        ModeCase{"one_four_one_once", 0, {1.0, 4.0, 1.0}, 1e-3, {2.0, 2.0, 2.0}, 1},
        // Changes 1.414..., 0, 0: stopping at a change within tol would stop
        // after 2 passes.
        ModeCase{"one_four_one_converge", 1, {1.0, 4.0, 1.0}, 1e-3, {2.0, 2.0, 2.0}, 3},
        ModeCase{"line_once", 0, {1.0, 2.0, 3.0, 4.0, 5.0}, 1e-3, {1.0, 2.0, 3.0, 4.0, 5.0}, 1},
        ModeCase{"line_converge", 1, {1.0, 2.0, 3.0, 4.0, 5.0}, 1e-3, {1.0, 2.0, 3.0, 4.0, 5.0}, 2},
        ModeCase{"constant_once", 0, {7.0, 7.0, 7.0, 7.0}, 1e-3, {7.0, 7.0, 7.0, 7.0}, 1},
        ModeCase{"constant_converge", 1, {7.0, 7.0, 7.0, 7.0}, 1e-3, {7.0, 7.0, 7.0, 7.0}, 2},
        ModeCase{"five_one_three_plain", 2, {5.0, 1.0, 3.0}, 1e-3, {4.0, 3.0, 2.0}, 1},
        ModeCase{"five_one_three_once", 0, {5.0, 1.0, 3.0}, 1e-3, {5.0, 3.0, 1.0}, 1},
        ModeCase{"five_one_three_converge", 1, {5.0, 1.0, 3.0}, 1e-3, {5.0, 3.0, 1.0}, 3},
        // A t equal to tol ends the loop: the comparison is strict.
        ModeCase{"five_one_three_tol_equal", 1, {5.0, 1.0, 3.0}, kThird, {5.0, 3.0, 1.0}, 2},
        ModeCase{"four_plain", 2, {3.0, 9.0, 6.0, 12.0}, 1e-3, {4.5, 6.0, 9.0, 10.5}, 1},
        ModeCase{"four_once", 0, {3.0, 9.0, 6.0, 12.0}, 1e-3, {3.0, 5.25, 9.75, 12.0}, 1},
        ModeCase{"four_converge",
                 1,
                 {3.0, 9.0, 6.0, 12.0},
                 1e-3,
                 {3.0, 5.999984996549208, 9.000015003450795, 12.0},
                 7},
        // Only the extended intermediates make the first element exactly 2.0.
        ModeCase{"thirds_once",
                 0,
                 {2.0, 8.0, 4.0, 10.0, 6.0},
                 1e-3,
                 {2.0, 4.000000000000001, 9.333333333333332, 8.0, 10.0},
                 1},
        ModeCase{"thirds_converge_half",
                 1,
                 {2.0, 8.0, 4.0, 10.0, 6.0},
                 0.5,
                 {2.0, 4.694444444444444, 6.9722222222222205, 8.694444444444445, 10.0},
                 4},
        ModeCase{"thirds_converge_1e50",
                 1,
                 {2.0, 8.0, 4.0, 10.0, 6.0},
                 1e50,
                 {2.0, 5.666666666666666, 7.666666666666666, 9.666666666666666, 10.0},
                 2},
        // |1e90 - 0| does not exceed tol: no pass runs.
        ModeCase{"thirds_converge_1e90",
                 1,
                 {2.0, 8.0, 4.0, 10.0, 6.0},
                 1e90,
                 {2.0, 8.0, 4.0, 10.0, 6.0},
                 0},
        ModeCase{"thirds_converge_infinite_tol",
                 1,
                 {2.0, 8.0, 4.0, 10.0, 6.0},
                 testing::kInf,
                 {2.0, 8.0, 4.0, 10.0, 6.0},
                 0},
        // No input value lies below 1e90, so the stretch reaches down to 1e90.
        ModeCase{"beyond_scan_start_once",
                 0,
                 {2e90, 5e90, 3e90},
                 1e-3,
                 {3.588235294117648e+90, 4.294117647058825e+90, 5e+90},
                 1},
        // A NaN keeps every change unordered: the loop runs to its limit.
        ModeCase{"nan_runs_to_the_limit",
                 1,
                 {1.0, kQuietNaN, 3.0},
                 1e-3,
                 {kQuietNaN, kQuietNaN, kQuietNaN},
                 kPassLimit + 1},
        ModeCase{"short_untouched", 1, {1.0, 3.0}, 1e-3, {1.0, 3.0}, 0},
        ModeCase{"mode_below_range", -1, {5.0, 1.0, 3.0}, 1e-3, {5.0, 1.0, 3.0}, 0},
        ModeCase{"mode_above_range", 3, {5.0, 1.0, 3.0}, 1e-3, {5.0, 1.0, 3.0}, 0}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace kestravol
