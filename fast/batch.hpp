// The serial sums of many series of one length at once, one series per lane
// of the vector unit: the means' running sums (descending) and the
// deviation's sum (ascending) of up to kWidth series side by side.
//
// Each lane runs its own series' chain in binary64, one vector addition per
// element for all the lanes, and decides every step of its chain exactly. A
// lane whose step cannot be shown right takes the plain step for that
// element from its own last partial sum, which the lanes hold right after
// every step; its chain then simply goes on from the corrected value, so no
// block is ever run again. The steps of one element of every lane are
// independent, so the chains run at the vector unit's throughput instead of
// at one addition's latency.
//
// Criteria. The equal-weight sum is decided by SureSum (decide.hpp), as in
// its one-series kernel (sums.hpp). The weighted and the deviation's sums
// are decided by the rounding test Rounds (decide.hpp), cheaper than the
// one-series threshold: a step's exact extended operand is h + t, h = fl(s +
// ph) the lanes' step and t = e + plr, e its TwoSum error and plr the rest of
// RN64(p) = ph + plr, p = ph + pl the exact term (FMA), read by Rounded64
// (decide.hpp: only for ph within 2^-900 .. 2^1000 and not in the binade
// below a power of two ph, or p = 0); t is rounded once, by the addition.
// Rounds needs |h| >= 2^-959 where t may be nonzero: the weighted sums test
// it (or t = 0 exactly); for the deviation every term is a square and every
// partial sum a sum of squares, neither negative, so h >= ph >= 2^-900
// wherever the square is in Rounded64's range, and a zero square (x = m)
// gives t = 0. For a square, Rounded64's test of the binade below a power of
// two reduces to ph a power of two and pl < 0. The deviation's difference
// is decided as in squares.hpp: exact in 64 bits where x lies within a
// factor 2^10 of m (or m is 0), otherwise by SureSum. Before those, the
// equal-weight and the deviation's sums take a tile's columns whole where
// their tile tests (SumTile, DeviationTile; lanes with FMA only) show every
// step of every lane right at once.
//
// The rows of the series are brought into the lanes a tile at a time:
// kWidth rows of kWidth consecutive elements are loaded, one vector per row,
// and transposed in registers into kWidth vectors of one element each
// (rows one value apart, as a rolling run's windows, need no transpose:
// column c of the lanes is the kWidth values from the first row's c). The
// elements left over at a row's end come from the tile that ends at the
// row's end (in rows shorter than a tile, they are gathered one by one). A
// group of fewer rows than lanes repeats its last row in the lanes left
// over, whose results are dropped. Rows of a few cache lines are asked of
// memory whole before the first sweep (Prefetch).
#pragma once

#include <immintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "fast/batch_kernels.hpp"
#include "fast/cost.hpp"
#include "fast/decide.hpp"
#include "fast/plain.hpp"
#include "fast/stream.hpp"

namespace kestravol::fast {
namespace {

template <class V>
struct Batch {
  using D = typename V::D;
  using M = typename V::M;
  using Exact = Decide<V>;
  static constexpr int kWidth = V::kWidth;
  // Whether the lanes have a fused multiply-add, for the exact product
  // errors the weighted and squared terms need (SSE2 has none: only the
  // equal-weight sum runs in its lanes).
  static constexpr bool kProducts = kWidth > 2;

  static M Normal(D h) { return V::Ge(V::Abs(h), V::Set(kTinySum)); }

  // The rows of one group: row k of the lanes at r[k].
  struct Rows {
    const double* r[kWidth];
    int real;  // the rows that are the group's own, the others repeat the last
    // Every lane a row of its own, each one value after the one before (a
    // rolling run's windows): column c of the lanes is the kWidth values
    // from r[0] + c, one load.
    bool shifted;
  };

  static Rows RowsOf(const double* x, std::int64_t stride, std::int32_t first, std::int32_t count) {
    Rows rows{};
    rows.real = count - first < kWidth ? count - first : kWidth;
    for (int k = 0; k < kWidth; ++k) {
      const std::int32_t row = first + (k < rows.real ? k : rows.real - 1);
      rows.r[k] = x + static_cast<std::int64_t>(row) * stride;
    }
    rows.shifted = stride == 1 && rows.real == kWidth;
    return rows;
  }

  // Rows of at most this many values are asked of memory whole before the
  // group's first sweep (Prefetch).
  static constexpr std::int32_t kPrefetchLongest = 256;

  // Every cache line of the group's own rows asked for at once, for rows
  // short enough (a few lines each) that the hardware's prefetchers, which
  // follow a stream only once it has run for a while, never catch up with
  // the sweep's kWidth streams: the rows' lines then arrive side by side
  // instead of a tile's worth at a time. Changes no value.
  static void Prefetch(const Rows& rows, std::int32_t n) {
    if (n > kPrefetchLongest) return;
    const std::int64_t bytes = static_cast<std::int64_t>(n) * sizeof(double);
    for (int k = 0; k < rows.real; ++k) {
      const char* const row = reinterpret_cast<const char*>(rows.r[k]);
      for (std::int64_t b = 0; b < bytes; b += 64) __builtin_prefetch(row + b, 0, 3);
      __builtin_prefetch(row + bytes - 1, 0, 3);
    }
  }

