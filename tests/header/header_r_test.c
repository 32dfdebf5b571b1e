/*
 * A host written in C that knows the reentrant library only through
 * kestravol_r.h: the declarations, their calling convention (the function's
 * and the callback's) and their argument types must match the library's
 * export, or the results below come out wrong (or the stack does). The same
 * source runs natively and, cross-compiled, under Wine.
 *
 * The runs are cases of the shared case table ("smooth_0_2_8_4",
 * "random_02"), their modes named by the header's constants, then refused
 * calls and a run stopped by its callback, each status read back as text;
 * the modes' tables and the version macros as a host reads them.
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

/* Whether `status`'s text begins with `start` (and is not null). */
static int TextStarts(int32_t status, const char* start) {
  const char* text = KestravolStatusText(status);
  return text != NULL && strncmp(text, start, strlen(start)) == 0;
}

/* The version as "MAJOR.MINOR.PATCH" from the header's macros. */
#define KV_STRING_(x) #x
#define KV_STRING(x) KV_STRING_(x)
static const char kVersion[] = KV_STRING(KESTRAVOL_VERSION_MAJOR) "." KV_STRING(
    KESTRAVOL_VERSION_MINOR) "." KV_STRING(KESTRAVOL_VERSION_PATCH);

/* The tables as a host reads them: each mode's name and number. */
struct ModeRow {
  const char* name;
  int32_t number;
  int32_t passes;
};
#define KV_SMOOTH_ROW(constant, number, name, older, passes, stretched) {name, number, passes},
static const struct ModeRow kSmoothRows[] = {KESTRAVOL_SMOOTH_MODES(KV_SMOOTH_ROW)};
#define KV_MEAN_ROW(constant, number, name, older) {name, number, 0},
static const struct ModeRow kMeanRows[] = {KESTRAVOL_MEAN_MODES(KV_MEAN_ROW)};

static int32_t NumberOf(const struct ModeRow* rows, size_t n, const char* name) {
  size_t i;
  for (i = 0; i < n; ++i) {
    if (strcmp(rows[i].name, name) == 0) return rows[i].number;
  }
  return -100;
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

  printf("kestravol_r.h version %s\n", kVersion);
#ifdef KESTRAVOL_EXPECTED_VERSION
  Expect(strcmp(kVersion, KESTRAVOL_EXPECTED_VERSION) == 0, "the version macros are the project's");
#endif
  Expect(KESTRAVOL_VERSION_MAJOR >= 1, "the version macros are numbers");

  /* The tables' names give the constants' numbers. */
  Expect(NumberOf(kSmoothRows, sizeof kSmoothRows / sizeof kSmoothRows[0], "single-stretched") ==
             KESTRAVOL_SMOOTH_SINGLE_STRETCHED,
         "single-stretched is KESTRAVOL_SMOOTH_SINGLE_STRETCHED");
  Expect(NumberOf(kSmoothRows, sizeof kSmoothRows / sizeof kSmoothRows[0], "none") ==
             KESTRAVOL_SMOOTH_NONE,
         "none is KESTRAVOL_SMOOTH_NONE");
  Expect(NumberOf(kMeanRows, sizeof kMeanRows / sizeof kMeanRows[0], "quadratic") ==
             KESTRAVOL_MEAN_QUADRATIC,
         "quadratic is KESTRAVOL_MEAN_QUADRATIC");
  Expect(kSmoothRows[3].number == KESTRAVOL_SMOOTH_CONVERGE_STRETCHED &&
             kSmoothRows[3].passes == 10001,
         "converge-stretched makes at most 10001 passes");

  status = ArrSmtNormR(FromBits(kTol), 5, kShortInput, KESTRAVOL_SMOOTH_SINGLE_STRETCHED,
                       KESTRAVOL_MEAN_EQUAL, smoothed, normal, &mean, &dev, NULL, NULL);
  Expect(status == KESTRAVOL_OK, "a run of 5 values succeeds");
  Expect(TextStarts(status, "the run is complete"), "KESTRAVOL_OK's text");
  ExpectResults(&short_run, smoothed, normal, mean, dev);

  status = ArrSmtNormR(FromBits(kRandomTol), 17, random_input, KESTRAVOL_SMOOTH_CONVERGE_STRETCHED,
                       KESTRAVOL_MEAN_QUADRATIC, smoothed, normal, &mean, &dev, NULL, NULL);
  Expect(status == KESTRAVOL_OK, "a run with smooth mode 1 and mean mode 2 succeeds");
  ExpectResults(&random_run, smoothed, normal, mean, dev);

  /* Refused calls write nothing; each refusal's text names its argument. */
  status = ArrSmtNormR(-0.0, 5, kShortInput, 0, 0, smoothed, normal, &mean, &dev, NULL, NULL);
  Expect(status == KESTRAVOL_REFUSED_TOL, "tol -0 is refused");
  Expect(TextStarts(status, "refused: tol "), "the text of a refused tol");
  status =
      ArrSmtNormR(FromBits(kTol), -5, kShortInput, 0, 0, smoothed, normal, &mean, &dev, NULL, NULL);
  Expect(status == KESTRAVOL_REFUSED_COUNT, "count -5 is refused");
  Expect(TextStarts(status, "refused: count "), "the text of a refused count");
  status =
      ArrSmtNormR(FromBits(kTol), 5, kShortInput, 0, 0, smoothed, normal, &mean, NULL, NULL, NULL);
  Expect(status == KESTRAVOL_REFUSED_DEV, "a null dev is refused");
  Expect(TextStarts(status, "refused: dev "), "the text of a null dev");
  ExpectResults(&random_run, smoothed, normal, mean, dev);
  Expect(TextStarts(KESTRAVOL_REFUSED_WINDOW, "refused: window "), "the last status's text");
  Expect(TextStarts(KESTRAVOL_REFUSED_WINDOW + 1, "unknown status"), "past the last status");
  Expect(TextStarts(-1, "unknown status"), "a negative status");

  /* A run stopped by its callback: NaN in every output. */
  status = ArrSmtNormR(FromBits(kTol), 5, kShortInput, 1, 0, smoothed, normal, &mean, &dev,
                       StopAtThree, &seen);
  Expect(status == KESTRAVOL_CANCELLED, "the callback stops the run");
  Expect(TextStarts(status, "stopped: "), "the text of a stopped run");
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
