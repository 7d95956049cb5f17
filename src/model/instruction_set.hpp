// The instruction sets of the vector kernels (the model's sampling, the
// spectrum's exponentials), and which of them this processor can run: the one
// check of the processor that every kernel's dispatch goes through.
#pragma once

#include <string_view>

namespace model {

enum class InstructionSet {
  scalar,  // the plain double arithmetic: the reference every kernel reproduces
  avx2,    // AVX2 with FMA (every processor with AVX2 so far has FMA too)
  avx512,  // AVX-512F
};

// Whether this processor (and system) can run kernels built for `set`
// (scalar always can).
bool supported(InstructionSet set);
// The widest set this processor supports, found once at the first call.
InstructionSet widest_instruction_set();
std::string_view name(InstructionSet set);

}  // namespace model