  // The kWidth columns c .. c + kWidth - 1 of the rows, column j in col[j].
  static void Tile(const Rows& rows, std::int32_t c, D* col) {
    if (rows.shifted) {
#pragma GCC unroll 8
      for (int j = 0; j < kWidth; ++j) col[j] = V::Load(rows.r[0] + c + j);
      return;
    }
    D r[kWidth];
#pragma GCC unroll 8
    for (int k = 0; k < kWidth; ++k) r[k] = V::Load(rows.r[k] + c);
    if constexpr (kWidth == 2) {
      col[0] = _mm_unpacklo_pd(r[0], r[1]);
      col[1] = _mm_unpackhi_pd(r[0], r[1]);
    } else if constexpr (kWidth == 4) {
      const D t0 = _mm256_unpacklo_pd(r[0], r[1]);
      const D t1 = _mm256_unpackhi_pd(r[0], r[1]);
      const D t2 = _mm256_unpacklo_pd(r[2], r[3]);
      const D t3 = _mm256_unpackhi_pd(r[2], r[3]);
      col[0] = _mm256_permute2f128_pd(t0, t2, 0x20);
      col[2] = _mm256_permute2f128_pd(t0, t2, 0x31);
      col[1] = _mm256_permute2f128_pd(t1, t3, 0x20);
      col[3] = _mm256_permute2f128_pd(t1, t3, 0x31);
    } else {
      // Pairs of rows interleaved, then 128-bit quarters gathered twice (the
      // masked forms, all lanes set, name their pass-through operand).
      const D t0 = _mm512_mask_unpacklo_pd(r[0], 0xFF, r[0], r[1]);
      const D t1 = _mm512_mask_unpackhi_pd(r[0], 0xFF, r[0], r[1]);
      const D t2 = _mm512_mask_unpacklo_pd(r[2], 0xFF, r[2], r[3]);
      const D t3 = _mm512_mask_unpackhi_pd(r[2], 0xFF, r[2], r[3]);
      const D t4 = _mm512_mask_unpacklo_pd(r[4], 0xFF, r[4], r[5]);
      const D t5 = _mm512_mask_unpackhi_pd(r[4], 0xFF, r[4], r[5]);
      const D t6 = _mm512_mask_unpacklo_pd(r[6], 0xFF, r[6], r[7]);
      const D t7 = _mm512_mask_unpackhi_pd(r[6], 0xFF, r[6], r[7]);
      const D u0 = _mm512_mask_shuffle_f64x2(t0, 0xFF, t0, t2, 0x88);  // columns 0, 4 of rows 0-3
      const D u1 = _mm512_mask_shuffle_f64x2(t0, 0xFF, t0, t2, 0xDD);  // 2, 6
      const D u2 = _mm512_mask_shuffle_f64x2(t1, 0xFF, t1, t3, 0x88);  // 1, 5
      const D u3 = _mm512_mask_shuffle_f64x2(t1, 0xFF, t1, t3, 0xDD);  // 3, 7
      const D u4 = _mm512_mask_shuffle_f64x2(t4, 0xFF, t4, t6, 0x88);  // the same of rows 4-7
      const D u5 = _mm512_mask_shuffle_f64x2(t4, 0xFF, t4, t6, 0xDD);
      const D u6 = _mm512_mask_shuffle_f64x2(t5, 0xFF, t5, t7, 0x88);
      const D u7 = _mm512_mask_shuffle_f64x2(t5, 0xFF, t5, t7, 0xDD);
      col[0] = _mm512_mask_shuffle_f64x2(u0, 0xFF, u0, u4, 0x88);
      col[4] = _mm512_mask_shuffle_f64x2(u0, 0xFF, u0, u4, 0xDD);
      col[2] = _mm512_mask_shuffle_f64x2(u1, 0xFF, u1, u5, 0x88);
      col[6] = _mm512_mask_shuffle_f64x2(u1, 0xFF, u1, u5, 0xDD);
      col[1] = _mm512_mask_shuffle_f64x2(u2, 0xFF, u2, u6, 0x88);
      col[5] = _mm512_mask_shuffle_f64x2(u2, 0xFF, u2, u6, 0xDD);
      col[3] = _mm512_mask_shuffle_f64x2(u3, 0xFF, u3, u7, 0x88);
      col[7] = _mm512_mask_shuffle_f64x2(u3, 0xFF, u3, u7, 0xDD);
    }
  }

  // Column c of the rows, element by element.
  static D Column(const Rows& rows, std::int32_t c) {
    if (rows.shifted) return V::Load(rows.r[0] + c);
    alignas(sizeof(D)) double v[kWidth];
    for (int k = 0; k < kWidth; ++k) v[k] = rows.r[k][c];
    return V::Load(v);
  }

