// The reentrant interface through the real shared libraries, as a host links
// them: every call of the shared case table and random series give through
// ArrSmtNormR exactly what the five functions give; refusals name their
// argument and write nothing; the progress callback sees every pass of
// smoothing mode 1, runs under the caller's floating-point state, and can
// stop the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "kestravol.h"
#include "kestravol_r.h"
#include "support/bits.hpp"
#include "support/case_file.hpp"
#include "support/host_fp_state.hpp"
#include "support/random_series.hpp"
#include "support/two_interfaces.hpp"

namespace kestravol::testing {
namespace {

// The aliasings the header allows: one output array is the values array.
enum class Alias { kSmoothedIsValues, kNormalIsValues };
constexpr Alias kAliases[] = {Alias::kSmoothedIsValues, Alias::kNormalIsValues};

const char* Name(Alias a) {
  return a == Alias::kSmoothedIsValues ? "smoothed == values" : "normal == values";
}

// The accepted call `c` with one output in the values' own array, given back
// as Outputs (the aliased array read out after the call).
Outputs RunAliased(const Call& c, Alias alias, KestravolProgress progress = nullptr,
                   void* context = nullptr) {
  const auto n = static_cast<std::size_t>(c.count);
  std::vector<double> shared(c.values.begin(), c.values.begin() + c.count);
  Outputs out;
  out.smoothed.assign(n, kUnwritten);
  out.normal.assign(n, kUnwritten);
  out.mean = kUnwritten;
  out.dev = kUnwritten;
  double* const smoothed = alias == Alias::kSmoothedIsValues ? shared.data() : out.smoothed.data();
  double* const normal = alias == Alias::kNormalIsValues ? shared.data() : out.normal.data();
  out.status = ArrSmtNormR(c.tol, c.count, shared.data(), c.smooth_mode, c.mean_mode, smoothed,
                           normal, &out.mean, &out.dev, progress, context);
  (alias == Alias::kSmoothedIsValues ? out.smoothed : out.normal) = shared;
  return out;
}

// Every allowed aliasing of an accepted call gives the separate arrays' bits.
::testing::AssertionResult AliasingsGiveTheSameBits(const Call& c, const Outputs& separate) {
  for (const Alias alias : kAliases) {
    if (auto r = SameOutputs(RunAliased(c, alias), separate); !r)
      return r << " with " << Name(alias);
  }
  return ::testing::AssertionSuccess();
}

class ReentrantCaseTable : public ::testing::TestWithParam<Case> {};

TEST_P(ReentrantCaseTable, EveryCallGivesWhatTheFiveFunctionsGive) {
  const Case& c = GetParam();
  const Outputs* last = nullptr;
  std::vector<Outputs> accepted;
  accepted.reserve(c.calls.size());
  for (const Call& call : c.calls) {
    const std::vector<double> host = call.values;
    const Outputs r = RunReentrant(call);
    EXPECT_TRUE(SameBits(call.values, host)) << "the caller's values were written";
    const std::int32_t want = ExpectedStatus(call);
    if (want != KESTRAVOL_OK) {
      EXPECT_EQ(r.status, want);
      EXPECT_TRUE(AllOutputsAre(r, Bits(kUnwritten))) << "a refused call wrote";
      continue;
    }
    EXPECT_TRUE(SameOutputs(r, RunFive(call)));
    EXPECT_TRUE(AliasingsGiveTheSameBits(call, r));
    accepted.push_back(r);
    last = &accepted.back();
  }
  ASSERT_NE(last, nullptr) << "the case has no accepted call";
  Outputs want;
  want.smoothed = c.smoothed;
  want.normal = c.normal;
  want.mean = c.mean;
  want.dev = c.dev;
  EXPECT_TRUE(SameOutputs(*last, want)) << "the case table's results";
}

INSTANTIATE_TEST_SUITE_P(Shared, ReentrantCaseTable,
                         ::testing::ValuesIn(ReadCaseFileOrAbort(KESTRAVOL_CASES_FILE)),
                         [](const auto& param_info) { return param_info.param.name; });

TEST(Reentrant, RandomSeriesGiveWhatTheFiveFunctionsGive) {
  std::mt19937_64 rng(20261223);
  const double tols[] = {1e-3, 1e-9, 0.5, kMinSubnormal};
  int trial = 0;
  for (const Mix mix : kAllMixes) {
    for (const std::int32_t n : {1, 2, 3, 4, 7, 31, 200}) {
      for (int k = 0; k < 3; ++k, ++trial) {
        Call call;
        call.values = RandomSeries(rng, mix, n);
        call.count = n;
        call.tol = tols[rng() % std::size(tols)];
        call.smooth_mode = static_cast<std::int32_t>(rng() % 6) - 2;  // -2..3, clamped
        call.mean_mode = static_cast<std::int32_t>(rng() % 5) - 1;    // -1..3, clamped
        SCOPED_TRACE(TrialName(mix, n, trial) + ", smooth " + std::to_string(call.smooth_mode) +
                     ", mean " + std::to_string(call.mean_mode));
        const Outputs separate = RunReentrant(call);
        EXPECT_TRUE(SameOutputs(separate, RunFive(call)));
        EXPECT_TRUE(AliasingsGiveTheSameBits(call, separate));
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Refusals.

TEST(Reentrant, EachRefusalNamesItsArgumentAndWritesNothing) {
  const double values[] = {2.0, 8.0, 4.0, 10.0, 6.0};
  struct Case {
    const char* name;
    double tol;
    std::int32_t count;
    bool values, smoothed, normal, mean, dev;  // whether each pointer is given
    std::int32_t status;
  };
  const Case cases[] = {
      {"tol +0", 0.0, 5, true, true, true, true, true, KESTRAVOL_REFUSED_TOL},
      {"tol -0", -0.0, 5, true, true, true, true, true, KESTRAVOL_REFUSED_TOL},
      {"tol NaN", kQuietNaN, 5, true, true, true, true, true, KESTRAVOL_REFUSED_TOL},
      {"tol -inf", -kInf, 5, true, true, true, true, true, KESTRAVOL_REFUSED_TOL},
      {"count 0", 1e-3, 0, true, true, true, true, true, KESTRAVOL_REFUSED_COUNT},
      {"count -5", 1e-3, -5, true, true, true, true, true, KESTRAVOL_REFUSED_COUNT},
      {"values null", 1e-3, 5, false, true, true, true, true, KESTRAVOL_REFUSED_VALUES},
      {"smoothed null", 1e-3, 5, true, false, true, true, true, KESTRAVOL_REFUSED_SMOOTHED},
      {"normal null", 1e-3, 5, true, true, false, true, true, KESTRAVOL_REFUSED_NORMAL},
      {"mean null", 1e-3, 5, true, true, true, false, true, KESTRAVOL_REFUSED_MEAN},
      {"dev null", 1e-3, 5, true, true, true, true, false, KESTRAVOL_REFUSED_DEV},
      // The arguments are checked in order: the first bad one is named.
      {"everything bad", -1.0, 0, false, false, false, false, false, KESTRAVOL_REFUSED_TOL},
      {"count and pointers bad", 1e-3, 0, false, false, false, false, false,
       KESTRAVOL_REFUSED_COUNT},
      {"all pointers null", 1e-3, 5, false, false, false, false, false, KESTRAVOL_REFUSED_VALUES},
      {"all outputs null", 1e-3, 5, true, false, false, false, false, KESTRAVOL_REFUSED_SMOOTHED},
      // Accepted at the edges of tol.
      {"tol smallest subnormal", kMinSubnormal, 5, true, true, true, true, true, KESTRAVOL_OK},
      {"tol +inf", kInf, 5, true, true, true, true, true, KESTRAVOL_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::array<double, 5> smoothed, normal;
    smoothed.fill(kUnwritten);
    normal.fill(kUnwritten);
    double mean = kUnwritten, dev = kUnwritten;
    const std::int32_t status =
        ArrSmtNormR(c.tol, c.count, c.values ? values : nullptr, 0, 0,
                    c.smoothed ? smoothed.data() : nullptr, c.normal ? normal.data() : nullptr,
                    c.mean ? &mean : nullptr, c.dev ? &dev : nullptr, nullptr, nullptr);
    EXPECT_EQ(status, c.status);
    if (c.status == KESTRAVOL_OK) continue;
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(Bits(smoothed[i]), Bits(kUnwritten));
      EXPECT_EQ(Bits(normal[i]), Bits(kUnwritten));
    }
    EXPECT_EQ(Bits(mean), Bits(kUnwritten));
    EXPECT_EQ(Bits(dev), Bits(kUnwritten));
  }
}

TEST(Reentrant, OverlapsTheRunCannotWorkInAreRefusedAndWriteNothing) {
  constexpr std::int32_t kN = 5;
  // One block holds every array and number, so that any arrangement of them
  // is a few offsets (in doubles): values at 0, then room on either side.
  struct Case {
    const char* name;
    std::ptrdiff_t smoothed, normal, mean, dev;
    std::int32_t status;
  };
  constexpr std::ptrdiff_t kV = 16;  // where the values start
  const Case cases[] = {
      {"all apart", kV + 10, kV + 20, kV + 30, kV + 31, KESTRAVOL_OK},
      {"arrays touching end to start", kV + kN, kV + 2 * kN, kV + 3 * kN, kV + 3 * kN + 1,
       KESTRAVOL_OK},
      {"numbers touching the arrays", kV + 10, kV + 20, kV + 10 + kN, kV + 20 - 1, KESTRAVOL_OK},
      {"smoothed == values", kV, kV + 20, kV + 30, kV + 31, KESTRAVOL_OK},
      {"normal == values", kV + 10, kV, kV + 30, kV + 31, KESTRAVOL_OK},
      {"smoothed == normal", kV + 10, kV + 10, kV + 30, kV + 31, KESTRAVOL_REFUSED_OVERLAP},
      {"smoothed == normal == values", kV, kV, kV + 30, kV + 31, KESTRAVOL_REFUSED_OVERLAP},
      {"normal one past smoothed", kV + 10, kV + 11, kV + 30, kV + 31, KESTRAVOL_REFUSED_OVERLAP},
      {"normal ending in smoothed", kV + 10, kV + 10 - kN + 1, kV + 30, kV + 31,
       KESTRAVOL_REFUSED_OVERLAP},
      {"smoothed one past values", kV + 1, kV + 20, kV + 30, kV + 31, KESTRAVOL_REFUSED_OVERLAP},
      {"smoothed one before values", kV - 1, kV + 20, kV + 30, kV + 31, KESTRAVOL_REFUSED_OVERLAP},
      {"normal ending on values' first", kV + 10, kV - kN + 1, kV + 30, kV + 31,
       KESTRAVOL_REFUSED_OVERLAP},
      {"mean in values", kV + 10, kV + 20, kV + kN - 1, kV + 31, KESTRAVOL_REFUSED_OVERLAP},
      {"mean in smoothed", kV + 10, kV + 20, kV + 12, kV + 31, KESTRAVOL_REFUSED_OVERLAP},
      {"dev in normal", kV + 10, kV + 20, kV + 30, kV + 20, KESTRAVOL_REFUSED_OVERLAP},
      {"mean == dev", kV + 10, kV + 20, kV + 30, kV + 30, KESTRAVOL_REFUSED_OVERLAP},
  };
  const double values[kN] = {2.0, 8.0, 4.0, 10.0, 6.0};
  const Outputs want = RunReentrant(1e-3, kN, values, 1, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> block(64, kUnwritten);
    std::copy(std::begin(values), std::end(values), block.begin() + kV);
    const std::vector<double> before = block;
    double* const b = block.data();
    const std::int32_t status = ArrSmtNormR(1e-3, kN, b + kV, 1, 0, b + c.smoothed, b + c.normal,
                                            b + c.mean, b + c.dev, nullptr, nullptr);
    EXPECT_EQ(status, c.status);
    if (status != KESTRAVOL_OK) {
      EXPECT_TRUE(SameBits(block, before)) << "a refused call wrote";
      continue;
    }
    Outputs got;
    got.smoothed.assign(b + c.smoothed, b + c.smoothed + kN);
    got.normal.assign(b + c.normal, b + c.normal + kN);
    got.mean = b[c.mean];
    got.dev = b[c.dev];
    EXPECT_TRUE(SameOutputs(got, want));
  }
}

std::int32_t KESTRAVOL_CALL StopAtPassTwo(void*, std::int32_t passes, double) {
  return passes == 2 ? 1 : 0;
}

TEST(Reentrant, AStoppedRunLeavesNaNInTheAliasedValuesToo) {
  Call call;
  call.values = {3.0, 9.0, 6.0, 12.0};
  call.count = 4;
  call.tol = 1e-3;
  call.smooth_mode = 1;
  call.mean_mode = 1;
  for (const Alias alias : kAliases) {
    SCOPED_TRACE(Name(alias));
    const Outputs r = RunAliased(call, alias, &StopAtPassTwo, nullptr);
    EXPECT_EQ(r.status, KESTRAVOL_CANCELLED);
    EXPECT_TRUE(AllOutputsAre(r, kStoppedBits));
  }
}

// ---------------------------------------------------------------------------
// The progress callback.

struct Progress {
  std::vector<std::int32_t> passes;
  std::vector<double> changes;
  std::int32_t stop_at = 0;  // the pass that asks to stop (0: none)
  std::int32_t answer = 1;   // what it returns then (any value but 0 stops)
  bool fp_state_is_callers = true;
#if defined(__i386__) || defined(__x86_64__)
  HostFpState caller{};
#endif
};

std::int32_t KESTRAVOL_CALL OnPass(void* context, std::int32_t passes, double change) {
  auto* p = static_cast<Progress*>(context);
  p->passes.push_back(passes);
  p->changes.push_back(change);
#if defined(__i386__) || defined(__x86_64__)
  // The exception flags are left out: the caller's are restored as they were.
  const HostFpState now = ReadHostFpState();
  if (now.x87_control != p->caller.x87_control ||
      (now.mxcsr & ~0x3Fu) != (p->caller.mxcsr & ~0x3Fu)) {
    p->fp_state_is_callers = false;
  }
#endif
  return passes == p->stop_at ? p->answer : 0;
}

Outputs RunWithProgress(const std::vector<double>& values, std::int32_t smooth_mode, double tol,
                        Progress& progress) {
#if defined(__i386__) || defined(__x86_64__)
  progress.caller = ReadHostFpState();
#endif
  return RunReentrant(tol, static_cast<std::int32_t>(values.size()), values.data(), smooth_mode, 1,
                      &OnPass, &progress);
}

TEST(Reentrant, ProgressSeesEveryPassOfModeOneOnly) {
  // [3, 9, 6, 12] with tol 1e-3: seven passes and their changes.
  const std::vector<double> values{3.0, 9.0, 6.0, 12.0};
  const std::vector<double> changes{
      2.6516504294495533,    0.6119193298729738,     0.0953640514087756,   0.016065650129340813,
      0.0026727873099589954, 0.00044559822043216684, 7.426265589872807e-05};
  Progress p;
  const Outputs watched = RunWithProgress(values, 1, 1e-3, p);
  EXPECT_TRUE(SameOutputs(watched, RunReentrant(1e-3, 4, values.data(), 1, 1)))
      << "a callback that lets the run go on changes nothing";
  EXPECT_EQ(p.passes, (std::vector<std::int32_t>{1, 2, 3, 4, 5, 6, 7}));
  EXPECT_TRUE(SameBits(p.changes, changes));

  for (const std::int32_t mode : {-1, 0, 2}) {
    Progress other;
    other.stop_at = 1;
    EXPECT_EQ(RunWithProgress(values, mode, 1e-3, other).status, KESTRAVOL_OK);
    EXPECT_TRUE(other.passes.empty()) << "called in smoothing mode " << mode;
  }
  // A series too short to smooth, and a tol that allows no pass: no pass, no
  // call.
  Progress none;
  none.stop_at = 1;
  EXPECT_EQ(RunWithProgress({1.0, 3.0}, 1, 1e-3, none).status, KESTRAVOL_OK);
  EXPECT_EQ(RunWithProgress(values, 1, 1e90, none).status, KESTRAVOL_OK);
  EXPECT_TRUE(none.passes.empty());
}

TEST(Reentrant, ProgressStopsTheRunAndLeavesNaNEverywhere) {
  const std::vector<double> values{3.0, 9.0, 6.0, 12.0};
  // Every pass may ask, the last one included; any non-zero answer stops.
  for (const std::int32_t stop_at : {1, 4, 7}) {
    for (const std::int32_t answer : {1, -1, 42}) {
      SCOPED_TRACE("stop at pass " + std::to_string(stop_at) + ", answer " +
                   std::to_string(answer));
      Progress p;
      p.stop_at = stop_at;
      p.answer = answer;
      const Outputs r = RunWithProgress(values, 1, 1e-3, p);
      EXPECT_EQ(r.status, KESTRAVOL_CANCELLED);
      EXPECT_EQ(p.passes.size(), static_cast<std::size_t>(stop_at)) << "a pass after the stop";
      EXPECT_TRUE(AllOutputsAre(r, kStoppedBits));
    }
  }
  // A NaN makes mode 1 run its 10001 passes; the callback can cut that short.
  Progress p;
  p.stop_at = 3;
  const Outputs r = RunWithProgress({1.0, kQuietNaN, 3.0}, 1, 1e-3, p);
  EXPECT_EQ(r.status, KESTRAVOL_CANCELLED);
  EXPECT_EQ(p.passes.size(), 3u);
}

#if defined(__i386__) || defined(__x86_64__)
TEST(Reentrant, ProgressRunsUnderTheCallersFloatingPointStateAndTheRunUnderTheModel) {
  const std::vector<double> values{2.0, 8.0, 4.0, 10.0, 6.0};
  for (const NamedFpState& s : kHostileFpStates) {
    SCOPED_TRACE(s.name);
    const HostFpState original = ReadHostFpState();
    Progress p;
    WriteHostFpState({s.cw, s.mxcsr});
    const Outputs r = RunWithProgress(values, 1, 0.5, p);
    const HostFpState after = ReadHostFpState();
    WriteHostFpState(original);
    EXPECT_EQ(p.passes.size(), 4u);
    EXPECT_TRUE(p.fp_state_is_callers) << "the callback ran under another state";
    EXPECT_TRUE(SameOutputs(r, RunReentrant(0.5, 5, values.data(), 1, 1)))
        << "the callback's state reached the run";
    EXPECT_EQ(after.x87_control, s.cw);
    EXPECT_EQ(after.mxcsr & ~0x3Fu, s.mxcsr & ~0x3Fu);
  }
}

// A callback that changes the floating-point state on every pass: each call
// still starts under the caller's state, the run goes on under the model's
// (the same bits), and the caller's state is back after the call.
struct Meddler {
  HostFpState caller{};
  HostFpState set{};
  int passes = 0;
  int saw_other = 0;
};

std::int32_t KESTRAVOL_CALL Meddle(void* context, std::int32_t, double) {
  auto* m = static_cast<Meddler*>(context);
  ++m->passes;
  const HostFpState now = ReadHostFpState();
  if (now.x87_control != m->caller.x87_control ||
      (now.mxcsr & ~0x3Fu) != (m->caller.mxcsr & ~0x3Fu)) {
    ++m->saw_other;
  }
  WriteHostFpState(m->set);
  return 0;
}

TEST(Reentrant, WhatACallbackDoesToTheFloatingPointStateEndsWithItsCall) {
  const std::vector<double> values{2.0, 8.0, 4.0, 10.0, 6.0};
  const Outputs want = RunReentrant(0.5, 5, values.data(), 1, 1);
  struct Case {
    const char* name;
    HostFpState caller, set;
  };
  const Case cases[] = {
      {"the callback sets x87 24-bit toward zero, MXCSR flush-to-zero up",
       {0x037F, 0x1F80},
       {0x0C7F, 0xDF80}},
      {"caller x87 53-bit; the callback unmasks the x87 exceptions",
       {0x0A7F, 0x1F80},
       {0x0340, 0x1F80}},
      {"caller MXCSR down; the callback unmasks its exceptions",
       {0x037F, 0x3F80},
       {0x037F, 0x0000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HostFpState original = ReadHostFpState();
    Meddler m;
    m.caller = c.caller;
    m.set = c.set;
    WriteHostFpState(c.caller);
    const Outputs r = RunReentrant(0.5, 5, values.data(), 1, 1, &Meddle, &m);
    const HostFpState after = ReadHostFpState();
    WriteHostFpState(original);
    EXPECT_EQ(m.passes, 4);
    EXPECT_EQ(m.saw_other, 0) << "a callback started under what the one before left";
    EXPECT_TRUE(SameOutputs(r, want)) << "the callback's state reached the run";
    EXPECT_EQ(after.x87_control, c.caller.x87_control) << "the callback's x87 control outlived it";
    EXPECT_EQ(after.mxcsr & ~0x3Fu, c.caller.mxcsr & ~0x3Fu) << "its MXCSR outlived it";
  }
}

// A callback that leaves the run by longjmp or an exception: the state in
// force afterwards is the one the callback ran under, the caller's.
struct Leaver {
  bool jump;
  std::jmp_buf* where;
  HostFpState seen{};
};

std::int32_t KESTRAVOL_CALL LeaveAtPassTwo(void* context, std::int32_t passes, double) {
  auto* l = static_cast<Leaver*>(context);
  if (passes < 2) return 0;
  l->seen = ReadHostFpState();
  if (l->jump) std::longjmp(*l->where, 1);
  throw std::runtime_error("leaving the run");
}

bool LeaveRun(const std::vector<double>& values, Leaver& leaver) {
  std::vector<double> smoothed(values.size()), normal(values.size());
  double mean = 0.0, dev = 0.0;
  std::jmp_buf where;
  leaver.where = &where;
  if (setjmp(where) != 0) return true;
  try {
    static_cast<void>(ArrSmtNormR(1e-3, static_cast<std::int32_t>(values.size()), values.data(), 1,
                                  0, smoothed.data(), normal.data(), &mean, &dev, &LeaveAtPassTwo,
                                  &leaver));
  } catch (const std::runtime_error&) {
    return true;
  }
  return false;
}

TEST(Reentrant, ACallbackThatLeavesTheRunLeavesTheCallersFloatingPointState) {
  const std::vector<double> values{3.0, 9.0, 6.0, 12.0, -4.0, 0.5};
  const HostFpState host{0x0A7F, 0x1F80 | 0x6000};  // x87 53-bit up; MXCSR toward zero
  for (const bool jump : {true, false}) {
    SCOPED_TRACE(jump ? "longjmp" : "exception");
    const HostFpState original = ReadHostFpState();
    Leaver leaver{jump, nullptr};
    WriteHostFpState(host);
    const bool left = LeaveRun(values, leaver);
    const HostFpState after = ReadHostFpState();
    WriteHostFpState(original);
    ASSERT_TRUE(left) << "the run returned";
    EXPECT_EQ(leaver.seen.x87_control, host.x87_control);
    EXPECT_EQ(after.x87_control, host.x87_control) << "leaving left another x87 state";
    EXPECT_EQ(after.mxcsr & ~0x3Fu, host.mxcsr & ~0x3Fu) << "leaving left another MXCSR";
  }
}
#endif

}  // namespace
}  // namespace kestravol::testing
