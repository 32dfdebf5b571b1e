#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "smoothing/modes.hpp"
#include "support/bits.hpp"
#include "support/series_smoothing.hpp"
#include "support/series_vectors.hpp"
#include "support/storage_hook.hpp"
#include "support/worked_examples.hpp"

namespace kestravol {
namespace {

using testing::MakeSeries;
using testing::SameBits;
using testing::ToVector;
using testing::WatchedStorage;
namespace examples = testing::examples;

std::size_t SeriesBytes(std::size_t n) {
  return n * sizeof(double);
}

// ---- one three-point pass ----

class PassTest : public ::testing::TestWithParam<examples::PassCase> {};

TEST_P(PassTest, Smooth3IntoDestination) {
  const auto& c = GetParam();
  if (c.in.size() < 3) GTEST_SKIP() << "Smooth3 writes nothing here (its own test)";
  const Series source = MakeSeries(c.in);
  Series dest = testing::ZeroSeries(source.Count());
  Smooth3(source, dest);
  EXPECT_TRUE(SameBits(ToVector(dest), c.out));
  EXPECT_TRUE(SameBits(ToVector(source), c.in)) << "source changed";
}

// In place, after creating its one scratch (none for fewer than 3 values),
// which it releases again.
TEST_P(PassTest, SmoothPassInPlaceWithOneScratch) {
  const auto& c = GetParam();
  Series series = MakeSeries(c.in);
  const std::size_t bytes = SeriesBytes(c.in.size());
  WatchedStorage watched;
  EXPECT_TRUE(SmoothPass(series));
  EXPECT_TRUE(SameBits(ToVector(series), c.out));
  EXPECT_EQ(watched.Taken(bytes), c.in.size() >= 3 ? 1 : 0);
  EXPECT_EQ(watched.Held(bytes), 0);
}

// Failing the scratch leaves the series as it was.
TEST_P(PassTest, SmoothPassWithoutStorageIsUntouched) {
  const auto& c = GetParam();
  if (c.in.size() < 3) GTEST_SKIP() << "no scratch to fail";
  Series series = MakeSeries(c.in);
  WatchedStorage watched(1);
  EXPECT_FALSE(SmoothPass(series));
  EXPECT_TRUE(SameBits(ToVector(series), c.in));
}

INSTANTIATE_TEST_SUITE_P(Examples, PassTest, ::testing::ValuesIn(examples::kPassCases),
                         examples::CaseName{});

TEST(Smooth3, WritesNothingForShortSeriesOrMismatchedLengths) {
  struct Shape {
    std::vector<double> source;
    std::size_t dest_count;
  };
  for (const Shape& s : {Shape{{1.0}, 1}, Shape{{1.0, 2.0}, 2}, Shape{{1.0, 2.0, 3.0, 4.0}, 3},
                         Shape{{1.0, 2.0, 3.0, 4.0}, 5}}) {
    const Series source = MakeSeries(s.source);
    const std::vector<double> marks(s.dest_count, 9.0);
    Series dest = MakeSeries(marks);
    Smooth3(source, dest);
    EXPECT_TRUE(SameBits(ToVector(dest), marks)) << s.source.size() << " into " << s.dest_count;
  }
}

// ---- range restoration ----

class RestoreRangeTest : public ::testing::TestWithParam<examples::RangeCase> {};

TEST_P(RestoreRangeTest, MapsOntoTheRange) {
  const auto& c = GetParam();
  Series series = MakeSeries(c.in);
  RestoreRange(series, c.low, c.high);
  EXPECT_TRUE(SameBits(ToVector(series), c.out));

  // The map of the range its scan finds: whether it applies, its slope and
  // intercept (an empty series is left before any scan).
  if (c.in.empty()) return;
  ValueRange found;
  for (const double v : c.in) ScanValue(v, found);
  ASSERT_EQ(MapApplies(found, c.low, c.high), c.slope.has_value());
  if (c.slope) {
    const LinearMap map = MapOnto(found, c.low, c.high);
    EXPECT_TRUE(SameBits(map.slope, *c.slope)) << "slope";
    EXPECT_TRUE(SameBits(map.intercept, *c.intercept)) << "intercept";
  }
}

INSTANTIATE_TEST_SUITE_P(Examples, RestoreRangeTest, ::testing::ValuesIn(examples::kRangeCases),
                         examples::CaseName{});

// ---- smoothing modes ----

// Records the passes and changes that SmoothSeries reports.
struct PassLog {
  std::vector<double> changes;
  std::int32_t last_count = 0;
  bool counted_in_order = true;

