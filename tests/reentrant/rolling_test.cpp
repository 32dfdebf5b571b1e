// ArrSmtNormRollingR through the real shared library: every position from
// window - 1 on holds what ArrSmtNormR gives the window ending there (its
// last smoothed and standardised values, its mean and deviation), bit for
// bit, with any number of workers; the positions before hold the quiet NaN;
// refusals name their argument and write nothing; a stopped run leaves the
// NaN everywhere.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "kestravol_r.h"
#include "support/bits.hpp"
#include "support/random_series.hpp"

namespace kestravol::testing {
namespace {

constexpr std::uint64_t kUnwrittenBits = 0x5A5A5A5A5A5A5A5Au;
constexpr std::uint64_t kStoppedBits = 0x7FF8000000000000u;

struct Rolling {
  std::vector<double> values, smoothed, normal, means, devs;
  explicit Rolling(std::vector<double> v)
      : values(std::move(v)),
        smoothed(values.size(), FromBits(kUnwrittenBits)),
        normal(values.size(), FromBits(kUnwrittenBits)),
        means(values.size(), FromBits(kUnwrittenBits)),
        devs(values.size(), FromBits(kUnwrittenBits)) {}
  std::int32_t Count() const { return static_cast<std::int32_t>(values.size()); }
  std::int32_t Run(double tol, std::int32_t window, std::int32_t smooth_mode,
                   std::int32_t mean_mode, std::int32_t workers,
                   KestravolBatchProgress progress = nullptr, void* context = nullptr) {
    return ArrSmtNormRollingR(tol, Count(), values.data(), window, smooth_mode, mean_mode,
                              smoothed.data(), normal.data(), means.data(), devs.data(), progress,
                              context, workers);
  }
};

// Position t against ArrSmtNormR on the window ending there.
::testing::AssertionResult PositionIsItsWindowsCall(const Rolling& r, std::int32_t t,
                                                    std::int32_t w, double tol,
                                                    std::int32_t smooth_mode,
                                                    std::int32_t mean_mode) {
  std::vector<double> want(4, FromBits(kStoppedBits));
  if (t >= w - 1) {
    const auto n = static_cast<std::size_t>(w);
    std::vector<double> smoothed(n), normal(n);
    double mean = 0.0, dev = 0.0;
    const std::int32_t status =
        ArrSmtNormR(tol, w, r.values.data() + (t - w + 1), smooth_mode, mean_mode, smoothed.data(),
                    normal.data(), &mean, &dev, nullptr, nullptr);
    if (status != KESTRAVOL_OK) {
      return ::testing::AssertionFailure() << "window's own call: status " << status;
    }
    want = {smoothed[n - 1], normal[n - 1], mean, dev};
  }
  const auto i = static_cast<std::size_t>(t);
  ::testing::AssertionResult same =
      SameBits(std::vector<double>{r.smoothed[i], r.normal[i], r.means[i], r.devs[i]}, want);
  if (!same) same << " (position " << t << ", window " << w << ")";
  return same;
}

TEST(Rolling, EveryPositionGivesItsWindowsOwnCall) {
  std::mt19937_64 rng(20270103);
  for (const Mix mix : {Mix::kOrdinary, Mix::kSpecial, Mix::kZeros, Mix::kNaNAtOneEnd}) {
    for (const std::int32_t n : {1, 2, 3, 7, 45}) {
      const std::vector<double> series = RandomSeries(rng, mix, n);
      for (const std::int32_t w : {1, 2, 3, 20, n}) {
        if (w > n) continue;
        for (const std::int32_t smooth_mode : {-1, 0, 1, 2}) {
          // A NaN keeps mode 1 from settling (10001 passes a window).
          if (smooth_mode == 1 && mix != Mix::kOrdinary && mix != Mix::kZeros) continue;
          for (const std::int32_t mean_mode : {0, 1, 2}) {
            const std::int32_t workers = static_cast<std::int32_t>(1 + rng() % 4);
            SCOPED_TRACE(std::string(NameOf(mix)) + ", n " + std::to_string(n) + ", window " +
                         std::to_string(w) + ", smoothing " + std::to_string(smooth_mode) +
                         ", mean " + std::to_string(mean_mode) + ", " + std::to_string(workers) +
                         " workers");
            Rolling r(series);
            ASSERT_EQ(r.Run(1e-3, w, smooth_mode, mean_mode, workers), KESTRAVOL_OK);
            EXPECT_TRUE(SameBits(r.values, series)) << "the caller's values were written";
            for (std::int32_t t = 0; t < n; ++t) {
              EXPECT_TRUE(PositionIsItsWindowsCall(r, t, w, 1e-3, smooth_mode, mean_mode));
            }
          }
        }
      }
    }
  }
}

// Windows of tiny values and NaNs among ordinary ones, long enough for the
// lanes and for several groups on several threads.
TEST(Rolling, TinyValuesAndNaNsInsideWindows) {
  std::mt19937_64 rng(7);
  std::vector<double> series = RandomSeries(rng, Mix::kOrdinary, 700);
  for (std::size_t i = 100; i < 140; ++i) series[i] = std::ldexp(series[i], -1060);
  series[300] = FromBits(0x7FF8000000000123u);
  series[301] = -kInf;
  for (const std::int32_t w : {3, 20, 64}) {
    for (const std::int32_t smooth_mode : {-1, 0, 2}) {
      for (const std::int32_t mean_mode : {0, 1, 2}) {
        SCOPED_TRACE("window " + std::to_string(w) + ", smoothing " + std::to_string(smooth_mode) +
                     ", mean " + std::to_string(mean_mode));
        Rolling r(series);
        ASSERT_EQ(r.Run(1e-3, w, smooth_mode, mean_mode, 3), KESTRAVOL_OK);
        for (std::int32_t t = 0; t < r.Count(); ++t) {
          ASSERT_TRUE(PositionIsItsWindowsCall(r, t, w, 1e-3, smooth_mode, mean_mode));
        }
      }
    }
  }
}

// Long stretches of windows whose lanes fail, between ordinary ones: a NaN
// every 15 values (each its own payload: every window holds one, at every
// place in turn), then tiny values in pairs of opposite signs about a mean
// of exactly 0 (every square underflows), then an infinity every 15 values.
// The guard carried from group to group hands stretches of them to the
// plain loop and tries the lanes again after them and where the ordinary
// windows come back.
TEST(Rolling, StretchesOfWindowsWhoseLanesFail) {
  std::mt19937_64 rng(11);
  std::vector<double> series = RandomSeries(rng, Mix::kOrdinary, 2400);
  for (std::size_t i = 200; i < 800; i += 15) series[i] = FromBits(0x7FF8000000000000u | i);
  for (std::size_t i = 1000; i < 1600; i += 2) {
    series[i] = std::ldexp(1.0 + static_cast<double>(rng() % 1024) * 0x1p-10, -600 - i % 5);
    series[i + 1] = -series[i];
  }
  for (std::size_t i = 1800; i < 2200; i += 15) series[i] = i % 2 == 0 ? kInf : -kInf;
  for (const std::int32_t w : {20, 100}) {
    for (const std::int32_t smooth_mode : {-1, 2}) {
      SCOPED_TRACE("window " + std::to_string(w) + ", smoothing " + std::to_string(smooth_mode));
      Rolling r(series);
      ASSERT_EQ(r.Run(1e-3, w, smooth_mode, 0, 1), KESTRAVOL_OK);
      for (std::int32_t t = 0; t < r.Count(); ++t) {
        ASSERT_TRUE(PositionIsItsWindowsCall(r, t, w, 1e-3, smooth_mode, 0));
      }
    }
  }
}

// The kinds of series users bring, as windows of a tile (8), one more (the
// last tile overlapping the one before) and 20: prices in cents (differences
// on a grid, many exact ties), a sine with noise and uniform values of both
// signs (values far from their window's mean, whose differences are
// decided one by one), normal deviates, and stretches of zeros and of one
// repeated value (every difference zero, means of 0).
TEST(Rolling, RealKindsOfSeriesGiveEachWindowsOwnCall) {
  std::mt19937_64 rng(2027);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  struct Kind {
    const char* name;
    std::function<double(std::int32_t)> value;
  };
  double walk = 100.0;
  const Kind kinds[] = {
      {"prices",
       [&](std::int32_t) {
         walk += uniform(rng) - 0.5;
         return std::round(walk * 100.0) / 100.0;
       }},
      {"seasonal",
       [&](std::int32_t i) {
         return std::sin(i * (6.283185307179586 / 50.0)) + 0.3 * (uniform(rng) - 0.5);
       }},
      {"signed", [&](std::int32_t) { return 2.0 * uniform(rng) - 1.0; }},
      {"normal",
       [&](std::int32_t) {
         return std::sqrt(-2.0 * std::log(uniform(rng) + 0x1p-54)) *
                std::cos(6.283185307179586 * uniform(rng));
       }},
      {"zeros and repeats",
       [&](std::int32_t i) {
         return (i / 40) % 3 == 0 ? 0.0 : (i / 40) % 3 == 1 ? 0.1 : uniform(rng);
       }},
  };
  for (const Kind& kind : kinds) {
    std::vector<double> series(600);
    for (std::int32_t i = 0; i < 600; ++i) series[static_cast<std::size_t>(i)] = kind.value(i);
    for (const std::int32_t w : {8, 9, 20}) {
      for (const std::int32_t smooth_mode : {-1, 2}) {
        for (const std::int32_t mean_mode : {0, 1, 2}) {
          SCOPED_TRACE(std::string(kind.name) + ", window " + std::to_string(w) + ", smoothing " +
                       std::to_string(smooth_mode) + ", mean " + std::to_string(mean_mode));
          Rolling r(series);
          ASSERT_EQ(r.Run(1e-3, w, smooth_mode, mean_mode, 1), KESTRAVOL_OK);
          for (std::int32_t t = 0; t < r.Count(); ++t) {
            ASSERT_TRUE(PositionIsItsWindowsCall(r, t, w, 1e-3, smooth_mode, mean_mode));
          }
        }
      }
    }
  }
}

TEST(Rolling, RefusalsNameTheirArgumentAndWriteNothing) {
  struct Row {
    const char* name;
    std::int32_t want;
    double tol = 1e-3;
    std::int32_t count = 6, window = 3, workers = 1;
    int null_array = -1;  // 0 values, 1 smoothed, 2 normal, 3 means, 4 devs
    int alias = -1;       // the array made to overlap `values` by one double
  };
  const Row rows[] = {
      {"tol 0", KESTRAVOL_REFUSED_TOL, 0.0},
      {"tol NaN", KESTRAVOL_REFUSED_TOL, FromBits(0x7FF8000000000001u)},
      {"count 0", KESTRAVOL_REFUSED_COUNT, 1e-3, 0},
      {"window 0", KESTRAVOL_REFUSED_WINDOW, 1e-3, 6, 0},
      {"window above count", KESTRAVOL_REFUSED_WINDOW, 1e-3, 6, 7},
      {"values null", KESTRAVOL_REFUSED_VALUES, 1e-3, 6, 3, 1, 0},
      {"smoothed null", KESTRAVOL_REFUSED_SMOOTHED, 1e-3, 6, 3, 1, 1},
      {"normal null", KESTRAVOL_REFUSED_NORMAL, 1e-3, 6, 3, 1, 2},
      {"means null", KESTRAVOL_REFUSED_MEAN, 1e-3, 6, 3, 1, 3},
      {"devs null", KESTRAVOL_REFUSED_DEV, 1e-3, 6, 3, 1, 4},
      {"smoothed is values", KESTRAVOL_REFUSED_OVERLAP, 1e-3, 6, 3, 1, -1, 1},
      {"normal overlaps values", KESTRAVOL_REFUSED_OVERLAP, 1e-3, 6, 3, 1, -1, 2},
      {"means overlaps values", KESTRAVOL_REFUSED_OVERLAP, 1e-3, 6, 3, 1, -1, 3},
      {"devs overlaps values", KESTRAVOL_REFUSED_OVERLAP, 1e-3, 6, 3, 1, -1, 4},
      {"workers 0", KESTRAVOL_REFUSED_WORKERS, 1e-3, 6, 3, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // One block: the values, then the four outputs, each 6 doubles.
    std::vector<double> block(30, FromBits(kUnwrittenBits));
    for (int i = 0; i < 6; ++i) block[static_cast<std::size_t>(i)] = i * 1.5;
    const std::vector<double> before = block;
    double* arrays[5];
    for (int a = 0; a < 5; ++a) arrays[a] = block.data() + 6 * a;
    if (row.alias > 0) arrays[row.alias] = block.data() + (row.alias == 1 ? 0 : 5);
    if (row.null_array >= 0) arrays[row.null_array] = nullptr;
    EXPECT_EQ(ArrSmtNormRollingR(row.tol, row.count, arrays[0], row.window, 0, 0, arrays[1],
                                 arrays[2], arrays[3], arrays[4], nullptr, nullptr, row.workers),
              row.want);
    EXPECT_TRUE(SameBits(block, before));
  }
}

// A callback that stops the run: every output holds the NaN; one that goes
// on sees the windows counted up to all of them.
int32_t KESTRAVOL_CALL StopAtOnce(void* context, int32_t done, int32_t total) {
  auto* seen = static_cast<std::vector<std::int32_t>*>(context);
  seen->push_back(done);
  seen->push_back(total);
  return 1;
}
int32_t KESTRAVOL_CALL GoOn(void* context, int32_t done, int32_t total) {
  auto* seen = static_cast<std::vector<std::int32_t>*>(context);
  seen->push_back(done);
  seen->push_back(total);
  return 0;
}

TEST(Rolling, ProgressCountsWindowsAndCanStopTheRun) {
  std::mt19937_64 rng(11);
  const std::vector<double> series = RandomSeries(rng, Mix::kOrdinary, 5000);
  for (const std::int32_t smooth_mode : {-1, 1}) {
    SCOPED_TRACE("smoothing " + std::to_string(smooth_mode));
    Rolling stopped(series);
    std::vector<std::int32_t> seen;
    // One worker: the caller's thread makes the first group and asks; with
    // more, the pool's threads may finish every window before it does.
    EXPECT_EQ(stopped.Run(1e-3, 30, smooth_mode, 0, 1, &StopAtOnce, &seen), KESTRAVOL_CANCELLED);
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[1], 5000 - 30 + 1);
    for (const auto* v : {&stopped.smoothed, &stopped.normal, &stopped.means, &stopped.devs}) {
      for (const double x : *v) ASSERT_EQ(Bits(x), kStoppedBits);
    }
    Rolling done(series);
    seen.clear();
    EXPECT_EQ(done.Run(1e-3, 30, smooth_mode, 0, 2, &GoOn, &seen), KESTRAVOL_OK);
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[seen.size() - 2], 5000 - 30 + 1);
    for (std::size_t i = 2; i < seen.size(); i += 2) EXPECT_GE(seen[i], seen[i - 2]);
  }
}

}  // namespace
}  // namespace kestravol::testing