  // Runs step(c, column) over the columns in the sum's order: from n - 1
  // down to 0 (kDown) or from 0 up. Each step is a try of the cost guard
  // (HandOver, cost.hpp), failed where most of the group's own lanes took
  // the plain step; after a tile with failed tries the guard may hand the
  // next columns, a whole number of tiles, to `plain(begin, end)`, which
  // takes every lane over columns begin .. end - 1 by the plain loop.
  // A tile's columns c + from .. c + kWidth - 1 are first offered whole to
  // `block(c, col, from)` (col the tile's columns), which takes them in the
  // sum's order and returns whether it took them (every step decided);
  // those it does not take run step by step.
  template <bool kDown, class Step, class Plain, class Block>
  static void Columns(const Rows& rows, std::int32_t n, Step step, Plain plain, Block block) {
    D col[kWidth];
    const std::int32_t tiles = n / kWidth * kWidth;
    HandOver guard;
    std::int64_t tries = 0;
    // `run` and the kernels' steps are always inlined: at -O2 the compiler
    // would leave a step called from the loop's three places as a call per
    // column, its vectors passed through memory.
    const auto run = [&](std::int32_t c, D column) __attribute__((always_inline)) {
      if (2 * __builtin_popcount(step(c, column)) > rows.real) guard.Failed(tries);
      ++tries;
    };
    // The columns past the last full tile: from the tile that ends at the
    // rows' end (overlapping the one before it, whose columns it does not
    // take again), element by element in rows shorter than a tile.
    const std::int32_t last = n - kWidth;
    if (kDown) {
      if (last >= 0 && tiles < n) {
        Tile(rows, last, col);
        if (block(last, col, tiles - last)) {
          tries += n - tiles;
        } else {
#pragma GCC unroll 8
          for (int j = kWidth - 1; j >= 0; --j) {
            if (last + j >= tiles) run(last + j, col[j]);
          }
        }
      } else {
        for (std::int32_t c = n - 1; c >= tiles; --c) run(c, Column(rows, c));
      }
      for (std::int32_t c = tiles - kWidth; c >= 0;) {
        Tile(rows, c, col);
        if (block(c, col, 0)) {
          tries += kWidth;
        } else {
#pragma GCC unroll 8
          for (int j = kWidth - 1; j >= 0; --j) run(c + j, col[j]);
        }
        const std::int32_t count = guard.Elements(2 * kWidth, c);
        if (count > 0) plain(c - count, c);
        c -= kWidth + count;
      }
    } else {
      for (std::int32_t c = 0; c < tiles;) {
        Tile(rows, c, col);
        if (block(c, col, 0)) {
          tries += kWidth;
        } else {
#pragma GCC unroll 8
          for (int j = 0; j < kWidth; ++j) run(c + j, col[j]);
        }
        c += kWidth;
        const std::int32_t count = guard.Elements(2 * kWidth, tiles - c);
        if (count > 0) plain(c, c + count);
        c += count;
      }
      if (last >= 0 && tiles < n) {
        Tile(rows, last, col);
        if (block(last, col, tiles - last)) return;
#pragma GCC unroll 8
        for (int j = 0; j < kWidth; ++j) {
          if (last + j >= tiles) run(last + j, col[j]);
        }
      } else {
        for (std::int32_t c = tiles; c < n; ++c) run(c, Column(rows, c));
      }
    }
  }

  // No tile taken whole.
  static bool NoBlock(std::int32_t, const D*, int) {
    return false;
  }

  // The plain loop's stretch for every lane: each of the group's own lanes
  // goes on from its partial sum in s by `run(lane, sum)`, and the lanes
  // that repeat the last row take its sum.
  template <class Run>
  static D Handed(D s, const Rows& rows, std::int32_t columns, std::uint64_t& plain_steps,
                  Run run) {
    alignas(sizeof(D)) double v[kWidth];
    V::Store(v, s);
    for (int k = 0; k < rows.real; ++k) v[k] = run(k, v[k]);
    for (int k = rows.real; k < kWidth; ++k) v[k] = v[rows.real - 1];
    plain_steps += static_cast<std::uint64_t>(columns) * static_cast<std::uint64_t>(rows.real);
    return V::Load(v);
  }

  // The chain's value after a step: h where every lane is decided; where a
  // lane is not, the plain step `fix(lane, before, column)` from that lane's
  // partial sum before the step.
  // `undecided` is left holding the group's own lanes that took the plain
  // step.
  template <class Fix>
  static D Settle(unsigned& undecided, D before, D x, D h, const Rows& rows,
                  std::uint64_t& plain_steps, Fix fix) {
    undecided &= (1u << rows.real) - 1;  // repeated rows are dropped
    if (undecided == 0) return h;
    plain_steps += static_cast<std::uint64_t>(__builtin_popcount(undecided));
    return Exact::Mend(h, undecided,
                       [&](int l) { return fix(l, V::Lane(before, l), V::Lane(x, l)); });
  }

  static void Emit(D s, const Rows& rows, double* out) {
    alignas(sizeof(D)) double v[kWidth];
    V::Store(v, s);
    for (int k = 0; k < rows.real; ++k) out[k] = v[k];
  }

  // A copy of `count` rows into dest's, which the call does not read back:
  // the aligned middle of each row streams past the cache, its ends (fewer
  // than a vector each) are copied as bits, and the stores are fenced
  // before the return. Rows that lie next to each other in both (strides of
  // n) are one row of count * n values. A group of a few rows' worth of
  // values (kCopiedLongest) is copied through the cache instead.
  static void Copy(const double* x, std::int64_t stride, std::int32_t count, std::int32_t n,
                   double* dest, std::int64_t dest_stride) {
    if (static_cast<std::int64_t>(count) * n <= kCopiedLongest) {
      for (std::int32_t k = 0; k < count; ++k) {
        std::memcpy(dest + static_cast<std::int64_t>(k) * dest_stride,
                    x + static_cast<std::int64_t>(k) * stride,
                    static_cast<std::size_t>(n) * sizeof(double));
      }
      return;
    }
    if (stride == n && dest_stride == n) {
      CopyRow(x, dest, static_cast<std::int64_t>(count) * n);
    } else {
      for (std::int32_t k = 0; k < count; ++k) {
        CopyRow(x + static_cast<std::int64_t>(k) * stride,
                dest + static_cast<std::int64_t>(k) * dest_stride, n);
      }
    }
    V::Fence();
  }

