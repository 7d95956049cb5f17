// The spectrum's exponentials 4 phases at a time with SLEEF's AVX2 sincos.
// Built with -mavx2 -mfma and called only on processors that have both.
//
// The function is SLEEF's 3.5-ulp sincos (u35), not its 1.0-ulp one (u10):
// on the AVX2 processors measured the u10 function alone took about 0.37 of
// the time of scalar cos and sin over the same phases, the u35 one about
// 0.24. The floats are the same either way: every result that lies near a
// rounding boundary, by a margin that covers the larger bound, is computed
// again with the scalar functions (see amplitudes_kernels.hpp).
#include <immintrin.h>
#include <sleef.h>

#include "outputs/amplitudes_kernels.hpp"

namespace outputs::kernels {

namespace {

constexpr std::size_t lanes = 4;

// Bit k set when lane k of a or of b is within `margin` ulps of a midpoint
// between two floats.
unsigned near_midpoint(__m256d a, __m256d b) {
  const __m256i add = _mm256_set1_epi64x(static_cast<long long>(bias));
  const __m256i mask = _mm256_set1_epi64x(static_cast<long long>(low_mask));
  const __m256i limit = _mm256_set1_epi64x(window + 1);
  const __m256i low_a = _mm256_and_si256(_mm256_add_epi64(_mm256_castpd_si256(a), add), mask);
  const __m256i low_b = _mm256_and_si256(_mm256_add_epi64(_mm256_castpd_si256(b), add), mask);
  const __m256i near =
      _mm256_or_si256(_mm256_cmpgt_epi64(limit, low_a), _mm256_cmpgt_epi64(limit, low_b));
  return static_cast<unsigned>(_mm256_movemask_pd(_mm256_castsi256_pd(near)));
}

// exp(i phase) of 4 phases from the library, in double.
struct Exp4 {
  __m256d re, im;
};

[[gnu::always_inline]] inline Exp4 library_exp4(__m128 phase) {
  const Sleef___m256d_2 sc = Sleef_sincosd4_u35avx2(_mm256_cvtps_pd(phase));  // x sin, y cos
  return {sc.y, sc.x};
}

// Recomputes the lanes of `near` with the scalar functions; returns their
// number. Out of line, so that the loops that call it keep their values in
// registers.
[[gnu::noinline, gnu::cold]] std::size_t recompute(__m128 phase, unsigned near, __m128& re,
                                                   __m128& im) {
  float p[lanes], r[lanes], i[lanes];
  _mm_storeu_ps(p, phase);
  _mm_storeu_ps(r, re);
  _mm_storeu_ps(i, im);
  const std::size_t again = recompute_lanes(p, near, lanes, r, i);
  re = _mm_loadu_ps(r);
  im = _mm_loadu_ps(i);
  return again;
}

// Rounds e to float into re and im. The lanes in `recheck` that lie near a
// rounding boundary are recomputed with the scalar functions; returns their
// number.
[[gnu::always_inline]] inline std::size_t finish4(__m128 phase, const Exp4& e, unsigned recheck,
                                                  __m128& re, __m128& im) {
  re = _mm256_cvtpd_ps(e.re);
  im = _mm256_cvtpd_ps(e.im);
  const unsigned near = near_midpoint(e.re, e.im) & recheck;
  if (near == 0) [[likely]]
    return 0;
  return recompute(phase, near, re, im);
}

__m256d rounded(__m256d d) {
  return _mm256_cvtps_pd(_mm256_cvtpd_ps(d));
}

// The trapezoid sums of 4 frequencies, one a lane, held in double between
// the steps (every value in them is a float, so that is exact).
struct Sums4 {
  __m256d fv1_re = _mm256_setzero_pd(), fv1_im = _mm256_setzero_pd();
  __m256d dv_re = _mm256_setzero_pd(), dv_im = _mm256_setzero_pd();

