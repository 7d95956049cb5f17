// Which exponential variants this processor can run.
#include "spectrum/exponential.hpp"

namespace spectrum {

// Asks the processor which vector variants it can run, settles once on the widest, and names each
// variant for output.
bool supported(Exponential how) {
  switch (how) {
    case Exponential::scalar:
      return true;
#if defined(__x86_64__)
    case Exponential::avx2:
      __builtin_cpu_init();
      // FMA is a feature bit separate from AVX2, and the variant needs both.
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    case Exponential::avx512:
      __builtin_cpu_init();
      return __builtin_cpu_supports("avx512f");
#endif
    // Off x86-64 the vector cases are compiled out and land here.
    default:
      return false;
  }
}

Exponential widest_exponential() {
  static const Exponential widest = [] {
    // Widest first, since the first supported one wins.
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

}  // namespace spectrum
