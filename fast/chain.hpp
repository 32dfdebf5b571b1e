// The serial sums' driver, which the means' sums (sums.hpp) run; the sums of
// squared differences (the deviation's in squares.hpp, smoothing mode 1's
// change sum in change.hpp) have block loops of their own that fall back on
// the same chain and check.
//
// A serial sum's steps each take the last step's result, so the vector units
// cannot run them side by side; instead the driver runs the chain in binary64
// (one addition per element on the chain, blocks of kBlock elements) and
// then, off the chain and a vector of lanes at a time, has the kernel decide
// for every step whether the extended step gives the same binary64 value.
// The first step that cannot be shown so is made by the plain loop from the
// last partial sum known to be right, and the chain restarts after it.
//
// Cost: a block with an undecided element costs the chain it ran, the next
// block's chain (run while the block was checked) and the check, for only the
// elements before the undecided one. Each block taken whole is a try that
// passed, each such restart one that failed, for the cost guard (HandOver,
// cost.hpp), which hands stretches of failing blocks to the plain loop.
// Blocks whose partial sums are all tiny, or (for a kernel that says so)
// that hold a tiny term, go to the plain loop untried after a failed try
// (TinyStretch, cost.hpp).
//
// A kernel may have a block test too (the equal-weight sum, sums.hpp): a
// cheaper test that takes a whole block of steps without the chain, from
// the partial sum before it. The driver tries it first; where it fails (or
// cannot be made), the chain and its check take the block, and the test's
// tries are spaced out where they keep failing (BlockTries, cost.hpp).
#pragma once

#include <cstdint>

#include "fast/cost.hpp"
#include "fast/decide.hpp"

namespace kestravol::fast {
namespace {

template <class V, int kBlockSize = 16>
struct Chain {
  static constexpr int kBlock = kBlockSize;  // elements per chain block
  static constexpr int kGroups = kBlock / V::kWidth;

  // The block test of a kernel without one.
  struct NoTest {
    std::int32_t operator()(std::int32_t, std::int32_t, double&) const { return 0; }
    bool Likely(std::int32_t, std::int32_t, double) const { return false; }
  };

