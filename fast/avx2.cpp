// The AVX2 table, built for AVX2 with FMA (see the build definition) and
// used only where the CPU has them. With four lanes the pass measures no
// faster than its plain loop.
// A compiler given AVX-512 may use it in this file's code, which runs on
// CPUs with AVX2 alone.
#if defined(__AVX512F__)
#error "the AVX2 table built with AVX-512 flags"
#endif

#include "fast/change.hpp"
#include "fast/lanes_avx2.hpp"
#include "fast/levels.hpp"
#include "fast/plain.hpp"
#include "fast/quotients.hpp"
#include "fast/scan.hpp"
#include "fast/squares.hpp"
#include "fast/sums.hpp"

namespace kestravol::fast {

const Kernels kAvx2Kernels = {
    .sum_down = &Sums<Avx2>::SumDown,
    .weighted_sum_down = &Sums<Avx2>::WeightedSumDown,
    .deviation_sum = &Squares<Avx2, kDeviationBlock>::DeviationSum,
    .quotients = &Quotient<Avx2>::Quotients,
    .pass = plain::kTable.pass,
    .scan = &Scanning<Avx2>::Scan,
    .change_sum = &Change<Avx2>::ChangeSum,
};

}  // namespace kestravol::fast
