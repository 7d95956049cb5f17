// The spectrum kernel on 4 lanes with AVX2: the scheme of amplitudes_vector.hpp
// with SLEEF's AVX2 sincos. A batch is two groups of 4 frequencies. Built with
// -mavx2 -mfma and called only on processors that have both.
//
// The library, which gives the first sample of each frequency (and samples
// beyond the derivations' reach), is SLEEF's 3.5-ulp sincos (u35), not its
// 1.0-ulp one (u10): on the AVX2 processors measured the u10 function alone took about
// 0.37 of the time of scalar cos and sin over the same phases, the u35 one
// about 0.24. The floats are the same either way: the rounding-boundary check
// covers the larger bound.
#include <immintrin.h>
#include <sleef.h>

#include "spectrum/amplitudes_vector.hpp"

namespace spectrum::kernels {

namespace {

struct Avx2 {
  static constexpr std::size_t lanes = 4;
  using F = __m128;
  using D = __m256d;

  static F load_f(const float* p) { return _mm_loadu_ps(p); }
  static void store_f(float* p, F v) { _mm_storeu_ps(p, v); }
  static D load_d(const double* p) { return _mm256_loadu_pd(p); }
  static void store_d(double* p, D v) { _mm256_storeu_pd(p, v); }
  static F set1_f(float x) { return _mm_set1_ps(x); }
  static D set1_d(double x) { return _mm256_set1_pd(x); }
  static F mul_f(F a, F b) { return _mm_mul_ps(a, b); }
  static D to_d(F v) { return _mm256_cvtps_pd(v); }
  static F to_f(D v) { return _mm256_cvtpd_ps(v); }
  static D add(D a, D b) { return _mm256_add_pd(a, b); }
  static D sub(D a, D b) { return _mm256_sub_pd(a, b); }
  static D mul(D a, D b) { return _mm256_mul_pd(a, b); }
  // a b + c and a b - c, each rounded once.
  static D fma(D a, D b, D c) { return _mm256_fmadd_pd(a, b, c); }
  static D fms(D a, D b, D c) { return _mm256_fmsub_pd(a, b, c); }
  // Bit k set when lane k of a and b, or of c and d, differ in any bit.
  static unsigned differ(F a, F b, F c, F d) {
    const __m128i same = _mm_and_si128(_mm_cmpeq_epi32(_mm_castps_si128(a), _mm_castps_si128(b)),
                                       _mm_cmpeq_epi32(_mm_castps_si128(c), _mm_castps_si128(d)));
    return ~static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(same))) & 0xf;
  }
  // Whether |x| > limit in any lane.
  static bool beyond(D x, D limit) {
    const D magnitude = _mm256_andnot_pd(_mm256_set1_pd(-0.0), x);
    return _mm256_movemask_pd(_mm256_cmp_pd(magnitude, limit, _CMP_GT_OQ)) != 0;
  }
  [[gnu::always_inline]] static void sincos(F phase, D& c, D& s) {
    const Sleef___m256d_2 sc = Sleef_sincosd4_u35avx2(_mm256_cvtps_pd(phase));  // x sin, y cos
    c = sc.y;
    s = sc.x;
  }
};

}  // namespace

Counts sums_avx2(const float* om, std::size_t count, double dt, const float* rate, std::size_t n,
                 float* sum, double* work, Interruption stop) {
  return vector_sums<Avx2>(om, count, dt, rate, n, sum, work, stop);
}

Counts rows_avx2(const float* om, std::size_t count, double dt, std::size_t n, float* re, float* im,
                 double* work) {
  return vector_rows<Avx2>(om, count, dt, n, re, im, work);
}

Counts library_avx2(const float* phase, std::size_t n, float* re, float* im) {
  return vector_library<Avx2>(phase, n, re, im);
}

}  // namespace spectrum::kernels
