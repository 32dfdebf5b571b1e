// One accepted run of the library on the benchmark input, for measuring the
// peak memory of a whole call from outside (for example with /usr/bin/time -v).
//
//   kestravol_peak_run SMOOTH_MODE COUNT [MEAN_MODE]
//
// The input alone takes COUNT doubles; the run adds its own series on top.
#include <cstdio>
#include <cstdlib>

#include "bench/inputs.hpp"
#include "kestravol.h"

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: %s SMOOTH_MODE COUNT [MEAN_MODE]\n", argv[0]);
    return 2;
  }
  const auto smooth = static_cast<std::int32_t>(std::strtol(argv[1], nullptr, 10));
  const auto count = static_cast<std::int32_t>(std::strtol(argv[2], nullptr, 10));
  const auto mean = static_cast<std::int32_t>(argc == 4 ? std::strtol(argv[3], nullptr, 10) : 0);
  if (count < 1) {
    std::fprintf(stderr, "COUNT must be at least 1\n");
    return 2;
  }
  const std::vector<double> values = kestravol::bench::PeriodicSeries(count);
  ArrSmtNorm(kestravol::bench::kTolModerate, count, values.data(), smooth, mean);
  std::printf("smooth %d, mean %d, count %d: mean %.17g, dev %.17g, smoothed[0] %.17g\n", smooth,
              mean, count, GetMeanVal(), GetDStdDev(), GetVSmooth(0));
  return 0;
}
