// Smoothing modes and range restoration.
#pragma once

#include <cstdint>

#include "common/series.hpp"
#include "common/status.hpp"
#include "smoothing/range.hpp"

namespace kestravol {

// Maps `series` linearly in place so that its smallest value lands on `low`
// and its largest on `high`. Untouched when low >= high, when the series is
// empty, or when its range is degenerate (minimum equal to maximum, or a NaN
// minimum). The scan ascends and starts from 1e90 and -1e90, not from the
// first element.
void RestoreRange(Series& series, double low, double high);

// RestoreRange once its scan has found `found` in `series`: the same guards,
// the same map and the same ascending update. For callers that find the
// range on the way, while making the values.
void StretchOnto(Series& series, ValueRange found, double low, double high);

// Watches the passes of smoothing mode 1: after every pass, on_pass is called
// with `context`, the number of passes made so far (1 for the first) and the
// change that pass made. Returning false asks the loop to stop there.
struct PassObserver {
  bool (*on_pass)(void* context, std::int32_t passes, double change);
  void* context;
};

// Smooths `series` in place: mode 0 one pass stretched back onto the input's
// range, mode 1 passes repeated until successive root-mean-square changes
// settle within `tol` (at most 10001 passes), mode 2 one plain pass. Other
// modes, and series of fewer than 3 values, leave the series untouched.
//
// Mode 0 makes its pass with SmoothPassScan and then the stretch alone
// (StretchOnto). Mode 1 creates its two copies and nothing per pass: it
// makes each pass with ConvergePass, through the work copy's storage, with
// the series itself standing for the last copy.
//
// `observer`, when given, watches the passes of mode 1 (other modes never
// call it). Returns kCancelled when it asked to stop, and the series then
// holds no result (the values of some pass); kDone otherwise.
Status SmoothSeries(std::int32_t smooth_mode, Series& series, double tol,
                    const PassObserver* observer = nullptr);

// One pass of mode 1 in two sweeps: the same values and change as SmoothPass
// on the work copy, RestoreRange of it onto low..high, and the difference
// sweep against the last copy with the last copy's update. Between passes the
// two copies are equal, so `last` stands for both: it holds the work copy
// before the pass and both copies after it. `scratch` is written in full
// before it is read. Returns the change, the root mean square of the
// differences. With fewer than 3 values in `last`, or a scratch of another
// length, it touches nothing and returns 0.0 (SmoothSeries never asks so).
double ConvergePass(Series& last, Series& scratch, double low, double high);

// One pass of mode 1 as its steps are defined: SmoothPass of the work copy
// (with its own scratch series), RestoreRange of it onto low..high, the
// difference sweep against the last copy, descending, and the copy of the
// work copy into the last copy. Returns the change. The readable definition
// that ConvergePass is checked against; both copies must have the same
// length.
double ConvergePassPlain(Series& work, Series& last, double low, double high);

// SmoothSeries as its steps are defined, one operation after another: in
// mode 1 a work copy and a last copy, and ConvergePassPlain per pass. Gives
// the same series bit for bit as SmoothSeries; kept as the readable
// definition that SmoothSeries is checked against.
void SmoothSeriesPlain(std::int32_t smooth_mode, Series& series, double tol);

// The most passes mode 1 makes: the loop ends once the count exceeds 10000.
inline constexpr std::int32_t kPassLimit = 10000;

}  // namespace kestravol
