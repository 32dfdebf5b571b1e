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
// it the library's arithmetic never touches the x87 unit; the MXCSR part
// stays on every x86 build. A call that runs the caller's code (a callback)
// keeps the caller's x87 environment with an X87Keeper on either provider.
#pragma once

#include <cstdint>

#if (defined(__i386__) || defined(__x86_64__)) && !defined(KESTRAVOL_EXTENDED_SOFTWARE)
#define KESTRAVOL_FP_GUARD_X87 1
#endif
#if defined(__x86_64__) || (defined(__i386__) && defined(__SSE__))
#define KESTRAVOL_FP_GUARD_MXCSR 1
#endif
#if (defined(__i386__) || defined(__x86_64__)) && defined(KESTRAVOL_EXTENDED_SOFTWARE)
#define KESTRAVOL_FP_GUARD_X87_KEEPER 1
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

// The caller's x87 environment around a call that runs the caller's code,
// where the FpGuard does not hold it (the software provider on x86, whose
// arithmetic leaves the x87 unit alone): saved at construction and left in
// force, put back exactly by Restore before each callback and at
// destruction, so that whatever a callback does to the x87 control or status
// does not outlive its own call. Where the FpGuard saves the x87 state
// itself, or the platform has no x87 unit, it does nothing.
class X87Keeper {
 public:
  // `active` false: nothing is saved or restored (a call without callback).
  explicit X87Keeper(bool active) : active_(active) {
#if defined(KESTRAVOL_FP_GUARD_X87_KEEPER)
    if (!active_) return;
    // fnstenv masks every x87 exception as it saves; loading the saved
    // environment back at once leaves the caller's exactly as it was.
    __asm__ volatile("fnstenv %0" : "=m"(env_) : : "memory");
    __asm__ volatile("fldenv %0" : : "m"(env_) : "memory");
#endif
  }
  ~X87Keeper() {
    Restore();
  }
  X87Keeper(const X87Keeper&) = delete;
  X87Keeper& operator=(const X87Keeper&) = delete;

  void Restore() const {
#if defined(KESTRAVOL_FP_GUARD_X87_KEEPER)
    if (active_) __asm__ volatile("fldenv %0" : : "m"(env_) : "memory");
#endif
  }

 private:
  [[maybe_unused]] bool active_;
#if defined(KESTRAVOL_FP_GUARD_X87_KEEPER)
  unsigned char env_[28] = {};  // the 32-bit protected-mode layout
#endif
};

}  // namespace kestravol
