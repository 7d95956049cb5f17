// exp(i phase) for many single-precision phases at once: the real part
// cos(phase) and the imaginary part sin(phase), each evaluated in double
// precision and rounded to single precision.
//
// The vector variants use SLEEF's 1.0-ulp double-precision sincos and give
// exactly the floats of the scalar variant (std::cos and std::sin of the C
// library): a lane whose double result lies too close to a rounding boundary
// between two floats is recomputed with the scalar functions (see
// amplitudes_kernels.hpp for the argument).
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace outputs {

enum class Exponential {
  scalar,  // std::cos and std::sin, one phase at a time: the reference
  avx2,    // 4 lanes, AVX2 with FMA
  avx512,  // 8 lanes, AVX-512F
};

// Whether this processor can run the variant (scalar always can).
bool supported(Exponential how);
// The widest variant this processor supports, chosen once at the first call.
Exponential widest_exponential();
std::string_view name(Exponential how);

// re[k] = cos(phase[k]) and im[k] = sin(phase[k]), rounded to single
// precision, for k < phase.size() (re and im at least as long). Returns the
// number of phases that a vector variant recomputed with the scalar functions.
// `how` must be supported.
std::size_t exponential(Exponential how, std::span<const float> phase, std::span<float> re,
                        std::span<float> im);

}  // namespace outputs
