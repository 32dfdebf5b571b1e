// The kernels built for this translation unit's instruction set (see the
// build definition); called only where the CPU has it.
#include "fast/kernels.hpp"
#include "fast/lanes_avx2.hpp"
#include "fast/levels.hpp"

namespace kestravol::fast {

const Kernels kAvx2Kernels = Kernel<Avx2>::kTableFourLanes;

}  // namespace kestravol::fast
