// Standardisation's quotients, R(RN64(RN64(x - m) / dev)), lane by lane.
//
// Criterion, with u = 2^-64, ulp that of yh, q = dh / dev and w = fl(1 /
// dev) (one division per sweep):
// - The difference: dh = fl(x - m) with its exact error dl (TwoSum), and
//   RN64(x - m) = dh + dlr. Where x lies within a factor 2^10 of m (or m is
//   0), x - m spans at most 64 bits and is exact in the extended format, so
//   dlr = dl (as the deviation's kernels take it, squares.hpp). Elsewhere
//   dlr is dl rounded to the 64-bit spacing 2^(Ed - 63) of dh's binade (Ed
//   the exponent of dh), as (dl + c) - c with c = 1.5 2^(Ed - 11), whose ulp
//   that spacing is: |dl| <= ulp(dh) / 2 keeps c + dl in c's binade, and c
//   and dh are even multiples of the spacing, so the tie goes as RN64's on
//   dh + dl. Not where dh is a power of two (x - m may lie in the binade
//   below, whose spacing is half), nor outside the ranges below. Such
//   vectors are rare, or, where they come often (a mean near 0 against the
//   values), every vector rounds its differences; which path runs changes no
//   value.
//   |dlr| <= ulp(dh) (1/2 + 2^-12) <= 2^-52 |dh|.
// - Ranges, one test per element: lo <= |dh| <= hi, lo = max(2^-900, 2^-899
//   |dev|), hi = min(2^1000, 2^899 |dev|), made once per sweep (scalings by
//   powers of two, exact but where they leave the normal range, and there the
//   other bound of the max or min holds), with 2^-900 <= |dev| <= 2^900 and m
//   finite (otherwise the plain loop takes the whole sweep). So 2^-899 <= |q|
//   <= 2^899, and qh, yh and Q (below) lie within a factor 1 +- 2^-49 of q,
//   the rest far below it: |yh| and |Q| lie in 2^-900 .. 2^900, where
//   nothing overflows or leaves the normal range.
// - The approximate quotient: qh = fl(dh w) = q (1 + d1)(1 + d2), |di| <=
//   2^-53, so |q - qh| <= 2^-51.9 |q| and the remainder r* = dh - qh dev =
//   dev (q - qh) has |r*| <= 2^-51.9 |dh|. r = fl(r*) (one FMA, one
//   rounding): r* is a multiple of 2^(Ed - 106) (Ed the exponent of dh; dh's
//   and qh dev's grids, |qh dev| within a factor 2 of |dh|), at least
//   2^-1006 where not 0, so normal: |r - r*| <= 2^-53 |r*|.
// - The correction: RN64(x - m) / dev = qh + (r* + dlr) / dev exactly, and
//   da = fl(fl(r + dlr) w), |r + dlr| <= 2^-50.9 |dh|, so |da| <= 2^-50.8
//   |q| and da is within 2^-53 |r*| / |dev| + (3.01 2^-53) |r + dlr| / |dev|
//   <= 2^-101 |q| <= 2^-48 ulp(q) of (r* + dlr) / dev (three roundings of
//   da's own, one of r).
// - yh = fl(qh + da) and yl = da - (yh - qh) exactly (Fast2Sum: |qh| >=
//   |da|), so the exact quotient Q is within 2^-47 ulp of yh + yl (ulp(yh)
//   >= ulp(q) / 2).
// - R(RN64(Q)) = yh where the rounding test (Rounds, decide.hpp) passes for
//   h = yh and the exact rest yl: it bounds |yl| below half the gap to yh's
//   neighbour on yl's side less the 64-bit rounding, with ulp 2^-13 to
//   spare, far more than the 2^-47 ulp by which yh + yl may miss Q.
// - x = m exactly (dh = 0): the quotient is qh = dh w, a zero with the sign
//   of dh times that of dev (w is finite, of dev's sign), as the extended
//   division gives it.
// - The close lanes need no range test where |m| >= lo 2^63 and |m| 1026 <=
//   hi (decided once per sweep): a close x lies within 2^10 |m|, so |dh| <=
//   (2^10 + 1) |m| rounded, and x and m are both multiples of 2^(Em - 62)
//   (Em the exponent of m; x is normal, at least 2^-848), so dh is 0 or at
//   least that. There m != 0, so dh = 0 only where x = m: dh = +0, dl = +0,
//   r = +0 and da = +0 w, so yh = qh + da is qh, a zero of dev's sign, and
//   yl a zero, which the rounding test passes: the lanes take them as they
//   stand.
// The undecided lanes take the plain step; groups where most lanes do are
// failed tries of the cost guard (HandOver, cost.hpp).
#pragma once

#include <cstdint>

#include "fast/cost.hpp"
#include "fast/decide.hpp"
#include "fast/plain.hpp"
#include "fast/stream.hpp"

namespace kestravol::fast {
namespace {

template <class V>
struct Quotient {
  using D = typename V::D;
  using Exact = Decide<V>;

