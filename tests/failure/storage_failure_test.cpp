// Exhausted storage at every point where a run creates a series.
//
// A run creates, in order: VSmooth (step 4), VNormal (step 6), the working
// series (step 7); then in smoothing mode 1 the work copy and the last copy
// (its passes create nothing: they run in VNormal's storage), and in
// modes 0 and 2 the scratch series of their one pass. Each test first records
// the creations of an undisturbed run, then makes exactly one of them fail and
// checks what the host can rely on: the call returns, nothing escapes,
// nothing leaks, the host's values are untouched, and the store holds the
// state after the last step that completed. A store series that already has
// the run's length keeps its storage instead of being released and created
// again, and so do the run's own series, which the store holds from one
// completed run to the next (released first by a run of another length, and
// all by a stopped run); that path has a test of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iomanip>
#include <iostream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "core/core.hpp"
#include "kestravol.h"
#include "support/bits.hpp"
#include "support/storage_hook.hpp"

namespace kestravol::testing {
namespace {

using Kind = StorageEvent::Kind;

// The store as a host would see it, plus the blocks behind its series.
struct StoreImage {
  std::vector<double> smoothed;  // empty: the series holds no elements
  std::vector<double> normal;
  double mean = 0.0;
  double dev = 0.0;
  const void* smoothed_block = nullptr;
  const void* normal_block = nullptr;
  // The run's own series that the store holds between runs: the working
  // series, smoothing's work copy (or pass scratch) and its last copy, in
  // the order they are released.
  std::vector<const void*> run_blocks;

