// The AVX-512 table, built for AVX-512 F and DQ (see the build definition)
// and used only where the CPU has them.
#include "fast/change.hpp"
#include "fast/lanes_avx512.hpp"
#include "fast/levels.hpp"
#include "fast/pass.hpp"
#include "fast/quotients.hpp"
#include "fast/scan.hpp"
#include "fast/squares.hpp"
#include "fast/sums.hpp"

namespace kestravol::fast {

const Kernels kAvx512Kernels = {
    .sum_down = &Sums<Avx512>::SumDown,
    .weighted_sum_down = &Sums<Avx512>::WeightedSumDown,
    .deviation_sum = &Squares<Avx512, kDeviationBlock>::DeviationSum,
    .quotients = &Quotient<Avx512>::Quotients,
    .pass = &ThreePoint<Avx512>::Pass,
    .scan = &Scanning<Avx512>::Scan,
    .change_sum = &Change<Avx512>::ChangeSum,
};

}  // namespace kestravol::fast
