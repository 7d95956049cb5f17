// The spectrum kernel on 8 lanes with AVX-512F: the scheme of
// amplitudes_vector.hpp with SLEEF's AVX-512F sincos (the 1.0-ulp one, u10).
// A batch is one group of 8 frequencies. Built with -mavx512f and called only
// on processors (and systems) that support it.
//
// Built a second time for the tests against SIMDe's implementation of the
// same intrinsics (SLIPTF_AVX512_EMULATED, with AVX2 and FMA, no AVX-512),
// so that this kernel runs on processors without AVX-512: each operation
// there is the same IEEE operation on each lane, made by the narrower
// instructions the processor has (a fused multiply-add by the processor's
// fused one: SIMDe without FMA would round the product and the sum apart).
// SLEEF's AVX-512F sincos cannot run there, and is replaced by its AVX2
// 1.0-ulp sincos on each half of the lanes (below).
#if defined(SLIPTF_AVX512_EMULATED)
#include "model/avx512_emulation.hpp"
#else
#include <immintrin.h>
#endif
#include <sleef.h>

#include "spectrum/amplitudes_vector.hpp"

namespace spectrum::kernels {

namespace {

// The conversions below are the masked forms with every lane on: the same
// operations, without the unmasked forms' undefined pass-through operand that
// GCC 12 warns about.
constexpr __mmask8 all = 0xff;

struct Avx512 {
  static constexpr std::size_t lanes = 8;
  using F = __m256;
  using D = __m512d;

  static F load_f(const float* p) { return _mm256_loadu_ps(p); }
  static void store_f(float* p, F v) { _mm256_storeu_ps(p, v); }
  static D load_d(const double* p) { return _mm512_loadu_pd(p); }
  static void store_d(double* p, D v) { _mm512_storeu_pd(p, v); }
  static F set1_f(float x) { return _mm256_set1_ps(x); }
  static D set1_d(double x) { return _mm512_set1_pd(x); }
  static F mul_f(F a, F b) { return _mm256_mul_ps(a, b); }
  static D to_d(F v) { return _mm512_maskz_cvtps_pd(all, v); }
  static F to_f(D v) { return _mm512_maskz_cvtpd_ps(all, v); }
  static D add(D a, D b) { return _mm512_add_pd(a, b); }
  static D sub(D a, D b) { return _mm512_sub_pd(a, b); }
  static D mul(D a, D b) { return _mm512_mul_pd(a, b); }
  // a b + c and a b - c, each rounded once.
  static D fma(D a, D b, D c) { return _mm512_fmadd_pd(a, b, c); }
  static D fms(D a, D b, D c) { return _mm512_fmsub_pd(a, b, c); }
  // Bit k set when lane k of a and b, or of c and d, differ in any bit.
  static unsigned differ(F a, F b, F c, F d) {
    const __m256i same =
        _mm256_and_si256(_mm256_cmpeq_epi32(_mm256_castps_si256(a), _mm256_castps_si256(b)),
                         _mm256_cmpeq_epi32(_mm256_castps_si256(c), _mm256_castps_si256(d)));
    return ~static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(same))) & 0xff;
  }
  // Whether |x| > limit in any lane.
  static bool beyond(D x, D limit) {
    return _mm512_cmp_pd_mask(_mm512_abs_pd(x), limit, _CMP_GT_OQ) != 0;
  }
  [[gnu::always_inline]] static void sincos(F phase, D& c, D& s) {
#if defined(SLIPTF_AVX512_EMULATED)
    // The emulated build: SLEEF's AVX2 sincos of 1.0 ulp on lanes 0-3 and
    // 4-7, within the bound of the AVX-512F one it replaces, so the margin
    // check of amplitudes_vector.hpp accepts its results by the same
    // argument (the floats are the scalar functions' either way).
    const D x = to_d(phase);
    const Sleef___m256d_2 lo = Sleef_sincosd4_u10avx2(_mm512_castpd512_pd256(x));
    const Sleef___m256d_2 hi = Sleef_sincosd4_u10avx2(_mm512_extractf64x4_pd(x, 1));
    c = _mm512_insertf64x4(_mm512_castpd256_pd512(lo.y), hi.y, 1);  // x sin, y cos
    s = _mm512_insertf64x4(_mm512_castpd256_pd512(lo.x), hi.x, 1);
#else
    const Sleef___m512d_2 sc = Sleef_sincosd8_u10avx512f(to_d(phase));  // x sin, y cos
    c = sc.y;
    s = sc.x;
#endif
  }
};

}  // namespace

Counts sums_avx512(const float* om, std::size_t count, double dt, const float* rate, std::size_t n,
                   float* sum, double* work, Interruption stop) {
  return vector_sums<Avx512>(om, count, dt, rate, n, sum, work, stop);
}

Counts rows_avx512(const float* om, std::size_t count, double dt, std::size_t n, float* re,
                   float* im, double* work) {
  return vector_rows<Avx512>(om, count, dt, n, re, im, work);
}

Counts library_avx512(const float* phase, std::size_t n, float* re, float* im) {
  return vector_library<Avx512>(phase, n, re, im);
}

}  // namespace spectrum::kernels