  [[nodiscard]] int Blocks() const {
    return (smoothed_block != nullptr ? 1 : 0) + (normal_block != nullptr ? 1 : 0) +
           static_cast<int>(run_blocks.size());
  }
  [[nodiscard]] bool Holds(const void* block) const {
    return block == smoothed_block || block == normal_block ||
           std::ranges::find(run_blocks, block) != run_blocks.end();
  }
};

StoreImage Capture() {
  const ResultStore& s = Store();
  StoreImage image;
  image.smoothed.assign(s.VSmooth.Data(), s.VSmooth.Data() + s.VSmooth.Count());
  image.normal.assign(s.VNormal.Data(), s.VNormal.Data() + s.VNormal.Count());
  image.mean = s.MeanVal;
  image.dev = s.DStdDev;
  image.smoothed_block = s.VSmooth.Data();
  image.normal_block = s.VNormal.Data();
  for (const Series* kept : {&s.Working, &s.Smoothing.work, &s.Smoothing.last}) {
    if (kept->Data() != nullptr) {
      EXPECT_EQ(kept->Count(), s.VSmooth.Count()) << "a run series of another length is held";
      image.run_blocks.push_back(kept->Data());
    }
  }
  return image;
}

// The store matches `want` exactly, and the getters show the same to a host,
// +0.0 outside both series included.
void ExpectStore(const StoreImage& want) {
  const StoreImage got = Capture();
  EXPECT_TRUE(SameBits(got.smoothed, want.smoothed)) << "VSmooth";
  EXPECT_TRUE(SameBits(got.normal, want.normal)) << "VNormal";
  EXPECT_TRUE(SameBits(got.mean, want.mean)) << "MeanVal";
  EXPECT_TRUE(SameBits(got.dev, want.dev)) << "DStdDev";
  EXPECT_TRUE(SameBits(GetMeanVal(), want.mean));
  EXPECT_TRUE(SameBits(GetDStdDev(), want.dev));
  const auto at = [](const std::vector<double>& v, std::int32_t i) {
    return i >= 0 && i < static_cast<std::int32_t>(v.size()) ? v[i] : 0.0;
  };
  const auto n = static_cast<std::int32_t>(std::max(want.smoothed.size(), want.normal.size()));
  for (std::int32_t i = -1; i <= n + 1; ++i) {
    EXPECT_TRUE(SameBits(GetVSmooth(i), at(want.smoothed, i))) << "GetVSmooth(" << i << ")";
    EXPECT_TRUE(SameBits(GetVNormal(i), at(want.normal, i))) << "GetVNormal(" << i << ")";
  }
}

std::vector<std::uint64_t> BitsOf(const std::vector<double>& v) {
  std::vector<std::uint64_t> out;
  for (double x : v) out.push_back(Bits(x));
  return out;
}

struct Call {
  double tol;
  std::vector<double> values;
  std::int32_t smooth_mode;
  std::int32_t mean_mode;
};

void RunCall(const Call& c) {
  ArrSmtNorm(c.tol, static_cast<std::int32_t>(c.values.size()), c.values.data(), c.smooth_mode,
             c.mean_mode);
}

// The run before the one under test: a different length and non-zero
// numbers, so that "as before the call" can be told from a fresh series.
const Call kPrevious{1e-3, {2.0, 8.0, 4.0, 10.0, 6.0}, -1, 0};

// What one armed call did.
struct Outcome {
  std::vector<StorageEvent> events;
  std::int64_t live_delta = 0;
  bool threw = false;
};

Outcome RunArmed(const Call& c, std::int64_t fail_at) {
  Outcome out;
  const std::int64_t live_before = HeldBlocks();
  {
    WatchedStorage watched(fail_at);
    try {
      RunCall(c);
    } catch (...) {
      out.threw = true;
    }
  }
  out.live_delta = HeldBlocks() - live_before;
  const auto logged = LoggedEvents();
  out.events.assign(logged.begin(), logged.end());
  EXPECT_FALSE(LogOverflowed());
  return out;
}

std::vector<const StorageEvent*> Creations(const Outcome& o) {
  std::vector<const StorageEvent*> out;
  for (const StorageEvent& e : o.events) {
    if (e.kind != Kind::kGivenBack) out.push_back(&e);
  }
  return out;
}

// Every block the call obtained is released by the time it returns, except
// the store's own series and the run series it holds; and the store holds
// no block that neither this call nor an earlier one made.
void ExpectNoLeak(const Outcome& o, const StoreImage& before, const StoreImage& after) {
  EXPECT_EQ(o.live_delta, after.Blocks() - before.Blocks());
  for (std::size_t i = 0; i < o.events.size(); ++i) {
    const StorageEvent& e = o.events[i];
    if (e.kind != Kind::kTaken) continue;
    if (after.Holds(e.ptr)) continue;
    bool released = false;
    for (std::size_t j = i + 1; j < o.events.size() && !released; ++j) {
      released = o.events[j].kind == Kind::kGivenBack && o.events[j].ptr == e.ptr;
    }
    EXPECT_TRUE(released) << "creation " << i << " of " << e.bytes << " bytes was not released";
  }
}

// ---------------------------------------------------------------------------
// The creations of undisturbed runs.

struct CensusCase {
  const char* name;
  Call call;
  int creations;  // 3 store/working series, +2 copies in mode 1, +1 scratch in modes 0, 2
  int peak;       // most of the run's own series alive at once
};

TEST(StorageFailure, EachRunCreatesItsSeriesInOrder) {
  const std::vector<double> seven{3.0, -1.0, 4.0, 1.0, -5.0, 9.0, 2.0};
  const std::vector<double> line{1.0, 2.0, 3.0, 4.0, 5.0, 6.0};  // not kPrevious's length
  const CensusCase cases[] = {
      {"mode -1", {1e-3, seven, -1, 0}, 3, 3},
      {"mode 0, one pass", {1e-3, seven, 0, 1}, 4, 4},
      {"mode 2, one pass", {1e-3, seven, 2, 2}, 4, 4},
      // A straight line is left as it is by a pass, so mode 1 takes exactly
      // two passes; they create nothing beyond the two copies.
      {"mode 1, straight line, two passes", {1e-3, line, 1, 0}, 5, 5},
      {"mode 1, tol 1e90, no pass", {1e90, line, 1, 0}, 5, 5},
      {"mode 0, two values, not smoothed", {1e-3, {1.0, 3.0}, 0, 0}, 3, 3},
      {"mode 1, two values, not smoothed", {1e-3, {1.0, 3.0}, 1, 0}, 3, 3},
      {"mode 2, two values, not smoothed", {1e-3, {1.0, 3.0}, 2, 0}, 3, 3},
      {"mode 1, one value, not smoothed", {1e-3, {-0.0}, 1, 2}, 3, 3},
  };
  for (const CensusCase& c : cases) {
    SCOPED_TRACE(c.name);
    RunCall(kPrevious);
    const StoreImage before = Capture();
    const Outcome o = RunArmed(c.call, 0);
    const StoreImage after = Capture();
    EXPECT_FALSE(o.threw);
    const std::size_t bytes = c.call.values.size() * sizeof(double);

    // The run series held from the previous run (of another length) are
    // released before anything else, so they are never held beside this
    // run's series. Then each old store series is released before its
    // replacement is created. VNormal keeps the storage created for it;
    // VSmooth ends up with the storage of the series that holds the
    // smoothed values, which is one of the run's own creations too.
    ASSERT_EQ(before.run_blocks.size(), 1u) << "the previous run's working series";
    const std::size_t held = before.run_blocks.size();
    ASSERT_GE(o.events.size(), held + 4);
    for (std::size_t i = 0; i < held; ++i) {
      EXPECT_TRUE(o.events[i].kind == Kind::kGivenBack && o.events[i].ptr == before.run_blocks[i]);
    }
    const StorageEvent* const store_events = o.events.data() + held;
    EXPECT_TRUE(store_events[0].kind == Kind::kGivenBack &&
                store_events[0].ptr == before.smoothed_block);
    EXPECT_EQ(store_events[1].kind, Kind::kTaken);
    EXPECT_TRUE(store_events[2].kind == Kind::kGivenBack &&
                store_events[2].ptr == before.normal_block);
    EXPECT_TRUE(store_events[3].kind == Kind::kTaken && store_events[3].ptr == after.normal_block);
    EXPECT_TRUE(std::ranges::any_of(o.events, [&](const StorageEvent& e) {
      return e.kind == Kind::kTaken && e.ptr == after.smoothed_block;
    }));

    const auto creations = Creations(o);
    EXPECT_EQ(static_cast<int>(creations.size()), c.creations);
    for (const StorageEvent* e : creations) {
      EXPECT_EQ(e->kind, Kind::kTaken);
      EXPECT_EQ(e->bytes, bytes) << "every creation is a series of the run's length";
    }
    std::vector<const void*> alive;  // the blocks this call made and still holds
    int peak = 0;
    for (const StorageEvent& e : o.events) {
      if (e.kind == Kind::kTaken) alive.push_back(e.ptr);
      if (e.kind == Kind::kGivenBack) std::erase(alive, e.ptr);
      peak = std::max(peak, static_cast<int>(alive.size()));
    }
    EXPECT_EQ(peak, c.peak);
    // The store holds exactly the run's own series this run created, and
    // nothing else of this call is left.
    EXPECT_EQ(static_cast<int>(after.run_blocks.size()), c.creations - 2);
    ExpectNoLeak(o, before, after);
  }
}

// ---------------------------------------------------------------------------
// One failure at each creation point, in each smoothing mode.

enum class Point { kStep4, kStep6, kStep7, kWorkCopy, kLastCopy, kPass };

struct FailurePoint {
  Point point;
  int pass = 0;  // for kPass: which pass's scratch fails (1 = the first)
  std::string label;
};

// The 1-based creation that a point corresponds to in `mode`, or 0 when the
// mode never reaches it. Only modes 0 and 2 create a scratch, for their one
// pass; the passes of mode 1 create nothing.
std::int64_t CreationNumber(const FailurePoint& p, std::int32_t mode) {
  switch (p.point) {
    case Point::kStep4:
      return 1;
    case Point::kStep6:
      return 2;
    case Point::kStep7:
      return 3;
    case Point::kWorkCopy:
      return mode == 1 ? 4 : 0;
    case Point::kLastCopy:
      return mode == 1 ? 5 : 0;
    case Point::kPass:
      if (mode == 0 || mode == 2) return p.pass == 1 ? 4 : 0;
      return 0;
  }
  return 0;
}

// The store after the last step that completed before the failing creation.
StoreImage StateAfterFailure(Point p, const StoreImage& before, std::size_t n) {
  StoreImage want;  // numbers +0.0 from steps 1 and 2
  const std::vector<double> zeros(n, 0.0);
  switch (p) {
    case Point::kStep4:  // VSmooth released in step 3, VNormal not yet touched
      want.normal = before.normal;
      break;
    case Point::kStep6:  // VSmooth created in step 4, VNormal released in step 5
      want.smoothed = zeros;
      break;
    default:  // steps 4 and 6 done; steps 9 and 10 never fill the series
      want.smoothed = zeros;
      want.normal = zeros;
      break;
  }
  return want;
}

std::string DescribeSeries(const std::vector<double>& v, const std::vector<double>& before) {
  if (v.empty()) return "empty";
  if (BitsOf(v) == BitsOf(before)) return "as before (" + std::to_string(v.size()) + ")";
  for (double x : v) {
    if (Bits(x) != 0) return std::to_string(v.size()) + " values";
  }
  return std::to_string(v.size()) + " x +0.0";
}

std::string DescribeNumber(double v, double before) {
  if (Bits(v) == 0) return "+0.0";
  if (Bits(v) == Bits(before)) return "as before";
  return Show(v);
}

std::string Describe(const StoreImage& got, const StoreImage& before) {
  return "VSmooth " + DescribeSeries(got.smoothed, before.smoothed) + "; VNormal " +
         DescribeSeries(got.normal, before.normal) + "; mean " +
         DescribeNumber(got.mean, before.mean) + ", dev " + DescribeNumber(got.dev, before.dev);
}

TEST(StorageFailure, EveryCreationPointLeavesTheStoreOfItsStep) {
  // Seven values that mode 1 takes several passes over.
  const std::vector<double> values{3.0, -1.0, 4.0, 1.0, -5.0, 9.0, 2.0};
  const std::int32_t modes[] = {-1, 0, 1, 2};

  // The undisturbed mode-1 run makes several passes and creates its five
  // series only: its last creation point is the last copy.
  RunCall(kPrevious);
  ASSERT_EQ(Creations(RunArmed({1e-6, values, 1, 1}, 0)).size(), 5u);

  const std::vector<FailurePoint> points{
      {Point::kStep4, 0, "step 4: VSmooth"},
      {Point::kStep6, 0, "step 6: VNormal"},
      {Point::kStep7, 0, "step 7: working series"},
      {Point::kWorkCopy, 0, "mode 1 work copy"},
      {Point::kLastCopy, 0, "mode 1 last copy"},
      {Point::kPass, 1, "pass 1 scratch"},  // modes 0 and 2
  };

  std::ostringstream table;
  table << "\nstorage failure point x smoothing mode -> store seen after the call\n"
        << "(previous run: 5 values, mean 6, dev sqrt(8); failing run: 7 values)\n";
  for (const FailurePoint& p : points) {
    for (std::int32_t mode : modes) {
      const std::int64_t k = CreationNumber(p, mode);
      if (k == 0) continue;
      SCOPED_TRACE(p.label + ", mode " + std::to_string(mode));
      const Call call{1e-6, values, mode, 1};

      // What the same call leaves when nothing fails, for the recovery check.
      RunCall(call);
      const StoreImage complete = Capture();

      RunCall(kPrevious);
      const StoreImage before = Capture();
      const std::vector<std::uint64_t> host_before = BitsOf(call.values);
      const Outcome o = RunArmed(call, k);
      const StoreImage after = Capture();

      EXPECT_FALSE(o.threw) << "an exception left the library";
      EXPECT_EQ(BitsOf(call.values), host_before) << "the host's values were written";
      // The k-th creation failed, it was a series of the run's length, and
      // nothing was created, retried or computed after it.
      const auto creations = Creations(o);
      ASSERT_EQ(static_cast<std::int64_t>(creations.size()), k);
      EXPECT_EQ(creations.back()->kind, Kind::kFailed);
      EXPECT_EQ(creations.back()->bytes, values.size() * sizeof(double));
      ExpectNoLeak(o, before, after);
      EXPECT_TRUE(after.run_blocks.empty()) << "a stopped run holds none of its own series";
      ExpectStore(StateAfterFailure(p.point, before, values.size()));

      table << "  " << std::left << std::setw(26) << p.label << " mode " << std::setw(3) << mode
            << "-> " << Describe(after, before) << "\n";

      // The next call runs as if nothing had happened.
      RunCall(call);
      ExpectStore(complete);
    }
  }
  std::cout << table.str() << std::flush;
}

// ---------------------------------------------------------------------------
// A run of the previous run's length: the store series keep their storage,
// and so do the run's own series that the previous run created.

// The series smoothing creates in `mode` on seven values, beyond the working
// series: mode 1 its two copies, modes 0 and 2 the pass's scratch.
int SmoothingCreations(std::int32_t mode) {
  return mode == 1 ? 2 : (mode == -1 ? 0 : 1);
}

TEST(StorageFailure, SameLengthRunKeepsTheStoreStorageAndStillShowsZerosWhenStopped) {
  const std::vector<double> values{3.0, -1.0, 4.0, 1.0, -5.0, 9.0, 2.0};
  // Same length as `values`, other numbers: its bits must never show through.
  const std::vector<double> other{2.0, 8.0, 4.0, 10.0, 6.0, 12.0, 14.0};
  for (std::int32_t previous_mode : {-1, 0, 1}) {
    const Call previous{1e-3, other, previous_mode, 2};
    for (std::int32_t mode : {-1, 0, 1, 2}) {
      SCOPED_TRACE("previous mode " + std::to_string(previous_mode) + ", mode " +
                   std::to_string(mode));
      const Call call{1e-6, values, mode, 1};
      RunCall(kPrevious);  // another length: everything created afresh
      RunCall(call);
      const StoreImage complete = Capture();

      // Undisturbed: neither store series is released or created, the
      // results are those of the fresh run, and of the run's own series
      // only those the previous run did not leave are created; those this
      // run does not create are let go.
      RunCall(previous);
      StoreImage before = Capture();
      const Outcome o = RunArmed(call, 0);
      EXPECT_FALSE(o.threw);
      ExpectStore(complete);
      StoreImage after = Capture();
      EXPECT_EQ(after.normal_block, before.normal_block);
      EXPECT_EQ(after.smoothed_block, before.smoothed_block);
      const int created = std::max(0, SmoothingCreations(mode) - SmoothingCreations(previous_mode));
      EXPECT_EQ(static_cast<int>(Creations(o).size()), created);
      EXPECT_EQ(static_cast<int>(after.run_blocks.size()), 1 + SmoothingCreations(mode));
      ExpectNoLeak(o, before, after);

      // The same call once more takes and gives back nothing at all.
      before = after;
      const Outcome again = RunArmed(call, 0);
      EXPECT_TRUE(again.events.empty()) << again.events.size() << " storage events";
      ExpectStore(complete);
      after = Capture();
      EXPECT_EQ(after.run_blocks, before.run_blocks);

      // Stopped at any of the run's own creations: both series hold +0.0 in
      // every element, not the previous run's values left in their storage,
      // and none of the run's own series is held.
      for (std::int64_t k = 1; k <= created; ++k) {
        SCOPED_TRACE("creation " + std::to_string(k) + " fails");
        RunCall(previous);
        before = Capture();
        const Outcome failed = RunArmed(call, k);
        EXPECT_FALSE(failed.threw);
        ASSERT_EQ(static_cast<std::int64_t>(Creations(failed).size()), k);
        EXPECT_EQ(Creations(failed).back()->kind, Kind::kFailed);
        after = Capture();
        ExpectNoLeak(failed, before, after);
        EXPECT_TRUE(after.run_blocks.empty());
        ExpectStore(StateAfterFailure(Point::kStep7, before, values.size()));
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Counts whose series would not fit in 2^32 bytes.

TEST(StorageFailure, CountsBeyondTheAddressSpaceAreExhaustedStorageAtStep4) {
  struct Case {
    std::int32_t count;
    bool attempted;  // whether the creation reaches the allocator at all
  };
  const Case cases[] = {
      {std::int32_t{1} << 29, false},
      {std::numeric_limits<std::int32_t>::max(), false},
      // One below the limit is a real request; the hook fails it here.
      {(std::int32_t{1} << 29) - 1, true},
  };
  // Never read: the run stops at step 4, before the copy of step 8.
  const std::vector<double> values(8, 1.0);
  for (const Case& c : cases) {
    SCOPED_TRACE("count " + std::to_string(c.count));
    RunCall(kPrevious);
    const StoreImage before = Capture();
    const std::int64_t live_before = HeldBlocks();
    bool threw = false;
    {
      WatchedStorage watched(c.attempted ? 1 : 0);
      try {
        ArrSmtNorm(1e-3, c.count, values.data(), 1, 0);
      } catch (...) {
        threw = true;
      }
    }
    const std::int64_t live_delta = HeldBlocks() - live_before;
    EXPECT_FALSE(threw);
    const auto logged = LoggedEvents();
    std::vector<StorageEvent> events(logged.begin(), logged.end());
    // The previous run's working series (another length) went first, then
    // step 3 released the old VSmooth; step 4 got nothing.
    ASSERT_EQ(before.run_blocks.size(), 1u);
    ASSERT_EQ(events.size(), c.attempted ? 3u : 2u);
    EXPECT_TRUE(events[0].kind == Kind::kGivenBack && events[0].ptr == before.run_blocks[0]);
    EXPECT_TRUE(events[1].kind == Kind::kGivenBack && events[1].ptr == before.smoothed_block);
    if (c.attempted) {
      EXPECT_EQ(events[2].kind, Kind::kFailed);
      EXPECT_EQ(events[2].bytes, static_cast<std::size_t>(c.count) * sizeof(double));
    }
    EXPECT_EQ(live_delta, -2);
    EXPECT_TRUE(Capture().run_blocks.empty());
    ExpectStore(StateAfterFailure(Point::kStep4, before, 0));
  }
}

// ---------------------------------------------------------------------------
// Unload.

TEST(StorageFailure, UnloadReleasesVSmoothThenVNormalThenTheRunSeries) {
  RunCall({1e-3, {3.0, 9.0, 6.0, 12.0}, 1, 2});
  const StoreImage before = Capture();
  {
    WatchedStorage watched;
    StoreUnload();
  }
  auto logged = LoggedEvents();
  std::vector<StorageEvent> events(logged.begin(), logged.end());
  // Then the run's own series that the store held: mode 1 on four values
  // created the working series and its two copies.
  ASSERT_EQ(before.run_blocks.size(), 3u);
  ASSERT_EQ(events.size(), 5u);
  EXPECT_TRUE(events[0].kind == Kind::kGivenBack && events[0].ptr == before.smoothed_block);
  EXPECT_TRUE(events[1].kind == Kind::kGivenBack && events[1].ptr == before.normal_block);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(events[2 + i].kind == Kind::kGivenBack &&
                events[2 + i].ptr == before.run_blocks[i]);
  }
  EXPECT_EQ(Store().VSmooth.Count(), 0);
  EXPECT_EQ(Store().VNormal.Count(), 0);
  EXPECT_TRUE(Capture().run_blocks.empty());

  // Nothing is left to release a second time.
  {
    WatchedStorage watched;
    StoreUnload();
  }
  EXPECT_TRUE(LoggedEvents().empty());
}

}  // namespace
}  // namespace kestravol::testing
