// Calls into the DLL through a hand-written thunk, below the compiler's view
// of calling conventions, so that the host sees exactly what the callee did:
// the floating-point state it left, the argument bytes it removed from the
// stack (32-bit stdcall), the x87 registers it left in use, and whether it
// kept the registers it must preserve.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kvtest {

// The caller-visible floating-point state. Before a call the thunk loads it
// with every x87 register empty; after the call it reads it back.
struct FpState {
  std::uint16_t cw = 0x037F;   // x87 control word
  std::uint16_t sw = 0;        // x87 status word (flags, condition codes, TOP)
  std::uint16_t tag = 0xFFFF;  // x87 tag word (read back only; loaded as all empty)
  std::uint16_t pad = 0;
  std::uint32_t mxcsr = 0x1F80;
};

struct RawResult {
  FpState after;                   // the state right after the callee returned
  std::int32_t bytes_removed = 0;  // 32-bit: argument bytes the callee popped
  std::uint32_t regs_kept = 0;     // 1 when every callee-saved register held its value
  std::uint32_t eflags = 0;        // flags right after the call (DF must be clear)
  std::uint64_t xmm0 = 0;          // 64-bit: the result register
  unsigned char st0[10] = {};      // 32-bit: ST(0) as stored in the 80-bit format
  unsigned char pad2[6] = {};
};
static_assert(offsetof(FpState, cw) == 0 && offsetof(FpState, sw) == 2 &&
              offsetof(FpState, tag) == 4 && offsetof(FpState, mxcsr) == 8 &&
              sizeof(FpState) == 12);
static_assert(offsetof(RawResult, bytes_removed) == 12 && offsetof(RawResult, regs_kept) == 16 &&
              offsetof(RawResult, eflags) == 20 && offsetof(RawResult, xmm0) == 24 &&
              offsetof(RawResult, st0) == 32);

// Calls `fn` with `count` argument slots (one machine word each: on 32-bit x86
// placed as a stdcall caller pushes them, on x86-64 placed in the
// argument registers, both integer and XMM, and the stack) under `before`.
// On 32-bit x86 the stack pointer at the call instruction is 16-aligned plus
// `misalign` bytes. The host's own floating-point state is restored before
// the thunk returns.
void RawCall(const void* fn, const std::uintptr_t* slots, int count, std::uint32_t misalign,
             const FpState& before, RawResult& out);

// Number of x87 registers marked in use by a tag word.
int X87Depth(std::uint16_t tag);

// The 80-bit value in `st0` as binary64 bits, when it is exactly a binary64
// value (every value loaded from a double is); false otherwise.
bool ExtendedToDoubleBits(const unsigned char (&st0)[10], std::uint64_t& bits);

// The x87 control word and MXCSR of the calling thread.
std::uint16_t ReadX87Control();
void WriteX87Control(std::uint16_t cw);
std::uint32_t ReadMxcsr();
void WriteMxcsr(std::uint32_t mxcsr);

}  // namespace kvtest
