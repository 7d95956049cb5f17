// The scheme of the vector spectrum kernels, written once over a lane type V
// that each instruction set's unit supplies (amplitudes_avx2.cpp,
// amplitudes_avx512.cpp): where each exponential comes from, why its float
// is the scalar reference's, and how the sums consume them.
//
// Of each frequency's exponentials only sample 1's comes from the vector
// library. The others are derived from earlier samples': the phase of
// sample 2m is exactly twice that of sample m (see `Rows`), so its cosine and
// sine follow from the double-angle formulas applied to the doubles of
// sample m; an odd sample's phase differs from the previous one's by an
// exactly known small angle, so its exponential is the previous one turned
// by that angle. Every result, library or derived, is rounded to float only
// where the rounding is certain to give the scalar functions' float;
// elsewhere it is recomputed with them.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "spectrum/amplitudes_kernels.hpp"

namespace spectrum::kernels {
namespace {

// ---------------------------------------------------------------------------
// Exactness.
//
// Notation: u = 2^-53. Every double operation here is rounded to nearest, so
// fl(x) = x (1 + a) with |a| <= u, and a result of magnitude below 2 is
// within u of the exact value. A double y with |y| < 1 has ulp(y) <= u.
//
// The two results compared. Let y be cos p or sin p exactly, p a non-zero
// float phase (|y| < 1: p is no multiple of pi / 2).
//   - The scalar reference y^ is glibc's double cos or sin (also the sincos
//     the compiler merges them into): within 1 ulp, the largest error glibc
//     documents for them on x86-64, so |y^ - y| <= u.
//   - The vector result d: SLEEF's sincos (the 3.5-ulp one on AVX2, the
//     1.0-ulp one on AVX-512; the larger bound is used for both) within
//     3.5 ulps, |d - y| <= 3.5 u; a derived result within the bound D(j) of
//     its sample j, below.
// If |d - y| <= E, then |y^ - d| <= E + u.
//
// The check (`settle`). With a margin M, the kernel rounds lo = fl(d - M) and
// hi = fl(d + M) to float. The two doubles are within u of d - M and d + M,
// so they bracket every value within M - u of d. Rounding to the nearest
// float is monotonic, so if lo and hi round to the same float, so does every
// double between them: d itself, whose float is then the result, and y^, if
// |y^ - d| <= M - u, that is if M >= E + 2u. Otherwise the lane is recomputed
// with the scalar functions. The margin is absolute, and the test compares
// floats, so it holds at every magnitude: a small value, whose floats lie
// closer together than the margin, is recomputed rather than trusted (a
// value within M of zero gives lo and hi of opposite signs).
//
// Library results: E = 3.5 u, so M >= 5.5 u suffices; `library_margin`,
// 16 u, keeps a factor of nearly 3.
//
// Derived results. For sample j let z_j = exp(i p_j) exactly, z^_j = c + i s
// the doubles the kernel holds for it, and D(j) a bound on |z^_j - z_j|
// (complex modulus, which bounds both parts). Sample 1 comes from the
// library: D(1) <= 3.5 sqrt(2) u < 5 u. Then:
//
// Even samples, by doubling the angle: p_2m = 2 p_m exactly (see `Rows`), so
// z_2m = z_m^2, computed as c' = fl(fl(c c) - fl(s s)), s' = 2 fl(c s) (the
// doubling is exact) from sample m's doubles.
//   - |z^_m^2 - z_m^2| = |z^_m - z_m| |z^_m + z_m| <= D (2 + D), D = D(m);
//   - rounding: the real part is off by at most u (c^2 + s^2) from the
//     products and u (1 + u) |z^|^2 from the difference, the imaginary part
//     by 2 u |c s| <= u |z^|^2; together, in modulus, at most
//     u |z^|^2 sqrt((2 + u)^2 + 1) <= 2.25 u (1 + D)^2.
//   So D(2m) <= D(m) (2 + D(m)) + 2.25 u (1 + D(m))^2.
//
// Odd samples j >= 3, by turning the previous sample's angle: with
// e = (p_j - p_(j-1)) - p_1 (p_j - p_(j-1), of two floats within a factor of
// two, is exact in double; the subtraction of p_1 is within u |e|),
// z_j = z_(j-1) w exp(i e), w = z_1. The kernel checks |e| <= 2^-8 (on this
// grid |e| stays below 2^-11; a larger one takes the library instead) and
// forms exp(i e) as 1 - e^2/2 + e^4/24 and e - e^3/6 + e^5/120: the series'
// remainders are below e^6/720 < 0.05 u, the roundings (one addition to 1,
// the rest on terms below 2^-16) below 0.6 u, the error of e below 2^-8 u:
// within 1.5 u of exp(i e) exactly. A complex product of doubles is off by
// at most sqrt(2) (2 + u) u |a| |b| < 2.9 u |a| |b| (the parts' products
// and difference, with |ac| + |bd| <= |a| |b|). So r = fl(w exp(i e)) is
// within 5 u (1 + 1.5 u) + 1.5 u + 2.9 u (1 + 6.5 u)^2 < 10 u of
// w exp(i e) exactly, and
//   D(j) <= D(j-1) (1 + 10 u) + 10 u + 2.9 u (1 + D(j-1)) (1 + 10 u)
//        <= D(j-1) (1 + 10 u) + 13 u.
//
// The derivations use fused multiply-adds where they save an operation; a
// fused operation rounds once where the separate product and sum round
// twice, and every bound above counts a rounding for each, so they hold
// either way.
//
// Hence D(j) <= (2 j - 1) K with K = 7 u, by induction: D(1) < 5 u <= K;
// doubling gives (4m - 2) K + D^2 + 2.25 u (1 + D)^2 <= (4m - 1) K while
// D^2 + 2.25 u (1 + D)^2 <= 7 u, that is D <= 1e-8; turning gives
// (4m - 1) K (1 + 10 u) + 13 u <= (4m + 1) K while (4m - 1) 70 u <= 1. Both
// hold far beyond the cap below. A sample that takes the library instead has
// D < 5 u, within the bound too. So M(j) >= (2 j - 1) K + 2 u suffices;
// `derived_margin` takes twice that, which also covers the rounding of the
// margin's own few operations.
//
// The derivations are capped where the bound stops paying: near sample j a
// value lies within M(j) of a midpoint between floats some 2 M(j) 2^24 of
// the time per binade of its magnitude, and a recomputation costs several
// library calls. At the cap, sample 4096, M(j) is below 2^-36 and about one
// value in a thousand is recomputed; later samples take the library (the
// tool's grid has 1000).
inline constexpr double u = 0x1p-53;
inline constexpr double library_margin = 16 * u;
inline constexpr double max_turn = 0x1p-8;  // the largest |e| turned by the series

inline constexpr double k_bound = 7 * u;  // K: D(j) <= (2 j - 1) K

constexpr double derived_margin(std::size_t j) {
  return 2 * ((2 * static_cast<double>(j) - 1) * k_bound + 2 * u);
}
static_assert(derived_margin(max_derived) < 0x1p-36);

// Whether sample j's exponentials come from the library in any case.
inline bool from_library(std::size_t j) {
  return j == 1 || j > max_derived;
}

// ---------------------------------------------------------------------------
// The one path into the scalar fallback: the lanes of `near` are recomputed
// from their phases with the scalar functions; returns their number. Out of
// line, so that the loops that call it keep their values in registers.
template <class V>
[[gnu::noinline, gnu::cold]] std::size_t recompute(typename V::F phase, unsigned near,
                                                   typename V::F& re, typename V::F& im) {
  alignas(64) float p[V::lanes], r[V::lanes], i[V::lanes];
  V::store_f(p, phase);
  V::store_f(r, re);
  V::store_f(i, im);
  std::size_t again = 0;
  for (std::size_t lane = 0; lane < V::lanes; ++lane) {
    if ((near >> lane) & 1) {
      scalar_exponential(p[lane], r[lane], i[lane]);
      ++again;
    }
  }
  re = V::load_f(r);
  im = V::load_f(i);
  return again;
}

// Rounds c and s to float into re and im where the rounding is certain (see
// above), the lanes of `check` where it is not recomputed from `phase`;
// returns their number.
template <class V>
[[gnu::always_inline]] inline std::size_t settle(typename V::F phase, typename V::D c,
                                                 typename V::D s, typename V::D margin,
                                                 unsigned check, typename V::F& re,
                                                 typename V::F& im) {
  re = V::to_f(V::sub(c, margin));
  im = V::to_f(V::sub(s, margin));
  const unsigned near =
      V::differ(re, V::to_f(V::add(c, margin)), im, V::to_f(V::add(s, margin))) & check;
  if (near == 0) [[likely]]
    return 0;
  return recompute<V>(phase, near, re, im);
}

// The library's exponentials of a phase, out of line for the rare sample
// whose turn is too large for the series.
template <class V>
[[gnu::noinline, gnu::cold]] void library_exponential(typename V::F phase, typename V::D& c,
                                                      typename V::D& s) {
  V::sincos(phase, c, s);
}

// ---------------------------------------------------------------------------
// The exponentials of a batch of frequencies, sample after sample.
//
// The grid's phases: time = fl(j dt) for the float dt, and phase = fl(om
// time), the float product. The product j dt of an integer below 2^29 and a
// float is exact in double, and doubling commutes with rounding (no
// overflow or underflow here), so time(2m) = 2 time(m) exactly, and likewise
// phase(2m) = fl(om 2 time(m)) = 2 phase(m). The scalar reference computes
// cos and sin of exactly that float, so the doubled angle is the very angle
// whose cosine and sine it rounds. The phases grow with j, and time(j) <=
// 2 time(j - 1) for j >= 2, so phase(j) <= 2 phase(j - 1): the difference
// of two consecutive phases is exact.
//
// The doubles of samples 1 .. n / 2 (at most max_derived / 2), the bases of
// the doubled ones, are kept in `work`: for sample j, the cos of the
// batch's lanes, then their sin.
template <class V>
class Rows {
 public:
  using F = typename V::F;
  using D = typename V::D;
  static constexpr std::size_t groups = batch / V::lanes;

