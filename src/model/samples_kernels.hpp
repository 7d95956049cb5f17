// The kernels that sample the slip velocity function, one a variant, each in
// its own file:
//
//   slip_velocity.cpp     the reference: one time after another in doubles
//   samples_vector.hpp    the scheme of both vector kernels: every phase's
//                         formula in double lanes, the same operations in
//                         the same order, each lane's phase chosen by masks
//   samples_avx2.cpp      that scheme on 8 lanes with AVX2 (no FMA)
//   samples_avx512.cpp    that scheme on 16 lanes with AVX-512F
//
// Each vector kernel lives in its own translation unit built for its
// instruction set and is only called once the processor is known to support
// it (model/instruction_set.hpp). The inline functions here have internal
// linkage, so that every unit keeps its own copies built for its own set; a
// vector unit must use no inline function or template of external linkage
// that the compiler might emit there (a test checks its object file).
#pragma once

#include <cmath>
#include <cstddef>

namespace model::kernels {

// The function of a search as the samples read it: the bounds of the phases
// as floats (each time is compared as a float), the coefficients widened to
// double (each formula is evaluated in double).
struct Phases {
  float tb, tr, ts, b_float;  // b_float: b as it is stored
  double am, td, b, eps, c, ar, tr_wide;
};

// rate[i] for the n times t[i], each the value of sample_at given the value
// of the sample before (v for the first); each returns the last value.
float samples_scalar(const Phases& p, const float* t, std::size_t n, float* rate, float v);
float samples_avx2(const Phases& p, const float* t, std::size_t n, float* rate, float v);
float samples_avx512(const Phases& p, const float* t, std::size_t n, float* rate, float v);

namespace {

// The function at t: am t (1 - t / (2 td)) up to tb, b / sqrt(t - eps) up to
// tr, c - (t - tr) ar up to ts, zero after ts and before 0, each value
// evaluated in double and rounded once to float (the square root rounded to
// float first). Each test overrides the earlier ones; v, the value of the
// sample before, is kept when none holds (only for a not-a-number time or
// bound).
inline float sample_at(const Phases& p, float t, float v) {
  const double t_ = t;
  if (t <= p.tb) v = static_cast<float>(p.am * t_ * (1 - t_ * 0.5 / p.td));
  if (t > p.tb && t <= p.tr) {
    v = static_cast<float>(p.b / static_cast<float>(std::sqrt(t_ - p.eps)));
  }
  if (t > p.tr && t <= p.ts) v = static_cast<float>(p.c - (t_ - p.tr_wide) * p.ar);
  if (t > p.ts) v = 0;
  if (t < 0) v = 0;
  return v;
}

}  // namespace

}  // namespace model::kernels
