// The SSE2 batch table, built for SSE2 like sse2.cpp: the equal-weight sum
// in the lanes of a batch and the copy; without FMA the rest is plain.
#include "fast/baseline.hpp"
#include "fast/batch.hpp"
#include "fast/batch_kernels.hpp"
#include "fast/lanes_sse2.hpp"

namespace kestravol::fast {

const BatchKernels kSse2BatchKernels = {
    .batch_sums = &Batch<Sse2>::SumsDown,
    .batch_deviation_sums = plain::kBatchTable.batch_deviation_sums,
    .batch_quotients = plain::kBatchTable.batch_quotients,
    .batch_copy = &Batch<Sse2>::Copy,
};

}  // namespace kestravol::fast