  Rows(const float* om, std::size_t count, double dt, std::size_t n, double* work)
      : dt_(dt), half_((n < max_derived ? n : max_derived) / 2), work_(work), count_(count) {
    alignas(64) float lanes[batch];
    pad_lanes(om, count, lanes);
    for (std::size_t g = 0; g < groups; ++g) {
      om_[g] = V::load_f(lanes + g * V::lanes);
      w_c_[g] = w_s_[g] = phase1_[g] = last_c_[g] = last_s_[g] = V::set1_d(0);
      last_phase_[g] = V::set1_f(0);
      const std::size_t first = g * V::lanes;
      const std::size_t in = count > first ? count - first : 0;
      check_[g] = in >= V::lanes ? (1u << V::lanes) - 1 : (1u << in) - 1;
    }
  }

  // Sample j from the library: sample 1, and those past max_derived.
  void library(std::size_t j, F* re, F* im) {
    const F time = V::set1_f(time_of(dt_, j));
    const D margin = V::set1_d(library_margin);
    for (std::size_t g = 0; g < groups; ++g) {
      const F phase = V::mul_f(om_[g], time);
      D c, s;
      V::sincos(phase, c, s);
      if (j == 1) {
        w_c_[g] = c;
        w_s_[g] = s;
        phase1_[g] = V::to_d(phase);
      }
      finish(j, g, phase, c, s, margin, re, im);
    }
    library_ += count_;
  }

