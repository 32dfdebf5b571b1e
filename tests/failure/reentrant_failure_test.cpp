// Exhausted storage in the reentrant interface, at every point where its run
// creates a series: the call reports KESTRAVOL_NO_STORAGE, every output holds
// the quiet NaN, nothing escapes, nothing leaks, and the caller's values are
// untouched.
//
// A run creates, in order: its working series; then in smoothing mode 1 the
// work copy and the last copy, in modes 0 and 2 the scratch of their one
// pass; last the series that standardisation would write (taken, never
// written: the standardised values go straight into the caller's array).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kestravol_r.h"
#include "support/bits.hpp"
#include "support/storage_hook.hpp"
#include "support/two_interfaces.hpp"

namespace kestravol::testing {
namespace {

using Kind = StorageEvent::Kind;

struct Armed {
  Outputs out;
  std::vector<StorageEvent> events;
  std::int64_t live_delta = 0;
  bool threw = false;
};

Armed RunArmed(const std::vector<double>& values, std::int32_t smooth_mode, std::int64_t fail_at) {
  Armed a;
  // The outputs are made before the hook is armed, so that only the run's
  // own creations are logged.
  const auto n = static_cast<std::int32_t>(values.size());
  a.out.smoothed.assign(values.size(), kUnwritten);
  a.out.normal.assign(values.size(), kUnwritten);
  const std::int64_t live_before = HeldBlocks();
  {
    WatchedStorage watched(fail_at);
    try {
      a.out.status = ArrSmtNormR(1e-6, n, values.data(), smooth_mode, 1, a.out.smoothed.data(),
                                 a.out.normal.data(), &a.out.mean, &a.out.dev, nullptr, nullptr);
    } catch (...) {
      a.threw = true;
    }
  }
  a.live_delta = HeldBlocks() - live_before;
  const auto logged = LoggedEvents();
  a.events.assign(logged.begin(), logged.end());
  EXPECT_FALSE(LogOverflowed());
  return a;
}

std::int64_t Creations(const Armed& a) {
  std::int64_t n = 0;
  for (const StorageEvent& e : a.events) n += e.kind != Kind::kGivenBack ? 1 : 0;
  return n;
}

TEST(ReentrantStorageFailure, EveryCreationPointReportsNoStorageAndLeavesNaN) {
  const std::vector<double> values{3.0, -1.0, 4.0, 1.0, -5.0, 9.0, 2.0};
  struct ModeCase {
    std::int32_t mode;
    std::int64_t creations;
  };
  const ModeCase modes[] = {{-1, 2}, {0, 3}, {1, 4}, {2, 3}};
  for (const ModeCase& m : modes) {
    SCOPED_TRACE("smoothing mode " + std::to_string(m.mode));
    const Armed complete = RunArmed(values, m.mode, 0);
    ASSERT_EQ(complete.out.status, KESTRAVOL_OK);
    EXPECT_EQ(complete.live_delta, 0) << "an undisturbed run kept storage";
    ASSERT_EQ(Creations(complete), m.creations);
    for (const StorageEvent& e : complete.events) {
      if (e.kind == Kind::kTaken) {
        EXPECT_EQ(e.bytes, values.size() * sizeof(double));
      }
    }

    for (std::int64_t k = 1; k <= m.creations; ++k) {
      SCOPED_TRACE("creation " + std::to_string(k) + " fails");
      const std::vector<double> host = values;
      const Armed failed = RunArmed(host, m.mode, k);
      EXPECT_FALSE(failed.threw) << "an exception left the library";
      EXPECT_EQ(failed.out.status, KESTRAVOL_NO_STORAGE);
      EXPECT_TRUE(AllOutputsAre(failed.out, kStoppedBits));
      EXPECT_TRUE(SameBits(host, values)) << "the caller's values were written";
      // Nothing was created after the failure, and everything created
      // before it was released.
      EXPECT_EQ(Creations(failed), k);
      EXPECT_EQ(failed.live_delta, 0) << "storage leaked";

      // The next call runs as if nothing had happened.
      EXPECT_TRUE(SameOutputs(RunArmed(values, m.mode, 0).out, complete.out));
    }
  }
}

}  // namespace
}  // namespace kestravol::testing
