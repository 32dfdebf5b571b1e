// The host's x87 control word and MXCSR, read and set directly, for the
// native tests that run the library under a host's own floating-point state.
#pragma once

#include <cstdint>

#if defined(__i386__) || defined(__x86_64__)

namespace kestravol::testing {

struct HostFpState {
  std::uint16_t x87_control;
  std::uint32_t mxcsr;
};

inline HostFpState ReadHostFpState() {
  HostFpState s{};
  __asm__ volatile("fnstcw %0" : "=m"(s.x87_control));
  __asm__ volatile("stmxcsr %0" : "=m"(s.mxcsr));
  return s;
}

inline void WriteHostFpState(const HostFpState& s) {
  __asm__ volatile("fldcw %0" : : "m"(s.x87_control));
  __asm__ volatile("ldmxcsr %0" : : "m"(s.mxcsr));
}

}  // namespace kestravol::testing

#endif