  // Even sample j <= max_derived, by doubling the angle of sample j / 2.
  [[gnu::always_inline]] void doubled(std::size_t j, F* re, F* im) {
    const F time = V::set1_f(time_of(dt_, j));
    const D margin = V::set1_d(derived_margin(j));
    const double* base = work_ + (j / 2 - 1) * 2 * batch;
    for (std::size_t g = 0; g < groups; ++g) {
      const D c0 = V::load_d(base + g * V::lanes);
      const D s0 = V::load_d(base + batch + g * V::lanes);
      const D cs = V::mul(c0, s0);
      const D c = V::fms(c0, c0, V::mul(s0, s0));
      const D s = V::add(cs, cs);
      finish(j, g, V::mul_f(om_[g], time), c, s, margin, re, im);
    }
  }

  // Odd sample 3 <= j <= max_derived, by turning sample j - 1's angle: r = w
  // exp(i e), then z_(j-1) r.
  [[gnu::always_inline]] void turned(std::size_t j, F* re, F* im) {
    const F time = V::set1_f(time_of(dt_, j));
    const D margin = V::set1_d(derived_margin(j));
    const D limit = V::set1_d(max_turn);
    for (std::size_t g = 0; g < groups; ++g) {
      const F phase = V::mul_f(om_[g], time);
      const D e = V::sub(V::sub(V::to_d(phase), V::to_d(last_phase_[g])), phase1_[g]);
      D c, s;
      if (V::beyond(e, limit)) [[unlikely]] {
        library_exponential<V>(phase, c, s);
        library_ += static_cast<std::size_t>(std::popcount(check_[g]));
      } else {
        const D e2 = V::mul(e, e);
        const D ec = V::fma(e2, V::fma(e2, V::set1_d(1.0 / 24), V::set1_d(-0.5)), V::set1_d(1));
        const D es =
            V::fma(V::mul(e, e2), V::fma(e2, V::set1_d(1.0 / 120), V::set1_d(-1.0 / 6)), e);
        const D rc = V::fms(w_c_[g], ec, V::mul(w_s_[g], es));
        const D rs = V::fma(w_c_[g], es, V::mul(w_s_[g], ec));
        c = V::fms(last_c_[g], rc, V::mul(last_s_[g], rs));
        s = V::fma(last_c_[g], rs, V::mul(last_s_[g], rc));
      }
      finish(j, g, phase, c, s, margin, re, im);
    }
  }