  // Groups of at most this many values are copied through the cache
  // (memcpy, no fence): rows of a few tens of values would stream mostly
  // partial cache lines, each written out on its own, and the fence after
  // every group would wait for them, costing more than the stream saves.
  static constexpr std::int64_t kCopiedLongest = 256;

  static void CopyRow(const double* from, double* to, std::int64_t n) {
    const std::int32_t head =
        Streaming<V>::StreamHead(to, n < kWidth ? static_cast<std::int32_t>(n) : kWidth);
    if (head < 0) {
      std::memcpy(to, from, static_cast<std::size_t>(n) * sizeof(double));
      return;
    }
    // The ends place by place, as volatile stores: the compiler would make
    // these loops calls of memcpy.
    volatile double* const ends = to;
    for (std::int32_t i = 0; i < head; ++i) ends[i] = from[i];
    std::int64_t i = head;
    for (; i + kWidth <= n; i += kWidth) V::Stream(to + i, V::Load(from + i));
    for (; i < n; ++i) ends[i] = from[i];
  }

  // The tile tries of one call: after kFailures tiles in a row that the
  // test does not take, it rests (takes none untried) for the next 2^k
  // tiles, k growing by one with each further failure up to kLongest, so
  // that on data it never takes (tiny values about a mean of 0, a NaN in
  // every row) its tries cost little beside the steps'. A tile taken starts
  // the count again. Off with the cost guard (HandOver::On), so that the
  // tests reach every decision.
  class TileTries {
   public:
    TileTries() : on_(CostGuard()) {}
    bool Resting() {
      if (rest_ == 0) return false;
      --rest_;
      return true;
    }
    void Tried(bool taken) {
      if (taken) {
        failures_ = 0;
        return;
      }
      if (!on_ || ++failures_ < kFailures) return;
      const int k = failures_ - kFailures < kLongest ? failures_ - kFailures : kLongest;
      rest_ = 1 << k;
    }

   private:
    static constexpr int kFailures = 4;
    static constexpr int kLongest = 8;
    bool on_;
    int failures_ = 0;
    int rest_ = 0;
  };

  // The tile test of the equal-weight sum (descending): each lane's
  // binary64 chain h = fl(s + x) over the tile's columns, shown right by
  // one minimum and one maximum of the tile, compared once. The step is s
  // <- DR(s + x), x a binary64 value, so its exact operand is V = s + x = h
  // + e, e the TwoSum error (exact: every |x| of the tile is at most 2^1020,
  // and h finite). Criterion per element: |e| <= ulp(h) (1/2 - 2^-11), or
  // |e| = ulp(h)/2, compared exactly as fl(2^E 2^-52 (1/2 - 2^-11) - |e|)
  // >= 0 or fl(|e| - 2^E 2^-53) >= 0 (|e| is never above ulp(h)/2), 2^E
  // the exponent field of h (the products exact in the FMAs). Why it bounds
  // the step: an exact tie |e| = ulp/2 fits 64 bits, so RN64 keeps it and
  // RN53 breaks it as the binary64 addition did (sums of values one binade
  // apart are such ties or exact, often). Otherwise, where h is no power of
  // two, V lies in h's binade and RN64(V)
  // stays within ulp (1/2 - 2^-11 + 2^-12) of h, strictly inside h +-
  // ulp/2, so DR(V) = h. Where h = 2^E and V < h, the binary64 rounding
  // already put V at most ulp/4 below h, on or above the midpoint h -
  // ulp/4, which is a 64-bit value: RN64(V) does not pass it and a tie on
  // it goes to the even h; above h as for any h. A subnormal or zero h
  // (exponent field 0) passes only with e = 0, an exact step. The tile's
  // last h finite: a NaN stays one and an infinity stays one or becomes a
  // NaN in a sum, so every h before it is finite too (and with them every
  // e, no NaN hiding in the minimum). The tile is taken where every lane
  // passes for every element.
  static bool SumTile(const D* col, int from, D& s) {
    D h = s;
    D least = V::Set(kMaxFinite);
    D top = Exact::Zero();
#pragma GCC unroll 8
    for (int j = kWidth - 1; j >= 0; --j) {
      if (j < from) continue;
      const D xv = col[j];
      top = V::Max(top, V::Abs(xv));
      const D before = h;
      h = V::Add(before, xv);
      const D e = V::Abs(Exact::SumError(before, xv, h));
      const D base = V::And(h, V::Bits(kExponentBits));
      least = V::Min(least, V::Max(V::MulSubExact(base, V::Set(0x1p-52 * (0.5 - 0x1p-11)), e),
                                   V::NegMulAddExact(base, V::Set(0x1p-53), e)));
    }
    const M sure = V::MAnd(V::MAnd(V::Ge(least, Exact::Zero()), V::Le(top, V::Set(0x1p1020))),
                           V::Le(V::Abs(h), V::Set(kMaxFinite)));
    if (Exact::Undecided(sure) != 0) return false;
    s = h;
    return true;
  }

