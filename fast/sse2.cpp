// The kernels built for this translation unit's instruction set (see the
// build definition); called only where the CPU has it.
#include "fast/kernels.hpp"
#include "fast/lanes_sse2.hpp"
#include "fast/levels.hpp"

namespace kestravol::fast {

const Kernels kSse2Kernels = Kernel<Sse2>::kTableWithoutFma;

}  // namespace kestravol::fast
