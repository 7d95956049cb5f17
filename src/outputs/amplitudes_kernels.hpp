// The variants behind outputs::exponential and the spectrum's sums. Each
// vector kernel lives in its own translation unit built for its instruction
// set, and is only called once the processor is known to support that set.
// The inline functions here have internal linkage, so every unit keeps its
// own copies built for its own set; nothing that a vector unit emits can be
// picked up by the rest of the program and run on a processor without that
// set.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace outputs::kernels {

// exp(i phase[k]) for k < n: re[k] = cos, im[k] = sin, each evaluated in
// double precision and rounded to float. The vector kernels return the number
// of phases they recomputed with exponential_scalar.
void exponential_scalar(const float* phase, std::size_t n, float* re, float* im);
// Recomputes with exponential_scalar the lanes k < lanes whose bit k is set in
// `near` (the vector kernels' results near a rounding boundary); returns
// their number.
std::size_t recompute_lanes(const float* phase, unsigned near, std::size_t lanes, float* re,
                            float* im);
std::size_t exponential_avx2(const float* phase, std::size_t n, float* re, float* im);
std::size_t exponential_avx512(const float* phase, std::size_t n, float* re, float* im);

// The trapezoid sums of up to `batch` frequencies are formed side by side.
// For one frequency the sum is a chain of dependent additions, one per
// sample, each rounded to float; the chains of different frequencies are
// independent, so while one step of every chain waits for the step before,
// the exponentials of the next sample, which depend on no sum, go ahead.
inline constexpr std::size_t batch = 8;

// The sums of `count` <= batch frequencies om[f] over the samples
// j = 1 .. n of rate (rate[0], at t = 0, is not read: the integrand there is
// taken as zero), in the order of the samples: sum[2 f] and sum[2 f + 1]
// receive the real and imaginary part for om[f]. Returns the number of phases
// recomputed with the scalar functions.
std::size_t sums_scalar(const float* om, std::size_t count, double dt, const float* rate,
                        std::size_t n, float* sum);
std::size_t sums_avx2(const float* om, std::size_t count, double dt, const float* rate,
                      std::size_t n, float* sum);
std::size_t sums_avx512(const float* om, std::size_t count, double dt, const float* rate,
                        std::size_t n, float* sum);

// When a vector result may round to another float than the scalar one.
//
// A double d rounds to the nearest float; which float that is depends only on
// the side of the nearest midpoint between two adjacent floats that d lies on
// (ties go to even). A double's significand has 29 bits more than a float's;
// read those 29 low bits of d as an integer `low`. The midpoints inside d's
// binade are exactly the doubles with low = 2^28, and |low - 2^28| is d's
// distance from the nearest of them in units of d's ulp.
//
// Both results approximate the same exact value cos(x) or sin(x): SLEEF's to
// within the bound it documents for the function used, 3.5 ulps for the u35
// sincos of the AVX2 kernel and 1.0 ulp for the u10 sincos of the AVX-512
// kernel; glibc's double cos and sin (also the sincos that the compiler
// merges them into) to within 1 ulp, the maximum known error that glibc
// documents for them on x86-64 (their design targets below that, nearly
// always the correctly rounded result). So the two doubles are at most 4.5
// ulps apart. If the vector result has |low - 2^28| > margin, with
// margin >= 4.5, the scalar result lies on the same side of the same midpoint
// and is not the midpoint itself, so both round to the same float. margin =
// 16 leaves a factor of more than 3 over the sum of the two bounds, and costs
// a recomputation for about 2 * 33 / 2^29, some 1.2e-7, of the phases.
//
// Powers of two: the ulp halves below 2^e, so "ulp" above is that of the
// binade each double is in. The midpoints nearest 2^e are 2^e - 2^(e-25) and
// 2^e + 2^(e-24), 2^28 ulps of their binades away from it, so a vector result
// within a few ulps of 2^e, on either side, is never flagged, and the scalar
// result, wherever it falls, rounds to the same float 2^e. The sign bit does
// not enter (rounding to nearest is symmetric), and no result here is
// subnormal or zero: the phases are non-zero floats no larger than a few
// thousand, whose sines and cosines are far above the smallest normal float.
inline constexpr int extra_bits = 29;  // double significand bits below a float's
inline constexpr std::uint64_t low_mask = (std::uint64_t{1} << extra_bits) - 1;
inline constexpr std::uint64_t midpoint = std::uint64_t{1} << (extra_bits - 1);
inline constexpr std::uint64_t margin = 16;
// (bits + bias) & low_mask <= window  <=>  |low - midpoint| <= margin
inline constexpr std::uint64_t bias = margin - midpoint;  // modulo 2^64
inline constexpr std::uint64_t window = 2 * margin;

namespace {

// time = j dt, rounded to float.
inline float time_of(double dt, std::size_t j) {
  return static_cast<float>(static_cast<double>(j) * dt);
}

}  // namespace

}  // namespace outputs::kernels
