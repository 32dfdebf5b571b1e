// One three-point smoothing pass with linear end-point formulas.
//
// Interior values become the average of themselves and their two neighbours;
// each end value becomes (5*y0 + 2*y1 - y2) / 6, the end point of the
// least-squares line through the three values at that end. Only the element
// written is rounded to binary64; every intermediate stays extended.
#pragma once

#include "common/series.hpp"
#include "smoothing/range.hpp"

namespace kestravol {

// One pass from `source` into the distinct series `dest`. Writes nothing when
// the source has fewer than 3 values or the lengths differ. Write order:
// n-1, then n-2 down to 1, then 0; every output comes from source values only.
void Smooth3(const Series& source, Series& dest);

// Smooth3 and the ascending range scan of its result in one sweep: the same
// guards, and the same value in every element of `dest`, produced in
// ascending order (0, 1 up to n-1) so that each can be taken into the scan,
// which must ascend, as it is made. Since every output comes from source
// values only, the order of production changes no value. Returns the range
// RestoreRange's scan would find in `dest`; the scan's start values when
// nothing is written.
ValueRange Smooth3Scan(const Series& source, Series& dest);

// One pass in place, through a scratch series of its own. A series of fewer
// than 3 values is left untouched and no scratch is created. The series
// changes only after the pass has completed into the scratch, which then
// becomes the series' storage (the series' old storage is released).
void SmoothPass(Series& series);

// SmoothPass with the values produced in the series' own storage: the same
// guard, the same creation of the scratch (so the pass fails where
// SmoothPass fails, before anything is written), the same series after it.
// Every formula reads original values only, and each original value is kept
// aside until the last formula that needs it has run, so the values can go
// straight into the series; the scratch's storage is never written.
void SmoothPassInPlace(Series& series);

// SmoothPassInPlace with the values produced in ascending order (0, 1 up to
// n-1) and taken into RestoreRange's ascending scan as they are made.
// Returns the range that scan would find in the series after the pass (for a
// series of fewer than 3 values, which is left untouched, its range as it
// is).
ValueRange SmoothPassScan(Series& series);

}  // namespace kestravol
