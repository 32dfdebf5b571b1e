/*
 * kestravol: the smoothing modes and the reference means, the one
 * description of them. kestravol_r.h includes it; the five functions of
 * kestravol.h take the same numbers.
 *
 * Every program that names the modes (the command-line tool, the Python
 * package, their messages) reads these tables, and the libraries clamp a
 * mode to the numbers they span.
 */
#ifndef KESTRAVOL_MODES_H
#define KESTRAVOL_MODES_H

/*
 * Smoothing (smooth_mode): X(NAME, number, name, older names, passes,
 * stretched). NAME gives the constant KESTRAVOL_SMOOTH_NAME, equal to
 * number; `name` is what the tool (--smoothing) and the package (smooth=)
 * call the mode and `older names` (separated by spaces) what they still
 * read for it; `passes` is the most three-point passes the mode makes (0:
 * it smooths nothing), `stretched` 1 where each pass is stretched back onto
 * the input's range. The rows are in the order the tool lists them.
 */
#define KESTRAVOL_SMOOTH_MODES(X)                          \
  X(NONE, -1, "none", "", 0, 0)                            \
  X(SINGLE, 2, "single", "plain", 1, 0)                    \
  X(SINGLE_STRETCHED, 0, "single-stretched", "once", 1, 1) \
  X(CONVERGE_STRETCHED, 1, "converge-stretched", "converge", 10001, 1)

/* Reference means (mean_mode): X(NAME, number, name, older names), as above
 * (the tool's --weights, the package's mean=): the constants
 * KESTRAVOL_MEAN_NAME. Element i of n weighs 1, n - i or (n - i)^2. */
#define KESTRAVOL_MEAN_MODES(X) \
  X(EQUAL, 0, "equal", "plain") \
  X(LINEAR, 1, "linear", "")    \
  X(QUADRATIC, 2, "quadratic", "")

#define KESTRAVOL_SMOOTH_CONSTANT_(name, number, ...) KESTRAVOL_SMOOTH_##name = number,
enum KestravolSmoothMode { KESTRAVOL_SMOOTH_MODES(KESTRAVOL_SMOOTH_CONSTANT_) };
#undef KESTRAVOL_SMOOTH_CONSTANT_
#define KESTRAVOL_MEAN_CONSTANT_(name, number, ...) KESTRAVOL_MEAN_##name = number,
enum KestravolMeanMode { KESTRAVOL_MEAN_MODES(KESTRAVOL_MEAN_CONSTANT_) };
#undef KESTRAVOL_MEAN_CONSTANT_

#endif /* KESTRAVOL_MODES_H */
