// Real exhaustion of storage: the process's address space is limited
// (RLIMIT_AS) to what it uses plus room for exactly k more series, and a run
// is made through the shared library as a host makes it. Series are large
// (512 KiB) and each one gets a mapping of its own, so the limit admits
// exactly k creations: the accounting is exact to the page, and the margin
// left for everything else (half a series) is far below one series.
//
// A run creates, in order: VSmooth, VNormal, the working series; then the
// two copies of smoothing mode 1 (whose passes create nothing), or the one
// scratch of the pass of modes 0 and 2. All are alive at once, so with room
// for k series a run stops at creation k + 1, or completes when it creates
// no more than k; a completed run leaves its own series held in the store
// (released by the next run of another length, such as the short run made
// before each limited one). After every call the store must hold the state of the
// step the run stopped at; the next call, with room, gives the full
// results; and 1,000 such calls leave the resident set where it was.
//
// Its own test program, so that the limit (a property of the whole process)
// touches no other test. Sanitizers reserve terabytes of shadow address
// space, so under them the test is skipped.
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "kestravol.h"
#include "support/bits.hpp"
#include "support/process_memory.hpp"

namespace kestravol::testing {
namespace {

constexpr std::int32_t kCount = 65536;  // 512 KiB of values per series
// Each series is one mapping of its bytes plus the allocator's header page.
constexpr std::int64_t kSeriesKib = kCount * 8 / 1024 + 4;
constexpr std::int64_t kMarginKib = kSeriesKib / 2;
const std::int32_t kModes[] = {-1, 0, 1, 2};

// What the store can show after a call: the state of the step a run
// stopped at. A stop at step 7 or inside smoothing leaves one state, since
// the run's own series are gone by then.
enum class State {
  kStoppedAtStep4,  // VSmooth empty, VNormal as before, numbers +0.0
  kStoppedAtStep6,  // VSmooth Count zeros, VNormal empty, numbers +0.0
  kStoppedLater,    // both Count zeros, numbers +0.0
  kComplete,        // the run's results
  kOther,
};

const char* Name(State s) {
  switch (s) {
    case State::kStoppedAtStep4:
      return "S empty, N old";
    case State::kStoppedAtStep6:
      return "S zeros, N empty";
    case State::kStoppedLater:
      return "S, N zeros";
    case State::kComplete:
      return "complete";
    case State::kOther:
      break;
  }
  return "OTHER";
}

// Series a run of `mode` creates, all alive at once: VSmooth, VNormal and
// the working series; mode 1 its two copies (its passes create nothing);
// modes 0 and 2 their pass's scratch.
int Creations(std::int32_t mode) {
  return mode == 1 ? 5 : mode == -1 ? 3 : 4;
}

// The state a run of `mode` leaves with room for `room` series: it stops at
// creation room + 1.
State Expected(std::int32_t mode, int room) {
  if (room >= Creations(mode)) return State::kComplete;
  if (room == 0) return State::kStoppedAtStep4;
  if (room == 1) return State::kStoppedAtStep6;
  return State::kStoppedLater;
}

struct Store {
  std::vector<double> smoothed, normal;  // read through the getters, kCount + 1 each
  double mean = 0.0, dev = 0.0;
};

Store ReadStore(std::int32_t n) {
  Store s;
  for (std::int32_t i = 0; i <= n; ++i) {
    s.smoothed.push_back(GetVSmooth(i));
    s.normal.push_back(GetVNormal(i));
  }
  s.mean = GetMeanVal();
  s.dev = GetDStdDev();
  return s;
}

const std::vector<double>& Input() {
  static const std::vector<double> values = [] {
    std::vector<double> v(kCount);
    for (std::int32_t i = 0; i < kCount; ++i)
      v[i] = static_cast<double>((i * 7919) % 1000) * 0.25 - 100.0;
    return v;
  }();
  return values;
}

// Tolerance 1e50: smoothing mode 1 makes exactly two passes.
void RunMode(std::int32_t mode) {
  ArrSmtNorm(1e50, kCount, Input().data(), mode, 1);
}

// The run before each limited one: five values, so that "as before" can be
// told from zeros, and its series on the heap, not counted as series here.
const double kPrevious[5] = {2.0, 8.0, 4.0, 10.0, 6.0};

bool SetAddressLimit(rlim_t bytes) {
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0) return false;
  limit.rlim_cur = bytes;
  return setrlimit(RLIMIT_AS, &limit) == 0;
}

bool LiftAddressLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0) return false;
  limit.rlim_cur = limit.rlim_max;
  return setrlimit(RLIMIT_AS, &limit) == 0;
}

