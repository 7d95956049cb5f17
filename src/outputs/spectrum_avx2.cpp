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
unsigned near_midpoint(__m256d d) {
  const __m256i low = _mm256_and_si256(
      _mm256_add_epi64(_mm256_castpd_si256(d), _mm256_set1_epi64x(static_cast<long long>(bias))),
      _mm256_set1_epi64x(static_cast<long long>(low_mask)));
  const __m256i near = _mm256_cmpgt_epi64(_mm256_set1_epi64x(window + 1), low);
  return static_cast<unsigned>(_mm256_movemask_pd(_mm256_castsi256_pd(near)));
}

// exp(i phase) of 4 phases, rounded to float: cos into re, sin into im. The
// lanes in `recheck` that lie near a rounding boundary are recomputed with
// the scalar functions; returns their number.
[[gnu::always_inline]] inline std::size_t exp4(__m128 phase, unsigned recheck, __m128& re,
                                               __m128& im) {
  const Sleef___m256d_2 sc = Sleef_sincosd4_u10avx2(_mm256_cvtps_pd(phase));  // x sin, y cos
  re = _mm256_cvtpd_ps(sc.y);
  im = _mm256_cvtpd_ps(sc.x);
  const unsigned near = (near_midpoint(sc.x) | near_midpoint(sc.y)) & recheck;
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

__m256d rounded(__m256d d) {
  return _mm256_cvtps_pd(_mm256_cvtpd_ps(d));
}

// sums_avx2 for up to 4 frequencies: one frequency a lane, one sample a step,
// the operations of add_sample in its order, with every value that it rounds
// to float rounded the same way (and held in double between the steps, where
// it is exact).
std::size_t sums4(const float* om, std::size_t count, double dt, const float* rate, std::size_t n,
                  float* sum) {
  // Lanes past `count` repeat the first frequency; their results are dropped.
  float om_lanes[lanes];
  for (std::size_t f = 0; f < lanes; ++f) om_lanes[f] = om[f < count ? f : 0];
  const unsigned used = (1u << count) - 1;
  const __m256d om_ = _mm256_cvtps_pd(_mm_loadu_ps(om_lanes));
  const __m256d dt_ = _mm256_set1_pd(dt);
  const __m256d half = _mm256_set1_pd(0.5);  // x * 0.5 is x / 2, exactly
  __m256d fv1_re = _mm256_setzero_pd(), fv1_im = _mm256_setzero_pd();
  __m256d dv_re = _mm256_setzero_pd(), dv_im = _mm256_setzero_pd();
  const auto step = [&](float rate_j, __m128 ex_re, __m128 ex_im) {
    const __m256d r = _mm256_set1_pd(rate_j);
    const __m256d fv2_re = rounded(_mm256_mul_pd(r, _mm256_cvtps_pd(ex_re)));
    const __m256d fv2_im = rounded(_mm256_mul_pd(r, _mm256_cvtps_pd(ex_im)));
    const __m256d inc_re = _mm256_mul_pd(_mm256_mul_pd(_mm256_add_pd(fv1_re, fv2_re), dt_), half);
    const __m256d inc_im = _mm256_mul_pd(_mm256_mul_pd(_mm256_add_pd(fv1_im, fv2_im), dt_), half);
    dv_re = rounded(_mm256_add_pd(dv_re, inc_re));
    dv_im = rounded(_mm256_add_pd(dv_im, inc_im));
    fv1_re = fv2_re;
    fv1_im = fv2_im;
  };
  const auto phase = [&](std::size_t j) {
    return _mm256_cvtpd_ps(_mm256_mul_pd(om_, _mm256_set1_pd(time_of(dt, j))));
  };
  // The exponentials of `group` samples, then their steps: the library calls
  // leave no vector register intact, so the sums stay in registers only
  // between calls.
  constexpr std::size_t group = 4;
  std::size_t again = 0;
  std::size_t j = 1;
  for (; j + group <= n + 1; j += group) {
    __m128 ex_re[group], ex_im[group];
    for (std::size_t g = 0; g < group; ++g) again += exp4(phase(j + g), used, ex_re[g], ex_im[g]);
    for (std::size_t g = 0; g < group; ++g) step(rate[j + g], ex_re[g], ex_im[g]);
  }
  for (; j <= n; ++j) {
    __m128 ex_re, ex_im;
    again += exp4(phase(j), used, ex_re, ex_im);
    step(rate[j], ex_re, ex_im);
  }
  float re[lanes], im[lanes];
  _mm_storeu_ps(re, _mm256_cvtpd_ps(dv_re));
  _mm_storeu_ps(im, _mm256_cvtpd_ps(dv_im));
  for (std::size_t f = 0; f < count; ++f) {
    sum[2 * f] = re[f];
    sum[2 * f + 1] = im[f];
  }
  return again;
}

}  // namespace

std::size_t exponential_avx2(const float* phase, std::size_t n, float* re, float* im) {
  std::size_t again = 0;
  std::size_t k = 0;
  for (; k + lanes <= n; k += lanes) {
    __m128 r, i;
    again += exp4(_mm_loadu_ps(phase + k), 0xf, r, i);
    _mm_storeu_ps(re + k, r);
    _mm_storeu_ps(im + k, i);
  }
  exponential_scalar(phase + k, n - k, re + k, im + k);
  return again;
}

// A batch is two halves of 4 frequencies each.
std::size_t sums_avx2(const float* om, std::size_t count, double dt, const float* rate,
                      std::size_t n, float* sum) {
  std::size_t again = 0;
  for (std::size_t f = 0; f < count; f += lanes) {
    again += sums4(om + f, count - f < lanes ? count - f : lanes, dt, rate, n, sum + 2 * f);
  }
  return again;
}

}  // namespace outputs::kernels
