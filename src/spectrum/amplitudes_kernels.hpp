// The family of spectrum kernels: the trapezoid sums of a batch of
// frequencies over the samples, one kernel a variant, each in its own file:
//
//   amplitudes_scalar.cpp   the reference: std::cos and std::sin of every
//                           phase, one at a time
//   amplitudes_vector.hpp   the scheme of both vector kernels: sample 1
//                           from the library, every later one derived
//                           from earlier ones (doubling the angle, or
//                           turning the previous sample's), each result
//                           checked against a rounding boundary, and the
//                           one path into the scalar fallback
//   amplitudes_avx2.cpp     that scheme on 4 lanes, SLEEF's AVX2 sincos
//   amplitudes_avx512.cpp   that scheme on 8 lanes, SLEEF's AVX-512F sincos
//
// Each vector kernel lives in its own translation unit built for its
// instruction set, and is only called once the processor is known to
// support that set. The inline functions of the shared headers have internal
// linkage, so every unit keeps its own copies built for its own set; nothing
// that a vector unit emits can be picked up by the rest of the program and
// run on a processor without that set. A vector unit must therefore use no
// inline function or template of external linkage that the compiler might
// emit there; a test checks its object file for such definitions.
#pragma once

#include <cmath>
#include <cstddef>

#include "spectrum/amplitudes.hpp"
#include "spectrum/exponential.hpp"

namespace spectrum::kernels {

// The batch of frequencies summed side by side (see Amplitudes).
inline constexpr std::size_t batch = Amplitudes::batch;
using Counts = ExponentialCounts;

// The sums of `count` <= batch frequencies om[f] over the samples
// j = 1 .. n of rate (rate[0], at t = 0, is not read: the integrand there is
// taken as zero), in the order of the samples: sum[2 f] and sum[2 f + 1]
// receive the real and imaginary part for om[f]. The vector kernels keep the
// exponentials of the first n / 2 samples, the bases of the doubled angles,
// in `work`, which holds at least work_size(n) doubles. Before every
// interruption_interval-th sample the sums ask `stop` whether to go on; once
// it says stop they end there, their results not to be used.
Counts sums_scalar(const float* om, std::size_t count, double dt, const float* rate, std::size_t n,
                   float* sum, Interruption stop);
Counts sums_avx2(const float* om, std::size_t count, double dt, const float* rate, std::size_t n,
                 float* sum, double* work, Interruption stop);
Counts sums_avx512(const float* om, std::size_t count, double dt, const float* rate, std::size_t n,
                   float* sum, double* work, Interruption stop);

// The last sample whose exponentials the vector kernels may derive from
// earlier ones (see amplitudes_vector.hpp); later ones take the library.
inline constexpr std::size_t max_derived = 4096;

// Doubles of work for n samples: cos and sin of batch lanes for each of the
// first n / 2 samples (at most max_derived / 2), the bases of the doubled
// angles.
inline constexpr std::size_t work_size(std::size_t n) {
  return (n < max_derived ? n : max_derived) / 2 * 2 * batch;
}

// Test hooks: the exponentials exactly as a kernel hands them to its sums,
// re[f n + j - 1] and im[f n + j - 1] for frequency f < count and sample
// j = 1 .. n, and for arbitrary phases through the library path alone
// (re[k], im[k] for k < n). Not used by the program.
Counts rows_scalar(const float* om, std::size_t count, double dt, std::size_t n, float* re,
                   float* im);
Counts rows_avx2(const float* om, std::size_t count, double dt, std::size_t n, float* re, float* im,
                 double* work);
Counts rows_avx512(const float* om, std::size_t count, double dt, std::size_t n, float* re,
                   float* im, double* work);
Counts library_avx2(const float* phase, std::size_t n, float* re, float* im);
Counts library_avx512(const float* phase, std::size_t n, float* re, float* im);

namespace {

// Whether the sums stop before sample j: asked at every
// interruption_interval-th sample.
inline bool stop_before(Interruption stop, std::size_t j) {
  return j % interruption_interval == 0 && stop.requested != nullptr &&
         stop.requested(stop.context);
}

// time = j dt, rounded to float.
inline float time_of(double dt, std::size_t j) {
  return static_cast<float>(static_cast<double>(j) * dt);
}

// exp(i phase): cos and sin in double precision, each rounded to float. The
// reference that every variant reproduces, and the vector kernels' fallback.
inline void scalar_exponential(float phase, float& re, float& im) {
  re = static_cast<float>(std::cos(static_cast<double>(phase)));
  im = static_cast<float>(std::sin(static_cast<double>(phase)));
}

// The frequencies of the lanes of a batch: lanes past `count` repeat the
// first frequency; their results are dropped.
inline void pad_lanes(const float* om, std::size_t count, float* lanes) {
  for (std::size_t f = 0; f < batch; ++f) lanes[f] = om[f < count ? f : 0];
}

}  // namespace

}  // namespace spectrum::kernels
