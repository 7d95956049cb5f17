// The scheme of the vector sampling kernels, written once over a lane type V
// that each instruction set's unit supplies (samples_avx2.cpp,
// samples_avx512.cpp).
//
// Why every sample is the reference's float. The reference (sample_at)
// evaluates each phase's formula in double from floats widened exactly, with
// additions, subtractions, multiplications, divisions and one square root,
// and rounds to float where it stores. Each of these is correctly rounded
// IEEE arithmetic, in a scalar register or in a lane alike (rounding to
// nearest, the default the program never changes), so the same operations
// on the same operands in the same order give the same doubles, and the same
// conversions the same floats. Nothing here may be fused: the units are
// built without contraction (-ffp-contract=off, and the AVX2 unit without
// FMA at all), and use no library function (no pow, exp or sin, whose
// results a lane would not reproduce). Not-a-number lanes follow the same
// instructions too: the square root of a negative number gives the one
// default not-a-number, and the other operations pass on a not-a-number
// operand (where two meet, the first: the divisions' order is fixed; a
// product of two comes only from not-a-number answers, whose coefficients
// then carry the same one).
//
// One operation is made in single precision: the inverse square root
// phase's division, double(b) / double(s) rounded to float, of the floats b
// and s (s the square root already rounded to float), is the float quotient
// b / s. Rounding the double quotient to float is a second rounding, and a
// second rounding is innocuous for a division when the first precision has
// at least 2 p + 2 bits for the second's p (Figueroa, "When is double
// rounding innocuous?", 1995): 53 >= 2 x 24 + 2. It holds through overflow
// (both infinite), gradual underflow (fewer bits still) and not-a-number
// operands (both pass on the first one's, widened and narrowed back
// unchanged, or give the default one). So one division of 8 or 16 floats
// does what two or four of doubles would. (The square root itself stays in
// double: its operand t - eps is a double, not in general a float.)
//
// Which formula a lane takes: each of the reference's tests is a comparison
// of floats, made here for all lanes at once (ordered comparisons, false for
// not-a-number, as in C++); each formula is blended into the lanes where its
// test holds, in the reference's order, so that a later test overrides an
// earlier one as it does there. A formula that no lane of a vector needs is
// not evaluated. A lane where no test holds keeps the value of the sample
// before it, a chain from lane to lane: a vector with such a lane (only a
// not-a-number time or bound makes one) is sampled by sample_at instead.
#pragma once

#include "model/samples_kernels.hpp"

namespace model::kernels {
namespace {

template <class V>
[[gnu::noinline, gnu::cold]] float scalar_lanes(const Phases& p, const float* t, float* rate,
                                                float v) {
  for (std::size_t lane = 0; lane < V::lanes; ++lane) rate[lane] = v = sample_at(p, t[lane], v);
  return v;
}

template <class V>
float vector_samples(const Phases& p, const float* t, std::size_t n, float* rate, float v) {
  using F = typename V::F;
  using D = typename V::D;
  using M = typename V::M;
  const F tb = V::set1(p.tb), tr = V::set1(p.tr), ts = V::set1(p.ts), zero = V::set1(0.0f);
  const F b = V::set1(p.b_float);
  const D am = V::set1_d(p.am), td = V::set1_d(p.td), eps = V::set1_d(p.eps), c = V::set1_d(p.c),
          ar = V::set1_d(p.ar), tr_wide = V::set1_d(p.tr_wide), half = V::set1_d(0.5),
          one = V::set1_d(1);
  // am t (1 - t 0.5 / td), float(sqrt(t - eps)) (b / it below), c - (t - tr) ar.
  const auto rise = [&](D x) {
    return V::mul(V::mul(am, x), V::sub(one, V::div(V::mul(x, half), td)));
  };
  const auto root = [&](D x) { return V::sqrt(V::sub(x, eps)); };
  const auto decay = [&](D x) { return V::sub(c, V::mul(V::sub(x, tr_wide), ar)); };

  std::size_t i = 0;
  for (; i + V::lanes <= n; i += V::lanes) {
    const F x = V::load(t + i);
    const M in_rise = V::le(x, tb);
    const M in_inverse = V::and_(V::gt(x, tb), V::le(x, tr));
    const M in_decay = V::and_(V::gt(x, tr), V::le(x, ts));
    const M at_rest = V::or_(V::gt(x, ts), V::lt(x, zero));
    if (V::bits(V::or_(V::or_(in_rise, in_inverse), V::or_(in_decay, at_rest))) != V::all)
        [[unlikely]] {
      v = scalar_lanes<V>(p, t + i, rate + i, v);
      continue;
    }
    const D lo = V::low(x), hi = V::high(x);
    F out = zero;
    if (V::bits(in_rise) != 0) out = V::blend(out, V::join(rise(lo), rise(hi)), in_rise);
    if (V::bits(in_inverse) != 0) {
      out = V::blend(out, V::div_f(b, V::join(root(lo), root(hi))), in_inverse);
    }
    if (V::bits(in_decay) != 0) out = V::blend(out, V::join(decay(lo), decay(hi)), in_decay);
    out = V::zero_where(out, at_rest);
    V::store(rate + i, out);
    v = V::last(out);
  }
  for (; i < n; ++i) rate[i] = v = sample_at(p, t[i], v);
  return v;
}

}  // namespace
}  // namespace model::kernels
