// Loads and unloads KESTRAVOL.dll over and over, as a long-running host
// that uses it as a plug-in does, and measures what each cycle leaves
// behind in the process:
//   - the commit charge as the system reports it (PagefileUsage);
//   - the committed private memory, summed over the address space;
//   - the bytes of busy blocks in every heap of the process (the C
//     runtime's allocations among them);
//   - the lowest free handle slot and the lowest free TLS index (a handle or
//     a TLS index that is never given back moves them up for good; the TLS
//     indexes of a process are few, and when they run out, a runtime that
//     needs one ends the process).
// Three kinds of cycle: load and unload only; with a run between; with a
// run between whose storage cannot be had (a Count whose series would not
// fit in 32-bit addresses). Each must leave less than 1 MiB per 10,000
// cycles, and no handle or TLS index.
//
//     kestravol_windows_reload KESTRAVOL.dll [CYCLES]
#include <windows.h>
// (after windows.h, whose types it uses)
#include <psapi.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "host_test.hpp"

namespace {

using RunFn = void(__stdcall*)(double, std::int32_t, const double*, std::int32_t, std::int32_t);
using ElementFn = double(__stdcall*)(std::int32_t);
using NumberFn = double(__stdcall*)();

struct Footprint {
  std::int64_t pagefile = 0;   // bytes
  std::int64_t committed = 0;  // bytes of committed private memory
  std::int64_t heap_busy = 0;  // bytes in busy heap blocks
  std::int64_t handle_slot = 0;
  std::int64_t tls_index = 0;
};

std::int64_t CommittedPrivate() {
  std::int64_t total = 0;
  MEMORY_BASIC_INFORMATION mbi;
  const char* address = nullptr;
  while (VirtualQuery(address, &mbi, sizeof mbi) == sizeof mbi) {
    if (mbi.State == MEM_COMMIT && mbi.Type == MEM_PRIVATE) {
      total += static_cast<std::int64_t>(mbi.RegionSize);
    }
    const char* next = static_cast<const char*>(mbi.BaseAddress) + mbi.RegionSize;
    if (next <= address) break;
    address = next;
  }
  return total;
}

std::int64_t HeapBusyBytes() {
  HANDLE heaps[256];
  const DWORD n = GetProcessHeaps(256, heaps);
  std::int64_t total = 0;
  for (DWORD i = 0; i < n && i < 256; ++i) {
    if (!HeapLock(heaps[i])) continue;
    PROCESS_HEAP_ENTRY entry{};
    while (HeapWalk(heaps[i], &entry)) {
      if ((entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) != 0) total += entry.cbData;
    }
    HeapUnlock(heaps[i]);
  }
  return total;
}

Footprint Measure() {
  Footprint f;
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  if (GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) {
    f.pagefile = static_cast<std::int64_t>(counters.PagefileUsage);
  }
  f.committed = CommittedPrivate();
  f.heap_busy = HeapBusyBytes();
  // A new handle takes the lowest free slot of the handle table.
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  f.handle_slot = static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(event) / 4);
  CloseHandle(event);
  const DWORD index = TlsAlloc();
  f.tls_index = index;
  if (index != TLS_OUT_OF_INDEXES) TlsFree(index);
  return f;
}

enum class Between { kNothing, kRun, kExhaustedRun };

// One cycle: load, maybe a run (and the getters), unload.
bool Cycle(const char* path, Between between) {
  HMODULE module = LoadLibraryA(path);
  if (module == nullptr) return false;
  bool ok = true;
  if (between != Between::kNothing) {
    auto run =
        reinterpret_cast<RunFn>(reinterpret_cast<void*>(GetProcAddress(module, "ArrSmtNorm")));
    auto smooth =
        reinterpret_cast<ElementFn>(reinterpret_cast<void*>(GetProcAddress(module, "GetVSmooth")));
    auto mean =
        reinterpret_cast<NumberFn>(reinterpret_cast<void*>(GetProcAddress(module, "GetMeanVal")));
    ok = run != nullptr && smooth != nullptr && mean != nullptr;
    if (ok) {
      const double values[5] = {2.0, 8.0, 4.0, 10.0, 6.0};
      if (between == Between::kRun) {
        run(1e-3, 5, values, 1, 1);
        ok = smooth(0) == 2.0 && mean() != 0.0;
      } else {
        // Stops at VSmooth's creation: the store is empty and the mean +0.0.
        run(1e-3, std::int32_t{1} << 29, values, 1, 0);
        ok = smooth(0) == 0.0 && mean() == 0.0;
      }
    }
  }
  if (!FreeLibrary(module)) ok = false;
  return ok;
}

std::string Kib(std::int64_t bytes) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%+.1f KiB", static_cast<double>(bytes) / 1024.0);
  return buf;
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s [GoogleTest options] KESTRAVOL.dll [CYCLES]\n", argv[0]);
    return 2;
  }
  const std::string path = argv[1];
  const long cycles = argc == 3 ? std::strtol(argv[2], nullptr, 10) : 1000;
  if (cycles < 1) {
    std::fprintf(stderr, "CYCLES must be at least 1\n");
    return 2;
  }
  // 1 MiB per 10,000 cycles, and never less than 64 KiB, for what the
  // measuring itself and the system's own bookkeeping may add.
  const std::int64_t bound =
      std::max<std::int64_t>(64 * 1024, (std::int64_t{1} << 20) * cycles / 10000);

  const struct {
    Between between;
    const char* name;
  } kinds[] = {{Between::kNothing, "load, unload"},
               {Between::kRun, "load, run, unload"},
               {Between::kExhaustedRun, "load, exhausted run, unload"}};
  std::printf("%ld cycles of each kind; growth allowed: %s of memory, no handle, no TLS index\n",
              cycles, Kib(bound).c_str());
  for (const auto& kind : kinds) {
    kvtest::AddTest(
        "Reload", kvtest::TestName(kind.name),
        [&path, cycles, bound, kind] {
          // The first cycles load what the system keeps once loaded.
          bool ok = true;
          for (int i = 0; i < 20 && ok; ++i) ok = Cycle(path.c_str(), kind.between);
          ASSERT_TRUE(ok) << "the DLL loads, computes and unloads";
          const Footprint before = Measure();
          for (long i = 0; i < cycles && ok; ++i) {
            ok = Cycle(path.c_str(), kind.between);
            EXPECT_TRUE(ok) << "cycle " << i << " failed";
          }
          const Footprint after = Measure();
          const Footprint grown{
              after.pagefile - before.pagefile, after.committed - before.committed,
              after.heap_busy - before.heap_busy, after.handle_slot - before.handle_slot,
              after.tls_index - before.tls_index};
          std::printf(
              "%-28s commit charge %12s, committed private %12s, heap blocks %12s, handles "
              "%+lld, TLS indexes %+lld\n",
              kind.name, Kib(grown.pagefile).c_str(), Kib(grown.committed).c_str(),
              Kib(grown.heap_busy).c_str(), static_cast<long long>(grown.handle_slot),
              static_cast<long long>(grown.tls_index));
          EXPECT_LT(grown.pagefile, bound) << "the commit charge grew by " << Kib(grown.pagefile);
          EXPECT_LT(grown.committed, bound)
              << "committed private memory grew by " << Kib(grown.committed);
          EXPECT_LT(grown.heap_busy, bound) << "busy heap blocks grew by " << Kib(grown.heap_busy);
          EXPECT_LE(grown.handle_slot, 0) << "handles left open";
          EXPECT_LE(grown.tls_index, 0) << "TLS indexes left allocated";
        },
        kind.name);
  }
  return RUN_ALL_TESTS();
}
