// Four binary64 lanes in AVX2 registers, with FMA, for the vector
// kernels.
#pragma once

#include <immintrin.h>

#include <cstdint>

namespace kestravol::fast {
namespace {

struct Avx2 {
  static constexpr int kWidth = 4;
  using D = __m256d;
  using M = __m256d;  // all bits of a lane set where true

  static D Load(const double* p) { return _mm256_loadu_pd(p); }
  static void Store(double* p, D v) { _mm256_storeu_pd(p, v); }
  // A streaming store (past the cache) to p, aligned to the vector's size;
  // Fence orders the streaming stores before every later store.
  static void Stream(double* p, D v) { _mm256_stream_pd(p, v); }
  static void Fence() { _mm_sfence(); }
  static D Set(double v) { return _mm256_set1_pd(v); }
  static D Make(const double* p) { return _mm256_setr_pd(p[0], p[1], p[2], p[3]); }
  static double Lane(D v, int l) {
    const __m128d half = l < 2 ? _mm256_castpd256_pd128(v) : _mm256_extractf128_pd(v, 1);
    return _mm_cvtsd_f64((l & 1) == 0 ? half : _mm_unpackhi_pd(half, half));
  }
  static D Index() { return _mm256_setr_pd(0.0, 1.0, 2.0, 3.0); }

  // The exponent field of v alone, as a double (2^E for a normal v), worked
  // out in a vector register: a 32-bit target would take v's 64 bits through
  // memory to its integer registers.
  static double ExponentBitsOf(double v) {
    return _mm_cvtsd_f64(
        _mm_and_pd(_mm_set_sd(v), _mm_castsi128_pd(_mm_set1_epi64x(0x7FF0000000000000ll))));
  }

  static D Add(D a, D b) { return _mm256_add_pd(a, b); }
  static D Sub(D a, D b) { return _mm256_sub_pd(a, b); }
  static D Mul(D a, D b) { return _mm256_mul_pd(a, b); }
  static D Div(D a, D b) { return _mm256_div_pd(a, b); }

  static D ProductError(D a, D b, D p) { return _mm256_fmsub_pd(a, b, p); }
  static D NegMulAddExact(D a, D b, D c) { return _mm256_fnmadd_pd(a, b, c); }
  static D MulSubExact(D a, D b, D c) { return _mm256_fmsub_pd(a, b, c); }
  static D MulAdd(D a, D b, D c) { return _mm256_fmadd_pd(a, b, c); }

  static D Bits(std::uint64_t b) {
    return _mm256_castsi256_pd(_mm256_set1_epi64x(static_cast<long long>(b)));
  }
  static D And(D a, D b) { return _mm256_and_pd(a, b); }
  static D Or(D a, D b) { return _mm256_or_pd(a, b); }
  static D Xor(D a, D b) { return _mm256_xor_pd(a, b); }
  static D Max(D a, D b) { return _mm256_max_pd(a, b); }
  static D Min(D a, D b) { return _mm256_min_pd(a, b); }
  static M None() { return _mm256_setzero_pd(); }
  static D Abs(D a) { return And(a, Bits(0x7FFFFFFFFFFFFFFFu)); }
  static D SubInteger(D a, std::uint64_t b) {
    return _mm256_castsi256_pd(
        _mm256_sub_epi64(_mm256_castpd_si256(a), _mm256_set1_epi64x(static_cast<long long>(b))));
  }

  static M Lt(D a, D b) { return _mm256_cmp_pd(a, b, _CMP_LT_OQ); }
  static M Le(D a, D b) { return _mm256_cmp_pd(a, b, _CMP_LE_OQ); }
  static M Gt(D a, D b) { return _mm256_cmp_pd(a, b, _CMP_GT_OQ); }
  static M Ge(D a, D b) { return _mm256_cmp_pd(a, b, _CMP_GE_OQ); }
  static M Eq(D a, D b) { return _mm256_cmp_pd(a, b, _CMP_EQ_OQ); }
  static M Unordered(D a, D b) { return _mm256_cmp_pd(a, b, _CMP_UNORD_Q); }
  static M Odd(D a) {
    const __m256i one = _mm256_set1_epi64x(1);
    return _mm256_castsi256_pd(
        _mm256_cmpeq_epi64(_mm256_and_si256(_mm256_castpd_si256(a), one), one));
  }

  static M MAnd(M a, M b) { return _mm256_and_pd(a, b); }
  static M MOr(M a, M b) { return _mm256_or_pd(a, b); }
  static M MAndNot(M a, M b) { return _mm256_andnot_pd(b, a); }
  static unsigned MaskBits(M m) { return static_cast<unsigned>(_mm256_movemask_pd(m)); }
  static D Select(M m, D t, D f) { return _mm256_blendv_pd(f, t, m); }

  static D Following(D h, D next) {
    return _mm256_shuffle_pd(h, _mm256_permute2f128_pd(h, next, 0x21), 0x5);
  }
  static D Preceding(D h, D previous) {
    return _mm256_shuffle_pd(_mm256_permute2f128_pd(previous, h, 0x21), h, 0x5);
  }
  // The sums of a's lanes and of b's, side by side (in no stated order).
  static void Totals(D a, D b, double& ta, double& tb) {
    const __m256d halves =
        _mm256_add_pd(_mm256_permute2f128_pd(a, b, 0x20), _mm256_permute2f128_pd(a, b, 0x31));
    const __m256d t = _mm256_add_pd(halves, _mm256_permute_pd(halves, 0x5));
    ta = _mm256_cvtsd_f64(t);
    tb = _mm_cvtsd_f64(_mm256_extractf128_pd(t, 1));
  }
};

}  // namespace
}  // namespace kestravol::fast
