// The sampling kernel on 16 lanes with AVX-512F: the scheme of
// samples_vector.hpp, each vector of 16 times evaluated in two halves of 8
// doubles. Built with -mavx512f and called only on processors (and systems)
// that support it.
//
// Built a second time for the tests against SIMDe's implementation of the
// same intrinsics (SLIPTF_AVX512_EMULATED), which runs on a processor
// without AVX-512: each operation there is the same IEEE operation on each
// lane, done by the narrower instructions the processor has.
#if defined(SLIPTF_AVX512_EMULATED)
#include "model/avx512_emulation.hpp"
#else
#include <immintrin.h>
#endif

#include "model/samples_vector.hpp"

namespace model::kernels {

namespace {

// The conversions, the halves' extraction and insertion, and the square root
// are the masked forms with every lane on: the same operations, without the
// unmasked forms' undefined pass-through operand that GCC 12 warns about.
constexpr __mmask8 every = 0xff;

struct Avx512 {
  static constexpr std::size_t lanes = 16;
  static constexpr unsigned all = 0xffff;
  using F = __m512;
  using D = __m512d;
  using M = __mmask16;

  static F load(const float* p) { return _mm512_loadu_ps(p); }
  static void store(float* p, F v) { _mm512_storeu_ps(p, v); }
  static F set1(float x) { return _mm512_set1_ps(x); }
  static D set1_d(double x) { return _mm512_set1_pd(x); }
  static M le(F a, F b) { return _mm512_cmp_ps_mask(a, b, _CMP_LE_OQ); }
  static M lt(F a, F b) { return _mm512_cmp_ps_mask(a, b, _CMP_LT_OQ); }
  static M gt(F a, F b) { return _mm512_cmp_ps_mask(a, b, _CMP_GT_OQ); }
  static M and_(M a, M b) { return static_cast<M>(a & b); }
  static M or_(M a, M b) { return static_cast<M>(a | b); }
  static unsigned bits(M m) { return m; }
  // b where m holds, a elsewhere; zero where m holds.
  static F blend(F a, F b, M m) { return _mm512_mask_blend_ps(m, a, b); }
  static F zero_where(F v, M m) { return _mm512_maskz_mov_ps(static_cast<M>(~m), v); }
  // Lanes 0-7 and 8-15 widened to double, and two halves rounded to float.
  static D low(F v) { return widen(_mm512_maskz_extractf64x4_pd(every, _mm512_castps_pd(v), 0)); }
  static D high(F v) { return widen(_mm512_maskz_extractf64x4_pd(every, _mm512_castps_pd(v), 1)); }
  static D widen(__m256d half) { return _mm512_maskz_cvtps_pd(every, _mm256_castpd_ps(half)); }
  static F join(D lo, D hi) {
    const __m256d l = _mm256_castps_pd(_mm512_maskz_cvtpd_ps(every, lo));
    const __m256d h = _mm256_castps_pd(_mm512_maskz_cvtpd_ps(every, hi));
    return _mm512_castpd_ps(_mm512_maskz_insertf64x4(every, _mm512_castpd256_pd512(l), h, 1));
  }
  static F div_f(F a, F b) { return _mm512_div_ps(a, b); }
  static float last(F v) {
    alignas(64) float lane[lanes];
    _mm512_store_ps(lane, v);
    return lane[lanes - 1];
  }
  static D add(D a, D b) { return _mm512_add_pd(a, b); }
  static D sub(D a, D b) { return _mm512_sub_pd(a, b); }
  static D mul(D a, D b) { return _mm512_mul_pd(a, b); }
  static D div(D a, D b) { return _mm512_div_pd(a, b); }
  static D sqrt(D a) { return _mm512_maskz_sqrt_pd(every, a); }
};

}  // namespace

float samples_avx512(const Phases& p, const float* t, std::size_t n, float* rate, float v) {
  return vector_samples<Avx512>(p, t, n, rate, v);
}

}  // namespace model::kernels
