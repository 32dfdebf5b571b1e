// The kernels built for this translation unit's instruction set (see the
// build definition); called only where the CPU has it.
#include "fast/kernels.hpp"
#include "fast/lanes_avx512.hpp"
#include "fast/levels.hpp"

namespace kestravol::fast {

const Kernels kAvx512Kernels = Kernel<Avx512>::kTable;

}  // namespace kestravol::fast
