/*
 * kestravol, reentrant interface: smoothing and standardisation of one series
 * of doubles, with the results written into the caller's own storage.
 *
 * ArrSmtNormR makes the run of ArrSmtNorm (kestravol.h) and gives the same
 * results bit for bit, refusals and clamps included, under the same
 * floating-point discipline: it saves the caller's x87 and SSE state, runs
 * under 64-bit precision, rounding to nearest and every exception masked,
 * and restores the caller's state on return. It keeps nothing between calls
 * and no reference to the caller's memory after it returns, and it takes no
 * storage and no lock: any number of threads may call it at once, each on
 * its own arrays.
 * It reports how a call ended in its result.
 *
 * It ships as a library of its own, libkestravolr.so (KESTRAVOLR.dll on
 * Windows), beside the five functions of kestravol.h, which keep their
 * process-wide store; the two libraries share no state.
 */
#ifndef KESTRAVOL_R_H
#define KESTRAVOL_R_H

#include <stdint.h>

/* The calling convention of ArrSmtNormR and of its progress callback:
 * stdcall on 32-bit Windows (callee removes the arguments), the platform's
 * own everywhere else. The same as kestravol.h's. */
#if defined(_WIN32) && !defined(_WIN64)
#define KESTRAVOL_CALL __stdcall
#else
#define KESTRAVOL_CALL
#endif

#ifndef KESTRAVOL_R_API
#define KESTRAVOL_R_API
#endif

/* The version of the library this header belongs to (the project's
 * version; the build checks that these agree with it). */
#define KESTRAVOL_VERSION_MAJOR 1
#define KESTRAVOL_VERSION_MINOR 0
#define KESTRAVOL_VERSION_PATCH 0

/* The modes' numbers by name (KESTRAVOL_SMOOTH_SINGLE, KESTRAVOL_MEAN_EQUAL,
 * ...) and their tables. */
#include "kestravol_modes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The results of ArrSmtNormR, ArrSmtNormBatchR and ArrSmtNormRollingR
 * (KestravolStatusText describes each). */
enum KestravolStatus {
  KESTRAVOL_OK = 0, /* the run is complete and every output written */
  /* 1 to 7: the call was refused because of the argument named, and
   * nothing was read through a pointer or written. */
  KESTRAVOL_REFUSED_TOL = 1,      /* tol is not greater than zero (or NaN) */
  KESTRAVOL_REFUSED_COUNT = 2,    /* count is below 1 */
  KESTRAVOL_REFUSED_VALUES = 3,   /* values is a null pointer */
  KESTRAVOL_REFUSED_SMOOTHED = 4, /* smoothed is a null pointer */
  KESTRAVOL_REFUSED_NORMAL = 5,   /* normal is a null pointer */
  KESTRAVOL_REFUSED_MEAN = 6,     /* mean is a null pointer */
  KESTRAVOL_REFUSED_DEV = 7,      /* dev is a null pointer */
  /* 8 and 9: the run stopped; every output holds a quiet NaN (see below). */
  KESTRAVOL_NO_STORAGE = 8, /* count is 2^29 or more (see below) */
  KESTRAVOL_CANCELLED = 9,  /* the progress callback asked it to stop */
  /* 10: refused like 1 to 7 (nothing read through a pointer or written):
   * the arrays overlap in a way the run cannot work in (see below). */
  KESTRAVOL_REFUSED_OVERLAP = 10,
  /* 11 to 14: ArrSmtNormBatchR refused the call because of the argument
   * named, and nothing was read through a pointer or written. */
  KESTRAVOL_REFUSED_SERIES = 11,   /* series is below 0 */
  KESTRAVOL_REFUSED_STRIDE = 12,   /* a stride is below count, the rows it
                                    * spans exceed the address space, or
                                    * smoothed or normal == values at two
                                    * strides */
  KESTRAVOL_REFUSED_STATUSES = 13, /* statuses is a null pointer */
  KESTRAVOL_REFUSED_WORKERS = 14,  /* workers is below 1 */
  /* 15: ArrSmtNormRollingR refused the call, nothing read or written. */
  KESTRAVOL_REFUSED_WINDOW = 15 /* window is below 1 or above count */
};

