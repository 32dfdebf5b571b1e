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

#include "case_table.hpp"
#include "check.hpp"
#include "kestravol_r.h"
#include "raw_call.hpp"

namespace {

using Case = kestravol::testing::Case;
using CaseCall = kestravol::testing::Call;
using kvtest::Checks;

using RunFn = std::int32_t(KESTRAVOL_CALL*)(double, std::int32_t, const double*, std::int32_t,
                                            std::int32_t, double*, double*, double*, double*,
                                            KestravolProgress, void*);

constexpr std::uint64_t kUnwritten = 0x7FF4DEADBEEF0001u;
constexpr std::uint64_t kStopped = 0x7FF8000000000000u;

std::string Hex(std::uint64_t v, int digits = 16) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%0*llx", digits, static_cast<unsigned long long>(v));
  return buf;
}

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

Outputs Run(RunFn fn, const CaseCall& c, KestravolProgress progress = nullptr,
            void* context = nullptr) {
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

std::int32_t ExpectedStatus(const CaseCall& c) {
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
  const Outputs* last = nullptr;
  std::vector<Outputs> accepted;
  accepted.reserve(c.calls.size());
  for (const CaseCall& call : c.calls) {
    Outputs r = Run(fn, call);
    const std::int32_t want = ExpectedStatus(call);
    if (r.status != want) {
      return "status " + std::to_string(r.status) + ", want " + std::to_string(want);
    }
    if (want != KESTRAVOL_OK) {
      if (!AllAre(r, kUnwritten)) return "a refused call wrote";
      continue;
    }
    accepted.push_back(std::move(r));
    last = &accepted.back();
  }
  if (last == nullptr) return "no accepted call";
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
  std::uint16_t host_cw = 0;
  std::uint32_t host_mxcsr = 0;
  int passes = 0;
  int started_elsewhere = 0;
};

std::int32_t KESTRAVOL_CALL MeddleOnPass(void* context, std::int32_t, double) {
  auto* m = static_cast<Meddle*>(context);
  ++m->passes;
  if (kvtest::ReadX87Control() != m->host_cw ||
      (kvtest::ReadMxcsr() & ~0x3Fu) != (m->host_mxcsr & ~0x3Fu)) {
    ++m->started_elsewhere;
  }
  kvtest::WriteX87Control(0x0C40);
  kvtest::WriteMxcsr(0xE040);
  return 0;
}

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
    const Case& c = (*job->cases)[(k + static_cast<std::size_t>(job->offset)) % n];
    const std::string problem = CheckCase(job->fn, c);
    if (!problem.empty()) {
      if (job->failed++ == 0) job->first = c.name + ": " + problem;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s KESTRAVOLR.dll cases.txt\n", argv[0]);
    return 2;
  }
  Checks t;
  kvtest::WriteX87Control(0x037F);
  kvtest::WriteMxcsr(0x1F80);

  const std::vector<Case> cases = kvtest::ReadCaseTable(t, argv[2]);
  if (cases.empty()) return t.Finish();

  HMODULE module = LoadLibraryA(argv[1]);
  RunFn fn = nullptr;
  t.Test("the DLL loads and exports ArrSmtNormR alone, by name and as ordinal 1", [&] {
    t.Expect(module != nullptr, std::string("LoadLibrary failed for ") + argv[1]);
    if (module == nullptr) return;
    fn = reinterpret_cast<RunFn>(reinterpret_cast<void*>(GetProcAddress(module, "ArrSmtNormR")));
    t.Expect(fn != nullptr, "ArrSmtNormR resolves by name");
    const auto by_ordinal = reinterpret_cast<void*>(
        GetProcAddress(module, reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(1))));
    t.Expect(by_ordinal == reinterpret_cast<void*>(fn), "ArrSmtNormR has ordinal 1");
    t.Expect(GetProcAddress(module, reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(2))) == nullptr,
             "no export with ordinal 2");
    for (const char* other : {"_ArrSmtNormR@48", "ArrSmtNormR@48", "ArrSmtNorm", "DllMain"}) {
      t.Expect(GetProcAddress(module, other) == nullptr, std::string("no export named ") + other);
    }
  });
  if (fn == nullptr) return t.Finish();

  // Every case under every host state; the host's state is left as it was.
  for (const FpState& s : kStates) {
    t.Test(std::string("every case, host state: ") + s.name, [&] {
      int failed = 0;
      for (const Case& c : cases) {
        kvtest::WriteX87Control(s.cw);
        kvtest::WriteMxcsr(s.mxcsr);
        const std::string problem = CheckCase(fn, c);
        const std::uint16_t cw = kvtest::ReadX87Control();
        const std::uint32_t mxcsr = kvtest::ReadMxcsr();
        kvtest::WriteX87Control(0x037F);
        kvtest::WriteMxcsr(0x1F80);
        if (!problem.empty() && failed++ < 4) t.Expect(false, c.name + ": " + problem);
        t.Expect(
            cw == s.cw && (mxcsr & ~0x3Fu) == (s.mxcsr & ~0x3Fu),
            c.name + ": the host's state changed to cw " + Hex(cw, 4) + ", mxcsr " + Hex(mxcsr, 8));
      }
    });
  }

  t.Test("sixteen threads at once get every case's bits", [&] {
    HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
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
      t.Expect(j.failed == 0, std::to_string(j.failed) + " cases failed, first " + j.first);
    }
  });

  t.Test(
      "the progress callback runs under the host's state, leaves no trace of its own and can stop "
      "the run",
      [&] {
        CaseCall call;
        call.tol = 0.5;  // four passes over 2, 8, 4, 10, 6
        call.count = 5;
        call.smooth_mode = 1;
        call.mean_mode = 0;
        call.values = {2.0, 8.0, 4.0, 10.0, 6.0};
        const Outputs plain = Run(fn, call);
        for (const FpState& s : kStates) {
          Watch w;
          kvtest::WriteX87Control(s.cw);
          kvtest::WriteMxcsr(s.mxcsr);
          const Outputs watched = Run(fn, call, &OnPass, &w);
          kvtest::WriteX87Control(0x037F);
          kvtest::WriteMxcsr(0x1F80);
          t.Expect(w.passes == 4,
                   std::string(s.name) + ": passes seen " + std::to_string(w.passes));
          t.Expect(w.cw == s.cw && (w.mxcsr & ~0x3Fu) == (s.mxcsr & ~0x3Fu),
                   std::string(s.name) + ": the callback ran under cw " + Hex(w.cw, 4) +
                       ", mxcsr " + Hex(w.mxcsr, 8));
          t.Expect(watched.status == KESTRAVOL_OK && watched.smoothed == plain.smoothed &&
                       watched.normal == plain.normal && watched.mean == plain.mean &&
                       watched.dev == plain.dev,
                   std::string(s.name) + ": a watched run gives other results");
        }
        // What the callback does to the state ends with its own call.
        for (const FpState& s : kStates) {
          Meddle m;
          m.host_cw = s.cw;
          m.host_mxcsr = s.mxcsr;
          kvtest::WriteX87Control(s.cw);
          kvtest::WriteMxcsr(s.mxcsr);
          const Outputs meddled = Run(fn, call, &MeddleOnPass, &m);
          const std::uint16_t cw = kvtest::ReadX87Control();
          const std::uint32_t mxcsr = kvtest::ReadMxcsr();
          kvtest::WriteX87Control(0x037F);
          kvtest::WriteMxcsr(0x1F80);
          t.Expect(m.passes == 4 && m.started_elsewhere == 0,
                   std::string(s.name) + ": a callback started under what the one before left");
          t.Expect(cw == s.cw && (mxcsr & ~0x3Fu) == (s.mxcsr & ~0x3Fu),
                   std::string(s.name) + ": after a meddling callback the host has cw " +
                       Hex(cw, 4) + ", mxcsr " + Hex(mxcsr, 8));
          t.Expect(meddled.status == KESTRAVOL_OK && meddled.smoothed == plain.smoothed &&
                       meddled.normal == plain.normal && meddled.mean == plain.mean &&
                       meddled.dev == plain.dev,
                   std::string(s.name) + ": the callback's state reached the run");
        }
        Watch stop;
        stop.stop_at = 2;
        const Outputs stopped = Run(fn, call, &OnPass, &stop);
        t.Expect(stopped.status == KESTRAVOL_CANCELLED, "status " + std::to_string(stopped.status));
        t.Expect(stop.passes == 2, "passes after the stop: " + std::to_string(stop.passes));
        t.Expect(AllAre(stopped, kStopped), "a stopped run leaves NaN in every output");
      });

  t.Test("the DLL unloads", [&] { t.Expect(FreeLibrary(module) != 0, "FreeLibrary succeeds"); });
  return t.Finish();
}
