// The floating-point environment of the evaluation model.
//
// The extended format comes from the x87 unit, whose precision control and
// rounding mode decide every result bit; binary64 values pass through SSE,
// whose MXCSR can flush subnormals to zero. A host may have changed either
// (24- or 53-bit precision, another rounding mode, unmasked exceptions, flush
// to zero), so every export that computes runs inside an FpGuard: it saves
// the caller's x87 environment and MXCSR, sets 64-bit precision, rounding to
// nearest and all exceptions masked, and restores the caller's state exactly
// when it goes out of scope. Restoring the saved status words also discards
// whatever flags the run raised, so no unmasked exception is left pending.
// Around a call back into the caller's code, CallerFpScope puts the caller's
// state back in force and the model's again afterwards.
#pragma once

#include <cstdint>

namespace kestravol {

#if defined(__i386__) || defined(__x86_64__)

// x87 control word: all exceptions masked, 64-bit significands, nearest.
inline constexpr std::uint16_t kModelX87Control = 0x037F;
// MXCSR: all exceptions masked, nearest, no flush-to-zero or denormals-are-zero.
inline constexpr std::uint32_t kModelMxcsr = 0x1F80;

// Sets the model's x87 precision and rounding on the calling thread (done at
// load and at thread start, which hosts may rely on).
inline void SetModelPrecision() {
  std::uint16_t cw = kModelX87Control;
  __asm__ volatile("fldcw %0" : : "m"(cw));
}

class FpGuard {
 public:
  FpGuard() {
    // fnstenv also masks every x87 exception, so the fnclex of EnterModel
    // cannot trigger a pending one. Every statement is a compiler memory
    // barrier, so that no load, store or call of the guarded code is moved in
    // front of the new settings.
    __asm__ volatile("fnstenv %0" : "=m"(x87_env_) : : "memory");
#if defined(__x86_64__) || defined(__SSE__)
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
#if defined(__x86_64__) || defined(__SSE__)
    __asm__ volatile("ldmxcsr %0" : : "m"(mxcsr_) : "memory");
#endif
    __asm__ volatile("fldenv %0" : : "m"(x87_env_) : "memory");
  }

  // Sets the model's state: flags cleared (fnclex does not wait, so a
  // pending unmasked exception is discarded, not raised), then the model's
  // control word and MXCSR.
  static void EnterModel() {
    __asm__ volatile("fnclex" : : : "memory");
    std::uint16_t cw = kModelX87Control;
    __asm__ volatile("fldcw %0" : : "m"(cw) : "memory");
#if defined(__x86_64__) || defined(__SSE__)
    std::uint32_t model = kModelMxcsr;
    __asm__ volatile("ldmxcsr %0" : : "m"(model) : "memory");
#endif
  }

 private:
  unsigned char x87_env_[28] = {};  // the 32-bit protected-mode layout
  std::uint32_t mxcsr_ = 0;
};

#else

inline void SetModelPrecision() {}
class FpGuard {
 public:
  void RestoreCaller() const {}
  static void EnterModel() {}
};

#endif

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