  static void Quotients(const double* x, double* dest, std::int32_t n, double m, double dev,
                        std::uint64_t* exact) {
    Run<false>(x, dest, n, m, dev, exact);
  }

  // The quotients of a batch's rows, row k of x about means[k] and devs[k]
  // into row k of dest, which the call does not read back: the vector stores
  // stream past the cache (dest never overlaps x), fenced before the return
  // so that the rows are in memory before the caller hands them over.
  static void BatchQuotients(const double* x, std::int64_t stride, std::int32_t count,
                             std::int32_t n, const double* means, const double* devs, double* dest,
                             std::int64_t dest_stride, std::uint64_t* exact) {
    for (std::int32_t k = 0; k < count; ++k) {
      Run<true>(x + static_cast<std::int64_t>(k) * stride,
                dest + static_cast<std::int64_t>(k) * dest_stride, n, means[k], devs[k], exact);
    }
    V::Fence();
  }

  // With kStream the vectors go to dest by streaming stores, each at an
  // address aligned to its size. The elements before the first such address
  // and after the last whole vector then come from the vectors of x at the
  // row's two ends, overlapping the streamed ones (each element's quotient
  // and its decision depend on that element alone), only their own lanes
  // stored, by regular stores: a store over a place already streamed would
  // wait for the streamed line. Where a try of the row failed, or the row is
  // shorter than a vector, the plain loop takes them. Without kStream (dest
  // may be x) the elements after the last whole vector take the plain loop.
  template <bool kStream>
  static void Run(const double* x, double* dest, std::int32_t n, double m, double dev,
                  std::uint64_t* exact) {
    const double adev = __builtin_fabs(dev);
    if (!(adev >= kTinyTerm && adev <= 0x1p900) || !IsFinite(m)) {
      plain::kTable.quotients(x, dest, n, m, dev, exact);
      return;
    }
    // (Scaled only where the scaling stays normal: subnormal arithmetic
    // costs more than a short row's quotients.)
    const double low = adev > 0.5 ? adev * 0x1p-899 : kTinyTerm;
    const double high = adev < 0x1p101 ? adev * 0x1p899 : kHugeTerm;
    // Where every close difference lies in the range or is 0 (see the top),
    // the close lanes need no range test.
    const double am = __builtin_fabs(m);
    if (am >= low * 0x1p63 && am * 1026.0 <= high) {
      Sweep<kStream, true>(x, dest, n, m, dev, low, high, exact);
    } else {
      Sweep<kStream, false>(x, dest, n, m, dev, low, high, exact);
    }
  }