/*
 * Progress of smoothing mode 1, called on the caller's thread after every
 * pass with `context` as given to ArrSmtNormR, the passes made so far (1 for
 * the first, at most 10001) and the root-mean-square change the latest pass
 * made. Return 0 to go on; any other value stops the run, which then returns
 * KESTRAVOL_CANCELLED.
 *
 * While it runs, the caller's own floating-point state (x87 control and
 * status, MXCSR), as it was when ArrSmtNormR was called, is in force; it
 * may change that state freely, and nothing it does to it outlives its own
 * call: the run goes on under its own state, and ArrSmtNormR restores the
 * caller's on return, with either provider of the extended format.
 *
 * It may call ArrSmtNormR again (on other arrays) and anything else of its
 * own. It must not read or write the run's arrays (`values`, `smoothed`,
 * `normal`, `*mean`, `*dev`): `smoothed` and `normal` are the run's working
 * storage until it returns, and writing any of them changes the results.
 *
 * It should return rather than leave by longjmp or a C++ exception, which
 * this C interface does not promise to carry through the library. Where the
 * platform does carry either through, leaving abandons the run and loses
 * nothing: the run holds no storage of its own and no lock at any pass, the
 * floating-point state in force is the callback's own (as at the jump or
 * throw), and the output arrays hold unspecified values.
 */
typedef int32_t(KESTRAVOL_CALL* KestravolProgress)(void* context, int32_t passes, double change);

/*
 * Runs the library on `count` doubles at `values` (read only, not kept) and
 * writes the results into the caller's storage.
 *   tol, count, values, smooth_mode, mean_mode: as for ArrSmtNorm
 *                (kestravol.h): tol must be greater than zero, count at
 *                least 1 and values not null, or the call is refused; the
 *                modes are clamped, smooth_mode to -1..2 and mean_mode to
 *                0..2. Counts of 2^29 or more give KESTRAVOL_NO_STORAGE, as
 *                they exhaust the five functions' storage, so that both
 *                interfaces accept the same runs.
 *   smoothed:    count doubles: the smoothed (smooth_mode -1: unchanged)
 *                series, what GetVSmooth reads after the same ArrSmtNorm call.
 *   normal:      count doubles: the standardised series (GetVNormal).
 *   mean, dev:   the reference mean (GetMeanVal) and the root-mean-square
 *                deviation about it (GetDStdDev).
 *   progress:    null, or a callback that sees every pass of smoothing mode
 *                1 and may stop the run (other modes never call it).
 *   context:     handed to `progress` unchanged.
 *
 * Storage: the run works in the caller's arrays and takes no storage of its
 * own. `smoothed` is its working series; smoothing mode 1 also uses
 * `normal` as its scratch until the standardised values go there. Where the
 * arrays may lie, for ArrSmtNormR and ArrSmtNormBatchR alike (ArrSmtNormR's
 * arrays are a batch of one row, `mean` and `dev` its `means` and `devs`):
 * `values`, `smoothed` and `normal` are each a set of rows of `count`
 * doubles, `stride` doubles apart (the doubles between rows belong to no
 * array); `means` and `devs` are each `series` doubles and `statuses`
 * `series` int32_t, one after another. Two arrays overlap where a byte lies
 * in a row of each: rows of one array lying in the gaps between the rows of
 * another do not overlap it.
 *
 *   placement                                        result
 *   no two arrays overlapping                        allowed
 *   smoothed == values, out_stride == values_stride  allowed: smoothing in
 *                                                    place, each row of the
 *                                                    values replaced by its
 *                                                    smoothed series
 *   normal == values, out_stride == values_stride    allowed: standardising
 *                                                    in place, likewise
 *   smoothed or normal == values at another stride   KESTRAVOL_REFUSED_STRIDE
 *                                                    (the batch only)
 *   smoothed and normal overlapping at all (the      KESTRAVOL_REFUSED_OVERLAP
 *   same array included)
 *   smoothed or normal overlapping values otherwise  KESTRAVOL_REFUSED_OVERLAP
 *   means, devs or statuses overlapping values,      KESTRAVOL_REFUSED_OVERLAP
 *   smoothed, normal or one another
 *
 * A refusal comes before anything is read or written. With an allowed
 * aliasing every result is the same, bit for bit, as with separate arrays
 * (a row that does not complete leaves the NaN in its place, the values'
 * row included). Overlaps are checked on the addresses alone: each array
 * must hold what its rows span.
 *
 * Returns KESTRAVOL_OK, a refusal (1 to 7 and 10: nothing written), or
 * KESTRAVOL_NO_STORAGE or KESTRAVOL_CANCELLED: then every element of
 * `smoothed` and `normal`, and `*mean` and `*dev`, hold the quiet NaN
 * 0x7FF8000000000000, so that no partial result can be taken for one (an
 * array that is `values` included).
 */
