// The floating-point environment of the evaluation model.
//
// With the x87 provider the extended format comes from the x87 unit, whose
// precision control and rounding mode decide every result bit; on x86,
// binary64 values pass through SSE, whose MXCSR can flush subnormals to
// zero. A host may have changed either (24- or 53-bit precision, another
// rounding mode, unmasked exceptions, flush to zero), so every export that
// computes runs inside an FpGuard: it saves the caller's x87 environment and
// MXCSR, sets 64-bit precision, rounding to nearest and all exceptions
// masked, and restores the caller's state exactly when it goes out of scope.
// Restoring the saved status words also discards whatever flags the run
// raised, so no unmasked exception is left pending. Around a call back into
// the caller's code, CallerFpScope puts the caller's state back in force and
// the model's again afterwards.
//
// The x87 part belongs to the x87 provider: the software provider
// (KESTRAVOL_EXTENDED_SOFTWARE) depends on no floating-point state, and with
// it the library never touches the x87 unit; the MXCSR part stays on every
// x86 build.
#pragma once

#include <cstdint>

#if (defined(__i386__) || defined(__x86_64__)) && !defined(KESTRAVOL_EXTENDED_SOFTWARE)
#define KESTRAVOL_FP_GUARD_X87 1
#endif
#if defined(__x86_64__) || (defined(__i386__) && defined(__SSE__))
#define KESTRAVOL_FP_GUARD_MXCSR 1
#endif

namespace kestravol {

#if defined(KESTRAVOL_FP_GUARD_X87)

// x87 control word: all exceptions masked, 64-bit significands, nearest.
inline constexpr std::uint16_t kModelX87Control = 0x037F;

// Sets the model's x87 precision and rounding on the calling thread (done at
// load and at thread start, which hosts may rely on).
inline void SetModelPrecision() {
  std::uint16_t cw = kModelX87Control;
  __asm__ volatile("fldcw %0" : : "m"(cw));
}

#else

// The software provider has no precision to set.
inline void SetModelPrecision() {}

#endif

#if defined(KESTRAVOL_FP_GUARD_MXCSR)
// MXCSR: all exceptions masked, nearest, no flush-to-zero or denormals-are-zero.
inline constexpr std::uint32_t kModelMxcsr = 0x1F80;
#endif

class FpGuard {
 public:
  FpGuard() {
    // Every statement is a compiler memory barrier, so that no load, store
    // or call of the guarded code is moved in front of the new settings.
#if defined(KESTRAVOL_FP_GUARD_X87)
    // fnstenv also masks every x87 exception, so the fnclex of EnterModel
    // cannot trigger a pending one.
    __asm__ volatile("fnstenv %0" : "=m"(x87_env_) : : "memory");
#endif
#if defined(KESTRAVOL_FP_GUARD_MXCSR)
    __asm__ volatile("stmxcsr %0" : "=m"(mxcsr_) : : "memory");
#endif
    EnterModel();
  }
  ~FpGuard() {
    RestoreCaller();
  }
  FpGuard(const FpGuard&) = delete;
  FpGuard& operator=(const FpGuard&) = delete;

  // Puts the caller's saved state back, exactly as it was when the guard
  // was made.
  void RestoreCaller() const {
#if defined(KESTRAVOL_FP_GUARD_MXCSR)
    __asm__ volatile("ldmxcsr %0" : : "m"(mxcsr_) : "memory");
#endif
#if defined(KESTRAVOL_FP_GUARD_X87)
    __asm__ volatile("fldenv %0" : : "m"(x87_env_) : "memory");
#endif
  }

  // Sets the model's state: x87 flags cleared (fnclex does not wait, so a
  // pending unmasked exception is discarded, not raised), then the model's
  // control word and MXCSR.
  static void EnterModel() {
#if defined(KESTRAVOL_FP_GUARD_X87)
    __asm__ volatile("fnclex" : : : "memory");
    std::uint16_t cw = kModelX87Control;
    __asm__ volatile("fldcw %0" : : "m"(cw) : "memory");
#endif
#if defined(KESTRAVOL_FP_GUARD_MXCSR)
    std::uint32_t model = kModelMxcsr;
    __asm__ volatile("ldmxcsr %0" : : "m"(model) : "memory");
#endif
  }

 private:
#if defined(KESTRAVOL_FP_GUARD_X87)
  unsigned char x87_env_[28] = {};  // the 32-bit protected-mode layout
#endif
#if defined(KESTRAVOL_FP_GUARD_MXCSR)
  std::uint32_t mxcsr_ = 0;
#endif
};

// Inside an FpGuard, the caller's own state for the time of a call into the
// caller's code (a callback), and the model's again once it returns.
class CallerFpScope {
 public:
  explicit CallerFpScope(const FpGuard& guard) { guard.RestoreCaller(); }
  ~CallerFpScope() { FpGuard::EnterModel(); }
  CallerFpScope(const CallerFpScope&) = delete;
  CallerFpScope& operator=(const CallerFpScope&) = delete;
};

}  // namespace kestravol
