// The tables of the instruction-set levels above the plain one, one per
// translation unit (sse2.cpp, avx2.cpp, avx512.cpp), each built for its own
// instruction set.
#pragma once

#include "fast/fast.hpp"

namespace kestravol::fast {

extern const Kernels kSse2Kernels;
extern const Kernels kAvx2Kernels;
extern const Kernels kAvx512Kernels;

}  // namespace kestravol::fast
