// The reentrant interface's storage: it works in the caller's arrays and
// creates no series in any mode (smoothing mode 1 makes its passes in
// `normal`), so no exhausted storage can stop it, and a progress callback
// that leaves the run by longjmp or an exception loses nothing (the
// floating-point state it leaves in force is tested with the other checks of
// that state, in tests/reentrant/).
//
// The storage hook makes every creation fail and logs every attempt: a run
// that tried to create anything would show it, and stop.
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "kestravol_r.h"
#include "support/bits.hpp"
#include "support/storage_hook.hpp"
#include "support/two_interfaces.hpp"

namespace kestravol::testing {
namespace {

struct Watched {
  Outputs out;
  std::size_t events = 0;
  std::int64_t live_delta = 0;
};

// A run with every creation made to fail, the outputs made beforehand.
Watched RunWatched(const std::vector<double>& values, std::int32_t smooth_mode, double tol,
                   KestravolProgress progress = nullptr, void* context = nullptr) {
  Watched w;
  const auto n = static_cast<std::int32_t>(values.size());
  w.out.smoothed.assign(values.size(), kUnwritten);
  w.out.normal.assign(values.size(), kUnwritten);
  const std::int64_t live_before = HeldBlocks();
  {
    WatchedStorage watched(1);
    w.out.status = ArrSmtNormR(tol, n, values.data(), smooth_mode, 1, w.out.smoothed.data(),
                               w.out.normal.data(), &w.out.mean, &w.out.dev, progress, context);
  }
  w.live_delta = HeldBlocks() - live_before;
  w.events = LoggedEvents().size();
  EXPECT_FALSE(LogOverflowed());
  return w;
}

TEST(ReentrantStorage, NoModeCreatesAnySeries) {
  const std::vector<double> seven{3.0, -1.0, 4.0, 1.0, -5.0, 9.0, 2.0};
  struct Case {
    const char* name;
    std::vector<double> values;
    std::int32_t mode;
    double tol;
  };
  const Case cases[] = {
      {"no smoothing", seven, -1, 1e-6},
      {"one pass stretched", seven, 0, 1e-6},
      {"passes to convergence", seven, 1, 1e-6},
      {"one pass", seven, 2, 1e-6},
      {"mode 1, no pass (tol 1e90)", seven, 1, 1e90},
      {"mode 1, too short to smooth", {1.0, 3.0}, 1, 1e-6},
      {"mode 1, a NaN: every one of 10001 passes", {1.0, kQuietNaN, 3.0}, 1, 1e-3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<double> host = c.values;
    const Watched w = RunWatched(host, c.mode, c.tol);
    EXPECT_EQ(w.out.status, KESTRAVOL_OK);
    EXPECT_EQ(w.events, 0u) << "the run tried to take storage";
    EXPECT_EQ(w.live_delta, 0);
    EXPECT_TRUE(SameBits(host, c.values)) << "the caller's values were written";
  }
}

// ---------------------------------------------------------------------------
// A callback that leaves the run.

enum class Leave { kLongjmp, kThrow };

struct Leaver {
  Leave how;
  std::int32_t at_pass;
  std::jmp_buf* jump;
};

std::int32_t KESTRAVOL_CALL LeaveAtPass(void* context, std::int32_t passes, double) {
  auto* l = static_cast<Leaver*>(context);
  if (passes < l->at_pass) return 0;
  if (l->how == Leave::kLongjmp) std::longjmp(*l->jump, 1);
  throw std::runtime_error("leaving the run");
}

// Starts the run and leaves it from its callback; true when the callback
// left as asked (and the call did not return).
bool RunAndLeave(const std::vector<double>& values, Leaver& leaver, Outputs& out) {
  const auto n = static_cast<std::int32_t>(values.size());
  std::jmp_buf jump;
  leaver.jump = &jump;
  if (setjmp(jump) != 0) return true;
  try {
    out.status = ArrSmtNormR(1e-3, n, values.data(), 1, 0, out.smoothed.data(), out.normal.data(),
                             &out.mean, &out.dev, &LeaveAtPass, &leaver);
  } catch (const std::runtime_error&) {
    return true;
  }
  return false;
}

TEST(ReentrantStorage, ACallbackThatLeavesTheRunLosesNothing) {
  const std::vector<double> values{3.0, 9.0, 6.0, 12.0, -4.0, 0.5};
  const Outputs whole = RunReentrant(1e-3, 6, values.data(), 1, 0);
  ASSERT_EQ(whole.status, KESTRAVOL_OK);
  for (const Leave how : {Leave::kLongjmp, Leave::kThrow}) {
    for (const std::int32_t at_pass : {1, 3}) {
      SCOPED_TRACE(std::string(how == Leave::kLongjmp ? "longjmp" : "exception") + " at pass " +
                   std::to_string(at_pass));
      Outputs out;
      out.smoothed.assign(values.size(), kUnwritten);
      out.normal.assign(values.size(), kUnwritten);
      Leaver leaver{how, at_pass, nullptr};
      const std::int64_t live_before = HeldBlocks();
      bool left = false;
      {
        WatchedStorage watched(1);
        left = RunAndLeave(values, leaver, out);
      }
      const std::int64_t live_delta = HeldBlocks() - live_before;
      ASSERT_TRUE(left) << "the run returned";
      EXPECT_EQ(LoggedEvents().size(), 0u) << "the run took storage";
      EXPECT_EQ(live_delta, 0) << "storage was lost";
      // Nothing of the abandoned run stays behind.
      EXPECT_TRUE(SameOutputs(RunReentrant(1e-3, 6, values.data(), 1, 0), whole));
    }
  }
}

}  // namespace
}  // namespace kestravol::testing
