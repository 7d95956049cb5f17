// The spectrum's exponentials 8 phases at a time with SLEEF's AVX-512F sincos.
// Built with -mavx512f and called only on processors (and systems) that
// support it.
#include <immintrin.h>
#include <sleef.h>

#include "outputs/spectrum_kernels.hpp"

namespace outputs::kernels {

namespace {

constexpr std::size_t lanes = 8;

// The conversions below are the masked forms with every lane on: the same
// operations, without the unmasked forms' undefined pass-through operand that
// GCC 12 warns about.
constexpr __mmask8 all = 0xff;

// Bit k set when lane k of d is within `margin` ulps of a midpoint between
// two floats.
unsigned near_midpoint(__m512d d) {
  const __m512i low = _mm512_and_si512(
      _mm512_add_epi64(_mm512_castpd_si512(d), _mm512_set1_epi64(static_cast<long long>(bias))),
      _mm512_set1_epi64(static_cast<long long>(low_mask)));
  return _mm512_cmple_epu64_mask(low, _mm512_set1_epi64(static_cast<long long>(window)));
}

// exp(i phase) of 8 phases into re[0..7] and im[0..7]; returns the number of
// phases recomputed with the scalar functions.
std::size_t exp8(__m256 phase, float* re, float* im) {
  const Sleef___m512d_2 sc = Sleef_sincosd8_u10avx512f(_mm512_maskz_cvtps_pd(all, phase));
  _mm256_storeu_ps(re, _mm512_maskz_cvtpd_ps(all, sc.y));  // x sin, y cos
  _mm256_storeu_ps(im, _mm512_maskz_cvtpd_ps(all, sc.x));
  const unsigned near = near_midpoint(sc.x) | near_midpoint(sc.y);
  if (near == 0) [[likely]]
    return 0;
  float p[lanes];
  _mm256_storeu_ps(p, phase);
  std::size_t again = 0;
  for (std::size_t lane = 0; lane < lanes; ++lane) {
    if ((near >> lane) & 1) {
      exponential_scalar(p + lane, 1, re + lane, im + lane);
      ++again;
    }
  }
  return again;
}

// One frequency's increments, 8 samples at a time: time, phase, the
// exponential, the integrand and the increment as increment() forms them,
// each rounded the same way, lane by lane.
std::size_t increments8(float om, double dt, const float* rate, std::size_t n, double* work,
                        std::size_t col) {
  const __m512d om_ = _mm512_set1_pd(om);
  const __m512d dt_ = _mm512_set1_pd(dt);
  const __m512d half = _mm512_set1_pd(0.5);  // x * 0.5 is x / 2, exactly
  const __m512d step = _mm512_set1_pd(lanes);
  __m512d j = _mm512_setr_pd(1, 2, 3, 4, 5, 6, 7, 8);  // sample numbers, exact
  // fv1 of each lane is fv2 of the lane before, lane 0 taking lane 7 of the
  // group before (zero before the first group)
  const __m256i rotate = _mm256_setr_epi32(7, 0, 1, 2, 3, 4, 5, 6);
  __m256 before_re = _mm256_setzero_ps(), before_im = _mm256_setzero_ps();
  std::size_t again = 0;
  std::size_t k = 0;  // samples done
  for (; k + lanes <= n; k += lanes, j = _mm512_add_pd(j, step)) {
    const __m256 time = _mm512_maskz_cvtpd_ps(all, _mm512_mul_pd(j, dt_));
    const __m256 phase =
        _mm512_maskz_cvtpd_ps(all, _mm512_mul_pd(om_, _mm512_maskz_cvtps_pd(all, time)));
    float ex_re[lanes], ex_im[lanes];
    again += exp8(phase, ex_re, ex_im);
    const __m512d r = _mm512_maskz_cvtps_pd(all, _mm256_loadu_ps(rate + 1 + k));
    const __m256 fv2_re = _mm512_maskz_cvtpd_ps(
        all, _mm512_mul_pd(r, _mm512_maskz_cvtps_pd(all, _mm256_loadu_ps(ex_re))));
    const __m256 fv2_im = _mm512_maskz_cvtpd_ps(
        all, _mm512_mul_pd(r, _mm512_maskz_cvtps_pd(all, _mm256_loadu_ps(ex_im))));
    const __m256 fv1_re = _mm256_blend_ps(_mm256_permutevar8x32_ps(fv2_re, rotate),
                                          _mm256_permutevar8x32_ps(before_re, rotate), 0x01);
    const __m256 fv1_im = _mm256_blend_ps(_mm256_permutevar8x32_ps(fv2_im, rotate),
                                          _mm256_permutevar8x32_ps(before_im, rotate), 0x01);
    before_re = fv2_re;
    before_im = fv2_im;
    double inc_re[lanes], inc_im[lanes];
    _mm512_storeu_pd(inc_re,
                     _mm512_mul_pd(_mm512_mul_pd(_mm512_add_pd(_mm512_maskz_cvtps_pd(all, fv1_re),
                                                               _mm512_maskz_cvtps_pd(all, fv2_re)),
                                                 dt_),
                                   half));
    _mm512_storeu_pd(inc_im,
                     _mm512_mul_pd(_mm512_mul_pd(_mm512_add_pd(_mm512_maskz_cvtps_pd(all, fv1_im),
                                                               _mm512_maskz_cvtps_pd(all, fv2_im)),
                                                 dt_),
                                   half));
    for (std::size_t lane = 0; lane < lanes; ++lane) {
      double* out = work + (k + lane) * row + col;
      out[0] = inc_re[lane];
      out[1] = inc_im[lane];
    }
  }
  float last_re[lanes], last_im[lanes];
  _mm256_storeu_ps(last_re, before_re);
  _mm256_storeu_ps(last_im, before_im);
  increments_scalar(om, dt, rate, k + 1, n, {last_re[lanes - 1], last_im[lanes - 1]}, work, col);
  return again;
}

}  // namespace

std::size_t exponential_avx512(const float* phase, std::size_t n, float* re, float* im) {
  std::size_t again = 0;
  std::size_t k = 0;
  for (; k + lanes <= n; k += lanes) again += exp8(_mm256_loadu_ps(phase + k), re + k, im + k);
  exponential_scalar(phase + k, n - k, re + k, im + k);
  return again;
}

std::size_t sums_avx512(const float* om, std::size_t count, double dt, const float* rate,
                        std::size_t n, double* work, float* sum) {
  return sums_with(om, count, dt, rate, n, work, sum, increments8);
}

}  // namespace outputs::kernels
