// The Windows test host: loads KESTRAVOL.dll as any host does, and checks
// its binary interface, its load and unload handling, its floating-point
// discipline and, bit for bit, every case of the shared case table.
//
//     kestravol_windows_host KESTRAVOL.dll cases.txt kestravol_attach_probe.dll
#include <windows.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host_test.hpp"
#include "kestravol.h"
#include "raw_call.hpp"

namespace {

using Case = kestravol::testing::Case;
using CaseCall = kestravol::testing::Call;
using kvtest::AddTest;
using kvtest::ExpectNoProblems;
using kvtest::FpState;
using kvtest::Hex;
using kvtest::RawCall;
using kvtest::RawResult;

#if defined(__i386__)
constexpr bool kStdcall = true;
#else
constexpr bool kStdcall = false;
#endif

enum Ordinal {
  kGetDStdDev = 1,
  kGetMeanVal = 2,
  kGetVNormal = 3,
  kGetVSmooth = 4,
  kArrSmtNorm = 5
};
constexpr const char* kNames[6] = {"",           "GetDStdDev", "GetMeanVal",
                                   "GetVNormal", "GetVSmooth", "ArrSmtNorm"};
// Argument bytes each export removes from the stack (32-bit stdcall), as the
// build states them; they must be the widths of the parameters that the
// public header declares, each rounded up to 4.
constexpr int kArgBytes[6] = {0,
                              KESTRAVOL_ARG_BYTES_GetDStdDev,
                              KESTRAVOL_ARG_BYTES_GetMeanVal,
                              KESTRAVOL_ARG_BYTES_GetVNormal,
                              KESTRAVOL_ARG_BYTES_GetVSmooth,
                              KESTRAVOL_ARG_BYTES_ArrSmtNorm};

#if defined(__i386__)
template <class R, class... Args>
constexpr int ParameterBytes(R(KESTRAVOL_CALL*)(Args...)) {
  return (0 + ... + static_cast<int>((sizeof(Args) + 3) / 4 * 4));
}
static_assert(ParameterBytes(&GetDStdDev) == kArgBytes[kGetDStdDev]);
static_assert(ParameterBytes(&GetMeanVal) == kArgBytes[kGetMeanVal]);
static_assert(ParameterBytes(&GetVNormal) == kArgBytes[kGetVNormal]);
static_assert(ParameterBytes(&GetVSmooth) == kArgBytes[kGetVSmooth]);
static_assert(ParameterBytes(&ArrSmtNorm) == kArgBytes[kArrSmtNorm]);
#endif

std::string Decorated(int ordinal) {
  return std::string(kNames[ordinal]) + "@" + std::to_string(kArgBytes[ordinal]);
}

constexpr std::uint16_t kTopMask = 0x3800;      // x87 status word: TOP
constexpr std::uint16_t kTopMinusOne = 0x3800;  // TOP after one push onto an empty stack
constexpr std::uint32_t kEflagsDf = 0x400;

std::string Describe(const FpState& s) {
  return "cw " + Hex(s.cw, 4) + " sw " + Hex(s.sw, 4) + " tag " + Hex(s.tag, 4) + " mxcsr " +
         Hex(s.mxcsr, 8);
}

struct Dll {
  HMODULE module = nullptr;
  const void* fn[6] = {};
};

// Calls the exports through the raw thunk under one floating-point state,
// and records every way a call broke the binary interface.
class Caller {
 public:
  Caller(const Dll& dll, const FpState& state, std::uint32_t misalign = 0)
      : dll_(dll), state_(state), misalign_(misalign) {}

  void Run(const CaseCall& call) {
    const double* values = call.null_values ? nullptr : call.values.data();
    Arr(std::bit_cast<std::uint64_t>(call.tol), call.count, values, call.smooth_mode,
        call.mean_mode);
  }

