// The sampling kernel on 8 lanes with AVX2: the scheme of samples_vector.hpp,
// each vector of 8 times evaluated in two halves of 4 doubles. Built with
// -mavx2 alone (no FMA, so nothing can be fused) and called only on
// processors that have it.
#include <immintrin.h>

#include "model/samples_vector.hpp"

namespace model::kernels {

namespace {

struct Avx2 {
  static constexpr std::size_t lanes = 8;
  static constexpr unsigned all = 0xff;
  using F = __m256;
  using D = __m256d;
  using M = __m256;  // all bits set in a lane where the test holds

  static F load(const float* p) { return _mm256_loadu_ps(p); }
  static void store(float* p, F v) { _mm256_storeu_ps(p, v); }
  static F set1(float x) { return _mm256_set1_ps(x); }
  static D set1_d(double x) { return _mm256_set1_pd(x); }
  static M le(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_LE_OQ); }
  static M lt(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_LT_OQ); }
  static M gt(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_GT_OQ); }
  static M and_(M a, M b) { return _mm256_and_ps(a, b); }
  static M or_(M a, M b) { return _mm256_or_ps(a, b); }
  static unsigned bits(M m) { return static_cast<unsigned>(_mm256_movemask_ps(m)); }
  // b where m holds, a elsewhere; zero where m holds.
  static F blend(F a, F b, M m) { return _mm256_blendv_ps(a, b, m); }
  static F zero_where(F v, M m) { return _mm256_andnot_ps(m, v); }
  // Lanes 0-3 and 4-7 widened to double, and two halves rounded to float.
  static D low(F v) { return _mm256_cvtps_pd(_mm256_castps256_ps128(v)); }
  static D high(F v) { return _mm256_cvtps_pd(_mm256_extractf128_ps(v, 1)); }
  static F join(D lo, D hi) { return _mm256_set_m128(_mm256_cvtpd_ps(hi), _mm256_cvtpd_ps(lo)); }
  static F div_f(F a, F b) { return _mm256_div_ps(a, b); }
  static float last(F v) { return _mm_cvtss_f32(_mm_permute_ps(_mm256_extractf128_ps(v, 1), 3)); }
  static D add(D a, D b) { return _mm256_add_pd(a, b); }
  static D sub(D a, D b) { return _mm256_sub_pd(a, b); }
  static D mul(D a, D b) { return _mm256_mul_pd(a, b); }
  static D div(D a, D b) { return _mm256_div_pd(a, b); }
  static D sqrt(D a) { return _mm256_sqrt_pd(a); }
};

}  // namespace

float samples_avx2(const Phases& p, const float* t, std::size_t n, float* rate, float v) {
  return vector_samples<Avx2>(p, t, n, rate, v);
}

}  // namespace model::kernels
