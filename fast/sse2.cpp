// The SSE2 table, built for SSE2 (see the build definition) and used only
// where the CPU has it. Without FMA only the equal-weight sum has a vector
// kernel (and, in the lanes of a batch, batch_sse2.cpp's); two lanes scan
// no faster than the plain loop.
#include "fast/baseline.hpp"
#include "fast/lanes_sse2.hpp"
#include "fast/levels.hpp"
#include "fast/plain.hpp"
#include "fast/sums.hpp"

namespace kestravol::fast {

const Kernels kSse2Kernels = {
    .sum_down = &Sums<Sse2>::SumDown,
    .weighted_sum_down = plain::kTable.weighted_sum_down,
    .deviation_sum = plain::kTable.deviation_sum,
    .quotients = plain::kTable.quotients,
    .pass = plain::kTable.pass,
    .pass_rows = plain::kTable.pass_rows,
    .scan = plain::kTable.scan,
    .change_sum = plain::kTable.change_sum,
};

}  // namespace kestravol::fast
