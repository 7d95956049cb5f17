// The spectrum's exponentials 8 phases at a time with SLEEF's AVX-512F sincos.
// Built with -mavx512f and called only on processors (and systems) that
// support it.
#include <immintrin.h>
#include <sleef.h>

#include "outputs/amplitudes_kernels.hpp"

namespace outputs::kernels {

namespace {

constexpr std::size_t lanes = 8;
static_assert(lanes == batch);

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

__m256 to_float(__m512d d) {
  return _mm512_maskz_cvtpd_ps(all, d);
}
__m512d to_double(__m256 f) {
  return _mm512_maskz_cvtps_pd(all, f);
}

// exp(i phase) of 8 phases, rounded to float: cos into re, sin into im. The
// lanes in `recheck` that lie near a rounding boundary are recomputed with
// the scalar functions; returns their number.
[[gnu::always_inline]] inline std::size_t exp8(__m256 phase, unsigned recheck, __m256& re,
                                               __m256& im) {
  const Sleef___m512d_2 sc = Sleef_sincosd8_u10avx512f(to_double(phase));  // x sin, y cos
  re = to_float(sc.y);
  im = to_float(sc.x);
  const unsigned near = (near_midpoint(sc.x) | near_midpoint(sc.y)) & recheck;
  if (near == 0) [[likely]]
    return 0;
  float p[lanes], r[lanes], i[lanes];
  _mm256_storeu_ps(p, phase);
  _mm256_storeu_ps(r, re);
  _mm256_storeu_ps(i, im);
  const std::size_t again = recompute_lanes(p, near, lanes, r, i);
  re = _mm256_loadu_ps(r);
  im = _mm256_loadu_ps(i);
  return again;
}

}  // namespace

std::size_t exponential_avx512(const float* phase, std::size_t n, float* re, float* im) {
  std::size_t again = 0;
  std::size_t k = 0;
  for (; k + lanes <= n; k += lanes) {
    __m256 r, i;
    again += exp8(_mm256_loadu_ps(phase + k), 0xff, r, i);
    _mm256_storeu_ps(re + k, r);
    _mm256_storeu_ps(im + k, i);
  }
  exponential_scalar(phase + k, n - k, re + k, im + k);
  return again;
}

// One frequency a lane, one sample a step: the operations of the scalar step
// of sums_scalar, in its order, with every value that it rounds to float rounded the same way
// (and held in double between the steps, where it is exact).
std::size_t sums_avx512(const float* om, std::size_t count, double dt, const float* rate,
                        std::size_t n, float* sum) {
  // Lanes past `count` repeat the first frequency; their results are dropped.
  float om_lanes[lanes];
  for (std::size_t f = 0; f < lanes; ++f) om_lanes[f] = om[f < count ? f : 0];
  const unsigned used = (1u << count) - 1;
  const __m512d om_ = to_double(_mm256_loadu_ps(om_lanes));
  const __m512d dt_ = _mm512_set1_pd(dt);
  const __m512d half = _mm512_set1_pd(0.5);  // x * 0.5 is x / 2, exactly
  __m512d fv1_re = _mm512_setzero_pd(), fv1_im = _mm512_setzero_pd();
  __m512d dv_re = _mm512_setzero_pd(), dv_im = _mm512_setzero_pd();
  const auto step = [&](float rate_j, __m256 ex_re, __m256 ex_im) {
    const __m512d r = _mm512_set1_pd(rate_j);
    const __m512d fv2_re = to_double(to_float(_mm512_mul_pd(r, to_double(ex_re))));
    const __m512d fv2_im = to_double(to_float(_mm512_mul_pd(r, to_double(ex_im))));
    const __m512d inc_re = _mm512_mul_pd(_mm512_mul_pd(_mm512_add_pd(fv1_re, fv2_re), dt_), half);
    const __m512d inc_im = _mm512_mul_pd(_mm512_mul_pd(_mm512_add_pd(fv1_im, fv2_im), dt_), half);
    dv_re = to_double(to_float(_mm512_add_pd(dv_re, inc_re)));
    dv_im = to_double(to_float(_mm512_add_pd(dv_im, inc_im)));
    fv1_re = fv2_re;
    fv1_im = fv2_im;
  };
  const auto phase = [&](std::size_t j) {
    return to_float(_mm512_mul_pd(om_, _mm512_set1_pd(time_of(dt, j))));
  };
  // The exponentials of `group` samples, then their steps: the library calls
  // leave no vector register intact, so the sums stay in registers only
  // between calls.
  constexpr std::size_t group = 4;
  std::size_t again = 0;
  std::size_t j = 1;
  for (; j + group <= n + 1; j += group) {
    __m256 ex_re[group], ex_im[group];
    for (std::size_t g = 0; g < group; ++g) again += exp8(phase(j + g), used, ex_re[g], ex_im[g]);
    for (std::size_t g = 0; g < group; ++g) step(rate[j + g], ex_re[g], ex_im[g]);
  }
  for (; j <= n; ++j) {
    __m256 ex_re, ex_im;
    again += exp8(phase(j), used, ex_re, ex_im);
    step(rate[j], ex_re, ex_im);
  }
  float re[lanes], im[lanes];
  _mm256_storeu_ps(re, to_float(dv_re));
  _mm256_storeu_ps(im, to_float(dv_im));
  for (std::size_t f = 0; f < count; ++f) {
    sum[2 * f] = re[f];
    sum[2 * f + 1] = im[f];
  }
  return again;
}

}  // namespace outputs::kernels
