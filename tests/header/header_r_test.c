/*
 * A host written in C that knows the reentrant library only through
 * kestravol_r.h: the declarations, their calling convention (the function's
 * and the callback's) and their argument types must match the library's
 * export, or the results below come out wrong (or the stack does). The same
 * source runs natively and, cross-compiled, under Wine.
 *
 * The runs are cases of the shared case table ("smooth_0_2_8_4",
 * "random_02"), then refused calls and a run stopped by its callback.
 */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "header_cases.h"
#include "kestravol_r.h"

static void Expect(int ok, const char* what) {
  if (!ok) {
    printf("FAILED %s\n", what);
    ++failures;
  }
}

struct Results {
  int32_t count;
  const uint64_t* smoothed;
  const uint64_t* normal;
  uint64_t mean;
  uint64_t dev;
};

static void ExpectResults(const struct Results* want, const double* smoothed, const double* normal,
                          double mean, double dev) {
  int32_t i;
  for (i = 0; i < want->count; ++i) {
    ExpectBits("smoothed", i, smoothed[i], want->smoothed[i]);
    ExpectBits("normal", i, normal[i], want->normal[i]);
  }
  ExpectBits("mean", 0, mean, want->mean);
  ExpectBits("dev", 0, dev, want->dev);
}

static const uint64_t kTol = 0x3f50624dd2f1a9fcu; /* 1e-3 */
static const double kShortInput[5] = {2, 8, 4, 10, 6};

/* Counts the passes into *context; stops the run at the third. */
static int32_t KESTRAVOL_CALL StopAtThree(void* context, int32_t passes, double change) {
  int32_t* seen = (int32_t*)context;
  (void)change;
  *seen = passes;
  return passes == 3 ? 1 : 0;
}

int main(void) {
  const struct Results short_run = {5, kShortSmoothed, kShortNormal, kShortMean, kShortDev};
  const struct Results random_run = {17, kRandomSmoothed, kRandomNormal, kRandomMean, kRandomDev};
  double random_input[17], smoothed[17], normal[17], mean = 1.0, dev = 1.0;
  int32_t i, status, seen = 0;
  for (i = 0; i < 17; ++i) random_input[i] = FromBits(kRandomInput[i]);

  status =
      ArrSmtNormR(FromBits(kTol), 5, kShortInput, 0, 0, smoothed, normal, &mean, &dev, NULL, NULL);
  Expect(status == KESTRAVOL_OK, "a run of 5 values succeeds");
  ExpectResults(&short_run, smoothed, normal, mean, dev);

  status = ArrSmtNormR(FromBits(kRandomTol), 17, random_input, 1, 2, smoothed, normal, &mean, &dev,
                       NULL, NULL);
  Expect(status == KESTRAVOL_OK, "a run with smooth mode 1 and mean mode 2 succeeds");
  ExpectResults(&random_run, smoothed, normal, mean, dev);

  /* Refused calls write nothing. */
  Expect(ArrSmtNormR(-0.0, 5, kShortInput, 0, 0, smoothed, normal, &mean, &dev, NULL, NULL) ==
             KESTRAVOL_REFUSED_TOL,
         "tol -0 is refused");
  Expect(ArrSmtNormR(FromBits(kTol), -5, kShortInput, 0, 0, smoothed, normal, &mean, &dev, NULL,
                     NULL) == KESTRAVOL_REFUSED_COUNT,
         "count -5 is refused");
  Expect(ArrSmtNormR(FromBits(kTol), 5, kShortInput, 0, 0, smoothed, normal, &mean, NULL, NULL,
                     NULL) == KESTRAVOL_REFUSED_DEV,
         "a null dev is refused");
  ExpectResults(&random_run, smoothed, normal, mean, dev);

  /* A run stopped by its callback: NaN in every output. */
  status = ArrSmtNormR(FromBits(kTol), 5, kShortInput, 1, 0, smoothed, normal, &mean, &dev,
                       StopAtThree, &seen);
  Expect(status == KESTRAVOL_CANCELLED, "the callback stops the run");
  Expect(seen == 3, "the callback saw three passes");
  for (i = 0; i < 5; ++i) {
    ExpectBits("smoothed after the stop", i, smoothed[i], 0x7ff8000000000000u);
    ExpectBits("normal after the stop", i, normal[i], 0x7ff8000000000000u);
  }
  ExpectBits("mean after the stop", 0, mean, 0x7ff8000000000000u);
  ExpectBits("dev after the stop", 0, dev, 0x7ff8000000000000u);

  if (failures != 0) {
    printf("%d checks failed\n", failures);
    return 1;
  }
  printf("all checks passed\n");
  return 0;
}