KESTRAVOL_R_API int32_t KESTRAVOL_CALL ArrSmtNormR(double tol, int32_t count, const double* values,
                                                   int32_t smooth_mode, int32_t mean_mode,
                                                   double* smoothed, double* normal, double* mean,
                                                   double* dev, KestravolProgress progress,
                                                   void* context);

/*
 * Progress of a batch, called on the caller's thread (never on a worker)
 * with `context` as given to ArrSmtNormBatchR, the series complete so far
 * (`done`) and the batch's number of series, at checkpoints where the batch
 * is paused: no thread of the library is running a series of it, series 0
 * to done - 1 are complete (outputs and status written) and every other is
 * as the caller left it, and nothing of the library reads or writes the
 * batch's arrays until the callback returns. The series run in groups of
 * 8, in order. On the caller's thread alone (workers 1, a batch of one
 * group, or Windows) a checkpoint follows every group; with more threads,
 * every stretch of max(32, ceil(2^18 / (8 * count))) groups for each
 * thread (the pause costs every thread some tens of microseconds, which
 * stretches of a millisecond or more keep small). Unless the batch is
 * stopped, the last checkpoint comes when every series is complete.
 *
 * Return 0 to go on; any other value stops the batch: no series starts
 * after that, and every series not complete is KESTRAVOL_CANCELLED. While
 * it runs, the caller's own floating-point state is in force. It may read
 * the batch's arrays, but must not write them (the series not yet complete
 * would read or overwrite what it wrote).
 *
 * It should return rather than leave by longjmp or a C++ exception, which
 * this C interface does not promise to carry through the library. Where the
 * platform does carry either through, leaving abandons the batch and loses
 * nothing: no thread of the library works on the batch any more or holds
 * anything of it, no lock is held, the next call works as any call, series
 * 0 to done - 1 hold their results and statuses and the others are as the
 * caller left them, and the floating-point state in force is the
 * callback's own (as at the jump or throw).
 */
typedef int32_t(KESTRAVOL_CALL* KestravolBatchProgress)(void* context, int32_t done, int32_t total);

