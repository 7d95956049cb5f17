// The spectrum's exponentials 4 phases at a time with SLEEF's AVX2 sincos.
// Built with -mavx2 -mfma and called only on processors that have both.
#include <immintrin.h>
#include <sleef.h>

#include "outputs/spectrum_kernels.hpp"

namespace outputs::kernels {

namespace {

constexpr std::size_t lanes = 4;

// Bit k set when lane k of d is within `margin` ulps of a midpoint between
// two floats.
int near_midpoint(__m256d d) {
  const __m256i low = _mm256_and_si256(
      _mm256_add_epi64(_mm256_castpd_si256(d), _mm256_set1_epi64x(static_cast<long long>(bias))),
      _mm256_set1_epi64x(static_cast<long long>(low_mask)));
  const __m256i near = _mm256_cmpgt_epi64(_mm256_set1_epi64x(window + 1), low);
  return _mm256_movemask_pd(_mm256_castsi256_pd(near));
}

// exp(i phase) of 4 phases, rounded to float; returns the number of phases
// recomputed with the scalar functions.
std::size_t exp4(__m128 phase, __m128& re, __m128& im) {
  const Sleef___m256d_2 sc = Sleef_sincosd4_u10avx2(_mm256_cvtps_pd(phase));  // x sin, y cos
  re = _mm256_cvtpd_ps(sc.y);
  im = _mm256_cvtpd_ps(sc.x);
  const int near = near_midpoint(sc.x) | near_midpoint(sc.y);
  if (near == 0) [[likely]]
    return 0;
  float p[lanes], r[lanes], i[lanes];
  _mm_storeu_ps(p, phase);
  _mm_storeu_ps(r, re);
  _mm_storeu_ps(i, im);
  std::size_t again = 0;
  for (std::size_t lane = 0; lane < lanes; ++lane) {
    if ((near >> lane) & 1) {
      exponential_scalar(p + lane, 1, r + lane, i + lane);
      ++again;
    }
  }
  re = _mm_loadu_ps(r);
  im = _mm_loadu_ps(i);
  return again;
}

// One frequency's increments, 4 samples at a time: time, phase, the
// exponential, the integrand and the increment as increment() forms them,
// each rounded the same way, lane by lane.
std::size_t increments4(float om, double dt, const float* rate, std::size_t n, double* work,
                        std::size_t col) {
  const __m256d om_ = _mm256_set1_pd(om);
  const __m256d dt_ = _mm256_set1_pd(dt);
  const __m256d half = _mm256_set1_pd(0.5);  // x * 0.5 is x / 2, exactly
  const __m256d step = _mm256_set1_pd(lanes);
  __m256d j = _mm256_setr_pd(1, 2, 3, 4);  // sample numbers, exact
  // fv1 of each lane is fv2 of the lane before, lane 0 taking lane 3 of the
  // group before (zero before the first group)
  __m128 before_re = _mm_setzero_ps(), before_im = _mm_setzero_ps();
  std::size_t again = 0;
  std::size_t k = 0;  // samples done
  for (; k + lanes <= n; k += lanes, j = _mm256_add_pd(j, step)) {
    const __m128 time = _mm256_cvtpd_ps(_mm256_mul_pd(j, dt_));
    const __m128 phase = _mm256_cvtpd_ps(_mm256_mul_pd(om_, _mm256_cvtps_pd(time)));
    __m128 ex_re, ex_im;
    again += exp4(phase, ex_re, ex_im);
    const __m256d r = _mm256_cvtps_pd(_mm_loadu_ps(rate + 1 + k));
    const __m128 fv2_re = _mm256_cvtpd_ps(_mm256_mul_pd(r, _mm256_cvtps_pd(ex_re)));
    const __m128 fv2_im = _mm256_cvtpd_ps(_mm256_mul_pd(r, _mm256_cvtps_pd(ex_im)));
    const __m128 fv1_re = _mm_castsi128_ps(
        _mm_alignr_epi8(_mm_castps_si128(fv2_re), _mm_castps_si128(before_re), 12));
    const __m128 fv1_im = _mm_castsi128_ps(
        _mm_alignr_epi8(_mm_castps_si128(fv2_im), _mm_castps_si128(before_im), 12));
    before_re = fv2_re;
    before_im = fv2_im;
    const __m256d inc_re = _mm256_mul_pd(
        _mm256_mul_pd(_mm256_add_pd(_mm256_cvtps_pd(fv1_re), _mm256_cvtps_pd(fv2_re)), dt_), half);
    const __m256d inc_im = _mm256_mul_pd(
        _mm256_mul_pd(_mm256_add_pd(_mm256_cvtps_pd(fv1_im), _mm256_cvtps_pd(fv2_im)), dt_), half);
    // (re, im) pairs: lo holds samples 0 and 2, hi samples 1 and 3
    const __m256d lo = _mm256_unpacklo_pd(inc_re, inc_im);
    const __m256d hi = _mm256_unpackhi_pd(inc_re, inc_im);
    double* out = work + k * row + col;
    _mm_storeu_pd(out, _mm256_castpd256_pd128(lo));
    _mm_storeu_pd(out + row, _mm256_castpd256_pd128(hi));
    _mm_storeu_pd(out + 2 * row, _mm256_extractf128_pd(lo, 1));
    _mm_storeu_pd(out + 3 * row, _mm256_extractf128_pd(hi, 1));
  }
  float last_re[lanes], last_im[lanes];
  _mm_storeu_ps(last_re, before_re);
  _mm_storeu_ps(last_im, before_im);
  increments_scalar(om, dt, rate, k + 1, n, {last_re[lanes - 1], last_im[lanes - 1]}, work, col);
  return again;
}

}  // namespace

std::size_t exponential_avx2(const float* phase, std::size_t n, float* re, float* im) {
  std::size_t again = 0;
  std::size_t k = 0;
  for (; k + lanes <= n; k += lanes) {
    __m128 r, i;
    again += exp4(_mm_loadu_ps(phase + k), r, i);
    _mm_storeu_ps(re + k, r);
    _mm_storeu_ps(im + k, i);
  }
  exponential_scalar(phase + k, n - k, re + k, im + k);
  return again;
}

std::size_t sums_avx2(const float* om, std::size_t count, double dt, const float* rate,
                      std::size_t n, double* work, float* sum) {
  return sums_with(om, count, dt, rate, n, work, sum, increments4);
}

}  // namespace outputs::kernels