  // The means' running sums of `count` rows: power 0 the equal-weight sum,
  // 1 and 2 the weighted sums (weights n - i or (n - i)^2).
  static void SumsDown(const double* x, std::int64_t stride, std::int32_t count, std::int32_t n,
                       int power, double* sums, std::uint64_t* exact) {
    // The weights must be exact binary64 values: (n - i)^2 < 2^53.
    if ((power == 2 && n > 94906265) || (power != 0 && !kProducts)) {
      plain::WholeBatchSums(x, stride, count, n, power, sums, exact);
      return;
    }
    std::uint64_t plain_steps = 0;
    TileTries tiles;
    for (std::int32_t first = 0; first < count; first += kWidth) {
      const Rows rows = RowsOf(x, stride, first, count);
      Prefetch(rows, n);
      D s = Exact::Zero();
      if (power == 0) {
        Columns<true>(
            rows, n,
            [&](std::int32_t, D xv) __attribute__((always_inline)) {
              const D h = V::Add(s, xv);
              const D e = Exact::SumError(s, xv, h);
              unsigned undecided = Exact::Undecided(Exact::SureSum(h, e));
              s = Settle(undecided, s, xv, h, rows, plain_steps,
                         [](int, double before, double xl) { return plain::AddTerm(before, xl); });
              return undecided;
            },
            [&](std::int32_t begin, std::int32_t end) {
              s = Handed(s, rows, end - begin, plain_steps, [&](int k, double sum) {
                return plain::SumDown(sum, rows.r[k], begin, end);
              });
            },
            [&](std::int32_t, const D* col, int from) __attribute__((always_inline)) {
              if constexpr (kProducts) {
                if (tiles.Resting()) return false;
                const bool taken = SumTile(col, from, s);
                tiles.Tried(taken);
                return taken;
              }
              return false;
            });
      } else if constexpr (kProducts) {
        const auto handed = [&](std::int32_t begin, std::int32_t end) {
          s = Handed(s, rows, end - begin, plain_steps, [&](int k, double sum) {
            return plain::WeightedSumDown(sum, rows.r[k], n, power, begin, end);
          });
        };
        Columns<true>(
            rows, n,
            [&](std::int32_t c, D xv) __attribute__((always_inline)) {
              const std::int64_t w = static_cast<std::int64_t>(n) - c;
              const std::int64_t weight = power == 1 ? w : w * w;
              const D wv = V::Set(static_cast<double>(weight));
              const D ph = V::Mul(wv, xv);
              const D pl = V::ProductError(wv, xv, ph);
              const D h = V::Add(s, ph);
              const D e = Exact::SumError(s, ph, h);
              D plr;
              const M product = Exact::Rounded64(ph, pl, V::Eq(xv, Exact::Zero()), plr);
              const D t = V::Add(e, plr);
              unsigned undecided =
                  Exact::Undecided(V::MAnd(product, V::MOr(V::MAnd(Exact::Rounds(h, t), Normal(h)),
                                                           V::Eq(t, Exact::Zero()))));
              s = Settle(undecided, s, xv, h, rows, plain_steps,
                         [weight](int, double before, double xl) {
                           return plain::AddWeighted(before, weight, xl);
                         });
              return undecided;
            },
            handed, NoBlock);
      }
      Emit(s, rows, sums + first);
    }
    if (exact != nullptr) *exact += plain_steps;
  }

  // The deviation's sums of `count` rows, row k about means[k].
  // The deviation's step s <- DR(s + P), P = RN64(p) = ph + plr exactly
  // (Rounded64), made exactly from h = fl(s + ph) and its TwoSum error e,
  // for the lanes where the rounding test cannot show DR(s + P) = h: then
  // the exact operand is X = h + t, t = e + plr, which lies near h on
  // either side. In the binade [2^k, 2^(k+1)) of h the 64-bit values are
  // the multiples of q = 2^(k-63), h among them with h / q even, so RN64(X)
  // = h + T, T = RN_q(t) (the multiple of q nearest t, ties to the even
  // multiple), while X stays in that binade; fl(h + T) is then RN53(h + T)
  // = DR(X), the model's step. Assumptions, each tested or shown:
  // - The terms and partial sums are squares and sums of squares, never
  //   negative: 0 <= ph <= h, so ulp(ph) <= u = ulp(h) = 2^(k-52); |e| <=
  //   u/2 (a rounded sum's exact error) and |plr| <= ulp(ph)/2 (the rest of
  //   a binary64 rounding, kept in that rounding's range by its own
  //   rounding), so |t| <= u.
  // - X in the binade: h not a power of two (tested: below 2^k the 64-bit
  //   spacing is q/2) puts h >= 2^k + u, and h <= 2^(k+1) - u, so X lies
  //   within [2^k, 2^(k+1)], where RN_q(X) = RN64(X) (both ends are
  //   multiples of q and 64-bit values).
  // - h finite (tested) and, where t may be nonzero, |h| >= 2^-900: a
  //   nonzero term is decided only for ph >= 2^-900 (Rounded64), and h >=
  //   ph; a zero term (d = 0) gives e = plr = 0 and the step h exactly. So
  //   q >= 2^-963 and every constant below is normal.
  // - T from t = th + tl, th = fl(e + plr) and tl its exact error (TwoSum):
  //   T0 = fl(fl(th + B) - B), B = 1.5 2^52 q, is RN_q(th) with ties to even
  //   (|th| <= u + u 2^-53 < 2^51 q: th + B keeps B's binade, whose spacing
  //   is q, and B / q is even). Where th is no midpoint of the q grid, T =
  //   T0: the midpoints are multiples of q/2 and ulp(th) <= u 2^-52 < q/2,
  //   so th lies at least ulp(th) from the nearest one, farther than |tl| <=
  //   ulp(th)/2. Where th is a midpoint (|T0 - th| = q/2) and tl != 0, RN_q
  //   goes to the neighbour on tl's side: the larger of T0 and 2 th - T0
  //   (the other neighbour, exact, as every value there is a multiple of
  //   q/2 below 2^52 q/2) for tl > 0, the smaller for tl < 0.
  // `made` holds the lanes whose assumptions hold; the others are left to
  // the plain step. No NaN is decided in the lanes (a NaN h fails the
  // finite test); an infinite h, which only an overflowing sum gives, fails
  // the power-of-two test.
  static D ExactStep(D h, D e, D plr, M& made) {
    const D ah = V::Abs(h);
    const D top = V::And(h, V::Bits(kExponentBits));
    const D big = V::Mul(top, V::Set(0x1.8p-11));
    const D th = V::Add(e, plr);
    const D tl = Exact::SumError(e, plr, th);
    const D t0 = V::Sub(V::Add(th, big), big);
    const D other = V::Sub(V::Add(th, th), t0);
    const M tie = V::MAndNot(V::Eq(V::Abs(V::Sub(t0, th)), V::Mul(top, V::Set(0x1p-64))),
                             V::Eq(tl, Exact::Zero()));
    const D toward = V::Select(V::Gt(tl, Exact::Zero()), V::Max(t0, other), V::Min(t0, other));
    made = V::MAndNot(V::Le(ah, V::Set(kMaxFinite)), Exact::PowerOfTwo(h));
    return V::Add(h, V::Select(tie, toward, t0));
  }

