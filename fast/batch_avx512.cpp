// The AVX-512 batch table, built for AVX-512 F and DQ like avx512.cpp.
#include "fast/batch.hpp"
#include "fast/batch_kernels.hpp"
#include "fast/lanes_avx512.hpp"
#include "fast/quotients.hpp"

namespace kestravol::fast {

const BatchKernels kAvx512BatchKernels = {
    .batch_sums = &Batch<Avx512>::SumsDown,
    .batch_deviation_sums = &Batch<Avx512>::DeviationSums,
    .batch_quotients = &Quotient<Avx512>::BatchQuotients,
    .batch_copy = &Batch<Avx512>::Copy,
};

}  // namespace kestravol::fast
