// The variants of the spectrum's exponentials exp(i phase): the real part
// cos(phase) and the imaginary part sin(phase), each evaluated in double
// precision and rounded to single precision, and which of them this
// processor can run.
//
// The vector variants give exactly the floats of the scalar variant (std::cos
// and std::sin of the C library). They take the first sample's exponentials
// from SLEEF's double-precision sincos (the 3.5-ulp function on AVX2, the
// 1.0-ulp one on AVX-512) and derive the others from earlier samples' by
// doubling or turning the angle; a result that lies too close to a rounding
// boundary between two floats for its error bound is recomputed with the
// scalar functions (see amplitudes_vector.hpp for the argument).
#pragma once

#include <cstddef>
#include <string_view>

#include "model/instruction_set.hpp"

namespace spectrum {

// The variants are the model's instruction sets (the one check of the
// processor is there): scalar, the reference, std::cos and std::sin one phase
// at a time; avx2, 4 lanes with FMA; avx512, 8 lanes of AVX-512F.
using Exponential = model::InstructionSet;
using model::name;
using model::supported;
// The widest variant this processor supports.
inline Exponential widest_exponential() {
  return model::widest_instruction_set();
}

// Where the exponentials of a computation came from, in phases.
struct ExponentialCounts {
  std::size_t library = 0;             // the vector library's sincos
  std::size_t derived = 0;             // doubling the angle of an earlier sample
  std::size_t recomputed = 0;          // of either, too near a rounding boundary for
                                       // its error bound: std::cos and std::sin instead
  std::size_t recomputed_derived = 0;  // those of them that were derived
  std::size_t scalar = 0;              // the scalar variant, or a tail too short
                                       // for a vector
  ExponentialCounts& operator+=(const ExponentialCounts& o) {
    library += o.library;
    derived += o.derived;
    recomputed += o.recomputed;
    recomputed_derived += o.recomputed_derived;
    scalar += o.scalar;
    return *this;
  }
  std::size_t total() const { return library + derived + scalar; }
};

}  // namespace spectrum
