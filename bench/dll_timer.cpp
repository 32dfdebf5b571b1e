// Times whole ArrSmtNorm calls through a library loaded at run time, as a
// host loads it: KESTRAVOL.dll on Windows (or under Wine), libkestravol.so
// elsewhere. The same program, built for each, runs the same calls on the
// same input, so that the two libraries can be set side by side
// (bench/dll_compare.sh). Not a test: it prints figures and judges nothing.
//
//   kestravol_dll_timer LIBRARY [COUNT [REPEATS [SMOOTH_MODE]]]
//
// Defaults: 10^6 values, 31 repeats, smoothing mode -1. Each repeat makes
// one call of each mean mode 0, 1 and 2 in turn, so the three see the same
// conditions; a line per mean mode gives the best and the median call in ns
// per element. One call of each is made first and not timed.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/inputs.hpp"
#include "kestravol.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

using RunFunction = void(KESTRAVOL_CALL*)(double, std::int32_t, const double*, std::int32_t,
                                          std::int32_t);
using GetFunction = double(KESTRAVOL_CALL*)();

// The library's ArrSmtNorm and GetDStdDev, or false with a message.
bool Load(const char* path, RunFunction& run, GetFunction& dev) {
#if defined(_WIN32)
  HMODULE module = LoadLibraryA(path);
  if (module == nullptr) {
    std::fprintf(stderr, "cannot load %s (error %lu)\n", path, GetLastError());
    return false;
  }
  run =
      reinterpret_cast<RunFunction>(reinterpret_cast<void*>(GetProcAddress(module, "ArrSmtNorm")));
  dev =
      reinterpret_cast<GetFunction>(reinterpret_cast<void*>(GetProcAddress(module, "GetDStdDev")));
#else
  void* module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    std::fprintf(stderr, "cannot load %s: %s\n", path, dlerror());
    return false;
  }
  run = reinterpret_cast<RunFunction>(dlsym(module, "ArrSmtNorm"));
  dev = reinterpret_cast<GetFunction>(dlsym(module, "GetDStdDev"));
#endif
  if (run == nullptr || dev == nullptr) {
    std::fprintf(stderr, "%s lacks ArrSmtNorm or GetDStdDev\n", path);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s LIBRARY [COUNT [REPEATS [SMOOTH_MODE]]]\n", argv[0]);
    return 2;
  }
  const std::int32_t count = argc > 2 ? std::atoi(argv[2]) : 1000000;
  const int repeats = argc > 3 ? std::atoi(argv[3]) : 31;
  const std::int32_t smooth = argc > 4 ? std::atoi(argv[4]) : -1;
  if (count < 1 || repeats < 1) {
    std::fprintf(stderr, "COUNT and REPEATS must be at least 1\n");
    return 2;
  }
  RunFunction run = nullptr;
  GetFunction dev = nullptr;
  if (!Load(argv[1], run, dev)) return 1;

  const std::vector<double> x = kestravol::bench::PeriodicSeries(count);
  constexpr int kMeanModes = 3;
  std::vector<double> ns[kMeanModes];
  double devs[kMeanModes] = {};
  for (int mean = 0; mean < kMeanModes; ++mean)
    run(kestravol::bench::kTolModerate, count, x.data(), smooth, mean);
  for (int r = 0; r < repeats; ++r) {
    for (int mean = 0; mean < kMeanModes; ++mean) {
      const auto t0 = std::chrono::steady_clock::now();
      run(kestravol::bench::kTolModerate, count, x.data(), smooth, mean);
      const auto t1 = std::chrono::steady_clock::now();
      devs[mean] = dev();
      ns[mean].push_back(std::chrono::duration<double, std::nano>(t1 - t0).count() / count);
    }
  }
  for (int mean = 0; mean < kMeanModes; ++mean) {
    std::vector<double>& t = ns[mean];
    std::sort(t.begin(), t.end());
    // The deviation's bits, so that the two libraries' runs can be seen to
    // agree on the result they timed.
    std::uint64_t bits = 0;
    static_assert(sizeof bits == sizeof devs[mean]);
    std::memcpy(&bits, &devs[mean], sizeof bits);
    std::printf("smooth %d mean %d n %d best %.4f median %.4f ns/elem dev %016llx\n", smooth, mean,
                count, t.front(), t[t.size() / 2], static_cast<unsigned long long>(bits));
  }
  return 0;
}
