// The batch's kernels: the loops of fast.hpp over a group of series side by
// side in the lanes of the vector unit, one table per level as for one
// series. Only the batch run (core/batch_run.cpp) uses them, so they are
// translation units of their own (batch_*.cpp), linked into the reentrant
// library alone.
#pragma once

#include <cstdint>

#include "fast/fast.hpp"

namespace kestravol::fast {

// The kernels of one level; `exact` as in Kernels.
struct BatchKernels {
  // A batch of `count` series of n values each, series k at x + k * stride:
  // into sums[k] the means' running sum of series k, power 0 that of the
  // equal-weight mean (sum_down), 1 and 2 the weighted ones
  // (weighted_sum_down).
  void (*batch_sums)(const double* x, std::int64_t stride, std::int32_t count, std::int32_t n,
                     int power, double* sums, std::uint64_t* exact);
  // The same batch: into sums[k] the deviation's sum of series k about
  // means[k] (deviation_sum).
  void (*batch_deviation_sums)(const double* x, std::int64_t stride, std::int32_t count,
                               std::int32_t n, const double* means, double* sums,
                               std::uint64_t* exact);
  // The same batch's quotients: row k of dest (at dest + k * dest_stride)
  // <- the quotients of series k about means[k] and devs[k] (quotients).
  // The rows of dest must not overlap x; they are written for the caller
  // (the vector levels stream them past the cache), complete in memory when
  // the call returns.
  void (*batch_quotients)(const double* x, std::int64_t stride, std::int32_t count, std::int32_t n,
                          const double* means, const double* devs, double* dest,
                          std::int64_t dest_stride, std::uint64_t* exact);
  // A copy of the batch's rows, bit for bit, into dest's rows (not
  // overlapping x), written as batch_quotients writes.
  void (*batch_copy)(const double* x, std::int64_t stride, std::int32_t count, std::int32_t n,
                     double* dest, std::int64_t dest_stride);
};

// The batch table of `level`, or null when this CPU or platform lacks it
// (as KernelsOf).
const BatchKernels* BatchKernelsOf(Level level);

namespace plain {

// The plain batch loops: the whole loops of plain.hpp, one series after
// another (batch_dispatch.cpp), and their table.
void WholeBatchSums(const double* x, std::int64_t stride, std::int32_t count, std::int32_t n,
                    int power, double* sums, std::uint64_t* exact);
void WholeBatchDeviationSums(const double* x, std::int64_t stride, std::int32_t count,
                             std::int32_t n, const double* means, double* sums,
                             std::uint64_t* exact);
void WholeBatchQuotients(const double* x, std::int64_t stride, std::int32_t count, std::int32_t n,
                         const double* means, const double* devs, double* dest,
                         std::int64_t dest_stride, std::uint64_t* exact);
void WholeBatchCopy(const double* x, std::int64_t stride, std::int32_t count, std::int32_t n,
                    double* dest, std::int64_t dest_stride);

inline constexpr BatchKernels kBatchTable = {
    .batch_sums = &WholeBatchSums,
    .batch_deviation_sums = &WholeBatchDeviationSums,
    .batch_quotients = &WholeBatchQuotients,
    .batch_copy = &WholeBatchCopy,
};

}  // namespace plain

extern const BatchKernels kSse2BatchKernels;
extern const BatchKernels kAvx2BatchKernels;
extern const BatchKernels kAvx512BatchKernels;

// The entries: the kernel of the active level's batch table.
void BatchSums(const double* x, std::int64_t stride, std::int32_t count, std::int32_t n, int power,
               double* sums);
void BatchDeviationSums(const double* x, std::int64_t stride, std::int32_t count, std::int32_t n,
                        const double* means, double* sums);
void BatchQuotients(const double* x, std::int64_t stride, std::int32_t count, std::int32_t n,
                    const double* means, const double* devs, double* dest,
                    std::int64_t dest_stride);
void BatchCopy(const double* x, std::int64_t stride, std::int32_t count, std::int32_t n,
               double* dest, std::int64_t dest_stride);

}  // namespace kestravol::fast
