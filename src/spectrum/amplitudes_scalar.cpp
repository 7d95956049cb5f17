// The reference spectrum kernel: the exponential of every phase from the C
// library's double cos and sin (which the compiler merges into one sincos
// call), one phase at a time, then the steps of the trapezoid sums. Every
// other variant gives exactly its floats.
#include "spectrum/amplitudes_kernels.hpp"

namespace spectrum::kernels {

// The exponentials of a sample for every frequency, then the steps of every
// sum, each loop over all `batch` lanes so that the compiler may run the
// steps in vector registers.
Counts sums_scalar(const float* om, std::size_t count, double dt, const float* rate, std::size_t n,
                   float* sum, Interruption stop) {
  float om_lanes[batch];
  pad_lanes(om, count, om_lanes);
  float fv1_re[batch] = {}, fv1_im[batch] = {}, dv_re[batch] = {}, dv_im[batch] = {};
  std::size_t j = 1;
  for (; j <= n; ++j) {
    if (stop_before(stop, j)) break;
    const float time = time_of(dt, j);
    float ex_re[batch], ex_im[batch];
    for (std::size_t f = 0; f < batch; ++f) {
      const float phase = static_cast<float>(static_cast<double>(om_lanes[f]) * time);
      scalar_exponential(phase, ex_re[f], ex_im[f]);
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
  Counts counts;
  counts.scalar = count * (j - 1);
  return counts;
}

Counts rows_scalar(const float* om, std::size_t count, double dt, std::size_t n, float* re,
                   float* im) {
  for (std::size_t f = 0; f < count; ++f) {
    for (std::size_t j = 1; j <= n; ++j) {
      const float phase = static_cast<float>(static_cast<double>(om[f]) * time_of(dt, j));
      scalar_exponential(phase, re[f * n + j - 1], im[f * n + j - 1]);
    }
  }
  Counts counts;
  counts.scalar = count * n;
  return counts;
}

}  // namespace spectrum::kernels
