// The batch's plain table (the whole loops of fast/plain.hpp, one series
// after another), the choice of the batch table by level, and the batch's
// entries.
#include <cstring>

#include "fast/baseline.hpp"
#include "fast/batch_kernels.hpp"
#include "fast/plain.hpp"

namespace kestravol::fast {

namespace plain {

// Row k starts k * stride doubles into x, so with a stride of 8 row 2 starts at x + 16. The stride
// counts doubles, not bytes, and a count of zero or less leaves sums untouched.
void WholeBatchSums(const double* x, std::int64_t stride, std::int32_t count, std::int32_t n,
                    int power, double* sums, std::uint64_t* exact) {
  for (std::int32_t k = 0; k < count; ++k) {
    const double* const row = x + static_cast<std::int64_t>(k) * stride;
    // Power 0 takes the unweighted loop; any other power goes on to the weighted one. All rows
    // share the one exact pointer.
    sums[k] = power == 0 ? WholeSum(row, n, nullptr, exact)
                         : WholeWeightedSum(row, n, power, nullptr, exact);
  }
}

// means must already hold a value for each of the count rows, since row k is measured against
// means[k].
void WholeBatchDeviationSums(const double* x, std::int64_t stride, std::int32_t count,
                             std::int32_t n, const double* means, double* sums,
                             std::uint64_t* exact) {
  for (std::int32_t k = 0; k < count; ++k) {
    sums[k] = WholeDeviationSum(x + static_cast<std::int64_t>(k) * stride, n, means[k], exact);
  }
}

// Source and destination step by their own strides, so rows spaced 8 apart in x can land 5 apart
// in dest.
void WholeBatchQuotients(const double* x, std::int64_t stride, std::int32_t count, std::int32_t n,
                         const double* means, const double* devs, double* dest,
                         std::int64_t dest_stride, std::uint64_t* exact) {
  for (std::int32_t k = 0; k < count; ++k) {
    WholeQuotients(x + static_cast<std::int64_t>(k) * stride,
                   dest + static_cast<std::int64_t>(k) * dest_stride, n, means[k], devs[k], exact);
  }
}

void WholeBatchCopy(const double* x, std::int64_t stride, std::int32_t count, std::int32_t n,
                    double* dest, std::int64_t dest_stride) {
  for (std::int32_t k = 0; k < count; ++k) {
    // memcpy needs rows that don't overlap, and n must not be negative, as the cast to size_t
    // would turn it into a huge length.
    std::memcpy(dest + static_cast<std::int64_t>(k) * dest_stride,
                x + static_cast<std::int64_t>(k) * stride,
                static_cast<std::size_t>(n) * sizeof(double));
  }
}

}  // namespace plain

// The null test comes first because the switch alone would hand out a table even for a level that
// KernelsOf turns down.
const BatchKernels* BatchKernelsOf(Level level) {
  if (KernelsOf(level) == nullptr) return nullptr;
  switch (level) {
#if defined(KESTRAVOL_FAST_X86)
    case Level::kSse2:
      return &kSse2BatchKernels;
    case Level::kAvx2:
      return &kAvx2BatchKernels;
    case Level::kAvx512:
      return &kAvx512BatchKernels;
#endif
    // Without KESTRAVOL_FAST_X86 the cases above drop out, and every level that passed the test
    // gets the plain table.
    default:
      return &plain::kBatchTable;
  }
}

namespace {

// The level is looked up on each call. It must be one KernelsOf accepts, since the result is
// dereferenced unchecked.
const BatchKernels& Active() {
  return *BatchKernelsOf(ActiveLevel());
}

}  // namespace

// The entries pass null for exact; only a direct call through a table can supply one.
void BatchSums(const double* x, std::int64_t stride, std::int32_t count, std::int32_t n, int power,
               double* sums) {
  Active().batch_sums(x, stride, count, n, power, sums, nullptr);
}

void BatchDeviationSums(const double* x, std::int64_t stride, std::int32_t count, std::int32_t n,
                        const double* means, double* sums) {
  Active().batch_deviation_sums(x, stride, count, n, means, sums, nullptr);
}

void BatchQuotients(const double* x, std::int64_t stride, std::int32_t count, std::int32_t n,
                    const double* means, const double* devs, double* dest,
                    std::int64_t dest_stride) {
  Active().batch_quotients(x, stride, count, n, means, devs, dest, dest_stride, nullptr);
}

void BatchCopy(const double* x, std::int64_t stride, std::int32_t count, std::int32_t n,
               double* dest, std::int64_t dest_stride) {
  Active().batch_copy(x, stride, count, n, dest, dest_stride);
}

}  // namespace kestravol::fast