  // The tile test of the deviation's sums: the columns of a tile taken
  // whole, each lane's chain made over them without a decision per element
  // and shown right by a few minima and maxima of the tile, compared once.
  // A tile it cannot show right runs step by step (the criteria above).
  // The step is s <- DR(s + RN64(p)), p = d^2, d = DR(x - m). The lanes
  // make dh = fl(x - m), ph = fl(dh^2), pl = dh^2 - ph (FMA), hs = fl(s +
  // ph) and its error e (Fast2Sum on the larger and the smaller of s and
  // ph, exact as neither is negative; a NaN ph, which the maximum and the
  // minimum may drop, still reaches t through pl, and a NaN s through
  // both), t = fl(e + pl), and the step h = fl(hs +
  // t), whose rest r = (hs + t) - h is exact (Fast2Sum: |t| <= ulp(hs)
  // (1 + 2^-52) <= hs). The chain goes on from h: its value where the
  // binary64 sum fl(s + ph) and the model's part (where e + pl passes half
  // an ulp), with no branch. Criterion, per element:
  // - The step: |r| <= K u', K = 1/2 - 2^-10, u' = 2^-52 2^E', 2^E' the
  //   exponent field of fl(h (1 - 2^-53)): h's binade, or the one below a
  //   power of two h (h (1 - 2^-53) is then h's lower neighbour, otherwise
  //   it stays in h's binade). Compared exactly: fl(2^E' K - |r|), the
  //   product exact in the FMA, has the sign of the exact difference. Why
  //   it bounds the step: the exact operand V = s + RN64(p) has V - h = r +
  //   (e + pl - t) + (RN64(p) - p). |e + pl - t| <= 2^-53 |t| <= u' 2^-50
  //   (h >= hs / 2, so ulp(hs) <= 2 ulp(h) <= 4 u'). |RN64(p) - p| is at
  //   most half the 64-bit spacing at p, ulp(ph) 2^-12, and ulp(ph) <=
  //   ulp(hs) <= 2 u' (0 <= ph <= hs: the terms are squares and the partial
  //   sums sums of them; where h = 2^E, hs >= h lies in h's binade and hs <
  //   h in the one below). So |V - h| <= u' (1/2 - 2^-11 + 2^-50). Where h
  //   is no power of two, V lies in h's binade (h >= 2^E + u, u = u') with
  //   64-bit spacing u 2^-11, so RN64(V) stays within u (1/2 - 2^-12 +
  //   2^-50) of h, strictly inside h +- u/2: DR(V) = h. Where h = 2^E, its
  //   lower neighbour lies u' below (spacing u' 2^-11 there) and the upper
  //   2 u' above (spacing u' 2^-10): RN64(V) stays strictly inside both
  //   halves, and DR(V) = h again.
  // - The exactness of e, pl and r: e and r are exact for finite values;
  //   pl is exact where ph >= 2^-900 (its error is representable) or dh =
  //   0. Every nonzero dh has |dh| >= 2^-450 (below), so ph = 0 or ph >=
  //   2^-900, h >= 2^-901 after the first nonzero term and u' >= 2^-954:
  //   every rounding above is relative and every constant normal. A zero
  //   term (dh = 0) makes e = pl = t = r = 0 and the step exact, for any h.
  // - |dh| >= 2^-450 for dh != 0: for a mean with 2^-396 <= |m| <= 2^1000
  //   (tested once per group), either |x| <= |m|/2, so |dh| >= |m|/2, or x
  //   has an exponent above -399 and x - m is a nonzero multiple of 2^-450
  //   (2^-52 times the smaller exponent's power of two). For m = 0, dh = x
  //   exactly, and the tile's least |x| other than zero must be >= 2^-450
  //   (its bits less 1 make a zero |x| a NaN, which the minimum skips).
  // - The difference, dh = d: where every |x| of the tile lies within a
  //   factor 2^10 of |m| (the tile's least and largest |x|, tested once) or
  //   m = 0, x - m fits 64 bits and d = RN53(x - m) = dh (kDifferences
  //   off). Otherwise (kDifferences), per element, |err| <= 2^Ed (2^-53 -
  //   2^-62) or |err| = 2^Ed 2^-53, err = (x - m) - dh (TwoSum, exact: |m|
  //   <= 2^1000, and an |x| beyond 2^1022 makes dh^2 overflow), 2^Ed the
  //   exponent field of dh (0 for a subnormal or zero dh, whose difference
  //   is exact): the first keeps RN64(x - m) strictly within ulp(dh)/2 of
  //   dh, or below a power of two dh at most on the midpoint below it,
  //   whose tie goes to dh (it is even); the second is an exact tie, which
  //   RN64 leaves and RN53 gives to dh as the binary64 subtraction did
  //   (as in squares.hpp's block test). Both compared exactly by FMAs.
  // - Finite: the tile's last h finite. Terms are >= 0, so every partial
  //   sum before it is finite too (a NaN stays one, an infinity stays one
  //   or becomes a NaN), and then so is every value the test computes: no
  //   NaN hides in the minima. A NaN or an infinity among the values, the
  //   differences or the squares makes the last h one.
  // The tile is taken where every lane passes for every element: the
  // partial sums are then the lanes' last h.
  // The tile test's constants of a group, made from the lanes' means.
  struct TileTest {
    D m;
    // Subtracted from the bits of |x|: 1 where m = 0 (a zero |x| becomes a
    // NaN, which the least |x| skips), 0 elsewhere.
    D shift;
    // The least and the largest |x| (after the shift) of a tile whose
    // differences are taken as exact: |m| 2^-10 and |m| 2^10, or the lower
    // neighbour of 2^-450 and +inf where m = 0.
    D lo;
    D hi;
    // The least |x| of a tile whose differences are tested: 0, or as lo
    // where m = 0.
    D lo_far;
    bool on;  // every lane's mean is 0 or within 2^-396 .. 2^1000 in magnitude
  };

