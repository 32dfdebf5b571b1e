// The Windows test host of the reentrant DLL: loads KESTRAVOLR.dll as any
// host does and checks, bit for bit, every call of the shared case table
// under a matrix of host floating-point states, from sixteen threads at
// once, and the progress callback (under the host's own state, and able to
// stop the run). Exhausted storage is left to the native failure tests,
// which can make any creation fail.
//
//     kestravolr_windows_host KESTRAVOLR.dll cases.txt
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host_test.hpp"
#include "kestravol_r.h"
#include "raw_call.hpp"

namespace {

using Case = kestravol::testing::Case;
using CaseCall = kestravol::testing::Call;
using kvtest::AddTest;
using kvtest::Hex;

using BatchFn = decltype(&ArrSmtNormBatchR);
using RollingFn = decltype(&ArrSmtNormRollingR);
using RunFn = std::int32_t(KESTRAVOL_CALL*)(double, std::int32_t, const double*, std::int32_t,
                                            std::int32_t, double*, double*, double*, double*,
                                            KestravolProgress, void*);

// Both patterns are NaNs, and a NaN compares unequal even to itself as a double, so the checks
// compare outputs as integers. The two differ, so an untouched output can't pass for one that a
// stopped run filled.
constexpr std::uint64_t kUnwritten = 0x7FF4DEADBEEF0001u;
// Expected in every output of a cancelled run, and in a rolling run's positions before its first
// full window.
constexpr std::uint64_t kStopped = 0x7FF8000000000000u;

double FromBits(std::uint64_t b) {
  double v = 0;
  std::memcpy(&v, &b, sizeof v);
  return v;
}
std::uint64_t Bits(double v) {
  std::uint64_t b = 0;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

// The results of one call, as bits; every output starts as kUnwritten.
struct Outputs {
  std::int32_t status = 0;
  std::vector<std::uint64_t> smoothed, normal;
  std::uint64_t mean = kUnwritten, dev = kUnwritten;
};

// Makes one call on fresh buffers filled beforehand with kUnwritten, then copies everything out as
// bits, so the caller can tell a written output from an untouched one. Without a progress argument
// the call gets a null callback.
Outputs Run(RunFn fn, const CaseCall& c, KestravolProgress progress = nullptr,
            void* context = nullptr) {
  // A refused count of 0 or less still gets one element per array: a count of -3 gives n = 1. The
  // pointers then refer to real storage, and AllAre has an element in which to see a stray write.
  const auto n = static_cast<std::size_t>(std::max(c.count, 1));
  std::vector<double> smoothed(n, FromBits(kUnwritten)), normal(n, FromBits(kUnwritten));
  double mean = FromBits(kUnwritten), dev = FromBits(kUnwritten);
  Outputs out;
  out.status = fn(c.tol, c.count, c.null_values ? nullptr : c.values.data(), c.smooth_mode,
                  c.mean_mode, smoothed.data(), normal.data(), &mean, &dev, progress, context);
  for (std::size_t i = 0; i < n; ++i) {
    out.smoothed.push_back(Bits(smoothed[i]));
    out.normal.push_back(Bits(normal[i]));
  }
  out.mean = Bits(mean);
  out.dev = Bits(dev);
  return out;
}

// The order matters when a call has several bad arguments: tol is judged first, then count, then
// the null values. A call with tol 0 and count 0 is expected to give KESTRAVOL_REFUSED_TOL.
std::int32_t ExpectedStatus(const CaseCall& c) {
  // Comparing bits keeps the answer independent of the floating-point state, where
  // denormals-are-zero would make a subnormal tol equal to 0. As unsigned integers, +0.0 is 0 and
  // is refused, the smallest subnormal is 1 and is accepted, +infinity is the upper limit and is
  // accepted, and NaNs and all negative values, -0.0 included, lie outside the range.
  if (Bits(c.tol) < 1 || Bits(c.tol) > 0x7FF0000000000000u) return KESTRAVOL_REFUSED_TOL;
  if (c.count < 1) return KESTRAVOL_REFUSED_COUNT;
  if (c.null_values) return KESTRAVOL_REFUSED_VALUES;
  return KESTRAVOL_OK;
}

bool AllAre(const Outputs& o, std::uint64_t bits) {
  const auto is = [bits](std::uint64_t v) { return v == bits; };
  return std::all_of(o.smoothed.begin(), o.smoothed.end(), is) &&
         std::all_of(o.normal.begin(), o.normal.end(), is) && o.mean == bits && o.dev == bits;
}

// Every call of the case: a refusal names its argument and writes nothing;
// the last accepted call gives the case's results. Returns the first
// difference, empty when there is none.
std::string CheckCase(RunFn fn, const Case& c) {
  // Points at the newest element of accepted and is set again after each push. Refused calls leave
  // it alone, so a refusal after an accepted call doesn't change which results are compared.
  const Outputs* last = nullptr;
  std::vector<Outputs> accepted;
  accepted.reserve(c.calls.size());
  for (const CaseCall& call : c.calls) {
    Outputs r = Run(fn, call);
    const std::int32_t want = ExpectedStatus(call);
    if (r.status != want) {
      return "status " + std::to_string(r.status) + ", want " + std::to_string(want);
    }
    // A refusal must leave the fill in all four outputs; it doesn't count as an accepted call.
    if (want != KESTRAVOL_OK) {
      if (!AllAre(r, kUnwritten)) return "a refused call wrote";
      continue;
    }
    accepted.push_back(std::move(r));
    last = &accepted.back();
  }
  // A case made only of refusals has no results to compare, so it is reported as a problem instead
  // of passing unnoticed.
  if (last == nullptr) return "no accepted call";
  // Bits tell -0.0 from +0.0 and one NaN from another, which comparing doubles would not. The
  // vector comparisons below also fail when the lengths differ.
  const auto bits_of = [](const std::vector<double>& v) {
    std::vector<std::uint64_t> out;
    for (const double x : v) out.push_back(Bits(x));
    return out;
  };
  if (last->smoothed != bits_of(c.smoothed)) return "smoothed differs";
  if (last->normal != bits_of(c.normal)) return "normal differs";
  if (last->mean != Bits(c.mean)) return "mean " + Hex(last->mean) + ", want " + Hex(Bits(c.mean));
  if (last->dev != Bits(c.dev)) return "dev " + Hex(last->dev) + ", want " + Hex(Bits(c.dev));
  return "";
}

struct FpState {
  const char* name;
  std::uint16_t cw;
  std::uint32_t mxcsr;
};

// In cw a set bit among the low six masks an exception: 0x1372 ends in 0x32, which leaves bits 0,
// 2 and 3 clear, so invalid, zero-divide and overflow are unmasked. In mxcsr the masks are bits 7
// to 12, all set in 0x1F80. The array has static storage, so the registered tests can keep
// references to its entries.
const FpState kStates[] = {
    {"model", 0x037F, 0x1F80},
    {"x87 53-bit (Windows' default)", 0x027F, 0x1F80},
    {"x87 24-bit, toward zero", 0x0C7F, 0x1F80},
    {"x87 invalid, zero-divide, overflow unmasked", 0x1372, 0x1F80},
    {"MXCSR every exception unmasked", 0x037F, 0x0000},
    {"MXCSR flush-to-zero, denormals-are-zero, down", 0x037F, 0x9FC0 | 0x2000},
    {"everything hostile at once", 0x0C40, 0xE040},
};

// Set by the progress callback: the state it ran under.
struct Watch {
  std::int32_t passes = 0;
  std::int32_t stop_at = 0;
  std::uint16_t cw = 0;
  std::uint32_t mxcsr = 0;
};

// Overwrites the record on each pass, so after the run w holds the last pass seen and the state of
// that pass. Returning 1 asks the run to stop.
std::int32_t KESTRAVOL_CALL OnPass(void* context, std::int32_t passes, double) {
  auto* w = static_cast<Watch*>(context);
  w->passes = passes;
  w->cw = kvtest::ReadX87Control();
  w->mxcsr = kvtest::ReadMxcsr();
  return passes == w->stop_at ? 1 : 0;
}

// A callback that sets the hostile state on every pass, after noting
// whether it started under the host's.
struct Meddle {
  // The test sets both host fields before the run; the callback only compares against them.
  std::uint16_t host_cw = 0;
  std::uint32_t host_mxcsr = 0;
  int passes = 0;
  int started_elsewhere = 0;
};

std::int32_t KESTRAVOL_CALL MeddleOnPass(void* context, std::int32_t, double) {
  auto* m = static_cast<Meddle*>(context);
  ++m->passes;
  // The low six bits of MXCSR are sticky exception flags that ordinary arithmetic sets, so they
  // are masked off and only the control bits are compared. The x87 control word holds no such
  // flags and is compared whole.
  if (kvtest::ReadX87Control() != m->host_cw ||
      (kvtest::ReadMxcsr() & ~0x3Fu) != (m->host_mxcsr & ~0x3Fu)) {
    ++m->started_elsewhere;
  }
  // Written after the comparison above, so a state that leaks out of this call shows up as a wrong
  // start on the next pass.
  kvtest::WriteX87Control(0x0C40);
  kvtest::WriteMxcsr(0xE040);
  return 0;
}

// Each thread writes only to its own job, and the test reads failed and first after all threads
// have ended, so no lock is needed.
struct ThreadJob {
  RunFn fn = nullptr;
  const std::vector<Case>* cases = nullptr;
  HANDLE go = nullptr;
  int offset = 0;
  int failed = 0;
  std::string first;
};

DWORD WINAPI ThreadBody(LPVOID arg) {
  auto* job = static_cast<ThreadJob*>(arg);
  WaitForSingleObject(job->go, INFINITE);
  const std::size_t n = job->cases->size();
  for (std::size_t k = 0; k < n; ++k) {
    // Each thread walks the whole table from a different start, so different cases run side by
    // side. With 40 cases and offset 39, the thread takes case 39, then 0, 1 and so on.
    const Case& c = (*job->cases)[(k + static_cast<std::size_t>(job->offset)) % n];
    const std::string problem = CheckCase(job->fn, c);
    if (!problem.empty()) {
      if (job->failed++ == 0) job->first = c.name + ": " + problem;
    }
  }
  return 0;
}

// Only registers the tests; the bodies run later, from RUN_ALL_TESTS. The lambdas hold a reference
// to cases, so the caller must keep that vector alive until then.
void AddTests(HMODULE module, RunFn fn, BatchFn batch, RollingFn rolling,
              const std::vector<Case>& cases) {
  // Every position of a rolling run gives what the call on its window
  // gives, its last smoothed and standardised values, mean and deviation.
  AddTest("Rolling", "GivesEveryPositionItsWindowsBits", [fn, rolling] {
    constexpr std::int32_t kN = 90;
    std::vector<double> x(kN), s(kN), z(kN), m(kN), d(kN);
    for (std::int32_t i = 0; i < kN; ++i) x[i] = static_cast<double>((i * 7919) % 1013) / 7.0;
    // A subnormal among ordinary values, so windows that cover position 40 also test that the two
    // entries agree on such input.
    x[40] = 0x1p-1070;
    for (const std::int32_t w : {1, 3, 20, kN}) {
      for (const std::int32_t mode : {-1, 0, 1, 2}) {
        ASSERT_EQ(rolling(1e-3, kN, x.data(), w, mode, 1, s.data(), z.data(), m.data(), d.data(),
                          nullptr, nullptr, 2),
                  KESTRAVOL_OK)
            << "the rolling run completes";
        // t is the last index of a window, so the window starts at t - w + 1: with w = 20 the
        // first is t = 19, covering x[0] to x[19].
        for (std::int32_t t = w - 1; t < kN; ++t) {
          std::vector<double> s1(w), z1(w);
          double m1 = 0.0, d1 = 0.0;
          fn(1e-3, w, x.data() + t - w + 1, mode, 1, s1.data(), z1.data(), &m1, &d1, nullptr,
             nullptr);
          const bool same = std::memcmp(&m1, &m[t], 8) == 0 && std::memcmp(&d1, &d[t], 8) == 0 &&
                            std::memcmp(&s1[w - 1], &s[t], 8) == 0 &&
                            std::memcmp(&z1[w - 1], &z[t], 8) == 0;
          EXPECT_TRUE(same) << "position " << t << ", window " << w << ", smoothing " << mode;
        }
        // With w = 20 these are positions 0 to 18; with w = 1 there are none.
        for (std::int32_t t = 0; t < w - 1; ++t) {
          EXPECT_TRUE(Bits(s[t]) == kStopped && Bits(z[t]) == kStopped && Bits(m[t]) == kStopped &&
                      Bits(d[t]) == kStopped)
              << "position " << t << " before the first window";
        }
      }
    }
  });

  // A batch gives each row what its own call gives, every workers count
  // running on the caller's thread here.
  AddTest("Batch", "GivesEveryRowItsOwnCallsBits", [fn, batch] {
    constexpr std::int32_t kN = 37, kRows = 13;
    // Rows start 40 elements apart but hold 37 values, so row 2 begins at index 80. The three
    // elements between rows hold input numbers too, so an entry that took the rows as packed would
    // read wrong values and fail the comparison.
    constexpr std::int64_t kStride = kN + 3;
    std::vector<double> x(kRows * kStride), s(x.size()), z(x.size()), m(kRows), d(kRows);
    std::vector<std::int32_t> st(kRows);
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<double>((i * 7919) % 1013) / 7.0;
    for (const std::int32_t mode : {-1, 0, 1, 2}) {
      for (const std::int32_t workers : {1, 4}) {
        ASSERT_EQ(batch(1e-3, kN, kRows, x.data(), kStride, mode, 2, s.data(), z.data(), kStride,
                        m.data(), d.data(), st.data(), nullptr, nullptr, workers),
                  KESTRAVOL_OK)
            << "the batch completes";
        for (std::int32_t k = 0; k < kRows; ++k) {
          std::vector<double> s1(kN), z1(kN);
          double m1 = 0.0, d1 = 0.0;
          fn(1e-3, kN, x.data() + k * kStride, mode, 2, s1.data(), z1.data(), &m1, &d1, nullptr,
             nullptr);
          // Compares the 37 values of the row, 296 bytes, and leaves out the padding after them.
          const bool same = std::memcmp(&m1, &m[k], 8) == 0 && std::memcmp(&d1, &d[k], 8) == 0 &&
                            std::memcmp(s1.data(), s.data() + k * kStride, 8 * kN) == 0 &&
                            std::memcmp(z1.data(), z.data() + k * kStride, 8 * kN) == 0;
          EXPECT_TRUE(same && st[k] == KESTRAVOL_OK)
              << "row " << k << ", smoothing " << mode << ", workers " << workers;
        }
      }
    }
  });

  // Every case under every host state; the host's state is left as it was.
  for (const FpState& s : kStates) {
    AddTest(
        "HostState", kvtest::TestName(s.name),
        [fn, &cases, &s] {
          int failed = 0;
          for (const Case& c : cases) {
            // Set again for each case, because the end of every iteration puts the model state
            // back.
            kvtest::WriteX87Control(s.cw);
            kvtest::WriteMxcsr(s.mxcsr);
            const std::string problem = CheckCase(fn, c);
            // Read straight after the calls, before the state is restored; the reporting below
            // then runs with exceptions masked and normal rounding.
            const std::uint16_t cw = kvtest::ReadX87Control();
            const std::uint32_t mxcsr = kvtest::ReadMxcsr();
            kvtest::WriteX87Control(0x037F);
            kvtest::WriteMxcsr(0x1F80);
            // Prints the first four failing cases only; failed goes on counting, and the check
            // after the loop reports the total.
            if (!problem.empty() && failed++ < 4) ADD_FAILURE() << c.name << ": " << problem;
            EXPECT_TRUE(cw == s.cw && (mxcsr & ~0x3Fu) == (s.mxcsr & ~0x3Fu))
                << c.name << ": the host's state changed to cw " << Hex(cw, 4) << ", mxcsr "
                << Hex(mxcsr, 8);
          }
          EXPECT_EQ(failed, 0) << "cases give other results";
        },
        std::string("every case, host state: ") + s.name);
  }

  AddTest("Threads", "SixteenAtOnceGetEveryCasesBits", [fn, &cases] {
    // A manual-reset event, initially unset: one SetEvent releases all sixteen threads and it
    // stays set for any that reach the wait late. An auto-reset event would let just one through.
    HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // Sized before any thread starts, because each thread keeps a pointer to its element and
    // growing the vector would move them.
    std::vector<ThreadJob> jobs(16);
    std::vector<HANDLE> threads;
    for (int i = 0; i < 16; ++i) {
      jobs[i].fn = fn;
      jobs[i].cases = &cases;
      jobs[i].go = go;
      jobs[i].offset = i * 13;
      threads.push_back(CreateThread(nullptr, 0, ThreadBody, &jobs[i], 0, nullptr));
    }
    SetEvent(go);
    WaitForMultipleObjects(static_cast<DWORD>(threads.size()), threads.data(), TRUE, INFINITE);
    for (HANDLE h : threads) CloseHandle(h);
    CloseHandle(go);
    for (const ThreadJob& j : jobs) {
      EXPECT_EQ(j.failed, 0) << "cases failed, first " << j.first;
    }
  });

  AddTest("Progress", "RunsUnderTheHostsStateLeavesNoTraceOfItsOwnAndCanStopTheRun", [fn] {
    CaseCall call;
    call.tol = 0.5;  // four passes over 2, 8, 4, 10, 6
    call.count = 5;
    call.smooth_mode = 1;
    call.mean_mode = 0;
    call.values = {2.0, 8.0, 4.0, 10.0, 6.0};
    // The baseline runs without a callback under the model state; the watched and meddled runs
    // below must match it bit for bit.
    const Outputs unwatched = Run(fn, call);
    const auto same = [&unwatched](const Outputs& o) {
      return o.status == KESTRAVOL_OK && o.smoothed == unwatched.smoothed &&
             o.normal == unwatched.normal && o.mean == unwatched.mean && o.dev == unwatched.dev;
    };
    for (const FpState& s : kStates) {
      Watch w;
      kvtest::WriteX87Control(s.cw);
      kvtest::WriteMxcsr(s.mxcsr);
      const Outputs watched = Run(fn, call, &OnPass, &w);
      kvtest::WriteX87Control(0x037F);
      kvtest::WriteMxcsr(0x1F80);
      EXPECT_EQ(w.passes, 4) << s.name << ": passes seen";
      EXPECT_TRUE(w.cw == s.cw && (w.mxcsr & ~0x3Fu) == (s.mxcsr & ~0x3Fu))
          << s.name << ": the callback ran under cw " << Hex(w.cw, 4) << ", mxcsr "
          << Hex(w.mxcsr, 8);
      EXPECT_TRUE(same(watched)) << s.name << ": a watched run gives other results";
    }
    // What the callback does to the state ends with its own call.
    for (const FpState& s : kStates) {
      Meddle m;
      m.host_cw = s.cw;
      m.host_mxcsr = s.mxcsr;
      kvtest::WriteX87Control(s.cw);
      kvtest::WriteMxcsr(s.mxcsr);
      const Outputs meddled = Run(fn, call, &MeddleOnPass, &m);
      // Read before the restore below, to show that the last callback's changes did not reach the
      // host once the run returned.
      const std::uint16_t cw = kvtest::ReadX87Control();
      const std::uint32_t mxcsr = kvtest::ReadMxcsr();
      kvtest::WriteX87Control(0x037F);
      kvtest::WriteMxcsr(0x1F80);
      EXPECT_TRUE(m.passes == 4 && m.started_elsewhere == 0)
          << s.name << ": a callback started under what the one before left";
      EXPECT_TRUE(cw == s.cw && (mxcsr & ~0x3Fu) == (s.mxcsr & ~0x3Fu))
          << s.name << ": after a meddling callback the host has cw " << Hex(cw, 4) << ", mxcsr "
          << Hex(mxcsr, 8);
      EXPECT_TRUE(same(meddled)) << s.name << ": the callback's state reached the run";
    }
    Watch stop;
    stop.stop_at = 2;
    const Outputs stopped = Run(fn, call, &OnPass, &stop);
    EXPECT_EQ(stopped.status, KESTRAVOL_CANCELLED);
    // The callback records every pass it is called for, so a value still at 2 shows it was not
    // called again after asking to stop.
    EXPECT_EQ(stop.passes, 2) << "passes after the stop";
    EXPECT_TRUE(AllAre(stopped, kStopped)) << "a stopped run leaves NaN in every output";
  });

  // Must stay the last test registered: the earlier ones call through pointers into the DLL, which
  // are invalid once it is unloaded.
  AddTest("Unload", "Unloads",
          [module] { EXPECT_NE(FreeLibrary(module), 0) << "FreeLibrary succeeds"; });
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // InitGoogleTest has already removed its own options from argv, so what remains is the program
  // name, the DLL and the case table.
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s [GoogleTest options] KESTRAVOLR.dll cases.txt\n", argv[0]);
    return 2;
  }
  kvtest::WriteX87Control(0x037F);
  kvtest::WriteMxcsr(0x1F80);

  const std::vector<Case> cases = kvtest::ReadCaseTable(argv[2]);
  // ReadCaseTable has registered a test that fails in this situation, so running the tests now
  // reports the problem without loading the DLL.
  if (cases.empty()) return RUN_ALL_TESTS();

  const std::string path = argv[1];
  HMODULE module = LoadLibraryA(argv[1]);
  RunFn fn = nullptr;
  BatchFn batch = nullptr;
  RollingFn rolling = nullptr;
  // If the load fails, all three pointers stay null; the Exports test then reports it and the
  // tests in AddTests are not registered.
  if (module != nullptr) {
    fn = reinterpret_cast<RunFn>(reinterpret_cast<void*>(GetProcAddress(module, "ArrSmtNormR")));
    batch = reinterpret_cast<BatchFn>(
        reinterpret_cast<void*>(GetProcAddress(module, "ArrSmtNormBatchR")));
    rolling = reinterpret_cast<RollingFn>(
        reinterpret_cast<void*>(GetProcAddress(module, "ArrSmtNormRollingR")));
  }
  AddTest(
      "Exports", "TheReentrantEntriesAloneByNameAndAsOrdinals1To4",
      [module, fn, batch, rolling, path] {
        ASSERT_NE(module, nullptr) << "LoadLibrary failed for " << path;
        EXPECT_NE(fn, nullptr) << "ArrSmtNormR resolves by name";
        EXPECT_NE(batch, nullptr) << "ArrSmtNormBatchR resolves by name";
        EXPECT_NE(rolling, nullptr) << "ArrSmtNormRollingR resolves by name";
        using TextFn = const char*(KESTRAVOL_CALL*)(std::int32_t);
        const auto text = reinterpret_cast<TextFn>(
            reinterpret_cast<void*>(GetProcAddress(module, "KestravolStatusText")));
        ASSERT_NE(text, nullptr) << "KestravolStatusText resolves by name";
        const auto ordinal = [module](ULONG_PTR k) {
          // GetProcAddress takes a pointer value that fits in 16 bits as an ordinal, not as the
          // address of a name.
          return reinterpret_cast<void*>(GetProcAddress(module, reinterpret_cast<LPCSTR>(k)));
        };
        EXPECT_EQ(ordinal(1), reinterpret_cast<void*>(fn)) << "ArrSmtNormR has ordinal 1";
        EXPECT_EQ(ordinal(2), reinterpret_cast<void*>(batch)) << "ArrSmtNormBatchR has ordinal 2";
        EXPECT_EQ(ordinal(3), reinterpret_cast<void*>(text)) << "KestravolStatusText has ordinal 3";
        EXPECT_EQ(ordinal(4), reinterpret_cast<void*>(rolling))
            << "ArrSmtNormRollingR has ordinal 4";
        EXPECT_EQ(ordinal(5), nullptr) << "no export with ordinal 5";
        // Called through its stdcall type: the text of a refusal and of
        // a status no run gives.
        EXPECT_STREQ(text(KESTRAVOL_REFUSED_TOL), "refused: tol is not greater than zero");
        EXPECT_STREQ(text(-1), "unknown status");
        // Decorated stdcall names end in the bytes of arguments on 32-bit Windows: ArrSmtNormR
        // takes one 8-byte double and ten 4-byte arguments, which gives 48. The DLL must export
        // only the plain names.
        for (const char* other :
             {"_ArrSmtNormR@48", "ArrSmtNormR@48", "_ArrSmtNormBatchR@76", "ArrSmtNormBatchR@76",
              "_KestravolStatusText@4", "KestravolStatusText@4", "_ArrSmtNormRollingR@56",
              "ArrSmtNormRollingR@56", "ArrSmtNorm", "DllMain"}) {
          EXPECT_EQ(GetProcAddress(module, other), nullptr) << "no export named " << other;
        }
      });
  // These tests call all three entries without checking for null, so they are registered only when
  // every one was found.
  if (fn != nullptr && batch != nullptr && rolling != nullptr) {
    AddTests(module, fn, batch, rolling, cases);
  }
  return RUN_ALL_TESTS();
}
