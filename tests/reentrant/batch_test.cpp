// ArrSmtNormBatchR through the real shared library: every row gives what its
// own ArrSmtNormR call gives, bit for bit, with rows at strides, any number
// of workers and under the caller's hostile floating-point states; refusals
// name their argument and write nothing; the progress callback runs on the
// caller's thread under the caller's state and can stop the batch.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kestravol_r.h"
#include "support/bits.hpp"
#include "support/host_fp_state.hpp"
#include "support/random_series.hpp"

namespace kestravol::testing {
namespace {

constexpr std::uint64_t kUnwrittenBits = 0x5A5A5A5A5A5A5A5Au;
constexpr std::uint64_t kStoppedBits = 0x7FF8000000000000u;
constexpr std::int32_t kUnwrittenStatus = -99;

// The most rows of one case of the random batches: two groups of lanes and
// a part by default; an emulated run (qemu, valgrind) names fewer in
// KESTRAVOL_BATCH_ROWS, still more than one group of the widest lanes.
std::int32_t MostRows() {
  const char* v = std::getenv("KESTRAVOL_BATCH_ROWS");
  const long rows = v != nullptr ? std::strtol(v, nullptr, 10) : 0;
  return rows > 0 && rows < 20 ? static_cast<std::int32_t>(rows) : 20;
}

// A batch's arrays, every element not yet written holding kUnwrittenBits,
// rows `stride` apart (the gap between rows never written).
struct Batch {
  std::int32_t count, series;
  std::int64_t stride;
  std::vector<double> values, smoothed, normal, means, devs;
  std::vector<std::int32_t> statuses;

  Batch(std::int32_t n, std::int32_t rows, std::int64_t row_stride)
      : count(n),
        series(rows),
        stride(row_stride),
        values(Size(), FromBits(kUnwrittenBits)),
        smoothed(Size(), FromBits(kUnwrittenBits)),
        normal(Size(), FromBits(kUnwrittenBits)),
        means(static_cast<std::size_t>(rows), FromBits(kUnwrittenBits)),
        devs(static_cast<std::size_t>(rows), FromBits(kUnwrittenBits)),
        statuses(static_cast<std::size_t>(rows), kUnwrittenStatus) {}
  std::size_t Size() const { return static_cast<std::size_t>(series * stride + 1); }
  double* Row(std::vector<double>& v, std::int32_t k) { return v.data() + k * stride; }

