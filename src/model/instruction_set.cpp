#include "model/instruction_set.hpp"

namespace model {

bool supported(InstructionSet set) {
  switch (set) {
    case InstructionSet::scalar:
      return true;
#if defined(__x86_64__)
    case InstructionSet::avx2:
      __builtin_cpu_init();
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    case InstructionSet::avx512:
#if defined(SLIPTF_AVX512_EMULATED)
      // A test build whose AVX-512 units are SIMDe's emulation of the
      // instructions, built for AVX2 with FMA: it runs wherever those do.
      return supported(InstructionSet::avx2);
#else
      __builtin_cpu_init();
      return __builtin_cpu_supports("avx512f");
#endif
#endif
    default:
      return false;
  }
}

InstructionSet widest_instruction_set() {
  static const InstructionSet widest = [] {
    for (const InstructionSet set : {InstructionSet::avx512, InstructionSet::avx2}) {
      if (supported(set)) return set;
    }
    return InstructionSet::scalar;
  }();
  return widest;
}

std::string_view name(InstructionSet set) {
  switch (set) {
    case InstructionSet::scalar:
      return "scalar";
    case InstructionSet::avx2:
      return "avx2";
    case InstructionSet::avx512:
      return "avx512";
  }
  return "?";
}

}  // namespace model