  // The counts of n samples: the derived ones are all those of the used
  // lanes that did not take the library.
  Counts counts(std::size_t n) const {
    Counts c;
    c.library = library_;
    c.derived = count_ * n - library_;
    c.recomputed = recomputed_library_ + recomputed_derived_;
    c.recomputed_derived = recomputed_derived_;
    return c;
  }

 private:
  // Keeps sample j's doubles for what derives from them, and rounds them to
  // re[g] and im[g].
  [[gnu::always_inline]] void finish(std::size_t j, std::size_t g, F phase, D c, D s, D margin,
                                     F* re, F* im) {
    last_c_[g] = c;
    last_s_[g] = s;
    last_phase_[g] = phase;
    if (j <= half_) {
      double* keep = work_ + (j - 1) * 2 * batch + g * V::lanes;
      V::store_d(keep, c);
      V::store_d(keep + batch, s);
    }
    const std::size_t again = settle<V>(phase, c, s, margin, check_[g], re[g], im[g]);
    if (again != 0) [[unlikely]]
      (from_library(j) ? recomputed_library_ : recomputed_derived_) += again;
  }

  F om_[groups];
  unsigned check_[groups];
  D w_c_[groups], w_s_[groups], phase1_[groups];  // sample 1's exponentials and phase
  D last_c_[groups], last_s_[groups];             // the previous sample's
  F last_phase_[groups];
  double dt_;
  std::size_t half_;
  double* work_;
  std::size_t count_;
  std::size_t library_ = 0, recomputed_library_ = 0, recomputed_derived_ = 0;
};

// The trapezoid sums of a batch, one frequency a lane, held in double between
// the steps (every value in them is a float, so that is exact).
template <class V>
class Sums {
 public:
  using F = typename V::F;
  using D = typename V::D;
  static constexpr std::size_t groups = Rows<V>::groups;

  explicit Sums(double dt) : dt_half_(V::set1_d(dt * 0.5)) {
    for (std::size_t g = 0; g < groups; ++g) {
      fv1_re_[g] = fv1_im_[g] = dv_re_[g] = dv_im_[g] = V::set1_d(0);
    }
  }

  // The scalar step of sums_scalar for every lane, with the same results in
  // every bit, in two fewer operations. The product of two floats is exact in
  // double, so its rounding to float is the float product. And (x dt) / 2 is
  // x (dt / 2): halving is exact, and so commutes with rounding, unless it
  // underflows, which x dt, made of floats and far above the smallest normal
  // double, never does (`dt_half_` is dt * 0.5, also exact).
  [[gnu::always_inline]] void step(float rate, const F* ex_re, const F* ex_im) {
    const F r = V::set1_f(rate);
    for (std::size_t g = 0; g < groups; ++g) {
      const D fv2_re = V::to_d(V::mul_f(r, ex_re[g]));
      const D fv2_im = V::to_d(V::mul_f(r, ex_im[g]));
      const D inc_re = V::mul(V::add(fv1_re_[g], fv2_re), dt_half_);
      const D inc_im = V::mul(V::add(fv1_im_[g], fv2_im), dt_half_);
      dv_re_[g] = V::to_d(V::to_f(V::add(dv_re_[g], inc_re)));
      dv_im_[g] = V::to_d(V::to_f(V::add(dv_im_[g], inc_im)));
      fv1_re_[g] = fv2_re;
      fv1_im_[g] = fv2_im;
    }
  }

