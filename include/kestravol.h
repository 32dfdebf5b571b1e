/*
 * kestravol: smoothing and standardisation of one series of doubles.
 *
 * A run (ArrSmtNorm) optionally smooths a series, then standardises it; the
 * results stay in one process-wide store until the next accepted run or until
 * the library is unloaded, and four getters read them back one number per
 * call. There are no error returns: bad arguments are clamped or make the call
 * do nothing, and reads outside the stored series return +0.0.
 *
 * The store is shared and unguarded: no call may overlap an ArrSmtNorm call;
 * getter calls may overlap one another.
 */
#ifndef KESTRAVOL_H
#define KESTRAVOL_H

#include <stdint.h>

/* The calling convention of the five functions: stdcall on 32-bit Windows
 * (callee removes the arguments), the platform's own everywhere else. */
#if defined(_WIN32) && !defined(_WIN64)
#define KESTRAVOL_CALL __stdcall
#else
#define KESTRAVOL_CALL
#endif

#ifndef KESTRAVOL_API
#define KESTRAVOL_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Runs the library on `count` doubles at `values` (read only, not kept).
 *   tol:         the call is refused unless tol > 0 (NaN refused); handed to
 *                smooth mode 1 as its convergence tolerance.
 *   count:       the call is refused unless count >= 1.
 *   values:      a null pointer refuses the call.
 *   smooth_mode: -1 none, 0 one pass stretched back onto the input's range,
 *                1 passes, each stretched back onto that range, until the
 *                root-mean-square changes of two successive passes differ
 *                by at most tol (at most 10001 passes), 2 one plain pass;
 *                clamped to -1..2.
 *   mean_mode:   0 equal weights, 1 linearly weighted, 2 quadratically weighted
 *                mean (the first element weighs most); clamped to 0..2.
 * A refused call changes nothing. Series of fewer than 3 values are not
 * smoothed. A run that runs out of storage stops where it was and returns.
 */
KESTRAVOL_API void KESTRAVOL_CALL ArrSmtNorm(double tol, int32_t count, const double* values,
                                             int32_t smooth_mode, int32_t mean_mode);

/* Element `index` of the smoothed (or unchanged) series; +0.0 outside it. */
KESTRAVOL_API double KESTRAVOL_CALL GetVSmooth(int32_t index);

/* Element `index` of the standardised series; +0.0 outside it. */
KESTRAVOL_API double KESTRAVOL_CALL GetVNormal(int32_t index);

/* The last run's reference mean; +0.0 before any run. */
KESTRAVOL_API double KESTRAVOL_CALL GetMeanVal(void);

/* The last run's root-mean-square deviation about the mean; +0.0 before any run. */
KESTRAVOL_API double KESTRAVOL_CALL GetDStdDev(void);

#ifdef __cplusplus
}
#endif

#endif /* KESTRAVOL_H */
