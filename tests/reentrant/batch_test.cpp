// ArrSmtNormBatchR through the real shared library: every row gives what its
// own ArrSmtNormR call gives, bit for bit, with rows at strides, any number
// of workers and under the caller's hostile floating-point states; refusals
// name their argument and write nothing; the progress callback runs on the
// caller's thread under the caller's state and can stop the batch.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <random>
#include <string>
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

// Smoothing in place: each row of the values becomes its smoothed series,
// every row's results those of its own call on the values as they were.
TEST(Batch, SmoothsInPlaceWhenSmoothedIsValues) {
  std::mt19937_64 rng(29);
  for (const Mix mix : {Mix::kOrdinary, Mix::kSpecial, Mix::kSignalling}) {
    for (const std::int32_t n : {1, 3, 17, 257}) {
      for (const std::int32_t smooth_mode : {-1, 0, 1, 2}) {
        if (smooth_mode == 1 && n > 17 && mix != Mix::kOrdinary) continue;
        SCOPED_TRACE(std::string(NameOf(mix)) + ", n " + std::to_string(n) + ", smoothing " +
                     std::to_string(smooth_mode));
        Batch b(n, 11, n + 1);
        FillRows(b, rng, mix);
        Batch original = b;
        const std::int32_t mean_mode = static_cast<std::int32_t>(rng() % 3);
        ASSERT_EQ(
            ArrSmtNormBatchR(1e-3, n, b.series, b.values.data(), b.stride, smooth_mode, mean_mode,
                             b.values.data(), b.normal.data(), b.stride, b.means.data(),
                             b.devs.data(), b.statuses.data(), nullptr, nullptr, 3),
            KESTRAVOL_OK);
        original.smoothed = b.values;
        original.normal = b.normal;
        original.means = b.means;
        original.devs = b.devs;
        original.statuses = b.statuses;
        for (std::int32_t k = 0; k < b.series; ++k) {
          EXPECT_TRUE(RowIsItsOwnCall(original, k, 1e-3, smooth_mode, mean_mode));
        }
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
    // rows are left to cancel; with workers the other threads may have made
    // every row by then (an emulator's threads often do), and the batch is
    // then complete.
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