class Exhaustion : public ::testing::Test {
 protected:
  void SetUp() override {
    if (kUnderSanitizer)
      GTEST_SKIP() << "the sanitizer's shadow memory leaves no address space limit to test under";
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_AS, &limit), 0);
    if (limit.rlim_max != RLIM_INFINITY) GTEST_SKIP() << "the hard address space limit is set";
    // Every series gets a mapping of its own, given back to the system when
    // the series is released; the threshold is fixed, not adapted.
    ASSERT_EQ(mallopt(M_MMAP_THRESHOLD, 256 * 1024), 1);
    ArrSmtNorm(1e-3, 5, kPrevious, -1, 0);
    previous_ = ReadStore(kCount);
    for (std::int32_t mode : kModes) {
      RunMode(mode);
      complete_.push_back(ReadStore(kCount));
    }
  }
  void TearDown() override { LiftAddressLimit(); }

  // One limited call of `mode` with room for `room` series, checked against
  // the state table; then the next call, with room, must give full results.
  // Returns the state seen.
  State LimitedCall(std::int32_t mode, int room) {
    const std::size_t m = static_cast<std::size_t>(mode + 1);
    ArrSmtNorm(1e-3, 5, kPrevious, -1, 0);
    const ProcessMemory before = ReadProcessMemory();
    const auto limit =
        static_cast<rlim_t>(before.vm_size_kib + room * kSeriesKib + kMarginKib) * 1024;
    if (!SetAddressLimit(limit)) {
      ADD_FAILURE() << "setrlimit failed";
      return State::kOther;
    }
    RunMode(mode);
    LiftAddressLimit();
    const ProcessMemory after = ReadProcessMemory();
    // The series the store holds, from the address space they take.
    const std::int64_t held = (after.vm_size_kib - before.vm_size_kib + kMarginKib) / kSeriesKib;

    const Store got = ReadStore(kCount);
    const std::vector<double> zeros(kCount + 1, 0.0);
    const Store& full = complete_[m];
    const bool numbers_zero = Bits(got.mean) == 0 && Bits(got.dev) == 0;
    const bool smoothed_zero = SameBits(got.smoothed, zeros);
    State seen = State::kOther;
    // A completed run's store holds its own series too, until the next run.
    if (SameBits(got.smoothed, full.smoothed) && SameBits(got.normal, full.normal) &&
        SameBits(got.mean, full.mean) && SameBits(got.dev, full.dev) && held == Creations(mode)) {
      seen = State::kComplete;
    } else if (numbers_zero && smoothed_zero && SameBits(got.normal, previous_.normal) &&
               held == 0) {
      seen = State::kStoppedAtStep4;
    } else if (numbers_zero && smoothed_zero && SameBits(got.normal, zeros)) {
      if (held == 1) seen = State::kStoppedAtStep6;
      if (held == 2) seen = State::kStoppedLater;
    }
    EXPECT_EQ(Name(seen), std::string(Name(Expected(mode, room))))
        << "mode " << mode << ", room " << room << " (store series holding storage: " << held
        << ")";

    // The next call has room and gives the full results.
    RunMode(mode);
    const Store next = ReadStore(kCount);
    EXPECT_TRUE(SameBits(next.smoothed, full.smoothed) && SameBits(next.normal, full.normal) &&
                SameBits(next.mean, full.mean) && SameBits(next.dev, full.dev))
        << "mode " << mode << ", room " << room << ": the next call's results differ";
    return seen;
  }

  Store previous_;
  std::vector<Store> complete_;  // by mode + 1
};

TEST_F(Exhaustion, EachRoomStopsEachModeAtItsStep) {
  std::printf(
      "the store after a run with room for k series (S VSmooth, N VNormal; stopped runs\n"
      "leave MeanVal and DStdDev +0.0), %d values per series:\n"
      "room k | mode -1          | mode 0           | mode 1           | mode 2\n",
      static_cast<int>(kCount));
  for (int room = 0; room <= 6; ++room) {
    std::string row = "     " + std::to_string(room) + " ";
    for (std::int32_t mode : kModes) {
      const State seen = LimitedCall(mode, room);
      char cell[32];
      std::snprintf(cell, sizeof cell, "| %-16s ", Name(seen));
      row += cell;
    }
    std::printf("%s\n", row.c_str());
    std::fflush(stdout);
  }
}

TEST_F(Exhaustion, ResidentSizeStaysFlatOverAThousandCalls) {
  int calls = 0;
  // One round of every room and mode first, so that everything that stays
  // (the heap's own growth, pages of code) is in place.
  for (int room = 0; room <= 6; ++room) {
    for (std::int32_t mode : kModes) LimitedCall(mode, room);
  }
  const ProcessMemory start = ReadProcessMemory();
  while (calls < 1000 && !HasFailure()) {
    LimitedCall(kModes[calls % 4], (calls / 4) % 7);
    ++calls;
  }
  const ProcessMemory end = ReadProcessMemory();
  std::printf("%d limited calls: VmRSS %lld -> %lld KiB, VmSize %lld -> %lld KiB\n", calls,
              static_cast<long long>(start.vm_rss_kib), static_cast<long long>(end.vm_rss_kib),
              static_cast<long long>(start.vm_size_kib), static_cast<long long>(end.vm_size_kib));
  EXPECT_EQ(calls, 1000);
  EXPECT_LT(end.vm_rss_kib - start.vm_rss_kib, kSeriesKib);
  EXPECT_LT(end.vm_size_kib - start.vm_size_kib, kSeriesKib);
}

}  // namespace
}  // namespace kestravol::testing