  // The scalar step of sums_scalar for every lane, with the same results in
  // every bit, in two fewer operations. The product of two floats is exact in
  // double, so its rounding to float is the float product. And (x dt) / 2 is
  // x (dt / 2): halving is exact, and so commutes with rounding, unless it
  // underflows, which x dt, made of floats and far above the smallest normal
  // double, never does (`dt_half` is dt * 0.5, also exact).
  [[gnu::always_inline]] void step(__m128 rate, __m256d dt_half, __m128 ex_re, __m128 ex_im) {
    const __m256d fv2_re = _mm256_cvtps_pd(_mm_mul_ps(rate, ex_re));
    const __m256d fv2_im = _mm256_cvtps_pd(_mm_mul_ps(rate, ex_im));
    const __m256d inc_re = _mm256_mul_pd(_mm256_add_pd(fv1_re, fv2_re), dt_half);
    const __m256d inc_im = _mm256_mul_pd(_mm256_add_pd(fv1_im, fv2_im), dt_half);
    dv_re = rounded(_mm256_add_pd(dv_re, inc_re));
    dv_im = rounded(_mm256_add_pd(dv_im, inc_im));
    fv1_re = fv2_re;
    fv1_im = fv2_im;
  }

  void store(std::size_t count, float* sum) const {
    float re[lanes], im[lanes];
    _mm_storeu_ps(re, _mm256_cvtpd_ps(dv_re));
    _mm_storeu_ps(im, _mm256_cvtpd_ps(dv_im));
    for (std::size_t f = 0; f < count; ++f) {
      sum[2 * f] = re[f];
      sum[2 * f + 1] = im[f];
    }
  }
};

}  // namespace

// A batch is two halves of 4 frequencies. For each sample, the library's
// exponentials of both halves go into a small ring of slots, in double; the
// steps of the sums follow `lag` samples behind, each taking its sample's
// exponentials from the ring, rounding them to float and checking them for
// a rounding boundary first. The library calls, which leave no vector
// register intact, are independent of one another and of the sums; the steps
// form four chains of dependent additions (two parts of two halves), which
// thus advance while the calls compute, on results that are ready by then.
std::size_t sums_avx2(const float* om, std::size_t count, double dt, const float* rate,
                      std::size_t n, float* sum) {
  constexpr std::size_t halves = batch / lanes;
  // Lanes past `count` repeat the first frequency; their results are dropped.
  alignas(16) float om_lanes[batch];
  for (std::size_t f = 0; f < batch; ++f) om_lanes[f] = om[f < count ? f : 0];
  const unsigned used = (1u << count) - 1;
  // The phase float(om * time) is the float product: the product of two
  // floats is exact in double, so its rounding to float is the float
  // product's (one conversion fewer than the product in double).
  const __m128 om_[halves] = {_mm_load_ps(om_lanes), _mm_load_ps(om_lanes + lanes)};
  const __m256d dt_half = _mm256_set1_pd(dt * 0.5);
  Sums4 sums[halves];
  constexpr std::size_t ring = 8, lag = 4;
  __m128 phase[ring][halves];
  Exp4 ex[ring][halves];
  std::size_t again = 0;
  const auto step = [&](std::size_t j) {
    const std::size_t slot = j % ring;
    const __m128 r = _mm_set1_ps(rate[j]);
    for (std::size_t h = 0; h < halves; ++h) {
      __m128 re, im;
      again += finish4(phase[slot][h], ex[slot][h], (used >> (lanes * h)) & 0xf, re, im);
      sums[h].step(r, dt_half, re, im);
    }
  };
  for (std::size_t j = 1; j <= n; ++j) {
    const std::size_t slot = j % ring;
    const __m128 time = _mm_set1_ps(time_of(dt, j));
    for (std::size_t h = 0; h < halves; ++h) {
      phase[slot][h] = _mm_mul_ps(om_[h], time);
      ex[slot][h] = library_exp4(phase[slot][h]);
    }
    if (j > lag) step(j - lag);
  }
  for (std::size_t j = n > lag ? n - lag + 1 : 1; j <= n; ++j) step(j);
  for (std::size_t h = 0; h * lanes < count; ++h) {
    const std::size_t f = lanes * h;
    sums[h].store(count - f < lanes ? count - f : lanes, sum + 2 * f);
  }
  return again;
}

std::size_t exponential_avx2(const float* phase, std::size_t n, float* re, float* im) {
  std::size_t again = 0;
  std::size_t k = 0;
  for (; k + lanes <= n; k += lanes) {
    const __m128 p = _mm_loadu_ps(phase + k);
    __m128 r, i;
    again += finish4(p, library_exp4(p), 0xf, r, i);
    _mm_storeu_ps(re + k, r);
    _mm_storeu_ps(im + k, i);
  }
  exponential_scalar(phase + k, n - k, re + k, im + k);
  return again;
}

}  // namespace outputs::kernels