/*
 * Runs ArrSmtNormR on each of `series` rows of `count` doubles and gives
 * every row exactly what its own ArrSmtNormR call gives (progress aside):
 * row k is read at values + k * values_stride, its smoothed and standardised
 * series written at smoothed + k * out_stride and normal + k * out_stride,
 * its mean and deviation into means[k] and devs[k], and how its run ended
 * into statuses[k]: KESTRAVOL_OK, KESTRAVOL_NO_STORAGE or
 * KESTRAVOL_CANCELLED, a row that did not end KESTRAVOL_OK holding the
 * quiet NaN 0x7FF8000000000000 in all its outputs, as ArrSmtNormR leaves
 * them. Strides count doubles and must be at least `count`. The arrays may
 * lie as the table under ArrSmtNormR says: apart, or smoothing or
 * standardising in place at one stride.
 *   tol, count, smooth_mode, mean_mode: as for ArrSmtNormR, for every row.
 *   series:   the rows, 0 or more (0: nothing is done).
 *   progress: null, or the batch's callback (above); context is handed to
 *             it unchanged. It replaces ArrSmtNormR's per-pass callback.
 *   workers:  the threads that share the batch, the caller's own among
 *             them, at least 1. The others come from a pool of threads the
 *             library starts once, when a batch first asks for them, and
 *             keeps for the life of the process (at most 255 of them);
 *             a child forked from the process starts its own likewise.
 *             KESTRAVOLR.dll has no such pool: on Windows every batch runs
 *             on the caller's thread alone, whatever `workers` says.
 * The worker threads run under the library's own floating-point state; the
 * caller's is saved and restored as by ArrSmtNormR.
 *
 * Returns a refusal (1 to 7 and 10 as for ArrSmtNormR, with `means` and
 * `devs` in the places of `mean` and `dev`, 11 to 14 for the others:
 * nothing written), or once the rows have run: KESTRAVOL_OK when every row
 * is KESTRAVOL_OK, KESTRAVOL_CANCELLED when the callback stopped the batch
 * before every row was complete, otherwise KESTRAVOL_NO_STORAGE (some row lacked storage).
 */
KESTRAVOL_R_API int32_t KESTRAVOL_CALL
ArrSmtNormBatchR(double tol, int32_t count, int32_t series, const double* values,
                 int64_t values_stride, int32_t smooth_mode, int32_t mean_mode, double* smoothed,
                 double* normal, int64_t out_stride, double* means, double* devs, int32_t* statuses,
                 KestravolBatchProgress progress, void* context, int32_t workers);

/*
 * Rolling windows: for every position t from window - 1 to count - 1, the
 * run of ArrSmtNormR on the `window` values ending at t (values + t -
 * window + 1 .. values + t), bit for bit what that call gives those values,
 * of which position t keeps the last smoothed value (smoothed[t]), the last
 * standardised value (normal[t]), the mean (means[t]) and the deviation
 * (devs[t]). Positions 0 to window - 2 have no window and hold the quiet
 * NaN 0x7FF8000000000000 in all four.
 *   tol, count, values, smooth_mode, mean_mode: as for ArrSmtNormR; every
 *             window runs with them.
 *   window:   the values of each window, 1 to count.
 *   smoothed, normal, means, devs: count doubles each, none of them
 *             overlapping another or `values` (any overlap is refused with
 *             KESTRAVOL_REFUSED_OVERLAP before anything is read or written).
 *   progress, context, workers: as for ArrSmtNormBatchR, with the windows
 *             in the place of the series (`done` and `total` count windows).
 * The run takes storage of its own for the windows it makes at once: a few
 * windows' worth per thread.
 *
 * Returns a refusal (1 to 7 with `means` and `devs` in the places of `mean`
 * and `dev`, 10, 14 or 15: nothing written), KESTRAVOL_OK, or
 * KESTRAVOL_NO_STORAGE (a window of 2^29 values or more, or storage for the
 * caller's thread's windows not to be had) or KESTRAVOL_CANCELLED (the
 * callback stopped the run): then every element of all four arrays holds the
 * quiet NaN.
 */
KESTRAVOL_R_API int32_t KESTRAVOL_CALL
ArrSmtNormRollingR(double tol, int32_t count, const double* values, int32_t window,
                   int32_t smooth_mode, int32_t mean_mode, double* smoothed, double* normal,
                   double* means, double* devs, KestravolBatchProgress progress, void* context,
                   int32_t workers);

/*
 * A short description of `status`, a result of ArrSmtNormR,
 * ArrSmtNormBatchR or ArrSmtNormRollingR or an entry of a batch's statuses
 * (for instance "refused: tol is not greater than zero"), or "unknown
 * status" for any other value.
 * Never null; the text is the library's own, constant, valid as long as the
 * library is loaded.
 */
KESTRAVOL_R_API const char* KESTRAVOL_CALL KestravolStatusText(int32_t status);

#ifdef __cplusplus
}
#endif

#endif /* KESTRAVOL_R_H */