  void Arr(std::uint64_t tol, std::int32_t count, const double* values, std::int32_t smooth,
           std::int32_t mean) {
    std::uintptr_t slots[6];
    int n = 0;
    if (kStdcall) {
      slots[n++] = static_cast<std::uintptr_t>(tol & 0xFFFFFFFFu);
      slots[n++] = static_cast<std::uintptr_t>(tol >> 32);
    } else {
      slots[n++] = static_cast<std::uintptr_t>(tol);
    }
    slots[n++] = Int(count);
    slots[n++] = reinterpret_cast<std::uintptr_t>(values);
    slots[n++] = Int(smooth);
    slots[n++] = Int(mean);
    RawResult r;
    RawCall(dll_.fn[kArrSmtNorm], slots, n, misalign_, state_, r);
    CheckCommon(kArrSmtNorm, r);
    if (r.after.cw != state_.cw || r.after.sw != state_.sw || r.after.tag != 0xFFFF ||
        r.after.mxcsr != state_.mxcsr) {
      Problem("ArrSmtNorm changed the host's state: before " + Describe(state_) + ", after " +
              Describe(r.after));
    }
  }

  // A getter's result as binary64 bits.
  std::uint64_t Get(int ordinal, std::int32_t index = 0) {
    std::uintptr_t slots[1] = {Int(index)};
    const int n = (ordinal == kGetVNormal || ordinal == kGetVSmooth) ? 1 : 0;
    RawResult r;
    RawCall(dll_.fn[ordinal], slots, n, misalign_, state_, r);
    CheckCommon(ordinal, r);
    std::uint64_t bits = 0;
    if (kStdcall) {
      if (!kvtest::ExtendedToDoubleBits(r.st0, bits)) {
        Problem(std::string(kNames[ordinal]) + " left a value in ST(0) that is not a binary64");
      }
    } else {
      bits = r.xmm0;
    }
    // A getter only pushes its result, whatever the value and whatever the
    // host's settings: the control word and MXCSR stay, and the status word
    // changes in its stack top only (one push), never in its flags.
    std::uint16_t sw_expected = state_.sw;
    if (kStdcall)
      sw_expected = static_cast<std::uint16_t>((sw_expected & ~kTopMask) | kTopMinusOne);
    last_after_ = r.after;
    if (r.after.cw != state_.cw || r.after.sw != sw_expected || r.after.mxcsr != state_.mxcsr) {
      Problem(std::string(kNames[ordinal]) + " changed the host's state: before " +
              Describe(state_) + ", after " + Describe(r.after));
    }
    return bits;
  }

  // Reads the whole store and compares it with the case's expectation.
  void CheckStore(const Case& c) {
    CheckSeries("smoothed", kGetVSmooth, c.smoothed);
    CheckSeries("normal", kGetVNormal, c.normal);
    Compare("mean", Get(kGetMeanVal), std::bit_cast<std::uint64_t>(c.mean));
    Compare("dev", Get(kGetDStdDev), std::bit_cast<std::uint64_t>(c.dev));
  }

  void RunCase(const Case& c) {
    for (const CaseCall& call : c.calls) Run(call);
    CheckStore(c);
  }

  const std::vector<std::string>& Problems() const { return problems_; }
  // The state right after the last getter call.
  const FpState& LastAfter() const { return last_after_; }
  // How many of the problems are results with other bits.
  int BitDifferences() const { return bit_differences_; }
  void ClearProblems() {
    problems_.clear();
    bit_differences_ = 0;
  }
  void Problem(const std::string& what) { problems_.push_back(what); }

 private:
  // A 32-bit argument; on x86-64 its upper half is left as garbage, which
  // the callee must ignore.
  static std::uintptr_t Int(std::int32_t v) {
    std::uintptr_t w = static_cast<std::uint32_t>(v);
    if (!kStdcall) w |= static_cast<std::uintptr_t>(0xA5A5A5A5u) << (4 * sizeof(void*));
    return w;
  }

  void CheckCommon(int ordinal, const RawResult& r) {
    const std::string name = kNames[ordinal];
    const int want_bytes = kStdcall ? kArgBytes[ordinal] : 0;
    if (r.bytes_removed != want_bytes) {
      Problem(name + " removed " + std::to_string(r.bytes_removed) + " argument bytes, not " +
              std::to_string(want_bytes));
    }
    if (r.regs_kept != 1) Problem(name + " did not preserve the callee-saved registers");
    if ((r.eflags & kEflagsDf) != 0) Problem(name + " returned with the direction flag set");
    const int want_depth = (kStdcall && ordinal != kArrSmtNorm) ? 1 : 0;
    const int depth = kvtest::X87Depth(r.after.tag);
    if (depth != want_depth) {
      Problem(name + " left " + std::to_string(depth) + " x87 registers in use, not " +
              std::to_string(want_depth));
    }
  }