  void store(std::size_t count, float* sum) const {
    alignas(64) float re[batch], im[batch];
    for (std::size_t g = 0; g < groups; ++g) {
      V::store_f(re + g * V::lanes, V::to_f(dv_re_[g]));
      V::store_f(im + g * V::lanes, V::to_f(dv_im_[g]));
    }
    for (std::size_t f = 0; f < count; ++f) {
      sum[2 * f] = re[f];
      sum[2 * f + 1] = im[f];
    }
  }

 private:
  D dt_half_;
  D fv1_re_[groups], fv1_im_[groups], dv_re_[groups], dv_im_[groups];
};

// The one pipelining scheme: sample after sample, the exponentials of the
// batch's lanes, then the steps of their sums. Past sample 1 and up to
// max_derived there is no library call (the calls leave no vector register
// intact), so the sums stay in registers; the chains of the sums are
// latency-bound and the next sample's derivations throughput-bound and
// independent of them, so the processor overlaps the two.
// Every multiple of interruption_interval lies past max_derived, where the
// samples are taken one at a time: there the run asks `stop`.
static_assert(interruption_interval > max_derived);
template <class V, class Consume>
Counts run(const float* om, std::size_t count, double dt, std::size_t n, double* work,
           Consume&& consume, Interruption stop = {}) {
  using F = typename V::F;
  constexpr std::size_t groups = Rows<V>::groups;
  Rows<V> rows(om, count, dt, n, work);
  F re[groups], im[groups];
  if (n == 0) return rows.counts(0);
  rows.library(1, re, im);
  consume(1, re, im);
  const std::size_t last = n < max_derived ? n : max_derived;
  std::size_t j = 2;
  for (; j + 1 <= last; j += 2) {
    rows.doubled(j, re, im);
    consume(j, re, im);
    rows.turned(j + 1, re, im);
    consume(j + 1, re, im);
  }
  if (j <= last) {
    rows.doubled(j, re, im);
    consume(j, re, im);
    ++j;
  }
  for (; j <= n; ++j) {
    if (stop_before(stop, j)) break;
    rows.library(j, re, im);
    consume(j, re, im);
  }
  return rows.counts(j - 1);
}

template <class V>
Counts vector_sums(const float* om, std::size_t count, double dt, const float* rate, std::size_t n,
                   float* sum, double* work, Interruption stop) {
  using F = typename V::F;
  Sums<V> sums(dt);
  const Counts counts = run<V>(
      om, count, dt, n, work,
      [&](std::size_t j, const F* re, const F* im) { sums.step(rate[j], re, im); }, stop);
  sums.store(count, sum);
  return counts;
}

template <class V>
Counts vector_rows(const float* om, std::size_t count, double dt, std::size_t n, float* re,
                   float* im, double* work) {
  using F = typename V::F;
  return run<V>(om, count, dt, n, work, [&](std::size_t j, const F* ex_re, const F* ex_im) {
    alignas(64) float r[batch], i[batch];
    for (std::size_t g = 0; g < Rows<V>::groups; ++g) {
      V::store_f(r + g * V::lanes, ex_re[g]);
      V::store_f(i + g * V::lanes, ex_im[g]);
    }
    for (std::size_t f = 0; f < count; ++f) {
      re[f * n + j - 1] = r[f];
      im[f * n + j - 1] = i[f];
    }
  });
}

// The library path alone, for arbitrary phases.
template <class V>
Counts vector_library(const float* phase, std::size_t n, float* re, float* im) {
  Counts counts;
  const typename V::D margin = V::set1_d(library_margin);
  std::size_t k = 0;
  for (; k + V::lanes <= n; k += V::lanes) {
    const typename V::F p = V::load_f(phase + k);
    typename V::D c, s;
    V::sincos(p, c, s);
    typename V::F r, i;
    counts.recomputed += settle<V>(p, c, s, margin, (1u << V::lanes) - 1, r, i);
    V::store_f(re + k, r);
    V::store_f(im + k, i);
  }
  counts.library = k;
  for (; k < n; ++k) scalar_exponential(phase[k], re[k], im[k]);
  counts.scalar = n - counts.library;
  return counts;
}

}  // namespace
}  // namespace spectrum::kernels
