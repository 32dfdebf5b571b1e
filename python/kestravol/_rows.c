/*
 * The Python package's loop over the rows of a batch, made from C, so that a
 * thread of the binding releases Python's interpreter lock once per block of
 * rows rather than once per series, and threads run their blocks truly at
 * once: ArrSmtNormBatchR for blocks of rows (the series in the vector lanes)
 * where the library has it and the mode does not converge, one ArrSmtNormR
 * call per row otherwise. Loaded with ctypes, which hands in both functions;
 * it links nothing. Built beside the library
 * (libkestravol_rows.so) and placed in the package with it.
 *
 * A run can be stopped from Python (Ctrl-C): the binding sets a flag that
 * the loop reads before each row and that KvProgress, the progress callback
 * handed to every call, reads after each pass of the converging mode.
 */
#include <stdint.h>

#include "kestravol_r.h"

#if defined(_WIN32)
#define KESTRAVOL_ROWS_API __declspec(dllexport)
#else
#define KESTRAVOL_ROWS_API __attribute__((visibility("default")))
#endif

typedef int32_t(KESTRAVOL_CALL* KestravolRun)(double, int32_t, const double*, int32_t, int32_t,
                                              double*, double*, double*, double*, KestravolProgress,
                                              void*);
typedef int32_t(KESTRAVOL_CALL* KestravolBatch)(double, int32_t, int32_t, const double*, int64_t,
                                                int32_t, int32_t, double*, double*, int64_t,
                                                double*, double*, int32_t*, KestravolProgress,
                                                void*, int32_t);

/*
 * The progress callback: `context` is the binding's stop flag (an int32_t
 * that another thread sets); a nonzero flag stops the run.
 */
KESTRAVOL_ROWS_API int32_t KESTRAVOL_CALL KvProgress(void* context, int32_t passes, double change) {
  (void)passes;
  (void)change;
  return *(const volatile int32_t*)context != 0;
}

/*
 * The progress callback of the batch and rolling entries
 * (KestravolBatchProgress): `context` is the binding's stop flag, as for
 * KvProgress; a nonzero flag stops the run at the entry's next checkpoint.
 */
KESTRAVOL_ROWS_API int32_t KESTRAVOL_CALL KvBatchProgress(void* context, int32_t done,
                                                          int32_t total) {
  (void)done;
  (void)total;
  return *(const volatile int32_t*)context != 0;
}

/*
 * The longest row run without the progress callback, in values times the
 * converging mode's most passes: a few milliseconds at most, after which the
 * loop reads the flag before the next row. The callback costs about as much
 * as a pass over a few values, so short rows go without it.
 */
#define KV_UNWATCHED_WORK (INT64_C(1) << 20)
#define KV_MAX_PASSES 10001

/*
 * Rows per batch call: the loop reads the stop flag between them. A call
 * takes rows of about KV_BATCH_VALUES values in all (a millisecond or two),
 * at least KV_BATCH_MIN_ROWS and at most KV_BATCH_ROWS of them: each call
 * costs a few microseconds of its own (the floating-point state saved and
 * restored, the pool asked for help), which on short rows blocks of 64 rows
 * did not amortise. The converging mode (1) runs row by row instead, so
 * that its progress callback sees every pass.
 */
#define KV_BATCH_ROWS 4096
#define KV_BATCH_MIN_ROWS 64
#define KV_BATCH_VALUES (INT64_C(1) << 18)

/*
 * Rows first..last-1 of the C-ordered arrays x, smoothed and normal (n
 * values per row) and mean and dev (one per row). Where `batch` is given
 * (ArrSmtNormBatchR) and the mode does not converge, rows run KV_BATCH_ROWS
 * at a time through it, on this thread (workers 1), the series in the lanes
 * of the vector unit; otherwise each row is one call of `run` (ArrSmtNormR)
 * with tol and the modes. Before each row or batch, and after each pass of
 * the converging mode on rows longer than KV_UNWATCHED_WORK allows, it reads
 * *stop: once that is nonzero the loop ends, the row in progress with
 * KESTRAVOL_CANCELLED. Returns the first row whose call did not return
 * KESTRAVOL_OK (or that was not made), with its status in *status, or
 * `last` when every call did.
 */
KESTRAVOL_ROWS_API int64_t KvRunRows(KestravolRun run, KestravolBatch batch, int64_t first,
                                     int64_t last, int32_t n, const double* x, double* smoothed,
                                     double* normal, double* mean, double* dev, double tol,
                                     int32_t smooth_mode, int32_t mean_mode, int32_t* stop,
                                     int32_t* status) {
  const KestravolProgress watch = (int64_t)n * KV_MAX_PASSES > KV_UNWATCHED_WORK ? KvProgress : 0;
  int64_t row = first;
  if (batch != 0 && smooth_mode != KESTRAVOL_SMOOTH_CONVERGE_STRETCHED) {
    int32_t statuses[KV_BATCH_ROWS];
    const int64_t fit = KV_BATCH_VALUES / n;
    const int64_t step = fit < KV_BATCH_MIN_ROWS ? KV_BATCH_MIN_ROWS
                         : fit > KV_BATCH_ROWS   ? KV_BATCH_ROWS
                                                 : fit;
    while (row < last) {
      const int64_t at = row * n;
      const int32_t rows = (int32_t)(last - row < step ? last - row : step);
      int32_t k;
      if (*(const volatile int32_t*)stop != 0) {
        *status = KESTRAVOL_CANCELLED;
        return row;
      }
      const int32_t outcome = batch(tol, n, rows, x + at, n, smooth_mode, mean_mode, smoothed + at,
                                    normal + at, n, mean + row, dev + row, statuses, 0, 0, 1);
      /* A refused call ran no row and wrote no status: its refusal is the
       * first row's. */
      if (outcome != KESTRAVOL_OK && outcome != KESTRAVOL_NO_STORAGE &&
          outcome != KESTRAVOL_CANCELLED) {
        *status = outcome;
        return row;
      }
      for (k = 0; k < rows; ++k) {
        if (statuses[k] != KESTRAVOL_OK) {
          *status = statuses[k];
          return row + k;
        }
      }
      row += rows;
    }
    return last;
  }
  for (; row < last; ++row) {
    const int64_t at = row * n;
    if (*(const volatile int32_t*)stop != 0) {
      *status = KESTRAVOL_CANCELLED;
      return row;
    }
    *status = run(tol, n, x + at, smooth_mode, mean_mode, smoothed + at, normal + at, mean + row,
                  dev + row, watch, stop);
    if (*status != KESTRAVOL_OK) return row;
  }
  return last;
}
