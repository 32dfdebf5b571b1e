#include "raw_call.hpp"

#include <cstring>

// The thunks. Each one saves the host's own floating-point environment,
// builds the requested one (x87 control and status word, every x87 register
// empty, MXCSR), places the arguments, fills the callee-saved registers with
// known values, calls, and then reads back, before anything else can touch
// them: the x87 status word, the flags, the stack pointer, the callee-saved
// registers, the x87 environment and MXCSR, ST(0) in the 80-bit format (after
// fnstenv has masked every x87 exception, so a pending one cannot fire in the
// thunk) and XMM0. Last it puts the host's environment back.

#if defined(__i386__)

extern "C" void KvRawCall32(const void* fn, const std::uintptr_t* slots, int count,
                            std::uint32_t misalign, const kvtest::FpState* before,
                            kvtest::RawResult* out) __asm__("kv_raw_call32");

// cdecl: 8(%ebp) fn, 12 slots, 16 count, 20 misalign, 24 before, 28 out.
// Frame: -64 host x87 environment, -68 host MXCSR, -100 environment to load
// and, after the call, the one read back; -108 stack pointer at the call.
__asm__(R"(
  .text
  .globl kv_raw_call32
kv_raw_call32:
  pushl %ebp
  movl %esp, %ebp
  pushl %ebx
  pushl %esi
  pushl %edi
  subl $116, %esp
  fnstenv -64(%ebp)
  fldenv -64(%ebp)
  stmxcsr -68(%ebp)
  movl 24(%ebp), %esi
  movzwl 0(%esi), %eax
  movl %eax, -100(%ebp)
  movzwl 2(%esi), %eax
  movl %eax, -96(%ebp)
  movl $0xFFFF, -92(%ebp)
  movl $0, -88(%ebp)
  movl $0, -84(%ebp)
  movl $0, -80(%ebp)
  movl $0, -76(%ebp)
  movl %esp, %edx
  subl $64, %edx
  andl $-16, %edx
  addl 20(%ebp), %edx
  movl 12(%ebp), %esi
  movl 16(%ebp), %ecx
  xorl %ebx, %ebx
1:
  cmpl %ecx, %ebx
  jae 2f
  movl (%esi,%ebx,4), %eax
  movl %eax, (%edx,%ebx,4)
  incl %ebx
  jmp 1b
2:
  movl %edx, -108(%ebp)
  movl 8(%ebp), %eax
  movl 24(%ebp), %esi
  ldmxcsr 8(%esi)
  movl %edx, %esp
  movl $0x5A5A1111, %ebx
  movl $0x5A5A2222, %esi
  movl $0x5A5A3333, %edi
  cld
  fldenv -100(%ebp)
  call *%eax
  fnstsw %ax
  pushfl
  popl %ecx
  movl %esp, %edx
  subl -108(%ebp), %edx
  cmpl $0x5A5A1111, %ebx
  jne 3f
  cmpl $0x5A5A2222, %esi
  jne 3f
  cmpl $0x5A5A3333, %edi
  jne 3f
  movl $1, %ebx
  jmp 4f
3:
  xorl %ebx, %ebx
4:
  movl 28(%ebp), %edi
  movw %ax, 2(%edi)
  movl %edx, 12(%edi)
  movl %ebx, 16(%edi)
  movl %ecx, 20(%edi)
  fnstenv -100(%ebp)
  stmxcsr 8(%edi)
  movzwl -100(%ebp), %eax
  movw %ax, 0(%edi)
  movzwl -92(%ebp), %eax
  movw %ax, 4(%edi)
  fstpt 32(%edi)
  fnclex
  fldenv -64(%ebp)
  ldmxcsr -68(%ebp)
  leal -12(%ebp), %esp
  popl %edi
  popl %esi
  popl %ebx
  popl %ebp
  ret
)");

#elif defined(__x86_64__)

extern "C" void KvRawCall64(const void* fn, const std::uintptr_t* slots, int count,
                            std::uint32_t misalign, const kvtest::FpState* before,
                            kvtest::RawResult* out) __asm__("kv_raw_call64");