  std::int32_t Run(double tol, std::int32_t smooth_mode, std::int32_t mean_mode,
                   std::int32_t workers, KestravolBatchProgress progress = nullptr,
                   void* context = nullptr) {
    return ArrSmtNormBatchR(tol, count, series, values.data(), stride, smooth_mode, mean_mode,
                            smoothed.data(), normal.data(), stride, means.data(), devs.data(),
                            statuses.data(), progress, context, workers);
  }
};

// Row k of the batch against its own ArrSmtNormR call.
::testing::AssertionResult RowIsItsOwnCall(Batch& b, std::int32_t k, double tol,
                                           std::int32_t smooth_mode, std::int32_t mean_mode) {
  const auto n = static_cast<std::size_t>(b.count);
  std::vector<double> smoothed(n), normal(n);
  double mean = 0.0, dev = 0.0;
  const std::int32_t status =
      ArrSmtNormR(tol, b.count, b.Row(b.values, k), smooth_mode, mean_mode, smoothed.data(),
                  normal.data(), &mean, &dev, nullptr, nullptr);
  if (status != b.statuses[k]) {
    return ::testing::AssertionFailure()
           << "row " << k << ": status " << b.statuses[k] << ", its own call " << status;
  }
  const double* s = b.Row(b.smoothed, k);
  const double* z = b.Row(b.normal, k);
  std::vector<double> got(s, s + n);
  got.insert(got.end(), z, z + n);
  got.push_back(b.means[k]);
  got.push_back(b.devs[k]);
  std::vector<double> want = smoothed;
  want.insert(want.end(), normal.begin(), normal.end());
  want.push_back(mean);
  want.push_back(dev);
  ::testing::AssertionResult same = SameBits(got, want);
  if (!same) same << " (row " << k << ")";
  return same;
}

// Fills the rows with series of `mix`, leaving the gaps between them alone.
void FillRows(Batch& b, std::mt19937_64& rng, Mix mix) {
  for (std::int32_t k = 0; k < b.series; ++k) {
    const std::vector<double> row = RandomSeries(rng, mix, b.count);
    std::copy(row.begin(), row.end(), b.Row(b.values, k));
  }
}

// The gaps between rows, and the places past the last row, stay unwritten.
bool GapsUnwritten(Batch& b) {
  for (std::vector<double>* v : {&b.smoothed, &b.normal}) {
    for (std::size_t i = 0; i < v->size(); ++i) {
      const bool in_row = static_cast<std::int64_t>(i) % b.stride < b.count &&
                          static_cast<std::int64_t>(i) < b.series * b.stride;
      if (!in_row && Bits((*v)[i]) != kUnwrittenBits) return false;
    }
  }
  return true;
}

TEST(Batch, EveryRowGivesItsOwnCallsBits) {
  std::mt19937_64 rng(20270114);
  for (const Mix mix : kAllMixes) {
    for (const std::int32_t n : {1, 2, 3, 4, 9, 31, 100, 1000}) {
      for (const std::int32_t smooth_mode : {-1, 0, 1, 2}) {
        // Mode 1 with a NaN runs 10001 passes: short series only.
        if (smooth_mode == 1 && n > 31 && mix != Mix::kOrdinary) continue;
        const std::int32_t series = static_cast<std::int32_t>(1 + rng() % MostRows());
        const std::int32_t workers = static_cast<std::int32_t>(1 + rng() % 4);
        Batch b(n, series, n + static_cast<std::int64_t>(rng() % 3));
        FillRows(b, rng, mix);
        const std::vector<double> host = b.values;
        const std::int32_t mean_mode = static_cast<std::int32_t>(rng() % 3);
        const double tol = rng() % 2 == 0 ? 1e-3 : 1e-9;
        SCOPED_TRACE(std::string(NameOf(mix)) + ", n " + std::to_string(n) + ", smoothing " +
                     std::to_string(smooth_mode) + ", mean " + std::to_string(mean_mode) + ", " +
                     std::to_string(series) + " series, " + std::to_string(workers) + " workers");
        ASSERT_EQ(b.Run(tol, smooth_mode, mean_mode, workers), KESTRAVOL_OK);
        EXPECT_TRUE(SameBits(b.values, host)) << "the caller's values were written";
        EXPECT_TRUE(GapsUnwritten(b)) << "written between rows";
        for (std::int32_t k = 0; k < series; ++k) {
          EXPECT_TRUE(RowIsItsOwnCall(b, k, tol, smooth_mode, mean_mode));
        }
      }
    }
  }
}

// Stretches of rows whose lanes fail, between ordinary ones, as many
// groups in a row: a NaN first (each its own payload), NaNs throughout, an
// infinity, tiny values in pairs of opposite signs about a mean of exactly
// 0 (every square underflows), and groups where three rows of eight carry a
// NaN. The guard carried from group to group hands stretches of them to
// the plain loop and tries the lanes again after them; every row is still
// its own call's bits.
TEST(Batch, StretchesOfRowsWhoseLanesFailGiveTheirOwnCallsBits) {
  std::mt19937_64 rng(20270103);
  const int stretches[][2] = {{1, 5}, {0, 2}, {4, 5}, {0, 1}, {2, 4}, {5, 2}, {3, 3}, {0, 2}};
  for (const std::int32_t n : {20, 100}) {
    std::int32_t series = 0;
    for (const auto& stretch : stretches) series += 8 * stretch[1];
    Batch b(n, series, n);
    std::int32_t k = 0;
    for (const auto& stretch : stretches) {
      for (int g = 0; g < 8 * stretch[1]; ++g, ++k) {
        double* const row = b.Row(b.values, k);
        const std::vector<double> ordinary = RandomSeries(rng, Mix::kOrdinary, n);
        std::copy(ordinary.begin(), ordinary.end(), row);
        const auto payload = static_cast<std::uint64_t>(k) + 1;
        switch (stretch[0]) {
          case 1:
            row[0] = FromBits(0x7FF8000000000000u | payload);
            break;
          case 2:
            for (std::int32_t i = 0; i < n; ++i) {
              row[i] =
                  FromBits(0x7FF8000000000000u | (payload << 8) | static_cast<std::uint64_t>(i));
            }
            break;
          case 3:
            row[n / 3] = std::numeric_limits<double>::infinity();
            break;
          case 4:
            for (std::int32_t i = 0; i < n; i += 2) {
              row[i] = std::ldexp(1.0 + static_cast<double>(rng() % 1024) * 0x1p-10, -600 - i % 5);
              row[i + 1] = -row[i];
            }
            break;
          case 5:
            if (k % 8 < 3) row[k % n] = FromBits(0x7FF8000000000000u | payload);
            break;
          default:
            break;
        }
      }
    }
    for (const std::int32_t smooth_mode : {-1, 2}) {
      for (const std::int32_t workers : {1, 3}) {
        SCOPED_TRACE("n " + std::to_string(n) + ", smoothing " + std::to_string(smooth_mode) +
                     ", " + std::to_string(workers) + " workers");
        ASSERT_EQ(b.Run(1e-3, smooth_mode, 0, workers), KESTRAVOL_OK);
        for (std::int32_t r = 0; r < series; ++r) {
          EXPECT_TRUE(RowIsItsOwnCall(b, r, 1e-3, smooth_mode, 0));
        }
      }
    }
  }
}

// Working in place, as ArrSmtNormR allows it: smoothed == values or
// normal == values at the values' stride. Each row of the values becomes its
// smoothed or standardised series, and every result is the bits the batch
// gives with separate arrays, in every mode and on both paths (the lanes,
// and the series one by one: the lanes take rows of at most 16384 values).
TEST(Batch, WorksInPlaceWhereArrSmtNormRDoes) {
  std::mt19937_64 rng(29);
  for (const bool standardising : {false, true}) {
    for (const Mix mix : {Mix::kOrdinary, Mix::kSpecial, Mix::kSignalling}) {
      for (const std::int32_t n : {1, 3, 17, 257, 16385}) {
        for (const std::int32_t smooth_mode : {-1, 0, 1, 2}) {
          if (smooth_mode == 1 && n > 17 && mix != Mix::kOrdinary) continue;
          if (n > 257 && mix != Mix::kOrdinary) continue;
          const std::int32_t series = n > 257 ? 2 : 11;
          SCOPED_TRACE(std::string(standardising ? "normal" : "smoothed") + " == values, " +
                       NameOf(mix) + ", n " + std::to_string(n) + ", smoothing " +
                       std::to_string(smooth_mode));
          Batch b(n, series, n + 1);
          FillRows(b, rng, mix);
          Batch want = b;
          const std::int32_t mean_mode = static_cast<std::int32_t>(rng() % 3);
          ASSERT_EQ(want.Run(1e-3, smooth_mode, mean_mode, 3), KESTRAVOL_OK);
          double* const smoothed = standardising ? b.smoothed.data() : b.values.data();
          double* const normal = standardising ? b.values.data() : b.normal.data();
          ASSERT_EQ(ArrSmtNormBatchR(1e-3, n, series, b.values.data(), b.stride, smooth_mode,
                                     mean_mode, smoothed, normal, b.stride, b.means.data(),
                                     b.devs.data(), b.statuses.data(), nullptr, nullptr, 3),
                    KESTRAVOL_OK);
          (standardising ? b.normal : b.smoothed) = b.values;
          b.values = want.values;
          EXPECT_TRUE(SameBits(b.smoothed, want.smoothed));
          EXPECT_TRUE(SameBits(b.normal, want.normal));
          EXPECT_TRUE(SameBits(b.means, want.means));
          EXPECT_TRUE(SameBits(b.devs, want.devs));
          EXPECT_EQ(b.statuses, want.statuses);
        }
      }
    }
  }
}

// Where both entries let the arrays lie: every array at an offset (in
// doubles; statuses in int32_t) into one arena of random values, three rows
// of four values at the strides given. An allowed placement gives each row
// the bits of its own call on separate arrays and writes nothing but its
// outputs; a refused one writes nothing at all. ArrSmtNormR is called on
// row 0 of the same placement (its arrays hold one row).
TEST(Placements, BothEntriesAllowAndRefuseTheSame) {
  constexpr std::int32_t kCount = 4, kSeries = 3;
  struct Place {
    const char* name;
    std::int32_t want_batch, want_one;
    std::int64_t values = 0, smoothed = 64, normal = 128, means = 192, devs = 200, statuses = 416;
    std::int64_t values_stride = 4, out_stride = 4;
  };
  constexpr std::int32_t kOk = KESTRAVOL_OK, kOverlap = KESTRAVOL_REFUSED_OVERLAP,
                         kStride = KESTRAVOL_REFUSED_STRIDE;
  const Place places[] = {
      {"separate arrays", kOk, kOk},
      {"smoothed == values", kOk, kOk, 0, 0},
      {"normal == values", kOk, kOk, 0, 64, 0},
      {"smoothed == values, normal in the gaps of their rows", kOk, kOk, 0, 0, 4, 192, 200, 416, 8,
       8},
      {"smoothed, normal and values interleaved", kOk, kOk, 0, 4, 8, 192, 200, 416, 12, 12},
      {"the numbers in the gaps of the rows", kOk, kOk, 0, 64, 128, 68, 76, 264, 8, 8},
      {"values and smoothed at two strides, rows apart", kOk, kOk, 0, 4, 128, 192, 200, 416, 8, 16},
      {"smoothed == values at another stride", kStride, kOk, 0, 0, 128, 192, 200, 416, 4, 5},
      {"normal == values at another stride", kStride, kOk, 0, 64, 0, 192, 200, 416, 4, 5},
      {"smoothed == values == normal", kOverlap, kOverlap, 0, 0, 0},
      {"normal == smoothed", kOverlap, kOverlap, 0, 64, 64},
      {"smoothed one double after values", kOverlap, kOverlap, 0, 1},
      {"normal one double before values", kOverlap, kOverlap, 65, 0, 64},
      {"normal's first row on smoothed's last", kOverlap, kOk, 0, 64, 72},
      {"values and smoothed at two strides, meeting at a later row", kOverlap, kOk, 0, 4, 128, 192,
       200, 416, 8, 12},
      {"means in a row of smoothed", kOverlap, kOverlap, 0, 64, 128, 65},
      {"means over the end of a row of normal", kOverlap, kOk, 0, 64, 128, 138, 200, 416},
      {"devs in values", kOverlap, kOverlap, 0, 64, 128, 192, 2},
      {"devs one double after means", kOverlap, kOk, 0, 64, 128, 192, 193},
      {"statuses in a row of normal", kOverlap, kOk, 0, 64, 128, 192, 200, 266},
      {"statuses over the last of means", kOverlap, kOk, 0, 64, 128, 192, 200, 388},
      {"statuses in a row of values", kOverlap, kOk, 0, 64, 128, 192, 200, 17, 8},
  };
  std::mt19937_64 rng(41);
  for (const Place& p : places) {
    SCOPED_TRACE(p.name);
    std::vector<double> arena = RandomSeries(rng, Mix::kOrdinary, 256);
    const std::vector<double> before = arena;
    double* const base = arena.data();
    auto* const statuses = reinterpret_cast<std::int32_t*>(base) + p.statuses;
    // What each row's own call gives on separate arrays; the bytes the
    // call may write.
    std::vector<bool> output(arena.size() * 2, false);  // by int32_t
    const auto mark = [&](std::int64_t at, std::int64_t halves) {
      for (std::int64_t i = 0; i < halves; ++i) output[static_cast<std::size_t>(at + i)] = true;
    };
    for (const bool batch : {true, false}) {
      const std::int32_t series = batch ? kSeries : 1;
      arena = before;
      std::fill(output.begin(), output.end(), false);
      const std::int32_t got =
          batch ? ArrSmtNormBatchR(1e-3, kCount, series, base + p.values, p.values_stride, 2, 1,
                                   base + p.smoothed, base + p.normal, p.out_stride, base + p.means,
                                   base + p.devs, statuses, nullptr, nullptr, 4)
                : ArrSmtNormR(1e-3, kCount, base + p.values, 2, 1, base + p.smoothed,
                              base + p.normal, base + p.means, base + p.devs, nullptr, nullptr);
      SCOPED_TRACE(batch ? "ArrSmtNormBatchR" : "ArrSmtNormR");
      EXPECT_EQ(got, batch ? p.want_batch : p.want_one);
      if (got != KESTRAVOL_OK) {
        EXPECT_TRUE(SameBits(arena, before)) << "a refused call wrote";
        continue;
      }
      for (std::int32_t k = 0; k < series; ++k) {
        std::vector<double> smoothed(kCount), normal(kCount);
        double mean = 0.0, dev = 0.0;
        ASSERT_EQ(ArrSmtNormR(1e-3, kCount, before.data() + p.values + k * p.values_stride, 2, 1,
                              smoothed.data(), normal.data(), &mean, &dev, nullptr, nullptr),
                  KESTRAVOL_OK);
        const double* s = base + p.smoothed + k * p.out_stride;
        const double* z = base + p.normal + k * p.out_stride;
        EXPECT_TRUE(SameBits(std::vector<double>(s, s + kCount), smoothed)) << "row " << k;
        EXPECT_TRUE(SameBits(std::vector<double>(z, z + kCount), normal)) << "row " << k;
        EXPECT_TRUE(SameBits(base[p.means + k], mean)) << "row " << k;
        EXPECT_TRUE(SameBits(base[p.devs + k], dev)) << "row " << k;
        mark(2 * (p.smoothed + k * p.out_stride), 2 * kCount);
        mark(2 * (p.normal + k * p.out_stride), 2 * kCount);
        mark(2 * (p.means + k), 2);
        mark(2 * (p.devs + k), 2);
        if (batch) {
          EXPECT_EQ(statuses[k], KESTRAVOL_OK);
          mark(p.statuses + k, 1);
        }
      }
      for (std::size_t i = 0; i < output.size(); ++i) {
        if (output[i]) continue;
        std::uint32_t now = 0, was = 0;
        std::memcpy(&now, reinterpret_cast<const unsigned char*>(arena.data()) + 4 * i, 4);
        std::memcpy(&was, reinterpret_cast<const unsigned char*>(before.data()) + 4 * i, 4);
        ASSERT_EQ(now, was) << "written outside the outputs, at int32_t " << i;
      }
    }
  }
}

TEST(Batch, ModesOutsideTheirRangesAreClampedAsForOneSeries) {
  std::mt19937_64 rng(7);
  Batch b(50, 5, 50);
  FillRows(b, rng, Mix::kOrdinary);
  for (const auto& [smooth, mean] : {std::pair{-7, 9}, std::pair{5, -3}}) {
    ASSERT_EQ(b.Run(1e-3, smooth, mean, 2), KESTRAVOL_OK);
    for (std::int32_t k = 0; k < 5; ++k) EXPECT_TRUE(RowIsItsOwnCall(b, k, 1e-3, smooth, mean));
  }
}

TEST(Batch, RefusalsNameTheirArgumentAndWriteNothing) {
  struct Row {
    const char* name;
    std::int32_t want;
    double tol = 1e-3;
    std::int32_t count = 4, series = 3;
    std::int64_t values_stride = 4, out_stride = 4;
    bool null_values = false, null_smoothed = false, null_normal = false, null_means = false,
         null_devs = false, null_statuses = false;
    bool smoothed_is_values = false;
    std::int32_t workers = 1;
  };
  std::vector<Row> rows(12);
  rows[0] = {"tol 0", KESTRAVOL_REFUSED_TOL, 0.0};
  rows[1] = {"tol NaN", KESTRAVOL_REFUSED_TOL, FromBits(0x7FF8000000000001u)};
  rows[2] = {"count 0", KESTRAVOL_REFUSED_COUNT, 1e-3, 0};
  rows[3] = {"series -1", KESTRAVOL_REFUSED_SERIES, 1e-3, 4, -1};
  rows[4] = {"values null", KESTRAVOL_REFUSED_VALUES};
  rows[4].null_values = true;
  rows[5] = {"smoothed null", KESTRAVOL_REFUSED_SMOOTHED};
  rows[5].null_smoothed = true;
  rows[6] = {"normal null", KESTRAVOL_REFUSED_NORMAL};
  rows[6].null_normal = true;
  rows[7] = {"means null", KESTRAVOL_REFUSED_MEAN};
  rows[7].null_means = true;
  rows[8] = {"devs null", KESTRAVOL_REFUSED_DEV};
  rows[8].null_devs = true;
  rows[9] = {"rows overlapping (stride below count)", KESTRAVOL_REFUSED_STRIDE, 1e-3, 4, 3, 4, 3};
  rows[10] = {
      "rows beyond the address space", KESTRAVOL_REFUSED_STRIDE, 1e-3, 4, 3, std::int64_t{1} << 62};
  rows[11] = {"workers 0", KESTRAVOL_REFUSED_WORKERS};
  rows[11].workers = 0;
  rows.push_back({"statuses null", KESTRAVOL_REFUSED_STATUSES});
  rows.back().null_statuses = true;
  rows.push_back(
      {"smoothed == values at another stride", KESTRAVOL_REFUSED_STRIDE, 1e-3, 4, 3, 4, 5});
  rows.back().smoothed_is_values = true;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Batch b(4, 3, 5);
    for (double& v : b.values) v = 1.5;
    const std::vector<double> untouched = b.smoothed;
    const std::vector<double> values = b.values;
    double* const smoothed = r.smoothed_is_values ? b.values.data() : b.smoothed.data();
    const std::int32_t got = ArrSmtNormBatchR(
        r.tol, r.count, r.series, r.null_values ? nullptr : b.values.data(), r.values_stride, 0, 0,
        r.null_smoothed ? nullptr : smoothed, r.null_normal ? nullptr : b.normal.data(),
        r.out_stride, r.null_means ? nullptr : b.means.data(),
        r.null_devs ? nullptr : b.devs.data(), r.null_statuses ? nullptr : b.statuses.data(),
        nullptr, nullptr, r.workers);
    EXPECT_EQ(got, r.want);
    EXPECT_TRUE(SameBits(b.smoothed, untouched));
    EXPECT_TRUE(SameBits(b.values, values));
    EXPECT_TRUE(SameBits(b.normal, untouched));
    EXPECT_TRUE(SameBits(b.means, std::vector<double>(3, FromBits(kUnwrittenBits))));
    EXPECT_EQ(b.statuses, std::vector<std::int32_t>(3, kUnwrittenStatus));
  }
  // No series: nothing to do, nothing written.
  Batch none(4, 1, 4);
  EXPECT_EQ(ArrSmtNormBatchR(1e-3, 4, 0, none.values.data(), 4, 0, 0, none.smoothed.data(),
                             none.normal.data(), 4, none.means.data(), none.devs.data(),
                             none.statuses.data(), nullptr, nullptr, 1),
            KESTRAVOL_OK);
  EXPECT_EQ(none.statuses[0], kUnwrittenStatus);
}

struct Watch {
  std::vector<std::int32_t> done;
  std::int32_t total = 0;
  std::size_t stop_after = 0;  // the call that asks to stop (0: none)
  bool fp_state_is_callers = true;
#if defined(__i386__) || defined(__x86_64__)
  HostFpState caller{};
#endif
};

std::int32_t KESTRAVOL_CALL OnProgress(void* context, std::int32_t done, std::int32_t total) {
  auto* w = static_cast<Watch*>(context);
  w->done.push_back(done);
  w->total = total;
#if defined(__i386__) || defined(__x86_64__)
  const HostFpState now = ReadHostFpState();
  if (now.x87_control != w->caller.x87_control ||
      (now.mxcsr & ~0x3Fu) != (w->caller.mxcsr & ~0x3Fu)) {
    w->fp_state_is_callers = false;
  }
#endif
  return w->done.size() == w->stop_after ? 1 : 0;
}

TEST(Batch, ProgressCountsTheSeriesAndCanStopTheBatch) {
  std::mt19937_64 rng(11);
  for (const std::int32_t workers : {1, 4}) {
    SCOPED_TRACE(std::to_string(workers) + " workers");
    Batch b(40, 100, 40);
    FillRows(b, rng, Mix::kOrdinary);
    Watch w;
#if defined(__i386__) || defined(__x86_64__)
    w.caller = ReadHostFpState();
#endif
    ASSERT_EQ(b.Run(1e-3, 2, 0, workers, &OnProgress, &w), KESTRAVOL_OK);
    ASSERT_FALSE(w.done.empty());
    EXPECT_EQ(w.done.back(), 100);
    EXPECT_EQ(w.total, 100);
    for (std::size_t i = 1; i < w.done.size(); ++i) EXPECT_LE(w.done[i - 1], w.done[i]);

    // Stopped at the first call: the rows complete by then are their own
    // calls', every other row is cancelled and holds the NaN. On the
    // caller's thread alone the first call comes after the first group, so
    // rows are left to cancel; with workers it comes after 32 groups for
    // each thread, beyond this batch's 13, and the batch is then complete
    // (ProgressSeesTheBatchPaused stops a batch of workers).
    for (const std::int32_t mode : {-1, 1}) {
      Watch stop;
      stop.stop_after = 1;
      const std::int32_t status = b.Run(1e-3, mode, 1, workers, &OnProgress, &stop);
      if (workers == 1 || status != KESTRAVOL_OK) {
        EXPECT_EQ(status, KESTRAVOL_CANCELLED);
      }
      std::int32_t cancelled = 0;
      for (std::int32_t k = 0; k < 100; ++k) {
        if (b.statuses[k] == KESTRAVOL_OK) {
          EXPECT_TRUE(RowIsItsOwnCall(b, k, 1e-3, mode, 1));
          continue;
        }
        ASSERT_EQ(b.statuses[k], KESTRAVOL_CANCELLED) << "row " << k;
        ++cancelled;
        for (const double* v : {b.Row(b.smoothed, k), b.Row(b.normal, k)}) {
          for (std::int32_t i = 0; i < 40; ++i) EXPECT_EQ(Bits(v[i]), kStoppedBits);
        }
        EXPECT_EQ(Bits(b.means[k]), kStoppedBits);
        EXPECT_EQ(Bits(b.devs[k]), kStoppedBits);
      }
      EXPECT_EQ(cancelled > 0, status == KESTRAVOL_CANCELLED);
      EXPECT_EQ(stop.done.size(), 1u) << "called again after the stop";
    }
  }
}

// Emulated runs (qemu, valgrind) name fewer rows in KESTRAVOL_BATCH_ROWS
// and take longer for everything.
bool Emulated() {
  return std::getenv("KESTRAVOL_BATCH_ROWS") != nullptr;
}
std::chrono::seconds Limit() {
  return std::chrono::seconds(Emulated() ? 300 : 30);
}

// Ends the program, which fails the test, where what it watches hangs.
class Watchdog {
 public:
  explicit Watchdog(const char* what)
      : thread_([this, what] {
          std::unique_lock<std::mutex> hold(mutex_);
          if (!ended_.wait_for(hold, Limit(), [this] { return done_; })) {
            std::fprintf(stderr, "watchdog: %s has not ended after %lld s\n", what,
                         static_cast<long long>(Limit().count()));
            std::_Exit(3);
          }
        }) {}
  ~Watchdog() {
    {
      const std::lock_guard<std::mutex> hold(mutex_);
      done_ = true;
    }
    ended_.notify_all();
    thread_.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  bool done_ = false;
  std::thread thread_;
};

// The outputs of a batch, to see whether anything wrote them.
std::vector<double> OutputsOf(const Batch& b) {
  std::vector<double> all = b.smoothed;
  all.insert(all.end(), b.normal.begin(), b.normal.end());
  all.insert(all.end(), b.means.begin(), b.means.end());
  all.insert(all.end(), b.devs.begin(), b.devs.end());
  for (const std::int32_t s : b.statuses) all.push_back(static_cast<double>(s));
  return all;
}

// Rows done to the last as the caller left them (kUnwrittenBits, the
// status kUnwrittenStatus).
bool UntouchedFrom(const Batch& b, std::int32_t done) {
  for (std::int64_t i = done * b.stride; i < static_cast<std::int64_t>(b.smoothed.size()); ++i) {
    if (Bits(b.smoothed[static_cast<std::size_t>(i)]) != kUnwrittenBits ||
        Bits(b.normal[static_cast<std::size_t>(i)]) != kUnwrittenBits) {
      return false;
    }
  }
  for (auto k = static_cast<std::size_t>(done); k < b.statuses.size(); ++k) {
    if (b.statuses[k] != kUnwrittenStatus || Bits(b.means[k]) != kUnwrittenBits ||
        Bits(b.devs[k]) != kUnwrittenBits) {
      return false;
    }
  }
  return true;
}

// At every call of the progress callback the batch is paused: rows 0 to
// done - 1 are complete, the others as the caller left them, and nothing
// writes the outputs while the callback runs (it waits a little to see, at
// its first eight calls). Rows of 1024 values: with four workers the first
// checkpoint comes after 32 groups of 8 rows for each.
struct PauseCheck {
  Batch* batch;
  std::int32_t calls = 0;
  std::string fault;
};

std::int32_t KESTRAVOL_CALL CheckPaused(void* context, std::int32_t done, std::int32_t) {
  auto* c = static_cast<PauseCheck*>(context);
  if (++c->calls > 8) return 0;
  const std::vector<double> seen = OutputsOf(*c->batch);
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (c->fault.empty() && !UntouchedFrom(*c->batch, done)) {
    c->fault = "rows from " + std::to_string(done) + " on were written by call " +
               std::to_string(c->calls);
  }
  if (c->fault.empty() && !SameBits(OutputsOf(*c->batch), seen)) {
    c->fault = "the outputs changed during call " + std::to_string(c->calls);
  }
  return 0;
}

TEST(Batch, ProgressSeesTheBatchPaused) {
  const Watchdog watchdog("a batch with progress");
  std::mt19937_64 rng(17);
  const std::int32_t series = 1100;
  for (const std::int32_t workers : {1, 4}) {
    SCOPED_TRACE(std::to_string(workers) + " workers");
    Batch b(1024, series, 1024);
    FillRows(b, rng, Mix::kOrdinary);
    PauseCheck check{&b, 0, {}};
    ASSERT_EQ(b.Run(1e-3, 2, 0, workers, &CheckPaused, &check), KESTRAVOL_OK);
    EXPECT_EQ(check.fault, "");
    EXPECT_GT(check.calls, 1);
    for (std::int32_t k = 0; k < series; ++k) EXPECT_TRUE(RowIsItsOwnCall(b, k, 1e-3, 2, 0));

    // Stopped at the first checkpoint: the rows it counted complete, every
    // other cancelled and holding the NaN.
    Watch stop;
    stop.stop_after = 1;
    ASSERT_EQ(b.Run(1e-3, -1, 2, workers, &OnProgress, &stop), KESTRAVOL_CANCELLED);
    ASSERT_EQ(stop.done.size(), 1u);
    for (std::int32_t k = 0; k < series; ++k) {
      if (k < stop.done[0]) {
        EXPECT_TRUE(RowIsItsOwnCall(b, k, 1e-3, -1, 2));
        continue;
      }
      ASSERT_EQ(b.statuses[k], KESTRAVOL_CANCELLED) << "row " << k;
      for (const double* v : {b.Row(b.smoothed, k), b.Row(b.normal, k)}) {
        for (std::int32_t i = 0; i < b.count; ++i) ASSERT_EQ(Bits(v[i]), kStoppedBits);
      }
      ASSERT_EQ(Bits(b.means[k]), kStoppedBits);
      ASSERT_EQ(Bits(b.devs[k]), kStoppedBits);
    }
  }
}

// A callback that leaves the batch by longjmp or an exception, at its first
// call: nothing of the library goes on writing the caller's arrays (rows 0
// to done - 1 complete, the others untouched, and nothing changes after),
// and the next batch on many threads runs whole. Rows of 1024 values, as
// above.
struct Leaver {
  bool jump;
  std::jmp_buf* where = nullptr;
  std::int32_t done = -1;
};

std::int32_t KESTRAVOL_CALL LeaveTheBatch(void* context, std::int32_t done, std::int32_t) {
  auto* l = static_cast<Leaver*>(context);
  l->done = done;
  if (l->jump) std::longjmp(*l->where, 1);
  throw std::runtime_error("leaving the batch");
}

bool LeaveBatch(Batch& b, Leaver& leaver, std::int32_t workers) {
  std::jmp_buf where;
  leaver.where = &where;
  if (setjmp(where) != 0) return true;
  try {
    static_cast<void>(b.Run(1e-3, 2, 1, workers, &LeaveTheBatch, &leaver));
  } catch (const std::runtime_error&) {
    return true;
  }
  return false;
}

TEST(Batch, ACallbackThatLeavesLeavesNothingRunning) {
  const Watchdog watchdog("a batch left by its callback, or the next");
  std::mt19937_64 rng(23);
  const std::int32_t series = Emulated() ? 1100 : 2000;
  for (const bool jump : {true, false}) {
    SCOPED_TRACE(jump ? "longjmp" : "exception");
    Batch b(1024, series, 1025);
    FillRows(b, rng, Mix::kOrdinary);
    Leaver leaver{jump, nullptr, -1};
    ASSERT_TRUE(LeaveBatch(b, leaver, 4)) << "the batch returned";
    const std::vector<double> left = OutputsOf(b);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(SameBits(OutputsOf(b), left)) << "written after the callback left";
    ASSERT_GE(leaver.done, 0);
    ASSERT_LT(leaver.done, series);
    EXPECT_TRUE(UntouchedFrom(b, leaver.done));
    for (std::int32_t k = 0; k < leaver.done; ++k) {
      EXPECT_TRUE(RowIsItsOwnCall(b, k, 1e-3, 2, 1));
    }

    Batch next(1024, series, 1025);
    next.values = b.values;
    ASSERT_EQ(next.Run(1e-3, 0, 2, 4), KESTRAVOL_OK);
    for (std::int32_t k = 0; k < series; ++k) EXPECT_TRUE(RowIsItsOwnCall(next, k, 1e-3, 0, 2));
  }
}

#if !defined(_WIN32) && !defined(__SANITIZE_THREAD__)
// Forked children. A child has only the thread that forked: the pool must
// start its own threads there, as many as a batch asks for, whatever the
// parent's threads were doing at the fork.

// The threads of this process.
int ThreadsOfProcess() {
  DIR* const tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return -1;
  int threads = 0;
  while (const dirent* e = readdir(tasks)) threads += e->d_name[0] != '.' ? 1 : 0;
  closedir(tasks);
  return threads;
}

// A child's batch on four workers: every row its own call's bits, and the
// three pool threads it asked for running in the child.
int ChildBatch() {
  std::mt19937_64 rng(static_cast<std::uint64_t>(getpid()));
  Batch b(50, 64, 51);
  FillRows(b, rng, Mix::kOrdinary);
  if (b.Run(1e-3, 2, 1, 4) != KESTRAVOL_OK) return 1;
  for (std::int32_t k = 0; k < b.series; ++k) {
    if (!RowIsItsOwnCall(b, k, 1e-3, 2, 1)) return 2;
  }
  const int threads = ThreadsOfProcess();
  return threads < 0 || threads >= 4 ? 0 : 3;
}

// Forks `children` children that each run ChildBatch, and waits for them
// until Limit(), killing those still running then: what went wrong, or
// nothing.
std::string ForkBatches(int children) {
  std::vector<pid_t> running;
  for (int i = 0; i < children; ++i) {
    const pid_t pid = fork();
    if (pid == 0) _exit(ChildBatch());
    if (pid < 0) break;
    running.push_back(pid);
  }
  std::string fault;
  if (static_cast<int>(running.size()) < children) fault += "fork failed; ";
  int wrong = 0, threads = 0;
  const auto deadline = std::chrono::steady_clock::now() + Limit();
  while (!running.empty() && std::chrono::steady_clock::now() < deadline) {
    for (std::size_t i = 0; i < running.size();) {
      int status = 0;
      if (waitpid(running[i], &status, WNOHANG) == 0) {
        ++i;
        continue;
      }
      if (!WIFEXITED(status) || WEXITSTATUS(status) == 1 || WEXITSTATUS(status) == 2) ++wrong;
      if (WIFEXITED(status) && WEXITSTATUS(status) == 3) ++threads;
      running.erase(running.begin() + static_cast<std::ptrdiff_t>(i));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  for (const pid_t pid : running) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  if (!running.empty()) fault += std::to_string(running.size()) + " hung; ";
  if (wrong > 0) fault += std::to_string(wrong) + " with wrong results or a crash; ";
  if (threads > 0) fault += std::to_string(threads) + " ran on fewer threads than asked; ";
  return fault;
}

int Children() {
  return Emulated() ? 8 : 50;
}

TEST(BatchFork, ChildrenForkedWhileAThreadRunsBatchesRunTheirOwn) {
  std::mt19937_64 rng(5);
  Batch b(8, 40, 8);
  FillRows(b, rng, Mix::kOrdinary);
  std::atomic<bool> stop{false};
  std::atomic<int> batches{0};
  std::thread busy([&] {
    while (!stop.load()) {
      if (b.Run(1e-3, 2, 0, 4) != KESTRAVOL_OK) break;
      ++batches;
    }
  });
  while (batches.load() == 0) std::this_thread::yield();
  const std::string fault = ForkBatches(Children());
  stop = true;
  busy.join();
  EXPECT_EQ(fault, "");
}

TEST(BatchFork, ChildrenForkedWithThePoolIdleRunTheirOwn) {
  std::mt19937_64 rng(6);
  Batch b(50, 64, 50);
  FillRows(b, rng, Mix::kOrdinary);
  ASSERT_EQ(b.Run(1e-3, 2, 0, 4), KESTRAVOL_OK);
  EXPECT_EQ(ForkBatches(Children()), "");
}
#endif

#if defined(__i386__) || defined(__x86_64__)
TEST(Batch, RunsUnderTheModelWhateverTheCallersFloatingPointState) {
  std::vector<NamedFpState> states(std::begin(kHostileFpStates), std::end(kHostileFpStates));
  states.push_back({"every exception unmasked", 0x0360, 0x0000});
  std::mt19937_64 rng(3);
  for (const Mix mix : kAllMixes) {
    Batch b(64, 19, 65);
    FillRows(b, rng, mix);
    for (const std::int32_t mode : {-1, 0, 2}) {
      for (const std::int32_t workers : {1, 3}) {
        Batch want = b;
        ASSERT_EQ(want.Run(1e-3, mode, 2, workers), KESTRAVOL_OK);
        for (const NamedFpState& s : states) {
          SCOPED_TRACE(std::string(s.name) + ", " + NameOf(mix) + ", smoothing " +
                       std::to_string(mode) + ", " + std::to_string(workers) + " workers");
          Batch got = b;
          Watch w;
          const HostFpState original = ReadHostFpState();
          WriteHostFpState({s.cw, s.mxcsr});
          w.caller = ReadHostFpState();
          const std::int32_t status = got.Run(1e-3, mode, 2, workers, &OnProgress, &w);
          const HostFpState after = ReadHostFpState();
          WriteHostFpState(original);
          EXPECT_EQ(status, KESTRAVOL_OK);
          EXPECT_TRUE(w.fp_state_is_callers) << "the callback ran under another state";
          EXPECT_TRUE(SameBits(got.smoothed, want.smoothed));
          EXPECT_TRUE(SameBits(got.normal, want.normal));
          EXPECT_TRUE(SameBits(got.means, want.means));
          EXPECT_TRUE(SameBits(got.devs, want.devs));
          EXPECT_EQ(after.x87_control, s.cw);
          EXPECT_EQ(after.mxcsr & ~0x3Fu, s.mxcsr & ~0x3Fu);
        }
        for (std::int32_t k = 0; k < 19; ++k) EXPECT_TRUE(RowIsItsOwnCall(want, k, 1e-3, mode, 2));
      }
    }
  }
}
#endif

}  // namespace
}  // namespace kestravol::testing
