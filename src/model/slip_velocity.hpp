/**
 * @file slip_velocity.hpp
 * @brief The slip velocity function of the sliptf tool and its breakpoint
 *   search.
 *
 * The function rises as an arch that peaks at td, follows an inverse square
 * root phase from the breakpoint tb, decays linearly from tr to zero at ts,
 * then rests. tb is searched so that the total slip is the one asked for.
 *
 * Units throughout: times in s, slip in m, slip velocities in m/s, the rate
 * of the rising phase and the slope of the decay in m/s^2, frequencies in
 * Hz. Every quantity is stored as a float and every expression evaluated in
 * double, rounded once where it is stored, exactly as the tool does: the
 * results are the tool's floats bit for bit. No function here throws, reads
 * or writes anything but its arguments, or keeps any state but the processor
 * check of model/instruction_set.hpp.
 **********************************************************************/
#pragma once

#include <array>
#include <limits>
#include <span>

#include "model/instruction_set.hpp"

namespace model {

/// Number of samples of the tool's grid.
inline constexpr int nt = 1001;
/// Sample interval of the tool's grid (s).
inline constexpr float dt = 0.01f;
/// Declared size of every per-sample array of the tool.
inline constexpr int capacity = 2000;
static_assert(nt <= capacity);

/// The tool's per-sample array: times (s) or slip velocities (m/s).
using Samples = std::array<float, capacity>;

/**
 * The tool's grid of sample times.
 *
 * @param[out] tm its first nt entries are set to tm(i) = (i - 1) dt for
 *   samples i = 1..nt (stored at index i - 1): 0, 0.01, ... 10 s, each the
 *   float of (i - 1) times the float dt in double; the others are left as
 *   they are.
 *
 * Throws nothing.
 **********************************************************************/
void set_grid(Samples& tm);

/**
 * The time of the peak slip velocity.
 *
 * @param[in] fmax the highest frequency (Hz); any float, positive for a
 *   valid function.
 * @return td = 1 / (fmax pi) (s), with pi the float 3.1415927, rounded to
 *   float: infinite for fmax 0, negative for a negative fmax.
 *
 * Throws nothing.
 **********************************************************************/
float peak_time(float fmax);

/**
 * The start of the linear decay.
 *
 * @param[in] ts the duration of slipping (s); any float, more than 3 td
 *   for a valid function.
 * @return tr = (ts + ts) / 3 (s), rounded to float.
 *
 * Throws nothing.
 **********************************************************************/
float decay_start(float ts);

/// The result of tslip: the slip balance and the coefficients of the phases
/// after the breakpoint.
struct Balance {
  float res = 0;  ///< slip of the function less the target (m)
  float b = 0;    ///< inverse square root phase b / sqrt(t - eps) (m/s^0.5)
  float c = 0;    ///< its value at tr (m/s)
  float ar = 0;   ///< slope of the linear decay (m/s^2)
  float eps = 0;  ///< offset of the inverse square root phase (s), at most tb
};

/**
 * The slip balance of a trial breakpoint, one step of vslip's search.
 *
 * @param[in] target the slip asked for (m).
 * @param[in] tb the trial breakpoint (s), between td and 2 td in the search.
 * @param[in] am the rate of the rising phase, 2 vm / td (m/s^2).
 * @param[in] td the time of the peak slip velocity (s), peak_time(fmax).
 * @param[in] tr the start of the linear decay (s), decay_start(ts).
 * @param[in] ts the duration of slipping (s), more than tr.
 * @return the balance and the coefficients: every input is taken as it is,
 *   and outside the ranges above the formulas give what they give
 *   (possibly not-a-number or infinite fields).
 *
 * Throws nothing.
 **********************************************************************/
Balance tslip(float target, float tb, float am, float td, float tr, float ts);

/// The breakpoint found by vslip and the coefficients it samples with.
struct Breakpoint {
  float tb = 0;         ///< the breakpoint (s)
  float am = 0;         ///< rate of the rising phase, 2 vm / td (m/s^2)
  Balance last;         ///< the outputs of the last trial made
  int tslip_calls = 0;  ///< number of slip balances evaluated (tslip calls)
  /**
   * Whether the function is valid: a rising phase (am > 0), a positive slip
   * between the rising phase's own slip up to 2 td (4/3 vm td, the balance at
   * 2 td, where the arch comes back to zero) and the slip of the function
   * with its breakpoint at the search's first trial 1.01 td (the first
   * balance is not negative), finite coefficients, and the breakpoint found
   * at most 2 td. With td = peak_time(fmax) and tr = decay_start(ts) this
   * holds for exactly the slips of slip_limits(fmax, vm, ts), where
   * search_bounded(fmax, ts) (beyond it slip_limits gives no range).
   *
   * A valid function carries about slip + last.res, the slip of the last
   * trial's breakpoint: near the slip asked for, but for the search's final
   * step, which moves it most at the range's high end (the example's answers
   * with the slip at that end fall 0.46 % short; a larger fmax or a longer
   * ts, more).
   *
   * A valid function is finite and not negative, but for what rounding and
   * the search's last step leave: samples of the linear decay just before ts
   * may lie a few units of the last place below zero; and for a slip just
   * above the range's low end (a breakpoint within a few search steps, 1e-5 s
   * each, of 2 td) the last trial, whose coefficients the function is sampled
   * with, may lie past the breakpoint with last.eps > tb: the samples at
   * times in (tb, last.eps], at most 2e-5 s, are then not-a-number or
   * infinite, and those just after it may be far larger than their
   * neighbours. An invalid function is what the search and the formulas give
   * for the slip, as the tool computes it: possibly negative or not-a-number
   * samples, or a slip other than the one asked for.
   */
  bool valid = false;
};

/**
 * The bound of the search. From its first trial 1.01 td it walks right in
 * steps of td until the balance changes sign; past the decay's start tr (or
 * past 2 td, if that is later) the balance is not a number, which ends the
 * walk too. So the walk takes at most about (tr - td) / td trials, some
 * 2/3 pi fmax ts, and the halving that follows at most log2(td / 1e-5 s)
 * (under 150 for any float td). Where fmax ts is more than max_fmax_ts, the
 * export and the module refuse the inputs and slip_limits gives no range,
 * before any search: up to it a search takes at most about 21,000 trials,
 * under a millisecond, and slip_limits, which may search up to 130 times,
 * some 80 ms at the most (bench/search_bench). Beyond it the walk may go
 * on until x + td rounds back to x, some 2.5e7 trials, and the slip limits
 * would take a minute. vslip itself searches for any inputs, as the tool
 * does.
 **********************************************************************/
inline constexpr double max_fmax_ts = 1e4;  // Hz s

/**
 * Whether the search for fmax and ts is within that bound: false only when
 * both are positive and fmax ts (their exact product) is more than
 * max_fmax_ts. (Other inputs give no range in any case, and no long search.)
 *
 * Throws nothing.
 **********************************************************************/
constexpr bool search_bounded(float fmax, float ts) {
  return !(fmax > 0 && ts > 0 && static_cast<double>(fmax) * ts > max_fmax_ts);
}

/**
 * Searches the breakpoint for a slip, then samples the function (as sample
 * does).
 *
 * @param[in] tm the sample times (s): any number, order and spacing; an
 *   empty span searches without sampling.
 * @param[in] slip the final slip (m); the function is valid for the slips
 *   of slip_limits(fmax, vm, ts).
 * @param[in] td the time of the peak slip velocity (s), peak_time(fmax).
 * @param[in] vm the maximum slip velocity (m/s), positive.
 * @param[in] tr the start of the linear decay (s), decay_start(ts).
 * @param[in] ts the duration of slipping (s), more than 3 td.
 * @param[out] rate the slip velocity (m/s) at each time, rate[i] for
 *   tm[i]; it must hold at least tm.size() floats.
 * @param[in] set the instruction set to sample with, one that supported()
 *   accepts (by default the widest); every set gives the same floats.
 * @return the breakpoint, the coefficients sampled with, and whether the
 *   function is valid (Breakpoint::valid). Every input is taken as it is,
 *   as the tool takes its answers: outside the ranges above the search
 *   still ends, and the result says that the function is not valid.
 *
 * Throws nothing.
 **********************************************************************/
Breakpoint vslip(std::span<const float> tm, float slip, float td, float vm, float tr, float ts,
                 std::span<float> rate, InstructionSet set = widest_instruction_set());

/**
 * Samples a function that vslip found, at other times, without searching
 * again.
 *
 * The sample at t is am t (1 - t / (2 td)) up to found.tb,
 * found.last.b / sqrt(t - found.last.eps) up to tr,
 * found.last.c - (t - tr) found.last.ar up to ts, and zero after ts and
 * before 0, each in double rounded to float. (A not-a-number time or bound
 * leaves the sample at the value of the one before it, zero for the first.)
 *
 * @param[in] found what vslip returned for these td, tr and ts.
 * @param[in] td the time of the peak slip velocity (s), as given to vslip.
 * @param[in] tr the start of the linear decay (s), as given to vslip.
 * @param[in] ts the duration of slipping (s), as given to vslip.
 * @param[in] tm the sample times (s): any number, order and spacing.
 * @param[out] rate the slip velocity (m/s) at each time, rate[i] for
 *   tm[i]; it must hold at least tm.size() floats.
 * @param[in] set the instruction set to sample with, one that supported()
 *   accepts (by default the widest): every set gives the same floats in
 *   every bit, `set` only chooses how fast.
 *
 * Throws nothing.
 **********************************************************************/
void sample(const Breakpoint& found, float td, float tr, float ts, std::span<const float> tm,
            std::span<float> rate, InstructionSet set = widest_instruction_set());

/// A range of slip (m), the result of slip_limits: empty, both ends
/// not-a-number, when no slip gives a valid function.
/// Empty, without a search, also when fmax ts is beyond the search's bound
/// (!search_bounded(fmax, ts)), whatever vslip gives there.
struct SlipRange {
  float low = std::numeric_limits<float>::quiet_NaN();   ///< the smallest slip (m)
  float high = std::numeric_limits<float>::quiet_NaN();  ///< the largest slip (m)
  /// Whether no slip lies in the range.
  bool empty() const { return !(low <= high); }
  /// Whether `slip` (m) lies in the range, its ends included.
  bool contains(float slip) const { return low <= slip && slip <= high; }
};

/**
 * The range of slip that the function reaches: the slips for which vslip
 * gives a valid function, with td = peak_time(fmax) and
 * tr = decay_start(ts).
 *
 * It runs from the slip of the rising phase alone up to 2 td, 4/3 vm td (a
 * smaller slip would need the breakpoint past 2 td, where the arch is
 * negative), to the slip of the function with its breakpoint at the
 * search's first trial 1.01 td (no breakpoint balances a larger one). Each
 * end is the float nearest its formula at which the search still gives a
 * valid function: a few units of the last place inside the formula at most.
 *
 * @param[in] fmax the highest frequency (Hz), positive.
 * @param[in] vm the maximum slip velocity (m/s), positive.
 * @param[in] ts the duration of slipping (s), more than 3 td.
 * @return the range, low and high in m; empty when no slip gives a valid
 *   function: fmax, vm or ts not positive, or too large or too small for the
 *   float formulas, or ts <= 3 td (the decay would start before 2 td).
 *
 * Throws nothing.
 **********************************************************************/
SlipRange slip_limits(float fmax, float vm, float ts);

}  // namespace model