  static TileTest TileTestOf(D m) {
    const D am = V::Abs(m);
    const M zero = V::Eq(m, Exact::Zero());
    const M sized = V::MAnd(V::Ge(am, V::Set(0x1p-396)), V::Le(am, V::Set(0x1p1000)));
    TileTest t;
    t.m = m;
    t.shift = V::Select(zero, V::Bits(1), Exact::Zero());
    const D tiny = V::Set(std::nextafter(0x1p-450, 0.0));
    t.lo = V::Select(zero, tiny, V::Mul(am, V::Set(0x1p-10)));
    t.hi = V::Select(zero, V::Set(__builtin_inf()), V::Mul(am, V::Set(0x1p10)));
    t.lo_far = V::Select(zero, tiny, Exact::Zero());
    t.on = Exact::Undecided(V::MOr(zero, sized)) == 0;
    return t;
  }

  // The bits of a less those of b, lane by lane, as 64-bit integers.
  static D SubBits(D a, D b) {
    if constexpr (kWidth == 8) {
      return _mm512_castsi512_pd(_mm512_sub_epi64(_mm512_castpd_si512(a), _mm512_castpd_si512(b)));
    } else {
      return _mm256_castsi256_pd(_mm256_sub_epi64(_mm256_castpd_si256(a), _mm256_castpd_si256(b)));
    }
  }

  // The tile test over columns from .. kWidth - 1 of col, from the partial
  // sums s: true, s then the lanes' last h, where every step is shown
  // right; `far` is set where some |x| lies outside lo .. hi (kDifferences
  // off), so that the caller may try the tile with the differences tested.
  template <bool kDifferences>
  static bool DeviationTile(const D* col, int from, const TileTest& test, D& s, bool& far) {
    D h = s;
    D least = V::Set(kMaxFinite);
    D small = V::Set(__builtin_inf());
    D large = Exact::Zero();
    const D nm = Exact::Negate(test.m);
#pragma GCC unroll 8
    for (int j = 0; j < kWidth; ++j) {
      if (j < from) continue;
      const D xv = col[j];
      // The zero |x| of a lane about m = 0 is a NaN here, which Min skips
      // (as its first operand).
      const D ax = V::Abs(xv);
      small = V::Min(SubBits(ax, test.shift), small);
      if (!kDifferences) large = V::Max(large, ax);
      const D dh = V::Sub(xv, test.m);
      const D ph = V::Mul(dh, dh);
      const D pl = V::ProductError(dh, dh, ph);
      const D before = h;
      // hs and its error by Fast2Sum on the larger and the smaller term:
      // a shorter chain of latencies than TwoSum's.
      const D big = V::Max(ph, before);
      const D little = V::Min(ph, before);
      const D hs = V::Add(big, little);
      const D t = V::Add(V::Sub(little, V::Sub(hs, big)), pl);
      h = V::Add(hs, t);
      const D at = V::Abs(V::Sub(t, V::Sub(h, hs)));
      const D base = V::And(V::Mul(h, V::Set(1.0 - 0x1p-53)), V::Bits(kExponentBits));
      least = V::Min(least, V::MulSubExact(base, V::Set(0x1p-52 * (0.5 - 0x1p-10)), at));
      if (kDifferences) {
        const D err = V::Abs(Exact::SumError(xv, nm, dh));
        const D bound = V::And(dh, V::Bits(kExponentBits));
        // 2^Ed (2^-53 - 2^-62) - |err| >= 0, or |err| - 2^Ed 2^-53 >= 0
        // (then = 0: an exact tie).
        least = V::Min(least, V::Max(V::MulSubExact(bound, V::Set(0x1p-53 - 0x1p-62), err),
                                     V::NegMulAddExact(bound, V::Set(0x1p-53), err)));
      }
    }
    const M steps = V::MAnd(V::Ge(least, Exact::Zero()), V::Le(V::Abs(h), V::Set(kMaxFinite)));
    M sizes;
    if (kDifferences) {
      sizes = V::Ge(small, test.lo_far);
    } else {
      sizes = V::MAnd(V::Ge(small, test.lo), V::Le(large, test.hi));
      far = Exact::Undecided(sizes) != 0;
    }
    if (Exact::Undecided(V::MAnd(steps, sizes)) != 0) return false;
    s = h;
    return true;
  }

