// TEST HOOK: the exponentials of the spectrum kernels, exposed for the tests
// that compare every variant with the scalar reference. Not used by the
// program.
#pragma once

#include <cstddef>
#include <span>

#include "spectrum/exponential.hpp"

namespace spectrum::test_hook {

// The exponentials exactly as the kernel of `how` hands them to its sums, for
// om.size() <= 8 frequencies and the samples j = 1 .. n at the times j dt:
// re[f n + j - 1] = cos and im[f n + j - 1] = sin of the phase of frequency
// om[f] at sample j. `how` must be supported.
ExponentialCounts rows(Exponential how, std::span<const float> om, std::size_t n,
                       std::span<float> re, std::span<float> im);

// re[k] = cos(phase[k]) and im[k] = sin(phase[k]) through the library path of
// `how` alone (no derivation), for arbitrary phases; the scalar functions for
// a tail shorter than a vector. `how` must be supported.
ExponentialCounts library(Exponential how, std::span<const float> phase, std::span<float> re,
                          std::span<float> im);

}  // namespace spectrum::test_hook
