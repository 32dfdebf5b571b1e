// The cost policy the vector kernels share: the cost guard that hands the
// plain loop whole stretches where tries keep failing (HandOver), the
// stretches of tiny values sent to the plain loop untried (TinyStretch),
// and the spacing of a block test's tries where they fail (BlockTries).
// Neither changes a value, only which loop makes it. Internal linkage, as
// in decide.hpp: each instruction-set level compiles its own.
#pragma once

#include <cstdint>

#include "fast/fast.hpp"

namespace kestravol::fast {
namespace {

// The cost guard of a kernel. A vector try that leaves elements to the plain
// loop costs its vector work on top of the plain steps, so where tries keep
// failing the kernel would cost more than the plain loop itself. The guard
// keeps a debt: 1 for a try that failed, less kPayBack for each one that
// passed (counted when the next one fails: `Failed(at)` is told the try's
// number, so that the tries that pass cost nothing here). Once the debt
// reaches kHandOver (that many failures in a row, or failures in more than
// three tries in four for long enough: a failed try costs about what three
// passing tries save), the plain loop takes the next `unit` << k elements
// whole, k growing by one with each further failure up to kLongest, and the
// vector kernel is tried again after them; tries that pass pay the debt
// down. Failures scattered among passing tries (ordinary data, a few in a
// hundred elements) never reach it. On data where every try fails, the
// tries cost at most one try's work per 256 units of elements the plain
// loop makes.
class HandOver {
 public:
  // Elements per unit of an elementwise kernel's hand-over.
  static constexpr std::int32_t kUnit = 16;

  HandOver() : on_(CostGuard()) {}
  // Try number `at` failed (tries numbered in order, from any start).
  void Failed(std::int64_t at) {
    const std::int64_t paid = (at - last_ - 1) * kPayBack;
    const std::int64_t left = paid < debt_ ? debt_ - paid : 0;
    debt_ = left + 1 < kMostDebt ? static_cast<int>(left) + 1 : kMostDebt;
    last_ = at;
  }
  // Whether the guard hands anything over at all (off for the tests that
  // hold every decision a kernel can make to the plain loop).
  bool On() const { return on_; }
  // The elements the plain loop takes now (0: none), at most `rest`.
  std::int32_t Elements(std::int32_t unit, std::int32_t rest) const {
    if (!on_ || debt_ < kHandOver) return 0;
    const int k = debt_ - kHandOver;
    const std::int32_t count = unit << k;
    return count < rest ? count : rest;
  }

 private:
  static constexpr int kHandOver = 5;
  static constexpr int kPayBack = 3;
  static constexpr int kLongest = 8;
  static constexpr int kMostDebt = kHandOver + kLongest;
  bool on_;
  int debt_ = 0;
  std::int64_t last_ = -1;
};

// Stretches of values too small for any lane's criterion to decide, found
// by a kernel's cheap test of its next try's values and sent to the plain
// loop untried: there the lanes' arithmetic on subnormal rests costs many
// times the plain step, which a failed try would pay on top of it. A kernel
// runs the test only where a try is likely to fail (after a failed one, and
// where its criteria decide nothing tiny, at its first), so that ordinary
// data never pays for it, and not at all with the cost guard off
// (HandOver::On), so that every decision a kernel can make is still made
// when the tests turn the guard off. The first find sends kFirst elements,
// each further one twice as many, up to kFirst << kLongest; Passed (a try
// that passed) starts the count again.
class TinyStretch {
 public:
  // The values tested were tiny: the elements the plain loop takes, at most
  // `rest` (at least the try's own, which the caller ensures `rest` holds).
  std::int32_t Found(std::int32_t rest) {
    const std::int32_t count = kFirst << finds_;
    if (finds_ < kLongest) ++finds_;
    return count < rest ? count : rest;
  }
  void Passed() { finds_ = 0; }

 private:
  static constexpr std::int32_t kFirst = 128;
  static constexpr int kLongest = 8;
  int finds_ = 0;
};

// The tries of a kernel's block test: a cheap test that takes whole blocks
// where it holds and otherwise leaves them to a costlier form (the chain
// and its check). A try that failed, or could not be made (the partial sum
// outside the test's range), costs its own work and a break in the
// costlier form's (its pipeline restarts) on top of the costlier form's,
// so after one the costlier form makes the next `unit` << (k + 1) of its
// own tries before the test is tried again, k growing by one with each
// such try in a row, up to kLongest; a try that passed starts k again at
// 0. A try turned away by the kernel's cheap look before the costlier form
// stops for it (Declined) costs neither, only the look's few operations:
// the same spacing follows, k unchanged, so that the tries resume soon
// once the data admit them (a sum grown from near zero). The first try
// comes after 4 `unit` of them: a sum starts from 0, where no test is
// made, and (its terms of one size) takes four blocks or so to grow to
// four times a block's total, which the test needs. On data where every
// try is made and fails the tries cost one per `unit` << (kLongest + 1) of
// the costlier form's, and four on a series of 10^3; where tries pass and
// fail in turn, each pass saves more than a failure costs. With the cost
// guard off (HandOver::On) the test is tried from the first block the
// chain made on, and again right after each block that failed it, so that
// the tests reach every decision it can make.
class BlockTries {
 public:
  explicit BlockTries(int unit) : on_(CostGuard()), unit_(unit), left_(on_ ? 4 * unit : unit) {}
  // Whether the test is to be tried next.
  bool Due() const { return left_ <= 0; }
  void Passed() { k_ = 0; }
  void Failed() {
    Declined();
    if (k_ < kLongest) ++k_;
  }
  // The test was not tried where it was due, its cheap look at the block
  // turning the try away: the same spacing again, k unchanged.
  void Declined() { left_ = on_ ? unit_ << (k_ + 1) : unit_; }
  // One try of the costlier form made.
  void Made() { --left_; }

 private:
  static constexpr int kLongest = 6;
  bool on_;
  int unit_;
  int k_ = 0;
  int left_;
};

}  // namespace
}  // namespace kestravol::fast
