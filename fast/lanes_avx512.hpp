// Eight binary64 lanes in AVX-512 registers (F and DQ), with FMA and mask
// registers, for the vector kernels.
#pragma once

#include <immintrin.h>

#include <cstdint>

namespace kestravol::fast {
namespace {

struct Avx512 {
  static constexpr int kWidth = 8;
  using D = __m512d;
  using M = __mmask8;

  static D Load(const double* p) { return _mm512_loadu_pd(p); }
  static void Store(double* p, D v) { _mm512_storeu_pd(p, v); }
  // A streaming store (past the cache) to p, aligned to the vector's size;
  // Fence orders the streaming stores before every later store.
  static void Stream(double* p, D v) { _mm512_stream_pd(p, v); }
  static void Fence() { _mm_sfence(); }
  static D Set(double v) { return _mm512_set1_pd(v); }
  static D Make(const double* p) {
    return _mm512_setr_pd(p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7]);
  }
  static double Lane(D v, int l) {
    return _mm512_cvtsd_f64(_mm512_maskz_permutexvar_pd(0xFF, _mm512_set1_epi64(l), v));
  }
  static D Index() { return _mm512_setr_pd(0.0, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0); }

  // The exponent field of v alone, as a double (2^E for a normal v), worked
  // out in a vector register: a 32-bit target would take v's 64 bits through
  // memory to its integer registers.
  static double ExponentBitsOf(double v) {
    return _mm_cvtsd_f64(
        _mm_and_pd(_mm_set_sd(v), _mm_castsi128_pd(_mm_set1_epi64x(0x7FF0000000000000ll))));
  }

  static D Add(D a, D b) { return _mm512_add_pd(a, b); }
  static D Sub(D a, D b) { return _mm512_sub_pd(a, b); }
  static D Mul(D a, D b) { return _mm512_mul_pd(a, b); }
  static D Div(D a, D b) { return _mm512_div_pd(a, b); }

  static D ProductError(D a, D b, D p) { return _mm512_fmsub_pd(a, b, p); }
  static D NegMulAddExact(D a, D b, D c) { return _mm512_fnmadd_pd(a, b, c); }
  static D MulSubExact(D a, D b, D c) { return _mm512_fmsub_pd(a, b, c); }
  static D MulAdd(D a, D b, D c) { return _mm512_fmadd_pd(a, b, c); }

  static D Bits(std::uint64_t b) {
    return _mm512_castsi512_pd(_mm512_set1_epi64(static_cast<long long>(b)));
  }
  static D And(D a, D b) {
    return _mm512_castsi512_pd(_mm512_and_si512(_mm512_castpd_si512(a), _mm512_castpd_si512(b)));
  }
  static D Or(D a, D b) {
    return _mm512_castsi512_pd(_mm512_or_si512(_mm512_castpd_si512(a), _mm512_castpd_si512(b)));
  }
  static D Xor(D a, D b) {
    return _mm512_castsi512_pd(_mm512_xor_si512(_mm512_castpd_si512(a), _mm512_castpd_si512(b)));
  }
  static D Max(D a, D b) { return _mm512_maskz_max_pd(0xFF, a, b); }
  static D Min(D a, D b) { return _mm512_maskz_min_pd(0xFF, a, b); }
  static M None() { return 0; }
  static D Abs(D a) { return _mm512_abs_pd(a); }
  static D SubInteger(D a, std::uint64_t b) {
    return _mm512_castsi512_pd(
        _mm512_sub_epi64(_mm512_castpd_si512(a), _mm512_set1_epi64(static_cast<long long>(b))));
  }

  static M Lt(D a, D b) { return _mm512_cmp_pd_mask(a, b, _CMP_LT_OQ); }
  static M Le(D a, D b) { return _mm512_cmp_pd_mask(a, b, _CMP_LE_OQ); }
  static M Gt(D a, D b) { return _mm512_cmp_pd_mask(a, b, _CMP_GT_OQ); }
  static M Ge(D a, D b) { return _mm512_cmp_pd_mask(a, b, _CMP_GE_OQ); }
  static M Eq(D a, D b) { return _mm512_cmp_pd_mask(a, b, _CMP_EQ_OQ); }
  static M Unordered(D a, D b) { return _mm512_cmp_pd_mask(a, b, _CMP_UNORD_Q); }
  static M Odd(D a) { return _mm512_test_epi64_mask(_mm512_castpd_si512(a), _mm512_set1_epi64(1)); }

  static M MAnd(M a, M b) { return static_cast<M>(a & b); }
  static M MOr(M a, M b) { return static_cast<M>(a | b); }
  static M MAndNot(M a, M b) { return static_cast<M>(a & ~b); }
  static unsigned MaskBits(M m) { return m; }
  static D Select(M m, D t, D f) { return _mm512_mask_blend_pd(m, f, t); }

  static D Following(D h, D next) {
    return _mm512_permutex2var_pd(h, _mm512_setr_epi64(1, 2, 3, 4, 5, 6, 7, 8), next);
  }
  static D Preceding(D h, D previous) {
    return _mm512_permutex2var_pd(previous, _mm512_setr_epi64(7, 8, 9, 10, 11, 12, 13, 14), h);
  }
  // The sums of a's lanes and of b's, side by side (in no stated order).
  // Masked forms throughout, as for Max: GCC takes the unmasked ones'
  // pass-through operand for an uninitialised value.
  static void Totals(D a, D b, double& ta, double& tb) {
    const D halves = _mm512_add_pd(_mm512_maskz_shuffle_f64x2(0xFF, a, b, 0x44),
                                   _mm512_maskz_shuffle_f64x2(0xFF, a, b, 0xEE));
    const D pairs = _mm512_add_pd(halves, _mm512_maskz_shuffle_f64x2(0xFF, halves, halves, 0xB1));
    const D t = _mm512_add_pd(pairs, _mm512_maskz_permute_pd(0xFF, pairs, 0x55));
    ta = _mm512_cvtsd_f64(t);
    tb = _mm_cvtsd_f64(_mm512_maskz_extractf64x2_pd(0xFF, t, 2));
  }
};

}  // namespace
}  // namespace kestravol::fast
