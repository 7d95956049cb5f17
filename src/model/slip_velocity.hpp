// The slip velocity function: a rising arch that peaks at td, an inverse
// square root phase from the breakpoint tb, a linear decay from tr to zero at
// ts, then rest. tb is searched so that the total slip is the requested one.
#pragma once

#include <array>
#include <span>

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
};

// Searches the breakpoint, then samples the function at tm(1..n) into rate.
Breakpoint vslip(std::span<const float> tm, float slip, float td, float vm, float tr, float ts,
                 std::span<float> rate);

}  // namespace model
