// One source: the tool's four inputs, the times derived from them, and the
// slip velocity function of the model sampled on a grid, refused when the
// model gives no valid function for the inputs.
#pragma once

#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "model/slip_velocity.hpp"

namespace exporter {

struct Inputs {
  float fmax = 0;  // highest frequency (Hz)
  float slip = 0;  // final slip (m)
  float vm = 0;    // maximum slip velocity (m/s)
  float ts = 0;    // duration of slipping (s)
};

// The times the tool derives from its inputs, by the same expressions:
// td = 1 / (pi fmax) with pi the float 3.1415927, tr = 2 ts / 3.
struct Times {
  float td = 0;
  float tr = 0;
};
Times derive(const Inputs& in);

// Sample k of a grid (k = 0, 1, ...) lies at float(k * dt), as on the tool's grid.
inline float grid_time(long k, float dt) {
  return static_cast<float>(k * static_cast<double>(dt));
}

// Largest number of samples of one function.
inline constexpr long max_samples = 10'000'000;

// Largest number of samples of the whole function that the scale of a record
// cut short is worked out from (integrated as they are computed, never held).
inline constexpr long max_whole_samples = 1'000'000'000;

// Number of grid samples up to and including the first one past ts (where the
// function is at rest): the default length of an exported function. Both
// counts stop at limit + 1 (more than allowed).
long samples_past_end(float ts, float dt, long limit = max_samples);

// Number of grid samples at times up to `duration`.
long samples_up_to(float duration, float dt);

// Why a record of `samples` grid samples, given by --samples or as `duration`
// by --duration, ends before a function of duration ts comes to rest (short of
// samples_past_end), with the length it needs and the way to cut it anyway,
// e.g. "1 s ends before the function comes to rest at ts = 2.8 s: at least
// 2.81 s (282 samples at --dt 0.01) needed, or --truncate to cut it". Empty
// when the record reaches rest.
std::string short_record(long samples, std::optional<float> duration, float ts, float dt);

// Why the breakpoint search is not run for in's fmax and ts, "fmax x ts =
// 1e+29 Hz x 2 s is more than 10000, the most the breakpoint search is
// bounded for" (each input as the shortest text of its float), or empty
// when model::search_bounded(in.fmax, in.ts). The point's options and a
// table's columns are refused so by name as they are read; sample_function()
// refuses the rest (a described fault's cell) by the keys fmax_hz and ts_s.
std::string unbounded_search(const Inputs& in);

// The range of K (1/s) for a vm tied to the slip, vm = K x slip, that the
// model reaches for fmax and ts. The model's reach scales with vm (slip and
// vm scaled together give the same breakpoint): model::slip_limits(fmax,
// vm, ts) is vm times that of vm 1 m/s, so K x slip reaches a slip exactly
// when K lies from 1 / (the largest slip of vm 1) to 1 / (the smallest),
// for every slip or for none. The ends are taken a few units of a float's
// last place inside those, where the rounding of K x slip and of the
// search decides otherwise. Empty (both ends not-a-number) when no vm
// reaches any slip for fmax and ts, or fmax x ts is beyond the search's
// bound.
struct PerSlipRange {
  float low = std::numeric_limits<float>::quiet_NaN();
  float high = std::numeric_limits<float>::quiet_NaN();
  bool empty() const { return !(low <= high); }
  bool contains(float k) const { return low <= k && k <= high; }
  // The slips (m) for which every K of a range is known to give a valid
  // function without a search, 1e-6 m to 1e6 m: over them the ends were
  // checked against the search for fmax from 0.1 to 100 Hz and ts from
  // 0.03 to 30 s (tests/export/source_test.cpp). Outside them the search
  // decides.
  static bool sure_for(float slip) { return slip >= 1e-6f && slip <= 1e6f; }
};
PerSlipRange per_slip_range(float fmax, float ts);

// Why K out of `range` (that of fmax and ts) reaches no slip: "0.1 is out
// of reach: vm = K x slip gives no slip a valid function (K from 0.334 to
// 2.36 for fmax_hz 1 and ts_s 4)"; empty when K is in the range.
std::string per_slip_out_of_reach(float k, const PerSlipRange& range, float fmax, float ts);

// The function of the model sampled at given times.
struct Sampled {
  Inputs in;
  Times times;
  model::Breakpoint found;
  std::vector<float> rate;  // slip velocity (m/s) at each time
  int zeroed = 0;           // samples a hair below zero written as zero
  double sum = 0;           // of `rate`, added in order: dt_sum(rate, dt) is sum * dt
  // When `rate` stops before the function's end: the sums of its samples on
  // the same grid up to the first one at rest, the basis of the rescaling (a
  // record cut short keeps the scale of the whole function).
  struct Sums {
    double halves = 0;  // of (v[k-1] + v[k]) / 2, k from 1: the trapezoid rule's
    double plain = 0;   // of v[k]: SRF's
  };
  std::optional<Sums> whole;
  bool cut() const { return whole.has_value(); }
  // The integrals of the basis (the record, or the whole function when it is
  // cut), by the trapezoid rule and as dt times the sum of the samples: the
  // very values of trapezoid() and dt_sum() of the whole function's samples.
  double basis_trapezoid(double dt) const;
  double basis_dt_sum(double dt) const;
};

// Samples the model at `tm` (any times, in order). Throws InputError for
// inputs beyond the search's bound (unbounded_search), without searching;
// and, with the reason and the limit of the slip (model::slip_limits), when
// the model gives no valid function:
// not-a-number samples or coefficients (a slip beyond what any breakpoint up
// to tr gives), or a rising phase that goes negative (a slip below the rising
// phase's own). A sample of the linear decay that rounding leaves a hair below
// zero is set to zero.
void sample_function(const Inputs& in, std::span<const float> tm, Sampled& out);
// The same for the function that an earlier sample_function() with the same inputs
// found (its `found`), without searching its breakpoint again: the same
// floats, checks and refusals.
void sample_function(const Inputs& in, const model::Breakpoint& found, std::span<const float> tm,
                     Sampled& out);

// Sets out.whole to the sums of the whole function on the grid of dt, up to
// the first sample at rest past ts: its samples computed and added a block
// at a time, in the order trapezoid() and dt_sum() add them. Throws
// InputError naming --dt when the whole function has more than
// max_whole_samples samples.
void sample_whole(const Inputs& in, float dt, Sampled& out);
// The same at a solver's steps that start `onset` before the function
// (times k dt - onset), up to the first step at or past the grid's sample
// at rest.
void sample_whole_steps(const Inputs& in, float dt, double onset, Sampled& out);

// The record of a function that starts `onset` seconds after a solver's
// first step, at the solver's steps k dt (time float(k dt - onset) in the
// function's own clock, k from 0), as SPECFEM3D reads one value a step:
// `first`, the step the samples begin at (the last before the onset; the
// function is 0 at every step before it); `through`, the steps from 0 up to
// the first at or past the grid's sample at rest (the whole record);
// `needed`, the steps from 0 through the first past ts, the fewest that let
// the function come to rest. `samples`, when given, is the record's length
// on the grid in place of the one at rest (a single source's --duration or
// --samples). Counts past `limit` are given as limit + 1.
struct StepRecord {
  long first = 0, through = 0, needed = 0;
};
inline float step_time(long k, float dt, double onset) {
  return static_cast<float>(static_cast<double>(grid_time(k, dt)) - onset);
}
StepRecord step_record(float ts, float dt, double onset, std::optional<long> samples = std::nullopt,
                       long limit = max_samples);

// Discrete integrals of samples spaced dt: the trapezoid rule, and dt times
// the plain sum (SRF's), in double.
double trapezoid(std::span<const float> v, double dt);
double dt_sum(std::span<const float> v, double dt);

}  // namespace exporter