  void CheckSeries(const char* what, int ordinal, const std::vector<double>& want) {
    const auto n = static_cast<std::int32_t>(want.size());
    for (std::int32_t i = 0; i < n; ++i) {
      Compare(std::string(what) + "[" + std::to_string(i) + "]", Get(ordinal, i),
              std::bit_cast<std::uint64_t>(want[i]));
    }
    Compare(std::string(what) + "[count]", Get(ordinal, n), 0);
    Compare(std::string(what) + "[-1]", Get(ordinal, -1), 0);
  }

  void Compare(const std::string& what, std::uint64_t got, std::uint64_t want) {
    if (got != want) {
      ++bit_differences_;
      Problem(what + ": got " + Hex(got) + ", want " + Hex(want));
    }
  }

  const Dll& dll_;
  FpState state_;
  std::uint32_t misalign_;
  FpState last_after_;
  std::vector<std::string> problems_;
  int bit_differences_ = 0;
};

// Stops the run with a clear message when a call faults or traps on a
// floating-point exception (the process would die anyway).
LONG CALLBACK OnFault(EXCEPTION_POINTERS* info) {
  const DWORD code = info->ExceptionRecord->ExceptionCode;
  const bool fatal = code == EXCEPTION_ACCESS_VIOLATION || code == EXCEPTION_ILLEGAL_INSTRUCTION ||
                     code == EXCEPTION_STACK_OVERFLOW || code == EXCEPTION_PRIV_INSTRUCTION ||
                     (code >= EXCEPTION_FLT_DENORMAL_OPERAND && code <= EXCEPTION_FLT_UNDERFLOW) ||
                     code == 0xC00002B4 || code == 0xC00002B5;  // SSE faults and traps
  if (!fatal) return EXCEPTION_CONTINUE_SEARCH;
  kvtest::ReportFatal("FATAL: exception " + Hex(code, 8));
  ExitProcess(3);
}

bool Load(const char* path, Dll& dll) {
  dll = Dll{};
  dll.module = LoadLibraryA(path);
  if (dll.module == nullptr) return false;
  for (int i = 1; i <= 5; ++i) {
    dll.fn[i] = reinterpret_cast<const void*>(GetProcAddress(dll.module, kNames[i]));
  }
  return true;
}

// ---------------------------------------------------------------------------
// The floating-point states a host may call from.

struct NamedState {
  std::string name;
  FpState state;
};

std::vector<NamedState> StateMatrix() {
  std::vector<NamedState> states;
  const struct {
    const char* name;
    std::uint16_t bits;
  } precisions[] = {{"24-bit", 0x0000}, {"53-bit", 0x0200}, {"64-bit", 0x0300}};
  const char* rounding[] = {"nearest", "down", "up", "toward zero"};
  for (const auto& p : precisions) {
    for (std::uint16_t rc = 0; rc < 4; ++rc) {
      FpState s;
      s.cw = static_cast<std::uint16_t>(0x007F | p.bits | (rc << 10));
      states.push_back({std::string("x87 ") + p.name + ", " + rounding[rc], s});
    }
  }
  FpState s;
  // Invalid, zero-divide and overflow unmasked, 64-bit precision: the
  // control word many compiled hosts run with. (Control words are written
  // with the reserved bit 6 set, as the x87 always reads it back.)
  s = FpState{};
  s.cw = 0x1372;
  states.push_back({"x87 invalid, zero-divide, overflow unmasked", s});
  s = FpState{};
  s.cw = 0x0240;
  states.push_back({"x87 every exception unmasked, 53-bit", s});
  s = FpState{};
  s.sw = 0x003F;  // every (masked) exception flag already raised
  states.push_back({"x87 exception flags already raised", s});
  s = FpState{};
  s.mxcsr = 0x0000;
  states.push_back({"MXCSR every exception unmasked", s});
  s = FpState{};
  s.mxcsr = 0x9F80;
  states.push_back({"MXCSR flush-to-zero", s});
  s = FpState{};
  s.mxcsr = 0x1FC0;
  states.push_back({"MXCSR denormals-are-zero", s});
  s = FpState{};
  s.mxcsr = 0x9FC0;
  states.push_back({"MXCSR flush-to-zero and denormals-are-zero", s});
  for (std::uint32_t rc = 1; rc < 4; ++rc) {
    s = FpState{};
    s.mxcsr = 0x1F80 | (rc << 13);
    states.push_back({std::string("MXCSR rounding ") + rounding[rc], s});
  }
  s = FpState{};
  s.mxcsr = 0x1FBF;  // every (masked) exception flag already raised
  states.push_back({"MXCSR exception flags already raised", s});
  s = FpState{};
  s.cw = 0x0C40;     // 24-bit, toward zero, every exception unmasked
  s.mxcsr = 0xE040;  // flush-to-zero, toward zero, denormals-are-zero, all unmasked
  states.push_back({"everything hostile at once", s});
  return states;
}

// Every class of binary64 value a getter may return, with payloads and both
// signs where the class has them.
struct ValueClass {
  const char* name;
  std::vector<std::uint64_t> bits;
};

const std::vector<ValueClass>& ValueClasses() {
  static const std::vector<ValueClass> classes{
      {"signalling NaN",
       {0x7FF0000000000001ull, 0x7FF4000000000000ull, 0x7FF7FFFFFFFFFFFFull, 0xFFF0000000000001ull,
        0xFFF12345678ABCDEull}},
      {"quiet NaN",
       {0x7FF8000000000000ull, 0xFFF8000000000000ull, 0x7FF8000000000001ull, 0x7FFC0000DEADBEEFull,
        0xFFFFFFFFFFFFFFFFull}},
      {"subnormal",
       {0x0000000000000001ull, 0x000FFFFFFFFFFFFFull, 0x0008000000000000ull, 0x8000000000000001ull,
        0x800123456789ABCDull}},
      {"infinity", {0x7FF0000000000000ull, 0xFFF0000000000000ull}},
      {"zero", {0x0000000000000000ull, 0x8000000000000000ull}},
      {"normal",
       {0x3FF0000000000000ull, 0xC004000000000000ull, 0x0010000000000000ull, 0x8010000000000000ull,
        0x7FEFFFFFFFFFFFFFull, 0x3FB999999999999Aull}},
  };
  return classes;
}

// The host states a getter is called under: the whole matrix, plus the x87
// exceptions a load can raise unmasked one at a time.
std::vector<NamedState> GetterStates() {
  std::vector<NamedState> states = StateMatrix();
  FpState s;
  s.cw = 0x037E;
  states.push_back({"x87 invalid unmasked", s});
  s.cw = 0x037D;
  states.push_back({"x87 denormal unmasked", s});
  s.cw = 0x0340;
  states.push_back({"x87 every exception unmasked, 64-bit", s});
  // (x87 flags raised under unmasked exceptions would be a pending exception
  // of the host's own, taken by its next x87 instruction; MXCSR flags are
  // never taken that way.)
  s = FpState{};
  s.cw = 0x0040;
  s.mxcsr = 0x003F;
  states.push_back({"every exception unmasked, every MXCSR flag raised", s});
  return states;
}

// ---------------------------------------------------------------------------
// Threads.

using ProbeFn = unsigned (*)();

struct ThreadJob {
  const Dll* dll = nullptr;
  ProbeFn probe = nullptr;  // reads the control word seen at thread attach
  unsigned cw_at_attach = 0;
  const std::vector<Case>* cases = nullptr;
  HANDLE go = nullptr;        // set when the thread may start calling
  std::uint16_t own_cw = 0;   // set by the thread itself first (0 = keep)
  std::uint16_t cw_seen = 0;  // its control word when it starts calling
  bool called_off = false;    // set before `go` when its test is not run
  int cases_failed = 0;
  std::vector<std::string> problems;
};

DWORD WINAPI ThreadBody(LPVOID arg) {
  auto* job = static_cast<ThreadJob*>(arg);
  if (job->probe != nullptr) job->cw_at_attach = job->probe();
  if (job->own_cw != 0) kvtest::WriteX87Control(job->own_cw);
  if (job->go != nullptr) WaitForSingleObject(job->go, INFINITE);
  if (job->called_off) return 0;
  job->cw_seen = kvtest::ReadX87Control();
  FpState state;
  state.cw = job->cw_seen;
  state.mxcsr = kvtest::ReadMxcsr();
  Caller caller(*job->dll, state);
  for (const Case& c : *job->cases) {
    caller.ClearProblems();
    caller.RunCase(c);
    if (!caller.Problems().empty()) {
      ++job->cases_failed;
      if (job->problems.size() < 8) job->problems.push_back(c.name + ": " + caller.Problems()[0]);
    }
  }
  return 0;
}

void ExpectThreadClean(const ThreadJob& job) {
  EXPECT_EQ(job.cases_failed, 0) << "cases failed on the thread";
  ExpectNoProblems(job.problems);
}

// ---------------------------------------------------------------------------
// The tests, in the order they run.

// What the tests share: the DLL, loaded once by main, and the thread that
// existed before the load.
struct Host {
  const char* dll_path = nullptr;
  const char* probe_path = nullptr;
  std::vector<Case> cases;
  Dll dll;
  std::uint16_t cw_after_load = 0;  // the loading thread's control word right after the load
  ThreadJob early;
  HANDLE early_thread = nullptr;
  bool early_released = false;
};

const FpState kModel;  // 64-bit precision, nearest, everything masked

// Every getter reads +0.0 from an empty store, at the indexes given.
void ExpectEmptyStore(const Dll& dll, std::initializer_list<std::int32_t> indexes) {
  Caller c(dll, kModel);
  for (std::int32_t index : indexes) {
    EXPECT_EQ(c.Get(kGetVSmooth, index), 0u) << "VSmooth reads +0.0 at " << index;
    EXPECT_EQ(c.Get(kGetVNormal, index), 0u) << "VNormal reads +0.0 at " << index;
  }
  EXPECT_EQ(c.Get(kGetMeanVal), 0u) << "MeanVal is +0.0";
  EXPECT_EQ(c.Get(kGetDStdDev), 0u) << "DStdDev is +0.0";
  ExpectNoProblems(c.Problems());
}

void AddLoadTests(Host& h) {
#if defined(KESTRAVOL_EXTENDED_SOFTWARE)
  // The software provider depends on no floating-point state, and the
  // library leaves the x87 unit alone.
  AddTest("Load", "LeavesTheLoadingThreadsControlWord", [&h] {
    EXPECT_EQ(h.cw_after_load, 0x027F)
        << "control word after load " << Hex(h.cw_after_load, 4) << " (was 027f before)";
  });
#else
  AddTest("Load", "SetsExtendedPrecisionNearestOnTheLoadingThread", [&h] {
    EXPECT_EQ(h.cw_after_load & 0x0F00, 0x0300)
        << "control word after load " << Hex(h.cw_after_load, 4) << " (was 027f before)";
  });
#endif

  AddTest("Exports", "EachByNameAndOrdinalToOneAddressAndNoOther", [&h] {
    for (int i = 1; i <= 5; ++i) {
      const void* by_ordinal = reinterpret_cast<const void*>(
          GetProcAddress(h.dll.module, reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(i))));
      EXPECT_NE(h.dll.fn[i], nullptr) << kNames[i] << " resolves by name";
      EXPECT_EQ(by_ordinal, h.dll.fn[i]) << kNames[i] << " has ordinal " << i;
    }
    for (int i : {0, 6, 7}) {
      EXPECT_EQ(GetProcAddress(h.dll.module, reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(i))),
                nullptr)
          << "no export with ordinal " << i;
    }
    std::vector<std::string> hidden = {"DllMain", "StoreLoad"};
    for (int i = 1; i <= 5; ++i) {
      hidden.push_back("_" + Decorated(i));
      hidden.push_back(Decorated(i));
    }
    for (const std::string& name : hidden) {
      EXPECT_EQ(GetProcAddress(h.dll.module, name.c_str()), nullptr) << "no export named " << name;
    }
  });
}

