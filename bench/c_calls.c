/* The C side of bench/python_bench.py: ArrSmtNormR called in a plain C loop,
 * one call per row, timed from C, so that the Python binding can be held to
 * the calls' own time. The script compiles this file itself (cc -O2 -shared)
 * and hands in the library's function. */
#define _POSIX_C_SOURCE 199309L
#include <stdint.h>
#include <time.h>

typedef int32_t (*RunFn)(double, int32_t, const double*, int32_t, int32_t, double*, double*,
                         double*, double*, void*, void*);

/* Seconds taken by `rows` calls, each on one row of the C-ordered rows x n
 * arrays; -1 when a call fails. */
double KvTimeRows(RunFn fn, int32_t rows, int32_t n, const double* x, double* smoothed,
                  double* normal, double* mean, double* dev, double tol, int32_t smooth_mode,
                  int32_t mean_mode) {
  struct timespec start, stop;
  int32_t r;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (r = 0; r < rows; ++r) {
    const int64_t at = (int64_t)r * n;
    if (fn(tol, n, x + at, smooth_mode, mean_mode, smoothed + at, normal + at, mean + r, dev + r, 0,
           0) != 0) {
      return -1.0;
    }
  }
  clock_gettime(CLOCK_MONOTONIC, &stop);
  return (double)(stop.tv_sec - start.tv_sec) + 1e-9 * (double)(stop.tv_nsec - start.tv_nsec);
}

typedef int32_t (*BatchFn)(double, int32_t, int32_t, const double*, int64_t, int32_t, int32_t,
                           double*, double*, int64_t, double*, double*, int32_t*, void*, void*,
                           int32_t);

/* Seconds taken by one ArrSmtNormBatchR call on `rows` rows of n values
 * (C-ordered), on this thread alone (workers 1); -1 when it fails. */
double KvTimeBatch(BatchFn fn, int32_t rows, int32_t n, const double* x, double* smoothed,
                   double* normal, double* mean, double* dev, int32_t* statuses, double tol,
                   int32_t smooth_mode, int32_t mean_mode) {
  struct timespec start, stop;
  clock_gettime(CLOCK_MONOTONIC, &start);
  const int32_t status = fn(tol, n, rows, x, n, smooth_mode, mean_mode, smoothed, normal, n, mean,
                            dev, statuses, 0, 0, 1);
  clock_gettime(CLOCK_MONOTONIC, &stop);
  if (status != 0) return -1.0;
  return (double)(stop.tv_sec - start.tv_sec) + 1e-9 * (double)(stop.tv_nsec - start.tv_nsec);
}
