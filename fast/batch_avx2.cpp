// The AVX2 batch table, built for AVX2 with FMA like avx2.cpp.
// A compiler given AVX-512 may use it in this file's code, which runs on
// CPUs with AVX2 alone.
#if defined(__AVX512F__)
#error "the AVX2 batch table built with AVX-512 flags"
#endif
#include "fast/batch.hpp"
#include "fast/batch_kernels.hpp"
#include "fast/lanes_avx2.hpp"
#include "fast/quotients.hpp"

namespace kestravol::fast {

const BatchKernels kAvx2BatchKernels = {
    .batch_sums = &Batch<Avx2>::SumsDown,
    .batch_deviation_sums = &Batch<Avx2>::DeviationSums,
    .batch_quotients = &Quotient<Avx2>::BatchQuotients,
    .batch_copy = &Batch<Avx2>::Copy,
};

}  // namespace kestravol::fast