  // The sweep of Run, with the range lo .. hi of |dh| (see the top), for a
  // nonzero mean whose close differences all lie in it or are 0 (kInRange)
  // or any other.
  template <bool kStream, bool kInRange>
  static void Sweep(const double* x, double* dest, std::int32_t n, double m, double dev,
                    double low_bound, double high_bound, std::uint64_t* exact) {
    std::uint64_t steps = 0;
    const D mv = V::Set(m);
    const D nmv = V::Set(-m);
    const D dv = V::Set(dev);
    const D inverse = V::Set(1.0 / dev);
    // The bounds of a factor 2^10 about m; for a mean below 2^-900 none (its
    // lanes all far), as in the deviation's block loop.
    const bool bounded = __builtin_fabs(m) >= kTinyTerm;
    const D lo = V::Set(bounded ? __builtin_fabs(m) * 0x1p-10 : __builtin_inf());
    const D hi = V::Set(bounded ? __builtin_fabs(m) * 0x1p10 : 0.0);
    const D low = V::Set(low_bound);
    const D high = V::Set(high_bound);
    const auto zero_mean = V::Eq(mv, Exact::Zero());
    constexpr int kFarWindow = 64;
    bool far_always = false;
    int far_seen = 0;  // vectors of the window that had a lane not close
    int far_window = kFarWindow;
    // The quotients of x[at] .. x[at + kWidth - 1], the undecided lanes
    // mended in the vector (so that each element is written once), those
    // lanes left in `undecided`; always inlined, as is `end` below (at -O2
    // the compiler would leave them calls). kFar: every difference is
    // rounded to 64 bits where it is not close; otherwise `far` tells that
    // some lane needed it, and then nothing else is made.
    const auto quotients = [&]<bool kFar>(std::int32_t at, unsigned& undecided, bool& far)
        __attribute__((always_inline)) {
      const D xv = V::Load(x + at);
      const D dh = V::Sub(xv, mv);
      const D dl = Exact::SumError(xv, nmv, dh);
      const D ax = V::Abs(xv);
      const auto in_range = [&] {
        const D adh = V::Abs(dh);
        return V::MAnd(V::Ge(adh, low), V::Le(adh, high));
      };
      const auto close = V::MOr(V::MAnd(V::Ge(ax, lo), V::Le(ax, hi)), zero_mean);
      auto difference = kInRange ? close : V::MAnd(close, in_range());
      D dlr = dl;
      far = Exact::Undecided(close) != 0;
      if constexpr (kFar) {
        // dl rounded to the 64-bit spacing of dh's binade: c = 1.5 2^(Ed -
        // 11) has that spacing for its ulp, and c + dl keeps c's binade
        // (|dl| <= ulp(dh) / 2); not where dh is a power of two, whose
        // binade below has half that spacing.
        const D c = V::Mul(V::And(dh, V::Bits(kExponentBits)), V::Set(0x1.8p-11));
        const D rounded = V::Sub(V::Add(dl, c), c);
        const auto power = V::Eq(V::And(dh, V::Bits(kFractionBits)), Exact::Zero());
        difference = V::MOr(difference, V::MAndNot(in_range(), power));
        dlr = V::Select(close, dl, rounded);
      } else if (far) {
        return xv;
      }
      const D qh = V::Mul(dh, inverse);
      const D r = V::NegMulAddExact(qh, dv, dh);
      const D da = V::Mul(V::Add(r, dlr), inverse);
      const D yh = V::Add(qh, da);
      const D yl = V::Sub(da, V::Sub(yh, qh));
      const auto rounds = V::MAnd(difference, Exact::Rounds(yh, yl));
      D y = yh;
      if constexpr (kInRange) {
        undecided = Exact::Undecided(rounds);
      } else {
        const auto zero = V::Eq(dh, Exact::Zero());
        undecided = Exact::Undecided(V::MOr(rounds, zero));
        y = V::Select(zero, qh, yh);
      }
      if (undecided != 0) {
        const double* const xa = x + at;
        y = Exact::Mend(y, undecided, [xa, m, dev](int l) { return plain::ZScore(xa[l], m, dev); });
      }
      return y;
    };
    // The vector at `at`, its differences rounded to 64 bits only where some
    // lane needs it, or in every vector while such lanes come often: a
    // branch taken at random costs more than the rounding.
    const auto vector = [&](std::int32_t at, unsigned& undecided) __attribute__((always_inline)) {
      bool far = false;
      D y;
      if (far_always) {
        y = quotients.template operator()<true>(at, undecided, far);
      } else {
        y = quotients.template operator()<false>(at, undecided, far);
        if (far) y = quotients.template operator()<true>(at, undecided, far);
      }
      far_seen += far ? 1 : 0;
      return y;
    };
    // Every kFarWindow vectors: whether the next ones round every difference
    // (where at least one in eight of the last ones needed it).
    const auto far_policy = [&] {
      if (--far_window != 0) return;
      far_always = far_seen >= kFarWindow / 8;
      far_seen = 0;
      far_window = kFarWindow;
    };
    const auto failing = [](unsigned undecided) {
      return 2 * __builtin_popcount(undecided) > V::kWidth;
    };
    HandOver guard;
    std::int32_t handed = 0;  // elements handed to the plain loop (the tries are the rest's groups)
    std::int32_t i = 0;
    std::int32_t head = 0;
    bool passing = true;  // no try of the row failed
    if constexpr (kStream) {
      // The elements up to the first aligned place of dest (none where dest
      // is not even aligned to a double: then nothing streams).
      head = Streaming<V>::StreamHead(dest, n);
      if (head < 0) {
        Sweep<false, kInRange>(x, dest, n, m, dev, low_bound, high_bound, exact);
        return;
      }
      i = head;
    }
    while (i + V::kWidth <= n) {
      unsigned undecided = 0;
      const D y = vector(i, undecided);
      steps += static_cast<std::uint64_t>(__builtin_popcount(undecided));
      Streaming<V>::template Put<kStream>(dest + i, y);
      i += V::kWidth;
      far_policy();
      if (undecided == 0) continue;
      if (!failing(undecided)) continue;
      passing = false;
      guard.Failed((i - handed) / V::kWidth);
      const std::int32_t count = guard.Elements(HandOver::kUnit, n - i);
      plain::Quotients(x, dest, m, dev, i, i + count);
      steps += static_cast<std::uint64_t>(count);
      handed += count;
      i += count;
    }
    // The ends of the row, each from its vector where that stays cheap.
    const auto end = [&](std::int32_t begin, std::int32_t stop, std::int32_t at)
        __attribute__((always_inline)) {
      if (begin == stop) return;
      if (kStream && passing && n >= V::kWidth) {
        unsigned undecided = 0;
        alignas(sizeof(D)) double lanes[V::kWidth];
        V::Store(lanes, vector(at, undecided));
        // Place by place, as volatile stores: the compiler would make the
        // loop a call of memmove, or masked vector stores that reach over
        // the streamed places.
        volatile double* const to = dest;
        for (std::int32_t k = begin; k < stop; ++k) to[k] = lanes[k - at];
        const unsigned own = ((1u << (stop - begin)) - 1) << (begin - at);
        steps += static_cast<std::uint64_t>(__builtin_popcount(undecided & own));
        passing = !failing(undecided);
        return;
      }
      plain::Quotients(x, dest, m, dev, begin, stop);
      steps += static_cast<std::uint64_t>(stop - begin);
    };
    end(i, n, n - V::kWidth);
    end(0, head, 0);
    if (exact != nullptr) *exact += steps;
  }
};

}  // namespace
}  // namespace kestravol::fast