  // The columns the tile test is tried on: a row's first. There each term
  // is a large part of its partial sum, so that many steps need the
  // model's correction, which the step-by-step criteria make out of line
  // (ExactStep) and the tile test in line; further on the step-by-step
  // chain, one addition's latency per column, runs faster than the tile
  // test's five.
  static constexpr std::int32_t kTileColumns = 16 * kWidth;

  static void DeviationSums(const double* x, std::int64_t stride, std::int32_t count,
                            std::int32_t n, const double* means, double* sums,
                            std::uint64_t* exact) {
    std::uint64_t plain_steps = 0;
    TileTries tiles;
    for (std::int32_t first = 0; first < count; first += kWidth) {
      const Rows rows = RowsOf(x, stride, first, count);
      alignas(sizeof(D)) double mv[kWidth];
      for (int k = 0; k < kWidth; ++k) mv[k] = means[first + (k < rows.real ? k : rows.real - 1)];
      const D m = V::Load(mv);
      const D nm = Exact::Negate(m);
      const D lo = V::Mul(V::Abs(m), V::Set(0x1p-10));
      const D hi = V::Mul(V::Abs(m), V::Set(0x1p10));
      const M zero_mean = V::Eq(m, Exact::Zero());
      const TileTest test = TileTestOf(m);
      D s = Exact::Zero();
      // Once a tile of the group has some |x| too far from its mean, the
      // group's later tiles are tried with the differences tested.
      bool far = false;
      const auto tile = [&](std::int32_t c, const D* col, int from) __attribute__((always_inline)) {
        if (!test.on || c >= kTileColumns || tiles.Resting()) return false;
        bool taken = !far && DeviationTile<false>(col, from, test, s, far);
        if (!taken && far) taken = DeviationTile<true>(col, from, test, s, far);
        tiles.Tried(taken);
        return taken;
      };
      Columns<false>(
          rows, n,
          [&](std::int32_t, D xv) __attribute__((always_inline)) {
            const D dh = V::Sub(xv, m);
            // Where x lies within a factor 2^10 of m (or m is 0) the difference
            // is exact in 64 bits; elsewhere it is decided as a sum.
            const D ax = V::Abs(xv);
            const M close = V::MOr(V::MAnd(V::Ge(ax, lo), V::Le(ax, hi)), zero_mean);
            // The difference's own test only where some lane needs it.
            M difference = close;
            if (Exact::Undecided(close) != 0) {
              difference = V::MOr(close, Exact::SureSum(dh, Exact::SumError(xv, nm, dh)));
            }
            const D ph = V::Mul(dh, dh);
            const D pl = V::ProductError(dh, dh, ph);
            const D h = V::Add(s, ph);
            const D e = Exact::SumError(s, ph, h);
            // Rounded64 for a square (never negative): below a power of two
            // only where pl < 0.
            const D top = V::And(ph, V::Bits(kExponentBits));
            const M below = V::MAnd(V::Eq(ph, top), V::Lt(pl, Exact::Zero()));
            const M in_range = V::MAnd(V::Ge(ph, V::Set(kTinyTerm)), V::Le(ph, V::Set(kHugeTerm)));
            const M product = V::MOr(V::MAndNot(in_range, below), V::Eq(dh, Exact::Zero()));
            const D c = V::Mul(top, V::Set(0x1.8p-11));
            const D plr = V::Sub(V::Add(pl, c), c);
            const M term = V::MAnd(product, Exact::Rounds(h, V::Add(e, plr)));
            unsigned undecided = Exact::Undecided(V::MAnd(difference, term));
            D next = h;
            if (undecided != 0) {
              // Where the rounding test cannot show h right, the step is made
              // exactly (ExactStep).
              M made;
              const D step = ExactStep(h, e, plr, made);
              const M sure = V::MAnd(product, made);
              next = V::Select(sure, step, h);
              undecided = Exact::Undecided(V::MAnd(difference, V::MOr(term, sure)));
            }
            s = Settle(undecided, s, xv, next, rows, plain_steps,
                       [&mv](int l, double before, double xl) {
                         return plain::AddSquaredDifference(before, xl, mv[l]);
                       });
            return undecided;
          },
          [&](std::int32_t begin, std::int32_t end) {
            s = Handed(s, rows, end - begin, plain_steps, [&](int k, double sum) {
              return plain::DeviationSum(sum, rows.r[k], mv[k], begin, end);
            });
          },
          tile);
      Emit(s, rows, sums + first);
    }
    if (exact != nullptr) *exact += plain_steps;
  }
};

}  // namespace
}  // namespace kestravol::fast
