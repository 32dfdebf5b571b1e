// The five exported functions, as a host calls them.
#include <benchmark/benchmark.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <map>
#include <thread>
#include <utility>
#include <vector>

#include "bench/bench_support.hpp"
#include "bench/inputs.hpp"
#include "bench/kinds.hpp"
#include "fast/fast.hpp"
#include "kestravol.h"
#include "kestravol_r.h"

namespace kestravol::bench {
namespace {

using Clock = std::chrono::steady_clock;

// The page faults (minor and major) the process has taken so far.
std::int64_t PageFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<std::int64_t>(usage.ru_minflt) + static_cast<std::int64_t>(usage.ru_majflt);
}

// A whole-call row: one call made before the timed loop, so that `faults`
// counts the page faults per call after the first.
template <class Call>
void WholeCalls(benchmark::State& state, std::int32_t smooth, std::int32_t n, Call call) {
  if (smooth == 1 && PassesOf(n, kTolModerate) != 10) {
    state.SkipWithError("the input no longer takes 10 passes");
    return;
  }
  call();
  const std::int64_t faults_before = PageFaults();
  for (auto _ : state) {
    call();
    benchmark::ClobberMemory();
  }
  state.counters["faults"] = benchmark::Counter(static_cast<double>(PageFaults() - faults_before),
                                                benchmark::Counter::kAvgIterations);
  PerElement(state, n);
  if (smooth == 1) PerElementPass(state, n, PassesOf(n, kTolModerate));
}

// One accepted run per iteration: the whole call, store rebuilt included.
void ArrSmtNormRun(benchmark::State& state) {
  const auto smooth = static_cast<std::int32_t>(state.range(0));
  const auto mean = static_cast<std::int32_t>(state.range(1));
  const auto n = static_cast<std::int32_t>(state.range(2));
  const std::vector<double>& x = Input(n);
  WholeCalls(state, smooth, n, [&] { ArrSmtNorm(kTolModerate, n, x.data(), smooth, mean); });
}
BENCHMARK(ArrSmtNormRun)
    ->ArgNames({"smooth", "mean", "n"})
    ->ArgsProduct({{-1, 0, 1, 2}, {0, 1, 2}, kLengths})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// Whole calls at 10^6 on the kinds of input where the vector kernels fail
// most, at a level of the fast paths (0 plain, 3 avx512, or the highest the
// CPU has below it): the fast paths against the plain loops on their worst
// inputs. Kinds: 0 the ordinary input above, 1 tiny values (near 2^-1000,
// where every square and weighted term leaves the decided range), 2
// subnormals, 3 a sampled sinusoid of period 3 (every three-point sum
// cancels), 4 alternating signs.
std::vector<double> KindSeries(std::int64_t kind, std::int32_t n) {
  std::vector<double> x = PeriodicSeries(n);
  for (std::int32_t i = 0; i < n; ++i) {
    const double noise = NoiseOf(static_cast<std::uint64_t>(i));
    switch (kind) {
      case 1:
        x[i] = std::ldexp(1.5 + noise, -1000 + static_cast<int>(i % 7));
        break;
      case 2:
        x[i] = std::ldexp(1.5 + noise, -1040 - static_cast<int>(i % 20));
        break;
      case 3:
        x[i] = std::sin(2.0 * 3.141592653589793 * (i % 3) / 3.0 + 0.1) * (1.0 + 1e-3 * noise);
        break;
      case 4:
        x[i] = (i % 2 == 0 ? 1.0 : -1.0) * (1.0 + noise);
        break;
      default:
        break;
    }
  }
  return x;
}

void ArrSmtNormKind(benchmark::State& state) {
  const std::int64_t kind = state.range(0);
  const auto level = static_cast<fast::Level>(state.range(1));
  const auto smooth = static_cast<std::int32_t>(state.range(2));
  const auto mean = static_cast<std::int32_t>(state.range(3));
  constexpr std::int32_t kN = 1000000;
  const std::vector<double> x = KindSeries(kind, kN);
  const fast::Level before = fast::ActiveLevel();
  fast::SetLevel(level);
  for (auto _ : state) {
    ArrSmtNorm(kTolModerate, kN, x.data(), smooth, mean);
    benchmark::ClobberMemory();
  }
  fast::SetLevel(before);
  PerElement(state, kN);
}
BENCHMARK(ArrSmtNormKind)
    ->ArgNames({"kind", "level", "smooth", "mean"})
    ->ArgsProduct({{0, 1, 2, 3, 4}, {0, 3}, {-1, 0, 2}, {0, 1, 2}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// Whole calls through the reentrant interface on the kinds users bring
// (kinds.hpp), 16 distinct arrays of each rotated, at the plain level (0)
// and the CPU's (3, or the highest it has below), the level varying
// fastest (Google Benchmark varies the first argument fastest) so that the
// two run interleaved. Eight mode pairs (smoothing,
// mean): (-1,0) (-1,2) (0,0) (0,1) (0,2) (1,0) (2,0) (2,2). Outputs fresh
// (pages mapped for each call, as a caller that allocates its results
// gets them: their page faults included) or reused; `faults` counts page
// faults per call.
constexpr std::int32_t kModePairs[8][2] = {{-1, 0}, {-1, 2}, {0, 0}, {0, 1},
                                           {0, 2},  {1, 0},  {2, 0}, {2, 2}};

void CallReal(benchmark::State& state) {
  const auto level = static_cast<fast::Level>(state.range(0));
  const std::int32_t smooth = kModePairs[state.range(1)][0];
  const std::int32_t mean = kModePairs[state.range(1)][1];
  const bool fresh = state.range(2) != 0;
  const auto n = static_cast<std::int32_t>(state.range(3));
  const auto kind = static_cast<RealKind>(state.range(4));
  static std::int64_t held = -1;
  static std::vector<std::vector<double>> inputs;
  const std::int64_t key = state.range(4) * 100000000 + n;
  if (held != key) {
    inputs.clear();
    for (int c = 0; c < kRotated; ++c) inputs.push_back(RealSeries(kind, n, c));
    held = key;
  }
  std::vector<double> smoothed(static_cast<std::size_t>(n)), normal(static_cast<std::size_t>(n));
  double m = 0.0, d = 0.0;
  const fast::Level before = fast::ActiveLevel();
  fast::SetLevel(level);
  int next = 0;
  const auto call = [&](double* s, double* z) {
    if (ArrSmtNormR(kTolModerate, n, inputs[static_cast<std::size_t>(next)].data(), smooth, mean, s,
                    z, &m, &d, nullptr, nullptr) != KESTRAVOL_OK) {
      std::abort();
    }
    next = (next + 1) % kRotated;
  };
  call(smoothed.data(), normal.data());
  const std::int64_t faults_before = PageFaults();
  for (auto _ : state) {
    if (fresh) {
      // Fresh pages from the system, first touched by the call, as a new
      // array's are (the allocator's reuse of freed memory would depend
      // on its thresholds' history).
      const std::size_t bytes = static_cast<std::size_t>(n) * sizeof(double);
      void* const s =
          mmap(nullptr, 2 * bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (s == MAP_FAILED) std::abort();
      call(static_cast<double*>(s), static_cast<double*>(s) + n);
      benchmark::DoNotOptimize(s);
      munmap(s, 2 * bytes);
    } else {
      call(smoothed.data(), normal.data());
    }
    benchmark::ClobberMemory();
  }
  state.counters["faults"] = benchmark::Counter(static_cast<double>(PageFaults() - faults_before),
                                                benchmark::Counter::kAvgIterations);
  fast::SetLevel(before);
  state.SetLabel(NameOf(kind));
  PerElement(state, n);
}
BENCHMARK(CallReal)
    ->ArgNames({"level", "modes", "fresh", "n", "kind"})
    ->ArgsProduct({{0, 3},
                   benchmark::CreateDenseRange(0, 7, 1),
                   {0, 1},
                   {100, 1000, 100000, 1000000},
                   benchmark::CreateDenseRange(0, kRealKindCount - 1, 1)})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// The same run through the reentrant interface, into arrays made once.
void ArrSmtNormRRun(benchmark::State& state) {
  const auto smooth = static_cast<std::int32_t>(state.range(0));
  const auto mean = static_cast<std::int32_t>(state.range(1));
  const auto n = static_cast<std::int32_t>(state.range(2));
  const std::vector<double>& x = Input(n);
  std::vector<double> smoothed(static_cast<std::size_t>(n)), normal(static_cast<std::size_t>(n));
  double m = 0.0, d = 0.0;
  WholeCalls(state, smooth, n, [&] {
    if (ArrSmtNormR(kTolModerate, n, x.data(), smooth, mean, smoothed.data(), normal.data(), &m, &d,
                    nullptr, nullptr) != KESTRAVOL_OK) {
      std::abort();
    }
  });
}
BENCHMARK(ArrSmtNormRRun)
    ->ArgNames({"smooth", "mean", "n"})
    ->ArgsProduct({{-1, 0, 1, 2}, {0, 1, 2}, kLengths})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// Batches of 10^7 values, 10^4 series of 10^3, 10^5 of 100 or 5 10^5 of 20
// (`n`), each row at the next (stride n), smoothing mode -1 or 2 with the
// equal-weight mean, at a level of the fast paths (0 plain, 2 avx2, 3
// avx512, or the highest the CPU has below it) with `workers` threads (0: one per core):
// the lanes against the plain loops on the rows where their tests fail most.
// Kinds: 0 normal deviates, 1 tiny values (near 2^-1000: every square
// leaves the decided range), 2 subnormals, 3 every value a NaN, 4 running
// sums next to a midpoint at every step, 5 huge values (squares beyond the
// decided range), 6 normal deviates with a NaN first in every row, 7 tiny
// values about a mean of exactly 0 (pairs of opposite signs near 2^-600:
// every square underflows). `faults` counts page faults per call after the
// first.
constexpr std::int64_t kBatchValues = 10000000;

std::vector<double> BatchRows(std::int64_t kind, std::int32_t count) {
  const auto rows = static_cast<std::int32_t>(kBatchValues / count);
  std::vector<double> x(static_cast<std::size_t>(kBatchValues));
  for (std::int32_t r = 0; r < rows; ++r) {
    double* const row = x.data() + std::int64_t{r} * count;
    double s = 0.0;
    for (std::int32_t i = count - 1; i >= 0; --i) {
      const auto j = static_cast<std::uint64_t>(std::int64_t{r} * count + i);
      const double u1 = NoiseOf(2 * j) + 0.5 + 0x1p-54, u2 = NoiseOf(2 * j + 1) + 0.5;
      const double noise = u2 - 0.5;
      double v = std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
      switch (kind) {
        case 1:
          v = std::ldexp(1.5 + noise, -1000 + static_cast<int>(i % 7));
          break;
        case 2:
          v = std::ldexp(1.5 + noise, -1040 - static_cast<int>(i % 20));
          break;
        case 3:
          v = std::numeric_limits<double>::quiet_NaN();
          break;
        case 4: {
          // An addend taking the descending running sum to 1/2 ulp of it
          // from a multiple of its ulp, give or take 2^-11 ulp.
          const double base = s == 0.0 ? 1.0 : s;
          int e = 0;
          std::frexp(base, &e);
          const double ulp = std::ldexp(1.0, e - 53);
          v = (std::floor(4.0 * u1) + 0.5 + noise * 0x1p-10) * ulp + (s == 0.0 ? 1.0 : 0.0);
          break;
        }
        case 5:
          v = std::ldexp(1.5 + noise, 600 + static_cast<int>(i % 7));
          break;
        case 6:
          if (i == 0) v = std::numeric_limits<double>::quiet_NaN();
          break;
        case 7:
          // The value of each even place is the opposite of the one after
          // it, so that every row sums to exactly 0 (count is even).
          v = i % 2 == 1 ? std::ldexp(1.5 + noise, -600 - static_cast<int>(i % 5)) : -row[i + 1];
          break;
        default:
          break;
      }
      row[i] = v;
      s = s + v;
    }
  }
  return x;
}

void BatchRun(benchmark::State& state) {
  const std::int64_t kind = state.range(0);
  const auto level = static_cast<fast::Level>(state.range(1));
  const auto smooth = static_cast<std::int32_t>(state.range(2));
  auto workers = static_cast<std::int32_t>(state.range(3));
  if (workers == 0) workers = static_cast<std::int32_t>(std::thread::hardware_concurrency());
  const auto count = static_cast<std::int32_t>(state.range(4));
  const auto rows = static_cast<std::int32_t>(kBatchValues / count);
  static std::map<std::pair<std::int64_t, std::int32_t>, std::vector<double>> inputs;
  auto it = inputs.find({kind, count});
  if (it == inputs.end()) it = inputs.emplace(std::pair{kind, count}, BatchRows(kind, count)).first;
  const std::vector<double>& x = it->second;
  std::vector<double> smoothed(x.size()), normal(x.size());
  std::vector<double> means(static_cast<std::size_t>(rows)), devs(means.size());
  std::vector<std::int32_t> statuses(means.size());
  const fast::Level before = fast::ActiveLevel();
  fast::SetLevel(level);
  WholeCalls(state, smooth, static_cast<std::int32_t>(kBatchValues), [&] {
    if (ArrSmtNormBatchR(kTolModerate, count, rows, x.data(), count, smooth, 0, smoothed.data(),
                         normal.data(), count, means.data(), devs.data(), statuses.data(), nullptr,
                         nullptr, workers) != KESTRAVOL_OK) {
      std::abort();
    }
  });
  fast::SetLevel(before);
}
BENCHMARK(BatchRun)
    ->ArgNames({"kind", "level", "smooth", "workers", "n"})
    ->ArgsProduct({{0, 1, 2, 3, 4, 5, 6, 7}, {0, 2, 3}, {-1, 2}, {1}, {1000, 100, 20}})
    ->Args({0, 3, -1, 0, 1000})
    ->Args({0, 3, 2, 0, 1000})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The checkpoints of a batch's progress callback: the batches of BatchRun
// (kind 0, the highest level of the fast paths) with `workers` threads,
// without a callback (progress 0) and with one that always goes on
// (progress 1), at whose calls the batch pauses.
std::int32_t KESTRAVOL_CALL GoOn(void*, std::int32_t, std::int32_t) {
  return 0;
}

void BatchProgress(benchmark::State& state) {
  const auto smooth = static_cast<std::int32_t>(state.range(0));
  const auto workers = static_cast<std::int32_t>(state.range(1));
  const KestravolBatchProgress progress = state.range(2) != 0 ? &GoOn : nullptr;
  constexpr std::int32_t kCount = 1000;
  constexpr auto kRows = static_cast<std::int32_t>(kBatchValues / kCount);
  static const std::vector<double> x = BatchRows(0, kCount);
  std::vector<double> smoothed(x.size()), normal(x.size());
  std::vector<double> means(kRows), devs(kRows);
  std::vector<std::int32_t> statuses(kRows);
  WholeCalls(state, smooth, static_cast<std::int32_t>(kBatchValues), [&] {
    if (ArrSmtNormBatchR(kTolModerate, kCount, kRows, x.data(), kCount, smooth, 0, smoothed.data(),
                         normal.data(), kCount, means.data(), devs.data(), statuses.data(),
                         progress, nullptr, workers) != KESTRAVOL_OK) {
      std::abort();
    }
  });
}
BENCHMARK(BatchProgress)
    ->ArgNames({"smooth", "workers", "progress"})
    ->ArgsProduct({{-1, 2}, {1, 4}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// What one more pass of smoothing mode 1 costs inside a whole call: the same
// input run to 29 passes and to 10, the time of the second taken from the
// first. Everything done once per call cancels out.
void ArrSmtNormMode1ExtraPass(benchmark::State& state) {
  const auto n = static_cast<std::int32_t>(state.range(0));
  const std::vector<double>& x = Input(n);
  const std::int32_t long_passes = PassesOf(n, kTolLong);
  const std::int32_t short_passes = PassesOf(n, kTolModerate);
  if (long_passes != 29 || short_passes != 10) {
    state.SkipWithError("the input no longer takes 29 and 10 passes");
    return;
  }
  for (auto _ : state) {
    const auto t0 = Clock::now();
    ArrSmtNorm(kTolLong, n, x.data(), 1, 0);
    const auto t1 = Clock::now();
    ArrSmtNorm(kTolModerate, n, x.data(), 1, 0);
    const auto t2 = Clock::now();
    state.SetIterationTime(std::chrono::duration<double>((t1 - t0) - (t2 - t1)).count());
  }
  PerElementPass(state, n, long_passes - short_passes);
}
BENCHMARK(ArrSmtNormMode1ExtraPass)
    ->ArgName("n")
    ->ArgsProduct({kLengths})
    ->Unit(benchmark::kMicrosecond)
    ->UseManualTime();

// A refused call: tol not above zero, or count below 1.
void ArrSmtNormRefused(benchmark::State& state) {
  const std::vector<double>& x = Input(1000);
  const double tol = state.range(0) == 0 ? 0.0 : kTolModerate;
  const std::int32_t count = state.range(0) == 0 ? 1000 : 0;
  for (auto _ : state) {
    ArrSmtNorm(tol, count, x.data(), 0, 0);
    benchmark::ClobberMemory();
  }
  state.counters["per_call"] = benchmark::Counter(
      1, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(ArrSmtNormRefused)->ArgName("tol0_or_count0")->Arg(0)->Arg(1);

// The getters over a stored run of 1000 values: in range, and outside it.
constexpr std::int32_t kStored = 1000;

void StoreOneRun() {
  ArrSmtNorm(kTolModerate, kStored, Input(kStored).data(), 0, 0);
}

template <double (*Getter)(std::int32_t)>
void GetElement(benchmark::State& state) {
  StoreOneRun();
  const std::int32_t first = state.range(0) == 0 ? 0 : kStored;  // 1: beyond the end
  for (auto _ : state) {
    double sum = 0.0;
    for (std::int32_t i = first; i < first + kStored; ++i) sum += Getter(i);
    benchmark::DoNotOptimize(sum);
  }
  state.counters["per_call"] = benchmark::Counter(
      kStored, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK_TEMPLATE(GetElement, GetVSmooth)->ArgName("outside")->Arg(0)->Arg(1);
BENCHMARK_TEMPLATE(GetElement, GetVNormal)->ArgName("outside")->Arg(0)->Arg(1);

template <double (*Getter)()>
void GetNumber(benchmark::State& state) {
  StoreOneRun();
  for (auto _ : state) {
    double sum = 0.0;
    for (std::int32_t i = 0; i < kStored; ++i) sum += Getter();
    benchmark::DoNotOptimize(sum);
  }
  state.counters["per_call"] = benchmark::Counter(
      kStored, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK_TEMPLATE(GetNumber, GetMeanVal);
BENCHMARK_TEMPLATE(GetNumber, GetDStdDev);

}  // namespace
}  // namespace kestravol::bench