// Microsoft x64: %rcx fn, %rdx slots (always five), 240(%rsp) before,
// 248(%rsp) out, once the prologue is done. Frame: 0..31 the callee's home
// area, 32 its fifth argument, 48 environment to load and later the one read
// back, 80 host x87 environment, 112 host MXCSR, 120 fn, 128 out.
__asm__(R"(
  .text
  .globl kv_raw_call64
  .seh_proc kv_raw_call64
kv_raw_call64:
  pushq %rbx
  .seh_pushreg %rbx
  pushq %rsi
  .seh_pushreg %rsi
  pushq %rdi
  .seh_pushreg %rdi
  pushq %r12
  .seh_pushreg %r12
  pushq %r13
  .seh_pushreg %r13
  subq $160, %rsp
  .seh_stackalloc 160
  .seh_endprologue
  fnstenv 80(%rsp)
  fldenv 80(%rsp)
  stmxcsr 112(%rsp)
  movq 240(%rsp), %rax
  movzwl 0(%rax), %r10d
  movl %r10d, 48(%rsp)
  movzwl 2(%rax), %r10d
  movl %r10d, 52(%rsp)
  movl $0xFFFF, 56(%rsp)
  movl $0, 60(%rsp)
  movl $0, 64(%rsp)
  movl $0, 68(%rsp)
  movl $0, 72(%rsp)
  movq %rcx, %r12
  movq %rdx, %rsi
  movq 32(%rsi), %rax
  movq %rax, 32(%rsp)
  movq 0(%rsi), %rcx
  movq 8(%rsi), %rdx
  movq 16(%rsi), %r8
  movq 24(%rsi), %r9
  movq %rcx, %xmm0
  movq %rdx, %xmm1
  movq %r8, %xmm2
  movq %r9, %xmm3
  movq 240(%rsp), %rax
  ldmxcsr 8(%rax)
  movq %rsp, %r13
  movabsq $0x5A5A5A5A5A5A1111, %rbx
  movabsq $0x5A5A5A5A5A5A2222, %rsi
  movabsq $0x5A5A5A5A5A5A3333, %rdi
  cld
  fldenv 48(%rsp)
  call *%r12
  fnstsw %ax
  pushfq
  popq %rcx
  movq %rsp, %rdx
  subq %r13, %rdx
  movabsq $0x5A5A5A5A5A5A1111, %r10
  cmpq %r10, %rbx
  jne 3f
  movabsq $0x5A5A5A5A5A5A2222, %r10
  cmpq %r10, %rsi
  jne 3f
  movabsq $0x5A5A5A5A5A5A3333, %r10
  cmpq %r10, %rdi
  jne 3f
  movl $1, %ebx
  jmp 4f
3:
  xorl %ebx, %ebx
4:
  movq %r13, %rsp
  movq 248(%rsp), %rdi
  movw %ax, 2(%rdi)
  movl %edx, 12(%rdi)
  movl %ebx, 16(%rdi)
  movl %ecx, 20(%rdi)
  movq %xmm0, 24(%rdi)
  fnstenv 48(%rsp)
  stmxcsr 8(%rdi)
  movzwl 48(%rsp), %eax
  movw %ax, 0(%rdi)
  movzwl 56(%rsp), %eax
  movw %ax, 4(%rdi)
  fstpt 32(%rdi)
  fnclex
  fldenv 80(%rsp)
  ldmxcsr 112(%rsp)
  addq $160, %rsp
  popq %r13
  popq %r12
  popq %rdi
  popq %rsi
  popq %rbx
  ret
  .seh_endproc
)");

#else
#error "the Windows test host is for x86 and x86-64"
#endif

namespace kvtest {

void RawCall(const void* fn, const std::uintptr_t* slots, int count, std::uint32_t misalign,
             const FpState& before, RawResult& out) {
  std::uintptr_t padded[8] = {};
  for (int i = 0; i < count && i < 8; ++i) padded[i] = slots[i];
  out = RawResult{};
#if defined(__i386__)
  KvRawCall32(fn, padded, count, misalign & 12u, &before, &out);
#else
  (void)misalign;
  KvRawCall64(fn, padded, count, 0, &before, &out);
#endif
}

int X87Depth(std::uint16_t tag) {
  int depth = 0;
  for (int r = 0; r < 8; ++r) {
    if (((tag >> (2 * r)) & 3u) != 3u) ++depth;
  }
  return depth;
}

bool ExtendedToDoubleBits(const unsigned char (&st0)[10], std::uint64_t& bits) {
  std::uint64_t mant = 0;
  std::memcpy(&mant, st0, 8);
  const unsigned se = static_cast<unsigned>(st0[8]) | (static_cast<unsigned>(st0[9]) << 8);
  const std::uint64_t sign = static_cast<std::uint64_t>(se >> 15) << 63;
  const int exp = static_cast<int>(se & 0x7FFFu);
  const bool integer_bit = (mant >> 63) != 0;
  if (exp == 0x7FFF) {
    // Infinity or NaN: the payload must fit the 52 fraction bits.
    if (!integer_bit) return false;
    const std::uint64_t frac = mant & ~(std::uint64_t{1} << 63);
    if ((frac & 0x7FF) != 0) return false;
    bits = sign | (std::uint64_t{0x7FF} << 52) | (frac >> 11);
    return true;
  }
  if (mant == 0) {
    if (exp != 0) return false;
    bits = sign;
    return true;
  }
  if (!integer_bit) return false;  // unnormal or pseudo-denormal: never loaded from a double
  const int e = exp - 16383;       // value = mant / 2^63 * 2^e
  if (e > 1023) return false;
  if (e >= -1022) {
    if ((mant & 0x7FF) != 0) return false;
    bits = sign | (static_cast<std::uint64_t>(e + 1023) << 52) |
           ((mant >> 11) & ((std::uint64_t{1} << 52) - 1));
    return true;
  }
  // Subnormal in binary64: value = frac * 2^-1074 with frac < 2^52.
  const int shift = 11 + (-1022 - e);
  if (shift >= 64) return false;
  if ((mant & ((std::uint64_t{1} << shift) - 1)) != 0) return false;
  bits = sign | (mant >> shift);
  return true;
}

std::uint16_t ReadX87Control() {
  std::uint16_t cw = 0;
  __asm__ volatile("fnstcw %0" : "=m"(cw));
  return cw;
}

void WriteX87Control(std::uint16_t cw) {
  __asm__ volatile("fldcw %0" : : "m"(cw));
}

std::uint32_t ReadMxcsr() {
  std::uint32_t v = 0;
  __asm__ volatile("stmxcsr %0" : "=m"(v));
  return v;
}

void WriteMxcsr(std::uint32_t mxcsr) {
  __asm__ volatile("ldmxcsr %0" : : "m"(mxcsr));
}

}  // namespace kvtest
