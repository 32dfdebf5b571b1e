// The level in force, its table, and the entries that run its kernels.
#include <atomic>
#include <cstring>

#include "fast/baseline.hpp"
#include "fast/fast.hpp"
#include "fast/levels.hpp"
#include "fast/plain.hpp"

namespace kestravol::fast {

namespace {

// The level set by SetLevel; -1 until then, which stands for the CPU's.
std::atomic<int> level_in_force{-1};
// The CPU's level; -1 until first found. Finding it twice finds the same
// level, so threads that race here agree. (An atomic rather than a static
// local: the guard of a local static would bring the C++ runtime's
// exception support into the library.)
std::atomic<int> cpu_level{-1};
// Relaxed order is enough, since the flag publishes no other data. HandOver and BlockTries copy it
// when constructed, so a change reaches only guards built afterwards.
std::atomic<bool> cost_guard{true};

Level Detect() {
#if defined(KESTRAVOL_FAST_X86)
  __builtin_cpu_init();
  // Tested from the widest level down, so the first match is the highest. Both features are
  // required: a CPU with AVX-512 F but no DQ falls through to the AVX2 test.
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq")) {
    return Level::kAvx512;
  }
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return Level::kAvx2;
  if (__builtin_cpu_supports("sse2")) return Level::kSse2;
#endif
  return Level::kPlain;
}

// The dereference needs no null test: SetLevel stores no level above the CPU's, and KernelsOf
// returns null only above it.
const Kernels& Active() {
  return *KernelsOf(ActiveLevel());
}

}  // namespace

Level CpuLevel() {
  int level = cpu_level.load(std::memory_order_relaxed);
  if (level < 0) {
    level = static_cast<int>(Detect());
    cpu_level.store(level, std::memory_order_relaxed);
  }
  return static_cast<Level>(level);
}

bool CostGuard() {
  return cost_guard.load(std::memory_order_relaxed);
}

void SetCostGuard(bool on) {
  cost_guard.store(on, std::memory_order_relaxed);
}

Level ActiveLevel() {
  const int level = level_in_force.load(std::memory_order_relaxed);
  return level < 0 ? CpuLevel() : static_cast<Level>(level);
}

// Takes the lower of the two by enum value: on an AVX2 CPU (2), asking for kAvx512 (3) stores 2,
// and asking for kSse2 (1) stores 1.
Level SetLevel(Level wanted) {
  const Level cpu = CpuLevel();
  const Level level = static_cast<int>(wanted) < static_cast<int>(cpu) ? wanted : cpu;
  level_in_force.store(static_cast<int>(level), std::memory_order_relaxed);
  return level;
}

// Compares against NameOf, so each spelling is kept in one place; a new level must also join
// kLevels to be found. The match is case-sensitive, and `level` is left untouched on failure.
bool LevelFromName(const char* name, Level& level) {
  if (name == nullptr) return false;
  constexpr Level kLevels[] = {Level::kPlain, Level::kSse2, Level::kAvx2, Level::kAvx512};
  for (const Level l : kLevels) {
    if (std::strcmp(name, NameOf(l)) == 0) {
      level = l;
      return true;
    }
  }
  return false;
}

const char* NameOf(Level level) {
  switch (level) {
    case Level::kPlain:
      return "plain";
    case Level::kSse2:
      return "sse2";
    case Level::kAvx2:
      return "avx2";
    case Level::kAvx512:
      return "avx512";
  }
  return "?";
}

const Kernels* KernelsOf(Level level) {
  // Relies on the enum's order, in which each level includes the ones before it.
  if (static_cast<int>(level) > static_cast<int>(CpuLevel())) return nullptr;
  switch (level) {
#if defined(KESTRAVOL_FAST_X86)
    case Level::kSse2:
      return &kSse2Kernels;
    case Level::kAvx2:
      return &kAvx2Kernels;
    case Level::kAvx512:
      return &kAvx512Kernels;
#endif
    // kPlain lands here. Without the x86 kernels Detect gives kPlain, so the test above has
    // already turned away the higher levels.
    default:
      return &plain::kTable;
  }
}

double SumDown(const double* x, std::int32_t n, double* copy) {
  // The null last argument drops the count of exact steps. The table is looked up on each call, so
  // a new level takes effect from the next call.
  return Active().sum_down(x, n, copy, nullptr);
}

double WeightedSumDown(const double* x, std::int32_t n, int power, double* copy) {
  return Active().weighted_sum_down(x, n, power, copy, nullptr);
}

double DeviationSum(const double* x, std::int32_t n, double m) {
  return Active().deviation_sum(x, n, m, nullptr);
}

void Quotients(const double* x, double* dest, std::int32_t n, double m, double dev) {
  Active().quotients(x, dest, n, m, dev, nullptr);
}

void Pass(const double* source, double* dest, std::int32_t n, ValueRange* found) {
  Active().pass(source, dest, n, found, nullptr);
}

void Pass(const double* source, double* dest, std::int32_t n, std::uint32_t& history) {
  // Unlike the other kernels, pass_rows takes no step counter; its last argument is the caller's
  // row history, updated in place.
  Active().pass_rows(source, dest, n, &history);
}

void Scan(const double* v, std::int32_t n, bool ascending, ValueRange& found) {
  Active().scan(v, n, ascending, found, nullptr);
}

double ChangeSum(double* work, double* last, std::int32_t n, const LinearMap* map) {
  return Active().change_sum(work, last, n, map, nullptr);
}

}  // namespace kestravol::fast