// The tests that call the exports (all of them resolved).
void AddCallTests(Host& h) {
  AddTest("Store", "EmptyAfterLoad", [&h] {
    ExpectEmptyStore(h.dll, {0, 1, -1, INT32_MAX, INT32_MIN});
  });

  // Every export under every stack alignment a 32-bit caller may have:
  // argument bytes removed, x87 stack depth, registers, flags, state.
  for (std::uint32_t misalign : {0u, 4u, 8u, 12u}) {
    if (!kStdcall && misalign != 0) break;
    AddTest("CallingConvention", "StackAt16nPlus" + std::to_string(misalign), [&h, misalign] {
      Caller c(h.dll, kModel, misalign);
      const double v[5] = {3.0, 9.0, 6.0, 12.0, 1.5};
      for (std::int32_t smooth : {-1, 0, 1, 2}) {
        c.Arr(0x3F50624DD2F1A9FCull, 5, v, smooth, 2);
        for (int i = 0; i < 5; ++i) {
          c.Get(kGetVSmooth, i);
          c.Get(kGetVNormal, i);
        }
        c.Get(kGetMeanVal);
        c.Get(kGetDStdDev);
      }
      c.Arr(0, 5, v, 0, 0);  // refused
      ExpectNoProblems(c.Problems());
    });
  }

  for (const Case& cs : h.cases) {
    AddTest("Case", cs.name, [&h, &cs] {
      Caller c(h.dll, kModel);
      c.RunCase(cs);
      ExpectNoProblems(c.Problems());
    });
  }

  // Every case under every state: same bits, and the host's state intact.
  for (const NamedState& ns : StateMatrix()) {
    AddTest(
        "HostState", kvtest::TestName(ns.name),
        [&h, ns] {
          Caller c(h.dll, ns.state);
          int other_bits = 0;
          int state_broken = 0;
          int shown = 0;
          for (const Case& cs : h.cases) {
            c.ClearProblems();
            c.RunCase(cs);
            if (c.Problems().empty()) continue;
            if (c.BitDifferences() > 0) ++other_bits;
            if (static_cast<int>(c.Problems().size()) > c.BitDifferences()) ++state_broken;
            if (++shown <= 4) ADD_FAILURE() << cs.name << ": " << c.Problems()[0];
          }
          EXPECT_EQ(other_bits, 0) << "cases give other bits";
          EXPECT_EQ(state_broken, 0) << "cases leave the host's state changed";
        },
        "every case under " + ns.name);
  }

  // One row per class of value: a getter pushes exactly the stored value
  // and leaves every flag, the control word and MXCSR as the host had them,
  // under every host state. Smoothing mode -1 stores the host's values as
  // they are, so GetVSmooth must give back the very bits passed in; the
  // other getters must give, under every state, the bits they give under
  // the model's state.
  for (const ValueClass& vc : ValueClasses()) {
    AddTest(
        "GetterRow", kvtest::TestName(vc.name),
        [&h, &vc] {
          const std::vector<NamedState> getter_states = GetterStates();
          const auto n = static_cast<std::int32_t>(vc.bits.size());
          std::vector<std::string> transitions;  // status word before -> after
          int calls = 0;
          Caller setup(h.dll, kModel);
          setup.Arr(0x3F50624DD2F1A9FCull, n, reinterpret_cast<const double*>(vc.bits.data()), -1,
                    0);
          ExpectNoProblems(setup.Problems());
          for (const NamedState& ns : getter_states) {
            Caller c(h.dll, ns.state);
            for (std::int32_t i = 0; i < n; ++i) {
              const std::uint64_t got = c.Get(kGetVSmooth, i);
              ++calls;
              EXPECT_EQ(got, vc.bits[i]) << ns.name << ": GetVSmooth(" << i << ") gave " << Hex(got)
                                         << " for " << Hex(vc.bits[i]);
              const std::string tr = Hex(ns.state.sw, 4) + "->" + Hex(c.LastAfter().sw, 4);
              if (std::find(transitions.begin(), transitions.end(), tr) == transitions.end()) {
                transitions.push_back(tr);
              }
            }
            ExpectNoProblems(c.Problems());
          }
          // The other getters, after a run of one value of this class.
          for (std::uint64_t v : vc.bits) {
            Caller ref(h.dll, kModel);
            ref.Arr(0x3F50624DD2F1A9FCull, 1, reinterpret_cast<const double*>(&v), -1, 0);
            const std::uint64_t want[3] = {ref.Get(kGetVNormal, 0), ref.Get(kGetMeanVal),
                                           ref.Get(kGetDStdDev)};
            ExpectNoProblems(ref.Problems());
            for (const NamedState& ns : getter_states) {
              Caller c(h.dll, ns.state);
              const std::uint64_t got[3] = {c.Get(kGetVNormal, 0), c.Get(kGetMeanVal),
                                            c.Get(kGetDStdDev)};
              calls += 3;
              for (int k = 0; k < 3; ++k) {
                EXPECT_EQ(got[k], want[k])
                    << ns.name << ": " << kNames[3 - k] << " after a run of " << Hex(v) << " gave "
                    << Hex(got[k]) << ", not " << Hex(want[k]);
              }
              ExpectNoProblems(c.Problems());
            }
          }
          std::string shown;
          for (const std::string& tr : transitions) shown += " " + tr;
          std::printf(
              "getter row %-15s %2d values, %4d calls under %zu host states; status word "
              "before->after:%s; control word, MXCSR unchanged; %s\n",
              vc.name, static_cast<int>(n), calls, getter_states.size(), shown.c_str(),
              kStdcall ? "one x87 register in use (the result)"
                       : "no x87 register in use (the result in XMM0)");
        },
        vc.name);
  }

  // A refusal must not trap either: the tolerance test meets signalling and
  // quiet NaNs while the host has every exception unmasked.
  AddTest("Refusal", "NaNTolerancesQuietUnderUnmaskedExceptions", [&h] {
    FpState hostile;
    hostile.cw = 0x0040;
    hostile.mxcsr = 0x0000;
    Caller c(h.dll, hostile);
    const Case& first = h.cases.front();
    c.Run(first.calls.front());
    const double v[3] = {1.0, 5.0, 2.0};
    for (std::uint64_t tol : {0x7FF0000000000001ull, 0xFFF0000000000001ull, 0x7FF4000000000000ull,
                              0x7FF8000000000000ull, 0xFFF8000000000000ull}) {
      c.Arr(tol, 3, v, 0, 0);
    }
    c.CheckStore(first);
    ExpectNoProblems(c.Problems());
  });

  // A run whose series cannot be had stops inside the DLL: the failed
  // creation is reported by value back up the run, which unwinds and returns
  // to the host as any call does. The store is left as after the failed
  // creation of VSmooth (empty; VNormal as before; both numbers +0.0), and
  // the host's state is intact.
  AddTest("Storage", "ExhaustedIsStoppedInsideTheDll", [&h] {
    FpState hostile;
    hostile.cw = 0x0C40;
    hostile.mxcsr = 0xE040;
    for (std::int32_t count : {std::int32_t{1} << 29, INT32_MAX}) {
      SCOPED_TRACE("Count " + std::to_string(count));
      Caller c(h.dll, hostile);
      const Case& first = h.cases.front();
      c.Run(first.calls.front());
      const double v[3] = {1.0, 5.0, 2.0};
      c.Arr(0x3F50624DD2F1A9FCull, count, v, 1, 0);
      Case expect = first;
      expect.smoothed.clear();
      expect.mean = 0;
      expect.dev = 0;
      c.CheckStore(expect);
      ExpectNoProblems(c.Problems());
    }
  });

  AddTest("Threads", "OneThatExistedBeforeTheLoadComputesEveryCase", [&h] {
    h.early_released = true;
    SetEvent(h.early.go);
    WaitForSingleObject(h.early_thread, INFINITE);
    EXPECT_EQ(h.early.cw_seen, 0x027F)
        << "its control word is its own after the load: " << Hex(h.early.cw_seen, 4);
    ExpectThreadClean(h.early);
  });

  // The probe DLL, loaded after KESTRAVOL.dll, sees each new thread's control
  // word right after KESTRAVOL.dll's thread-attach handler ran. (Some loaders
  // put back the thread's initial floating-point state before the thread's
  // own code starts; the guard makes the results independent of that.)
#if defined(KESTRAVOL_EXTENDED_SOFTWARE)
  constexpr bool kSetsPrecision = false;
  const char* const late_thread_test = "OneStartedAfterTheLoadComputesEveryCase";
#else
  constexpr bool kSetsPrecision = true;
  const char* const late_thread_test = "OneStartedAfterTheLoadGetsExtendedPrecisionAndEveryCase";
#endif
  AddTest("Threads", late_thread_test, [&h] {
    HMODULE probe_module = LoadLibraryA(h.probe_path);
    ASSERT_NE(probe_module, nullptr) << "the probe DLL loads: " << h.probe_path;
    ThreadJob late;
    late.dll = &h.dll;
    late.cases = &h.cases;
    late.probe = reinterpret_cast<ProbeFn>(
        reinterpret_cast<void*>(GetProcAddress(probe_module, "ControlWordAtThreadAttach")));
    EXPECT_NE(late.probe, nullptr) << "the probe DLL exports its reader";
    if (late.probe != nullptr) {
      HANDLE thread = CreateThread(nullptr, 0, ThreadBody, &late, 0, nullptr);
      WaitForSingleObject(thread, INFINITE);
      CloseHandle(thread);
      EXPECT_NE(late.cw_at_attach & 0x10000u, 0u) << "the new thread was attached";
      EXPECT_TRUE(!kSetsPrecision || (late.cw_at_attach & 0x0F00u) == 0x0300u)
          << "control word after thread attach " << Hex(late.cw_at_attach & 0xFFFFu, 4);
      std::printf("note: control word when the new thread's code starts: %04x\n", late.cw_seen);
      ExpectThreadClean(late);
    }
    FreeLibrary(probe_module);
  });

  AddTest("Reload", "GivesAFreshEmptyStore", [&h] {
    {
      Caller c(h.dll, kModel);
      c.RunCase(h.cases.front());
      EXPECT_NE(c.Get(kGetMeanVal), 0u) << "the store holds a run before the unload";
    }
    EXPECT_NE(FreeLibrary(h.dll.module), 0) << "FreeLibrary succeeds";
    EXPECT_EQ(GetModuleHandleA("KESTRAVOL.dll"), nullptr) << "the DLL is gone from the process";
    ASSERT_TRUE(Load(h.dll_path, h.dll)) << "the DLL loads again";
    ExpectEmptyStore(h.dll, {0, 1, -1});
    Caller c(h.dll, kModel);
    c.RunCase(h.cases.front());
    ExpectNoProblems(c.Problems());
  });
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (argc != 4) {
    std::fprintf(stderr,
                 "usage: %s [GoogleTest options] KESTRAVOL.dll cases.txt "
                 "kestravol_attach_probe.dll\n",
                 argv[0]);
    return 2;
  }
  AddVectoredExceptionHandler(1, OnFault);
  // The host's own floating-point state while it is not calling the DLL.
  kvtest::WriteX87Control(0x037F);
  kvtest::WriteMxcsr(0x1F80);

  Host h;
  h.dll_path = argv[1];
  h.probe_path = argv[3];
  h.cases = kvtest::ReadCaseTable(argv[2]);
  if (h.cases.empty()) return RUN_ALL_TESTS();

  // A thread that exists before the library is loaded, running at the
  // precision Windows gives new threads (53 bits). Load-time handling does not
  // reach it; the library must still compute every case exactly.
  h.early.cases = &h.cases;
  h.early.own_cw = 0x027F;
  h.early.go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  h.early.dll = &h.dll;
  h.early_thread = CreateThread(nullptr, 0, ThreadBody, &h.early, 0, nullptr);

  kvtest::WriteX87Control(0x027F);
  const bool loaded = Load(h.dll_path, h.dll);
  const DWORD load_error = GetLastError();
  h.cw_after_load = kvtest::ReadX87Control();
  kvtest::WriteX87Control(0x037F);
  const std::string dll_path = h.dll_path;
  AddTest("Load", "Loads", [loaded, load_error, dll_path] {
    EXPECT_TRUE(loaded) << "LoadLibrary failed for " << dll_path << ", error " << load_error;
  });
  if (loaded) {
    AddLoadTests(h);
    const bool resolved =
        std::all_of(h.dll.fn + 1, h.dll.fn + 6, [](const void* fn) { return fn != nullptr; });
    if (resolved) AddCallTests(h);
  }

  const int result = RUN_ALL_TESTS();
  if (!h.early_released) {
    h.early.called_off = true;
    SetEvent(h.early.go);
    WaitForSingleObject(h.early_thread, INFINITE);
  }
  CloseHandle(h.early_thread);
  CloseHandle(h.early.go);
  return result;
}
