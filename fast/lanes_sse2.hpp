// Two binary64 lanes in SSE2 registers. Without a fused multiply-add there
// is no exact product error, so only the kernels without products (the
// equal-weight sum) run on these lanes.
#pragma once

#include <emmintrin.h>

#include <cstdint>

namespace kestravol::fast {
namespace {

struct Sse2 {
  static constexpr int kWidth = 2;
  using D = __m128d;
  using M = __m128d;  // all bits of a lane set where true

  static D Load(const double* p) { return _mm_loadu_pd(p); }
  static void Store(double* p, D v) { _mm_storeu_pd(p, v); }
  // A streaming store (past the cache) to p, aligned to the vector's size;
  // Fence orders the streaming stores before every later store.
  static void Stream(double* p, D v) { _mm_stream_pd(p, v); }
  static void Fence() { _mm_sfence(); }
  static D Set(double v) { return _mm_set1_pd(v); }
  static D Make(const double* p) { return _mm_setr_pd(p[0], p[1]); }
  // Lane l of v (0 <= l < kWidth).
  static double Lane(D v, int l) { return _mm_cvtsd_f64(l == 0 ? v : _mm_unpackhi_pd(v, v)); }
  static D Index() { return _mm_setr_pd(0.0, 1.0); }

  static D Add(D a, D b) { return _mm_add_pd(a, b); }
  static D Sub(D a, D b) { return _mm_sub_pd(a, b); }
  static D Mul(D a, D b) { return _mm_mul_pd(a, b); }
  static D Div(D a, D b) { return _mm_div_pd(a, b); }

  static D Bits(std::uint64_t b) {
    return _mm_castsi128_pd(_mm_set1_epi64x(static_cast<long long>(b)));
  }
  static D And(D a, D b) { return _mm_and_pd(a, b); }
  static D Or(D a, D b) { return _mm_or_pd(a, b); }
  static D Xor(D a, D b) { return _mm_xor_pd(a, b); }
  static D Max(D a, D b) { return _mm_max_pd(a, b); }
  static D Min(D a, D b) { return _mm_min_pd(a, b); }
  static M None() { return _mm_setzero_pd(); }
  static D Abs(D a) { return And(a, Bits(0x7FFFFFFFFFFFFFFFu)); }
  // Subtracts b from the 64-bit integer of each lane.
  static D SubInteger(D a, std::uint64_t b) {
    return _mm_castsi128_pd(
        _mm_sub_epi64(_mm_castpd_si128(a), _mm_set1_epi64x(static_cast<long long>(b))));
  }

  // Comparisons, false where unordered.
  static M Lt(D a, D b) { return _mm_cmplt_pd(a, b); }
  static M Le(D a, D b) { return _mm_cmple_pd(a, b); }
  static M Gt(D a, D b) { return _mm_cmpgt_pd(a, b); }
  static M Ge(D a, D b) { return _mm_cmpge_pd(a, b); }
  static M Eq(D a, D b) { return _mm_cmpeq_pd(a, b); }
  static M Unordered(D a, D b) { return _mm_cmpunord_pd(a, b); }
  // Whether the last significand bit is set.
  static M Odd(D a) {
    const __m128i low = _mm_and_si128(_mm_castpd_si128(a), _mm_set1_epi64x(1));
    const __m128i eq = _mm_cmpeq_epi32(low, _mm_set1_epi64x(1));
    return _mm_castsi128_pd(_mm_shuffle_epi32(eq, 0xA0));
  }

  static M MAnd(M a, M b) { return _mm_and_pd(a, b); }
  static M MOr(M a, M b) { return _mm_or_pd(a, b); }
  static M MAndNot(M a, M b) { return _mm_andnot_pd(b, a); }  // a and not b
  static unsigned MaskBits(M m) { return static_cast<unsigned>(_mm_movemask_pd(m)); }
  static D Select(M m, D t, D f) { return _mm_or_pd(_mm_and_pd(m, t), _mm_andnot_pd(m, f)); }

  // Lane l gets h[l + 1]; the last lane gets next[0].
  static D Following(D h, D next) { return _mm_shuffle_pd(h, next, 1); }
  // Lane l gets h[l - 1]; lane 0 gets previous[last].
  static D Preceding(D h, D previous) { return _mm_shuffle_pd(previous, h, 1); }
  // The sums of a's lanes and of b's, side by side (in no stated order).
  static void Totals(D a, D b, double& ta, double& tb) {
    const D t = _mm_add_pd(_mm_unpacklo_pd(a, b), _mm_unpackhi_pd(a, b));
    ta = _mm_cvtsd_f64(t);
    tb = _mm_cvtsd_f64(_mm_unpackhi_pd(t, t));
  }
};

}  // namespace
}  // namespace kestravol::fast
