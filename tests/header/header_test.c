/*
 * A host written in C that knows the library only through kestravol.h: the
 * declarations, their calling convention and their argument types must match
 * the library's exports, or the results below come out wrong (or the stack
 * does). The same source runs natively and, cross-compiled, under Wine.
 *
 * The calls and the stores they leave are cases of the shared case table,
 * followed by refused calls that must change nothing.
 */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "header_cases.h"
#include "kestravol.h"

static void ToDoubles(const uint64_t* bits, int32_t count, double* out) {
  int32_t i;
  for (i = 0; i < count; ++i) out[i] = FromBits(bits[i]);
}

/* What the store must hold: `count` elements of each series, +0.0 beyond. */
struct Store {
  int32_t count;
  const uint64_t* smoothed;
  const uint64_t* normal;
  uint64_t mean;
  uint64_t dev;
};

static void ExpectStore(const struct Store* want, const char* after) {
  const int32_t outside[] = {want->count, want->count + 5, -1, INT32_MAX, INT32_MIN};
  int32_t i;
  size_t k;
  printf("checking the store after %s\n", after);
  for (i = 0; i < want->count; ++i) {
    ExpectBits("GetVSmooth", i, GetVSmooth(i), want->smoothed[i]);
    ExpectBits("GetVNormal", i, GetVNormal(i), want->normal[i]);
  }
  for (k = 0; k < sizeof outside / sizeof outside[0]; ++k) {
    ExpectBits("GetVSmooth", outside[k], GetVSmooth(outside[k]), 0);
    ExpectBits("GetVNormal", outside[k], GetVNormal(outside[k]), 0);
  }
  ExpectBits("GetMeanVal", 0, GetMeanVal(), want->mean);
  ExpectBits("GetDStdDev", 0, GetDStdDev(), want->dev);
}

static const uint64_t kTol = 0x3f50624dd2f1a9fcu; /* 1e-3 */

/* Case "shorter_after_longer": a run of 10 values, then one of 5. */
static const uint64_t kLongInput[10] = {
    0x0000000000000000u, 0x3ff0000000000000u, 0x4010000000000000u, 0x4000000000000000u,
    0x4000000000000000u, 0x4010000000000000u, 0x3ff0000000000000u, 0x0000000000000000u,
    0x3ff0000000000000u, 0x4010000000000000u};
static const uint64_t kShortInput[5] = {0x4000000000000000u, 0x4020000000000000u,
                                        0x4010000000000000u, 0x4024000000000000u,
                                        0x4018000000000000u};

int main(void) {
  const struct Store empty = {0, NULL, NULL, 0, 0};
  const struct Store short_run = {5, kShortSmoothed, kShortNormal, kShortMean, kShortDev};
  const struct Store random_run = {17, kRandomSmoothed, kRandomNormal, kRandomMean, kRandomDev};
  double long_input[10], short_input[5], random_input[17];
  ToDoubles(kLongInput, 10, long_input);
  ToDoubles(kShortInput, 5, short_input);
  ToDoubles(kRandomInput, 17, random_input);

  ExpectStore(&empty, "loading");

  ArrSmtNorm(FromBits(kTol), 10, long_input, 1, 1);
  ArrSmtNorm(FromBits(kTol), 5, short_input, 0, 0);
  ExpectStore(&short_run, "a run of 10 values, then one of 5");

  ArrSmtNorm(-0.0, 3, long_input, 2, 2);
  ArrSmtNorm(FromBits(kTol), 0, NULL, 2, 2);
  ArrSmtNorm(FromBits(kTol), -5, long_input, 2, 2);
  ExpectStore(&short_run, "refused calls");

  ArrSmtNorm(FromBits(kRandomTol), 17, random_input, 1, 2);
  ExpectStore(&random_run, "a run with smooth mode 1 and mean mode 2");

  if (failures != 0) {
    printf("%d checks failed\n", failures);
    return 1;
  }
  printf("all checks passed\n");
  return 0;
}