  PassObserver Observer() {
    return {[](void* self, std::int32_t passes, double change) {
              auto& log = *static_cast<PassLog*>(self);
              log.counted_in_order &= passes == log.last_count + 1;
              log.last_count = passes;
              log.changes.push_back(change);
              return true;
            },
            this};
  }
};

class SmoothSeriesTest : public ::testing::TestWithParam<examples::ModeCase> {};

TEST_P(SmoothSeriesTest, SmoothsAndReportsEachPass) {
  const auto& c = GetParam();
  Series series = MakeSeries(c.in);
  PassLog log;
  const PassObserver observer = log.Observer();
  const std::size_t bytes = SeriesBytes(c.in.size());
  WatchedStorage watched;
  EXPECT_EQ(SmoothSeries(c.mode, series, c.tol, &observer), Status::kDone);
  EXPECT_TRUE(SameBits(ToVector(series), c.out));
  EXPECT_TRUE(log.counted_in_order);
  if (c.passes >= 0) {
    EXPECT_EQ(static_cast<std::int32_t>(log.changes.size()), c.passes) << "passes";
  }
  if (!c.changes.empty()) {
    EXPECT_TRUE(SameBits(log.changes, c.changes)) << "changes";
  }
  // Mode 1 creates its two copies and nothing per pass; modes 0 and 2 the
  // scratch of their one pass; nothing for fewer than 3 values.
  const bool smooths = c.mode >= 0 && c.mode <= 2 && c.in.size() >= 3;
  EXPECT_EQ(watched.Taken(bytes), !smooths ? 0 : c.mode == 1 ? 2 : 1) << "series created";
  EXPECT_EQ(watched.Held(bytes), 0) << "series not released";
}

INSTANTIATE_TEST_SUITE_P(Examples, SmoothSeriesTest, ::testing::ValuesIn(examples::kModeCases),
                         examples::CaseName{});

// Every creation of every mode failed in turn: the series is untouched and
// nothing is held.
TEST(SmoothSeries, ExhaustedStorageLeavesTheSeriesUntouched) {
  const std::vector<double> input{2.0, 8.0, 4.0, 10.0, 6.0};
  for (std::int32_t mode : {0, 1, 2}) {
    for (std::int64_t fail_at : {1, 2}) {
      if (fail_at == 2 && mode != 1) continue;  // modes 0 and 2 create one series
      Series series = MakeSeries(input);
      WatchedStorage watched(fail_at);
      EXPECT_EQ(SmoothSeries(mode, series, 1e-3), Status::kNoStorage);
      EXPECT_TRUE(SameBits(ToVector(series), input)) << "mode " << mode << ", failing " << fail_at;
      EXPECT_EQ(watched.Held(SeriesBytes(input.size())), 0);
    }
  }
}

// An observer that asks to stop ends mode 1 after that pass, and the series
// holds that pass's values.
TEST(SmoothSeries, ObserverStopsTheLoop) {
  const std::vector<double> input{2.0, 8.0, 4.0, 10.0, 6.0};
  Series stopped = MakeSeries(input);
  std::int32_t seen = 0;
  const PassObserver stop_after_two{[](void* seen_passes, std::int32_t passes, double) {
                                      *static_cast<std::int32_t*>(seen_passes) = passes;
                                      return passes < 2;
                                    },
                                    &seen};
  EXPECT_EQ(SmoothSeries(1, stopped, 0.5, &stop_after_two), Status::kCancelled);
  EXPECT_EQ(seen, 2);
  // Two passes with a tolerance that stops after exactly two.
  Series two_passes = MakeSeries(input);
  EXPECT_EQ(SmoothSeries(1, two_passes, 1e50), Status::kDone);
  EXPECT_TRUE(SameBits(ToVector(stopped), ToVector(two_passes)));
}

}  // namespace
}  // namespace kestravol
