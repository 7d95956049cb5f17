// The slip velocity function: a rising arch that peaks at td, an inverse
// square root phase from the breakpoint tb, a linear decay from tr to zero at
// ts, then rest. tb is searched so that the total slip is the requested one.
#pragma once

#include <array>
#include <limits>
#include <span>

#include "model/instruction_set.hpp"

namespace model {

// The fixed sample grid.
inline constexpr int nt = 1001;        // number of samples
inline constexpr float dt = 0.01f;     // sample interval (s)
inline constexpr int capacity = 2000;  // declared size of every per-sample array
static_assert(nt <= capacity);

using Samples = std::array<float, capacity>;

// tm(i) = (i - 1) dt for samples i = 1..nt (stored at index i - 1).
void set_grid(Samples& tm);

// The times the run derives from the answers: the time of peak slip velocity
// td = 1 / (fmax pi), with pi the float 3.1415927, and the start of the
// linear decay tr = (ts + ts) / 3 (s).
float peak_time(float fmax);
float decay_start(float ts);

// Results of tslip: the slip balance and the coefficients of the later phases.
struct Balance {
  float res = 0;  // slip of the function less the target
  float b = 0;    // inverse square root phase: b / sqrt(t - eps)
  float c = 0;    // its value at tr
  float ar = 0;   // slope of the linear decay
  float eps = 0;
};

// Slip balance for the trial breakpoint tb.
Balance tslip(float target, float tb, float am, float td, float tr, float ts);

// The breakpoint found by vslip and the coefficients it sampled with.
struct Breakpoint {
  float tb = 0;
  float am = 0;  // 2 vm / td
  Balance last;  // outputs of the last trial made
  int tslip_calls = 0;
  // Whether the function is valid: a rising phase (am > 0), a positive slip
  // between the rising phase's own slip up to 2 td (4/3 vm td, the balance at
  // 2 td, where the arch comes back to zero) and the slip of the function
  // with its breakpoint at the search's first trial 1.01 td (the first
  // balance is not negative), finite coefficients, and the breakpoint found
  // at most 2 td. With td = peak_time(fmax) and tr = decay_start(ts) this
  // holds for exactly the slips of slip_limits(fmax, vm, ts), where
  // search_bounded(fmax, ts) (beyond it slip_limits gives no range).
  //
  // A valid function carries about slip + last.res, the slip of the last
  // trial's breakpoint: near the slip asked for, but for the search's final
  // step, which moves it most at the range's high end (the example's answers
  // with the slip at that end fall 0.46 % short; a larger fmax or a longer
  // ts, more).
  //
  // A valid function is finite and not negative, but for what rounding and
  // the search's last step leave: samples of the linear decay just before ts
  // may lie a few units of the last place below zero; and for a slip just
  // above the range's low end (a breakpoint within a few search steps, 1e-5 s
  // each, of 2 td) the last trial, whose coefficients the function is sampled
  // with, may lie past the breakpoint with last.eps > tb: the samples at
  // times in (tb, last.eps], at most 2e-5 s, are then not-a-number or
  // infinite, and those just after it may be far larger than their
  // neighbours. An invalid function is what the search and the formulas give
  // for the slip, as the tool computes it: possibly negative or not-a-number
  // samples, or a slip other than the one asked for.
  bool valid = false;
};

// The bound of the search. From its first trial 1.01 td it walks right in
// steps of td until the balance changes sign; past the decay's start tr (or
// past 2 td, if that is later) the balance is not a number, which ends the
// walk too. So the walk takes at most about (tr - td) / td trials, some
// 2/3 pi fmax ts, and the halving that follows at most log2(td / 1e-5 s)
// (under 150 for any float td). Where fmax ts is more than max_fmax_ts, the
// export and the module refuse the inputs and slip_limits gives no range,
// before any search: up to it a search takes at most about 21,000 trials,
// under a millisecond, and slip_limits, which may search up to 130 times,
// some 80 ms at the most (bench/search_bench). Beyond it the walk may go
// on until x + td rounds back to x, some 2.5e7 trials, and the slip limits
// would take a minute. vslip itself searches for any inputs, as the tool
// does.
inline constexpr double max_fmax_ts = 1e4;  // Hz s

// Whether the search for fmax and ts is within that bound: false only when
// both are positive and fmax ts (their exact product) is more than
// max_fmax_ts. (Other inputs give no range in any case, and no long search.)
constexpr bool search_bounded(float fmax, float ts) {
  return !(fmax > 0 && ts > 0 && static_cast<double>(fmax) * ts > max_fmax_ts);
}

// Searches the breakpoint, then samples the function at tm(1..n) into rate
// (as sample does). Every input is taken as it is; found.valid says whether
// the result is the function for that slip.
Breakpoint vslip(std::span<const float> tm, float slip, float td, float vm, float tr, float ts,
                 std::span<float> rate, InstructionSet set = widest_instruction_set());

// Samples the function that vslip found, at any times tm (any order and
// spacing), into rate[i] for i < tm.size(): am t (1 - t / (2 td)) up to
// found.tb, found.last.b / sqrt(t - found.last.eps) up to tr,
// found.last.c - (t - tr) found.last.ar up to ts, zero after ts and before 0,
// each in double rounded to float. (A not-a-number time or bound leaves the
// sample at the value of the one before it, zero for the first.)
//
// Every instruction set gives the same floats in every bit; `set` only
// chooses how fast (it must be supported: see model/instruction_set.hpp).
void sample(const Breakpoint& found, float td, float tr, float ts, std::span<const float> tm,
            std::span<float> rate, InstructionSet set = widest_instruction_set());

// The range of slip (m) that the function reaches for given fmax (Hz), vm
// (m/s) and ts (s): the slips for which vslip gives a valid function, with
// td = peak_time(fmax) and tr = decay_start(ts). It runs from the slip of the
// rising phase alone up to 2 td, 4/3 vm td (a smaller slip would need the
// breakpoint past 2 td, where the arch is negative), to the slip of the
// function with its breakpoint at the search's first trial 1.01 td (no
// breakpoint balances a larger one). Each end is the float nearest its
// formula at which the search still gives a valid function: a few units of
// the last place inside the formula at most. Empty, both ends not-a-number,
// when no slip gives a valid function: fmax, vm or ts not positive, or too
// large or too small for the float formulas, or ts <= 3 td (the decay would
// start before 2 td); and empty, without a search, when fmax ts is beyond
// the search's bound (!search_bounded(fmax, ts)), whatever vslip gives there.
struct SlipRange {
  float low = std::numeric_limits<float>::quiet_NaN();
  float high = std::numeric_limits<float>::quiet_NaN();
  bool empty() const { return !(low <= high); }
  bool contains(float slip) const { return low <= slip && slip <= high; }
};
SlipRange slip_limits(float fmax, float vm, float ts);

}  // namespace model
