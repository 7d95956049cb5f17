// The AVX-512 intrinsics for the emulated test build of the AVX-512 units
// (SLIPTF_AVX512_EMULATED, built for AVX2 and FMA: see tests/avx512):
// SIMDe's implementation of them, which makes each operation from the
// narrower instructions the processor has, the same IEEE operation on each
// lane, and the few the kernels use that SIMDe 0.7.4 lacks, made here the
// same way from two halves of 256 bits: the conversions between floats and
// doubles (exact one way, rounded to nearest the other, as the instructions
// do) and the square root. Included by the AVX-512 units in place of
// <immintrin.h> in that build only.
#pragma once

#define SIMDE_ENABLE_NATIVE_ALIASES
#include <simde/x86/avx512.h>

namespace sliptf_emulated {
namespace {

// The lanes of a 256-bit vector of 32-bit lanes whose bit of k is set.
inline __m256 lanes_of(__mmask8 k) {
  const __m256i bit = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
  return _mm256_castsi256_ps(_mm256_cmpeq_epi32(_mm256_and_si256(_mm256_set1_epi32(k), bit), bit));
}

inline __m512d maskz_cvtps_pd(__mmask8 k, __m256 a) {
  const __m256d lo = _mm256_cvtps_pd(_mm256_castps256_ps128(a));
  const __m256d hi = _mm256_cvtps_pd(_mm256_extractf128_ps(a, 1));
  return _mm512_maskz_mov_pd(k, _mm512_insertf64x4(_mm512_castpd256_pd512(lo), hi, 1));
}

inline __m256 maskz_cvtpd_ps(__mmask8 k, __m512d a) {
  const __m128 lo = _mm256_cvtpd_ps(_mm512_castpd512_pd256(a));
  const __m128 hi = _mm256_cvtpd_ps(_mm512_extractf64x4_pd(a, 1));
  return _mm256_and_ps(_mm256_set_m128(hi, lo), lanes_of(k));
}

inline __m512d maskz_sqrt_pd(__mmask8 k, __m512d a) {
  return _mm512_maskz_mov_pd(k, _mm512_sqrt_pd(a));
}

}  // namespace
}  // namespace sliptf_emulated

#define _mm512_maskz_cvtps_pd(k, a) sliptf_emulated::maskz_cvtps_pd(k, a)
#define _mm512_maskz_cvtpd_ps(k, a) sliptf_emulated::maskz_cvtpd_ps(k, a)
#define _mm512_maskz_sqrt_pd(k, a) sliptf_emulated::maskz_sqrt_pd(k, a)
