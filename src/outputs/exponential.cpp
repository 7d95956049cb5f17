#include "outputs/exponential.hpp"

#include <cmath>

#include "outputs/amplitudes_kernels.hpp"

namespace outputs {

namespace kernels {

void exponential_scalar(const float* phase, std::size_t n, float* re, float* im) {
  for (std::size_t k = 0; k < n; ++k) {
    re[k] = static_cast<float>(std::cos(static_cast<double>(phase[k])));
    im[k] = static_cast<float>(std::sin(static_cast<double>(phase[k])));
  }
}

std::size_t recompute_lanes(const float* phase, unsigned near, std::size_t lanes, float* re,
                            float* im) {
  std::size_t again = 0;
  for (std::size_t lane = 0; lane < lanes; ++lane) {
    if ((near >> lane) & 1) {
      exponential_scalar(phase + lane, 1, re + lane, im + lane);
      ++again;
    }
  }
  return again;
}

// The exponentials of a sample for every frequency, then the steps of every
// sum, each loop over all `batch` lanes so that the compiler may run the
// steps in vector registers (lanes past `count` repeat the first frequency;
// their results are dropped).
std::size_t sums_scalar(const float* om, std::size_t count, double dt, const float* rate,
                        std::size_t n, float* sum) {
  float om_lanes[batch];
  for (std::size_t f = 0; f < batch; ++f) om_lanes[f] = om[f < count ? f : 0];
  float fv1_re[batch] = {}, fv1_im[batch] = {}, dv_re[batch] = {}, dv_im[batch] = {};
  for (std::size_t j = 1; j <= n; ++j) {
    const double time = time_of(dt, j);
    float ex_re[batch], ex_im[batch];
    for (std::size_t f = 0; f < batch; ++f) {
      const double phase = static_cast<float>(static_cast<double>(om_lanes[f]) * time);
      ex_re[f] = static_cast<float>(std::cos(phase));
      ex_im[f] = static_cast<float>(std::sin(phase));
    }
    // One sample's step of each sum: the integrand fv2 = rate exp(i phase),
    // rounded to float; the increment (fv1 + fv2) dt / 2 in double; the sum
    // plus the increment, rounded to float.
    const double r = rate[j];
    for (std::size_t f = 0; f < batch; ++f) {
      const float fv2_re = static_cast<float>(r * ex_re[f]);
      const float fv2_im = static_cast<float>(r * ex_im[f]);
      dv_re[f] = static_cast<float>(dv_re[f] + (static_cast<double>(fv1_re[f]) + fv2_re) * dt / 2);
      dv_im[f] = static_cast<float>(dv_im[f] + (static_cast<double>(fv1_im[f]) + fv2_im) * dt / 2);
      fv1_re[f] = fv2_re;
      fv1_im[f] = fv2_im;
    }
  }
  for (std::size_t f = 0; f < count; ++f) {
    sum[2 * f] = dv_re[f];
    sum[2 * f + 1] = dv_im[f];
  }
  return 0;
}

}  // namespace kernels

bool supported(Exponential how) {
  switch (how) {
    case Exponential::scalar:
      return true;
#if defined(__x86_64__)
    case Exponential::avx2:
      __builtin_cpu_init();
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    case Exponential::avx512:
      __builtin_cpu_init();
      return __builtin_cpu_supports("avx512f");
#endif
    default:
      return false;
  }
}

Exponential widest_exponential() {
  static const Exponential widest = [] {
    for (const Exponential how : {Exponential::avx512, Exponential::avx2}) {
      if (supported(how)) return how;
    }
    return Exponential::scalar;
  }();
  return widest;
}

std::string_view name(Exponential how) {
  switch (how) {
    case Exponential::scalar:
      return "scalar";
    case Exponential::avx2:
      return "avx2";
    case Exponential::avx512:
      return "avx512";
  }
  return "?";
}

std::size_t exponential(Exponential how, std::span<const float> phase, std::span<float> re,
                        std::span<float> im) {
  const std::size_t n = phase.size();
  switch (how) {
#if defined(__x86_64__)
    case Exponential::avx2:
      return kernels::exponential_avx2(phase.data(), n, re.data(), im.data());
    case Exponential::avx512:
      return kernels::exponential_avx512(phase.data(), n, re.data(), im.data());
#endif
    default:
      kernels::exponential_scalar(phase.data(), n, re.data(), im.data());
      return 0;
  }
}

}  // namespace outputs
