// The fast kernels at every level this CPU has, beside their plain forms.
#include <benchmark/benchmark.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "bench/bench_support.hpp"
#include "bench/inputs.hpp"
#include "bench/kernel_timing.hpp"
#include "bench/kinds.hpp"

namespace kestravol::bench {
namespace {

// The table of the level in the benchmark's argument `arg` (its second by
// default), or null (the benchmark skipped) where this CPU lacks it.
const fast::Kernels* LevelOf(benchmark::State& state, int arg = 1) {
  const fast::Kernels* const k = fast::KernelsOf(static_cast<fast::Level>(state.range(arg)));
  if (k == nullptr) state.SkipWithError("no such level on this CPU");
  return k;
}

// Value i of the kinds where every criterion fails from the first element:
// 1 tiny values (near 2^-1000), 2 subnormals; `value` for any other kind.
double TinyKindValue(std::int64_t kind, std::int32_t i, double value) {
  const double noise = NoiseOf(static_cast<std::uint64_t>(i));
  if (kind == 1) return std::ldexp(1.5 + noise, -1000 + i % 7);
  if (kind == 2) return std::ldexp(1.5 + noise, -1040 - i % 20);
  return value;
}

void Kernel(benchmark::State& state) {
  const auto kernel = static_cast<FastKernel>(state.range(0));
  const auto level = static_cast<fast::Level>(state.range(1));
  const auto n = static_cast<std::int32_t>(state.range(2));
  KernelBuffers buffers(Input(n));
  if (!RunKernel(kernel, level, buffers)) {
    state.SkipWithError("no such kernel at this level");
    return;
  }
  for (auto _ : state) {
    RunKernel(kernel, level, buffers);
    benchmark::ClobberMemory();
  }
  PerElement(state, n);
}
BENCHMARK(Kernel)
    ->ArgNames({"kernel", "level", "n"})
    ->ArgsProduct({benchmark::CreateDenseRange(0, kFastKernelCount - 1, 1), {0, 1, 2, 3}, kLengths})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// Every kernel on the kinds users bring (kinds.hpp), 16 distinct arrays
// of each kind rotated, one per iteration, with the level varying fastest
// (Google Benchmark varies the first argument fastest) so that the plain
// loop (0) and each level's kernel run interleaved. The
// buffers of one kind and length are kept while its rows run.
void KernelReal(benchmark::State& state) {
  const auto level = static_cast<fast::Level>(state.range(0));
  const auto kernel = static_cast<FastKernel>(state.range(1));
  const auto n = static_cast<std::int32_t>(state.range(2));
  const auto kind = static_cast<RealKind>(state.range(3));
  static std::int64_t held = -1;
  static std::vector<KernelBuffers> buffers;
  const std::int64_t key = state.range(3) * 100000000 + n;
  if (held != key) {
    buffers.clear();
    for (int c = 0; c < kRotated; ++c) buffers.emplace_back(RealSeries(kind, n, c));
    held = key;
  }
  if (!RunKernel(kernel, level, buffers[0])) {
    state.SkipWithError("no such kernel at this level");
    return;
  }
  int next = 0;
  for (auto _ : state) {
    RunKernel(kernel, level, buffers[static_cast<std::size_t>(next)]);
    next = (next + 1) % kRotated;
    benchmark::ClobberMemory();
  }
  state.SetLabel(NameOf(kind));
  PerElement(state, n);
}
BENCHMARK(KernelReal)
    ->ArgNames({"level", "kernel", "n", "kind"})
    ->ArgsProduct({{0, 1, 2, 3},
                   benchmark::CreateDenseRange(0, kFastKernelCount - 1, 1),
                   {100, 1000, 100000, 1000000},
                   benchmark::CreateDenseRange(0, kRealKindCount - 1, 1)})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// The kernels on short series of the inputs where their tests fail from the
// first element, at a level (0 the plain loop): 10^6 values in all, as
// 10^6 / n series of n, so that what a kernel spends at each series' start
// before it hands the series to the plain loop counts as often as it would
// for a caller with many short series. Kernels: 0 the equal-weight sum, 1
// the quadratic-weight sum, 2 the deviation's sum, 3 the quotients, 4 the
// pass (without its scan). Kinds: 0 the ordinary input, 1 tiny values
// (near 2^-1000), 2 subnormals.
void ShortKind(benchmark::State& state) {
  const auto kernel = state.range(0);
  const std::int64_t kind = state.range(1);
  const fast::Kernels* const k = LevelOf(state, 2);
  if (k == nullptr) return;
  const auto n = static_cast<std::int32_t>(state.range(3));
  constexpr std::int32_t kValues = 1000000;
  std::vector<double> x = PeriodicSeries(kValues);
  for (std::int32_t i = 0; i < kValues; ++i) x[i] = TinyKindValue(kind, i, x[i]);
  std::vector<double> out(x.size());
  double sink = 0.0;
  for (auto _ : state) {
    for (std::int32_t first = 0; first + n <= kValues; first += n) {
      const double* const row = x.data() + first;
      switch (kernel) {
        case 0:
          sink += k->sum_down(row, n, nullptr, nullptr);
          break;
        case 1:
          sink += k->weighted_sum_down(row, n, 2, nullptr, nullptr);
          break;
        case 2:
          sink += k->deviation_sum(row, n, row[0], nullptr);
          break;
        case 3:
          k->quotients(row, out.data() + first, n, 0.5 * row[0], row[1], nullptr);
          break;
        default:
          k->pass(row, out.data() + first, n, nullptr, nullptr);
          break;
      }
    }
    benchmark::DoNotOptimize(sink);
    benchmark::ClobberMemory();
  }
  PerElement(state, kValues);
}
BENCHMARK(ShortKind)
    ->ArgNames({"kernel", "kind", "level", "n"})
    ->ArgsProduct({{0, 1, 2, 3, 4}, {0, 1, 2}, {0, 3}, {100, 1000, 10000}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// The deviation's sum at 10^6 on the inputs where its tests fail most, at a
// level (0 the plain loop): the kernel against the plain loop on its worst
// inputs. Kinds: 0 the ordinary input, 1 tiny values (every square below
// the decided range), 2 subnormals, 4 every difference from the mean a hair
// from a binary64 midpoint (mean 2^-53 less a hair, values in [1, 2) with
// their last bit set), 3 stretches of those 16 to 1024 long between
// ordinary values.
void DeviationKind(benchmark::State& state) {
  const std::int64_t kind = state.range(0);
  const fast::Kernels* const k = LevelOf(state);
  if (k == nullptr) return;
  constexpr std::int32_t kN = 1000000;
  std::vector<double> x = PeriodicSeries(kN);
  std::int32_t stretch = 0;
  for (std::int32_t i = 0; i < kN; ++i) {
    const double noise = NoiseOf(static_cast<std::uint64_t>(i));
    x[i] = TinyKindValue(kind, i, x[i]);
    if (kind == 3) {
      // Stretch lengths 16 << (i / 2^16 % 7), tiny and ordinary in turn.
      if (i % (16 << (i / 65536 % 7)) == 0) ++stretch;
    }
    if (kind == 4 || (kind == 3 && stretch % 2 == 1)) {
      x[i] = std::bit_cast<double>(std::bit_cast<std::uint64_t>(1.5 + noise) | 1u);
    }
  }
  const double m =
      kind >= 3 ? 0x1p-53 - 0x1p-66 : EqualMeanOf(kernels::SerialRoundedSum(x.data(), kN), kN);
  double sink = 0.0;
  for (auto _ : state) {
    sink += k->deviation_sum(x.data(), kN, m, nullptr);
    benchmark::DoNotOptimize(sink);
  }
  PerElement(state, kN);
}
BENCHMARK(DeviationKind)
    ->ArgNames({"kind", "level"})
    ->ArgsProduct({{0, 1, 2, 3, 4}, {0, 2, 3}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// The equal-weight sum on the inputs where its block test fails most, and
// on the ordinary input of a whole call, at a level (0 the plain loop), 16
// distinct arrays of each kind and length rotated. Kinds: 0 uniform in [0,
// 100); 1 partial sums hovering near zero (terms of 0.5 to 1 in magnitude,
// signs alternating, so that every block leaves the sum's binade); 2
// partial sums crossing 1 every few elements (terms of +-0.1 in runs of
// ten from 0.5); 3 tiny values (near 2^-1000); 4 every term next to a
// midpoint of the sum's spacing (within 2^-10 ulp); 5 a sine of period 50
// plus noise.
std::vector<double> SumKindSeries(std::int64_t kind, std::int32_t n, int copy) {
  std::vector<double> x(static_cast<std::size_t>(n));
  const std::uint64_t base = 0x2545F491ull * static_cast<std::uint64_t>(copy + 1) << 24;
  double s = 0.0;
  for (std::int32_t k = n - 1; k >= 0; --k) {
    const std::int32_t i = n - 1 - k;  // in the sum's order
    const double u = NoiseOf(base + static_cast<std::uint64_t>(i)) + 0.5;
    double v = 100.0 * u;
    switch (kind) {
      case 1:
        v = (i % 2 == 0 ? 1.0 : -1.0) * (0.5 + 0.5 * u);
        break;
      case 2:
        v = i == 0 ? 0.5 : ((i - 1) / 10 % 2 == 0 ? 0.1 : -0.1) * (1.0 + 0x1p-20 * u);
        break;
      case 3:
        v = std::ldexp(1.0 + u, -1000 + i % 7);
        break;
      case 4: {
        // A multiple of the sum's ulp and a half, give or take 2^-11 ulp.
        const double at = s == 0.0 ? 1.0 : s;
        const double ulp = std::ldexp(1.0, std::ilogb(at) - 52);
        v = (std::floor(4.0 * u) + 0.5 + (u - 0.5) * 0x1p-10) * ulp + (s == 0.0 ? 1.0 : 0.0);
        break;
      }
      case 5:
        v = std::sin(i * (6.283185307179586 / 50.0)) + 0.3 * (u - 0.5);
        break;
      default:
        break;
    }
    x[static_cast<std::size_t>(k)] = v;
    s = s + v;
  }
  return x;
}

void SumKind(benchmark::State& state) {
  const std::int64_t kind = state.range(0);
  const fast::Kernels* const k = LevelOf(state);
  if (k == nullptr) return;
  const auto n = static_cast<std::int32_t>(state.range(2));
  std::vector<std::vector<double>> rows;
  for (int c = 0; c < kRotated; ++c) rows.push_back(SumKindSeries(kind, n, c));
  double sink = 0.0;
  int next = 0;
  for (auto _ : state) {
    sink += k->sum_down(rows[static_cast<std::size_t>(next)].data(), n, nullptr, nullptr);
    next = (next + 1) % kRotated;
    benchmark::DoNotOptimize(sink);
  }
  PerElement(state, n);
}
BENCHMARK(SumKind)
    ->ArgNames({"kind", "level", "n"})
    ->ArgsProduct({{0, 1, 2, 3, 4, 5}, {0, 1, 2, 3}, {1000, 100000}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// Smoothing mode 1's kernels at 10^6 on the inputs where their tests fail
// most, at a level (0 the plain loop). Kinds: 0 the ordinary input, 1 tiny
// values (near 2^-1000: every stretched value and square below the decided
// range), 2 subnormals, 3 a NaN among the values (the change sum an
// infinity or a NaN from the first element; the pass's lanes scan, then the
// plain one), 4 next to a midpoint (the pass: a sampled sinusoid of period
// 3, every three-point sum cancelling; the change sum: every difference from
// the last value a hair from a binary64 midpoint; the stretch: every s v + c
// within 2^-20 ulp of one). The change sum runs with the stretch (stretch 1)
// or without (0), from fresh copies of the work and last values, made
// outside the timing.
std::vector<double> Mode1Kind(std::int64_t kind, std::int32_t n, bool pass) {
  std::vector<double> x = PeriodicSeries(n);
  for (std::int32_t i = 0; i < n; ++i) {
    const double noise = NoiseOf(static_cast<std::uint64_t>(i));
    x[i] = TinyKindValue(kind, i, x[i]);
    if (kind == 4 && pass) {
      x[i] = std::sin(2.0 * 3.141592653589793 * (i % 3) / 3.0 + 0.1) * (1.0 + 1e-3 * noise);
    }
    if (kind == 4 && !pass) {
      // Low 20 bits 2^19 + 1 or 2^19 - 1: with the slope 1 + 2^-20, s v a
      // hair from a midpoint.
      const std::uint64_t low = (std::uint64_t{1} << 19) + (i % 2 == 0 ? 1 : -1);
      x[i] = std::bit_cast<double>(
          (std::bit_cast<std::uint64_t>(1.5 + noise) & ~std::uint64_t{0xFFFFF}) | low);
    }
  }
  if (kind == 3) x[static_cast<std::size_t>(n) - 1] = std::numeric_limits<double>::quiet_NaN();
  return x;
}

void PassKind(benchmark::State& state) {
  const std::int64_t kind = state.range(0);
  const fast::Kernels* const k = LevelOf(state);
  if (k == nullptr) return;
  constexpr std::int32_t kN = 1000000;
  const std::vector<double> x = Mode1Kind(kind, kN, true);
  std::vector<double> out(x.size());
  for (auto _ : state) {
    ValueRange found;
    k->pass(x.data(), out.data(), kN, &found, nullptr);
    benchmark::DoNotOptimize(found);
  }
  PerElement(state, kN);
}
BENCHMARK(PassKind)
    ->ArgNames({"kind", "level"})
    ->ArgsProduct({{0, 1, 2, 3, 4}, {0, 2, 3}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

void ChangeKind(benchmark::State& state) {
  const std::int64_t kind = state.range(0);
  const fast::Kernels* const k = LevelOf(state);
  const bool stretch = state.range(2) != 0;
  if (k == nullptr) return;
  constexpr std::int32_t kN = 1000000;
  const std::vector<double> x = Mode1Kind(kind, kN, false);
  std::vector<double> last(x.size()), work(x.size());
  // The last values: the values one pass before, or (near a midpoint, no
  // stretch) a hair above half the value's ulp, so that every difference
  // lies next to a midpoint.
  std::vector<double> before(x.size());
  k->pass(x.data(), before.data(), kN, nullptr, nullptr);
  if (kind == 4 && !stretch) {
    for (std::int32_t i = 0; i < kN; ++i) {
      before[i] = std::bit_cast<double>(
          std::bit_cast<std::uint64_t>(std::ldexp(0x1p-53, std::ilogb(x[i]))) + 1);
    }
  }
  const LinearMap map{kind == 4 ? 1.0 + 0x1p-20 : 1.0087883274041345, kind == 4 ? 0.0 : -0.00478};
  double sink = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    CopyBits(work.data(), x.data(), kN);
    CopyBits(last.data(), before.data(), kN);
    state.ResumeTiming();
    sink += k->change_sum(work.data(), last.data(), kN, stretch ? &map : nullptr, nullptr);
    benchmark::DoNotOptimize(sink);
  }
  PerElement(state, kN);
}
BENCHMARK(ChangeKind)
    ->ArgNames({"kind", "level", "stretch"})
    ->ArgsProduct({{0, 1, 2, 3, 4}, {0, 2, 3}, {0, 1}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace
}  // namespace kestravol::bench
