#include "outputs/exponential.hpp"

#include <cmath>

#include "outputs/spectrum_kernels.hpp"

namespace outputs {

namespace kernels {

void exponential_scalar(const float* phase, std::size_t n, float* re, float* im) {
  for (std::size_t k = 0; k < n; ++k) {
    re[k] = static_cast<float>(std::cos(static_cast<double>(phase[k])));
    im[k] = static_cast<float>(std::sin(static_cast<double>(phase[k])));
  }
}

std::size_t sums_scalar(const float* om, std::size_t count, double dt, const float* rate,
                        std::size_t n, double* work, float* sum) {
  return sums_with(om, count, dt, rate, n, work, sum,
                   [](float om, double dt, const float* rate, std::size_t n, double* work,
                      std::size_t col) -> std::size_t {
                     increments_scalar(om, dt, rate, 1, n, {}, work, col);
                     return 0;
                   });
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