  // A block is kBlock elements in the sum's order, from the highest index
  // down (kDown) or from 0 up. chain(base, t, h) runs the binary64 chain over
  // the block at `base` from the partial sum t, leaving the partial sum after
  // each element in h (by index in the block), and returns the last;
  // check(base, h, before) returns the block's undecided elements as bits by
  // index in the block; plain(s, begin, end) runs the plain loop over
  // elements begin .. end - 1 from the partial sum s and returns the sum
  // after them (with whatever else its loop does to them); tiny_terms(base)
  // tells whether the block at `base` holds a term the check cannot decide
  // for its size (see Tiny below); accept(first,
  // count) is told of the elements whose results the chain gives (smoothing
  // mode 1 copies them). The chain of the next block runs while the current
  // one is checked, from the current block's unchecked result: the two are
  // independent work, and when the check finds an element undecided the
  // next block is dropped. A block's check thus follows its own chain and
  // that of the block kBlock after it in the sum's order, never another's.
  // With kTestBlocks > 0, test(n, taken, s) runs the
  // block test over the blocks of kTestLength = kTestBlocks * kBlock
  // elements that follow the `taken` elements in the sum's order, from the
  // partial sum s before them, for as long as it takes them whole, and
  // returns the elements it took, s then the sum after them (a loop of its
  // own, so that the chain's keeps its registers); test.Likely(n, taken, s)
  // tells whether a try there is worth stopping the chain for (a cheap
  // look at the block and the partial sum's binade, which never changes
  // what the test takes: a block it turns away the test would turn away).
  // Returns the sum over all n elements; `exact` (when not null) counts the
  // elements the plain loop made.
  template <bool kDown, int kTestBlocks = 0, class Run, class Check, class Plain, class TinyTerms,
            class Accept, class Test = NoTest>
  static double Sum(std::int32_t n, Run chain, Check check, Plain plain, TinyTerms tiny_terms,
                    Accept accept, std::uint64_t* exact, Test test = {}) {
    constexpr bool kTested = kTestBlocks > 0;
    constexpr std::int32_t kTestLength = kTestBlocks * kBlock;
    std::uint64_t plain_steps = 0;
    // The elements from `taken` on, `count` of them in the sum's order, as
    // an index range.
    const auto first_of = [n](std::int32_t taken, std::int32_t count) {
      return kDown ? n - taken - count : taken;
    };
    double s = 0.0;
    std::int32_t taken = 0;
    HandOver guard;
    std::int64_t tries = 0;  // blocks checked
    // The plain loop takes the next `count` elements in the sum's order.
    const auto hand = [&](std::int32_t count) {
      if (count <= 0) return;
      const std::int32_t first = first_of(taken, count);
      s = plain(s, first, first + count);
      plain_steps += static_cast<std::uint64_t>(count);
      taken += count;
    };
    // Exact sums of tiny terms (subnormal ones, say) are decided: only the
    // block after a failed try is tested, here where the chain starts again,
    // out of the loop over blocks that pass: its partial sums, and its
    // terms where the kernel cannot decide tiny ones (a weighted sum's
    // products), so that sparse tiny terms among ordinary ones, whose
    // partial sums are not tiny, reach the plain loop after one failure
    // rather than after the five the cost guard waits for. The terms and
    // the partial sums are tested at the first block too: on a short series
    // the one failed try would cost a third of the plain loop's time.
    TinyStretch tiny;
    BlockTries tests(kTested ? kTestBlocks : 1);
    bool after_failure = false;
    double h[2][kBlock];
    while (n - taken >= kBlock && IsFinite(s)) {
      if (guard.On() && (after_failure || taken == 0) && tiny_terms(first_of(taken, kBlock))) {
        hand(tiny.Found(n - taken));
        continue;
      }
      if constexpr (kTested) {
        if (tests.Due() && n - taken >= kTestLength) {
          const std::int32_t got = test(n, taken, s);
          if (got > 0) {
            accept(first_of(taken, got), got);
            taken += got;
            tries += got / kTestLength;
            tests.Passed();
            after_failure = false;
            if (n - taken < kTestLength) continue;
          }
          tests.Failed();
        }
      }
      int cur = 0;
      double t = chain(first_of(taken, kBlock), s, h[cur]);
      if (guard.On() && (after_failure ? Tiny(h[cur], s) : taken == 0 && Tiny(h[cur], s, true))) {
        hand(tiny.Found(n - taken));
        continue;
      }
      after_failure = false;
      for (;;) {
        const std::int32_t base = first_of(taken, kBlock);
        // The chain stops for the block test once the test's spacing has
        // passed. With the cost guard on, only where the test is likely to
        // take the block after this one from the partial sum t after it
        // (the chain's, unchecked: this only spares the chain a break for
        // a try the test would turn away); otherwise that counts as the
        // try, failed, and the chain runs on.
        bool stop = false;
        if constexpr (kTested) {
          tests.Made();
          if (tests.Due()) {
            stop = !guard.On() ||
                   (n - taken - kBlock >= kTestLength && test.Likely(n, taken + kBlock, t));
            if (!stop) tests.Declined();
          }
        }
        const bool next = n - taken >= 2 * kBlock && IsFinite(t) && !stop;
        const double t_next = next ? chain(first_of(taken + kBlock, kBlock), t, h[1 - cur]) : 0.0;
        const unsigned undecided = check(base, h[cur], s);
        ++tries;
        if (undecided == 0) {
          accept(base, kBlock);
          s = t;
          taken += kBlock;
          if (!next) break;
          cur = 1 - cur;
          t = t_next;
          continue;
        }
        // The first undecided element in the sum's order, made by the plain
        // loop from the partial sum before it.
        const int j = kDown ? 31 - __builtin_clz(undecided) : __builtin_ctz(undecided);
        const double before =
            kDown ? (j == kBlock - 1 ? s : h[cur][j + 1]) : (j == 0 ? s : h[cur][j - 1]);
        if (kDown) {
          accept(base + j + 1, kBlock - 1 - j);
        } else {
          accept(base, j);
        }
        s = plain(before, base + j, base + j + 1);
        ++plain_steps;
        taken += kDown ? kBlock - j : j + 1;
        guard.Failed(tries);
        after_failure = true;
        break;
      }
      if (IsFinite(s)) hand(guard.Elements(kBlock, n - taken));
    }
    // The last elements, and all of them once the sum is an infinity or a
    // NaN.
    hand(n - taken);
    if (exact != nullptr) *exact += plain_steps;
    return s;
  }

  static void AcceptAll(std::int32_t, std::int32_t) {}
  static bool NoTinyTerms(std::int32_t) { return false; }

  // Whether a block's partial sums h and the sum s before it all lie below
  // kTinySum in magnitude, not all zero: a check decides such steps only
  // where they are exact, and its arithmetic on their subnormal errors
  // costs many times the plain step, so such blocks go to the plain loop
  // untried (TinyStretch, cost.hpp).
  // With `inexact`, only where some partial sum reaches 2^-1021: below it
  // every sum of binary64 values is exact (they are multiples of 2^-1074
  // there), so the check takes such a block whole and cheaply; it is the
  // test of a series' first block, which has not failed yet.
  static bool Tiny(const double* h, double s, bool inexact = false) {
    using Exact = Decide<V>;
    typename V::D top = V::Abs(V::Set(s));
#pragma GCC unroll 8
    for (int g = 0; g < kGroups; ++g) top = V::Max(top, V::Abs(V::Load(h + g * V::kWidth)));
    return Exact::Undecided(V::Ge(top, V::Set(kTinySum))) == Exact::kAllLanes &&
           Exact::Undecided(V::Eq(top, Exact::Zero())) != 0 &&
           (!inexact || Exact::Undecided(V::Ge(top, V::Set(0x1p-1021))) != Exact::kAllLanes);
  }

  // For a check: the partial sums after the elements of group g of a block
  // (by index in the block, h as the chain left them), and the partial sums
  // before each of them in the sum's order, s0 before the block's first.
  static typename V::D After(const double* h, int g) {
    return V::Make(h + g * V::kWidth);
  }
  template <bool kDown>
  static typename V::D Before(const double* h, int g, double s0, typename V::D after) {
    if (kDown) {
      return V::Following(after, g == kGroups - 1 ? V::Set(s0) : V::Make(h + (g + 1) * V::kWidth));
    }
    return V::Preceding(after, g == 0 ? V::Set(s0) : V::Make(h + (g - 1) * V::kWidth));
  }
};

}  // namespace
}  // namespace kestravol::fast
