#include "fast/plain.hpp"

#include "common/loops.hpp"
#include "fast/baseline.hpp"

namespace kestravol::fast::plain {

namespace {

// The stores of a copy ride beside the running sum, whose chain of
// dependencies is the loop's bound: they cost nothing there.
template <bool kCopy>
double SumRange(double s, const double* x, std::int32_t begin, std::int32_t end, double* copy) {
  // Each step rounds, so the order of the terms is part of the result. A series split at k must
  // sum k .. n - 1 first and pass that result as s for 0 .. k - 1. An empty range returns s
  // unchanged.
  for (std::int32_t i = end - 1; i >= begin; --i) {
    if constexpr (kCopy) copy[i] = x[i];
    s = kestravol::AddTerm(s, x[i]);
  }
  return s;
}

// The weight of element i comes from the extended counter w = n - i, which
// counts up by 1 from the last element, rather than from the index converted
// per element: each w is an integer below 2^31, which the 64-bit significand
// holds exactly, adding 1 to it there is exact, and so is w * w, below 2^62.
// So every product is the one the integer weight gives, and the conversion
// stays off the running sum's chain of dependencies.
template <bool kCopy, int kPower>
double WeightedRange(double s, const double* x, std::int32_t n, std::int32_t begin,
                     std::int32_t end, double* copy) {
  if (end <= begin) return s;
  // The weight depends on the place in the whole series, not in the range. With n = 10, begin = 4
  // and end = 8, w starts at 10 - 7 = 3 for x[7] and reaches 6 at x[4]; power 2 gives 9, 16, 25,
  // 36.
  Ext w(n - (end - 1));
  const Ext one(std::int32_t{1});
  for (std::int32_t i = end - 1; i >= begin; --i) {
    if constexpr (kCopy) copy[i] = x[i];
    s = kestravol::AddWeighted(s, kPower == 1 ? w : w * w, x[i]);
    w = w + one;
  }
  return s;
}

}  // namespace

double SumDown(double s, const double* x, std::int32_t begin, std::int32_t end, double* copy) {
  // Choosing the instantiation here keeps the test for a null copy out of the loop.
  return copy != nullptr ? SumRange<true>(s, x, begin, end, copy)
                         : SumRange<false>(s, x, begin, end, copy);
}

double WeightedSumDown(double s, const double* x, std::int32_t n, int power, std::int32_t begin,
                       std::int32_t end, double* copy) {
  if (power == 1) {
    return copy != nullptr ? WeightedRange<true, 1>(s, x, n, begin, end, copy)
                           : WeightedRange<false, 1>(s, x, n, begin, end, copy);
  }
  // Every power other than 1 ends up with squared weights, so a caller must sort out power 0
  // beforehand, as WholeBatchSums does.
  return copy != nullptr ? WeightedRange<true, 2>(s, x, n, begin, end, copy)
                         : WeightedRange<false, 2>(s, x, n, begin, end, copy);
}

double DeviationSum(double s, const double* x, double m, std::int32_t begin, std::int32_t end) {
  const Ext em(m);
  // This sum runs upwards, unlike the other running sums here, so a split series must be continued
  // from the lower part to the upper.
  for (std::int32_t i = begin; i < end; ++i) s = kestravol::AddSquaredDifference(s, x[i], em);
  return s;
}

double ChangeSum(double s, const double* work, double* last, std::int32_t begin, std::int32_t end) {
  for (std::int32_t i = end - 1; i >= begin; --i) {
    // The old last[i] has to enter the sum before the next line replaces it; afterwards last
    // equals work over the range.
    s = kestravol::AddSquaredDifference(s, work[i], last[i]);
    last[i] = work[i];
  }
  return s;
}

double StretchChangeSum(double s, const double* work, double* last, std::int32_t begin,
                        std::int32_t end, LinearMap map) {
  double* const rest = last + begin;
  StretchValues(work + begin, end - begin, &map, [&s, rest](std::int32_t i, double value) {
    s = kestravol::AddSquaredDifference(s, value, rest[i]);
    rest[i] = value;
  });
  return s;
}

void Quotients(const double* x, double* dest, double m, double dev, std::int32_t begin,
               std::int32_t end) {
  const Ext em(m), edev(dev);
  for (std::int32_t i = begin; i < end; ++i) dest[i] = kestravol::ZScore(x[i], em, edev);
}

double Interiors(const double* source, double* dest, std::int32_t begin, std::int32_t end,
                 double below) {
  // The in-place form is used even when dest is a separate array, because dest may be source. The
  // returned original is the `below` of the next range: after 1 .. 4 (end = 5) it is the old
  // source[4], which the range starting at 5 needs.
  return InteriorValues<PassInto::kPlace>(
      source, begin, end, below, [dest](std::int32_t i, double value) { dest[i] = value; });
}

void Stretch(double* v, std::int32_t n, LinearMap map) {
  StretchValues(v, n, &map, [v](std::int32_t i, double value) { v[i] = value; });
}

double AddTerm(double s, double x) {
  // The qualifier matters in these one-element functions: a bare AddTerm would find this function
  // itself and recurse without end.
  return kestravol::AddTerm(s, x);
}

double AddWeighted(double s, std::int64_t weight, double x) {
  // The weight is used as given, so for power 2 the caller passes the square already formed.
  return kestravol::AddWeighted(s, Ext(weight), x);
}

double AddSquaredDifference(double s, double a, double b) {
  return kestravol::AddSquaredDifference(s, a, b);
}

double ZScore(double x, double mean, double dev) {
  return kestravol::ZScore(x, Ext(mean), Ext(dev));
}

double Interior(double here, double above, double below) {
  return kestravol::Interior(here, above, below);
}

double EndPoint(double end, double next, double next2) {
  return kestravol::EndPoint(end, next, next2);
}

double StretchedValue(double v, LinearMap map) {
  return kestravol::Stretched(Ext(map.slope), Ext(map.intercept), v);
}

namespace {

void Count(std::uint64_t* exact, std::int32_t n) {
  // Adds to the count rather than setting it, so one counter can run through several calls; null
  // means no count is wanted.
  if (exact != nullptr) *exact += static_cast<std::uint64_t>(n);
}

}  // namespace

double WholeSum(const double* x, std::int32_t n, double* copy, std::uint64_t* exact) {
  Count(exact, n);
  return SumDown(0.0, x, 0, n, copy);
}

double WholeWeightedSum(const double* x, std::int32_t n, int power, double* copy,
                        std::uint64_t* exact) {
  Count(exact, n);
  return WeightedSumDown(0.0, x, n, power, 0, n, copy);
}

double WholeDeviationSum(const double* x, std::int32_t n, double m, std::uint64_t* exact) {
  Count(exact, n);
  return DeviationSum(0.0, x, m, 0, n);
}

void WholeQuotients(const double* x, double* dest, std::int32_t n, double m, double dev,
                    std::uint64_t* exact) {
  Count(exact, n);
  Quotients(x, dest, m, dev, 0, n);
}

// The plain loop has no history to carry.
void WholePassRows(const double* source, double* dest, std::int32_t n, std::uint32_t*) {
  WholePass(source, dest, n, nullptr, nullptr);
}

// Into a separate array the pass reads every operand from the source; in
// place it keeps aside the originals it still needs.
void WholePass(const double* source, double* dest, std::int32_t n, ValueRange* found,
               std::uint64_t* exact) {
  // With a range to fill, each element counts twice, once made and once scanned: n = 100 adds 200,
  // the same as a pass without a range followed by WholeScan.
  Count(exact, found != nullptr ? 2 * n : n);
  const auto run = [&]<PassInto kInto>() {
    if (found == nullptr) {
      PassValues<kInto>(source, n, [dest](std::int32_t i, double value) { dest[i] = value; });
    } else {
      PassValues<kInto>(source, n, [dest, found](std::int32_t i, double value) {
        dest[i] = value;
        ScanValue(value, *found);
      });
    }
  };
  // Only equal pointers choose the in-place form, so source and dest must be the same array or not
  // overlap at all.
  if (dest == source) {
    run.template operator()<PassInto::kPlace>();
  } else {
    run.template operator()<PassInto::kSeparate>();
  }
}

void WholeScan(const double* v, std::int32_t n, bool ascending, ValueRange& found,
               std::uint64_t* exact) {
  Count(exact, n);
  ScanValues(v, n, ascending, found);
}

// The stretch and the change sum in one descending sweep.
double WholeChangeSum(double* work, double* last, std::int32_t n, const LinearMap* map,
                      std::uint64_t* exact) {
  Count(exact, n);
  double s = 0.0;
  StretchValues(work, n, map, [&s, last](std::int32_t i, double value) {
    // The difference is taken against the old last[i], before it is replaced. The callback stores
    // the new value in last only, not in work.
    s = kestravol::AddSquaredDifference(s, value, last[i]);
    last[i] = value;
  });
  return s;
}

}  // namespace kestravol::fast::plain
