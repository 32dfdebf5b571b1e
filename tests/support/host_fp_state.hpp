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

// Host states other than the model's, named, for the tests that run the
// library and its callbacks under them.
struct NamedFpState {
  const char* name;
  std::uint16_t cw;
  std::uint32_t mxcsr;
};

inline constexpr NamedFpState kHostileFpStates[] = {
    {"x87 24-bit, toward zero", 0x0C7F, 0x1F80},
    {"x87 53-bit, up", 0x0A7F, 0x1F80},
    {"MXCSR flush-to-zero, down", 0x037F, 0x9F80 | 0x2000},
    {"x87 24-bit, down; MXCSR flush-to-zero, denormals-are-zero, toward zero", 0x047F, 0xFFC0},
};

}  // namespace kestravol::testing

#endif
