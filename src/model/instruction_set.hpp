/**
 * @file instruction_set.hpp
 * @brief The instruction sets of the vector kernels (the model's sampling,
 *   the spectrum's exponentials), and which of them this processor can run:
 *   the one check of the processor that every kernel's dispatch goes
 *   through.
 **********************************************************************/
#pragma once

#include <string_view>

namespace model {

/// The instruction sets that the kernels are built for.
enum class InstructionSet {
  scalar,  ///< the plain double arithmetic: the reference every kernel reproduces
  avx2,    ///< AVX2 with FMA (every processor with AVX2 so far has FMA too)
  avx512,  ///< AVX-512F
};

/**
 * Whether this processor (and system) can run the kernels built for a set.
 *
 * @param[in] set any set.
 * @return true for scalar always; for avx2 and avx512 when the processor
 *   has them (never on a processor other than x86-64).
 *
 * Throws nothing.
 **********************************************************************/
bool supported(InstructionSet set);

/**
 * The widest set this processor supports.
 *
 * @return avx512, else avx2, else scalar: found at the first call and kept
 *   for the process.
 *
 * Throws nothing.
 **********************************************************************/
InstructionSet widest_instruction_set();

/**
 * The name of a set.
 *
 * @param[in] set any set.
 * @return "scalar", "avx2" or "avx512" (text of static storage).
 *
 * Throws nothing.
 **********************************************************************/
std::string_view name(InstructionSet set);

}  // namespace model
