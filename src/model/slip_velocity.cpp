#include "model/slip_velocity.hpp"

#include <cmath>

#include "model/samples_kernels.hpp"

namespace model {

// Every stored quantity is a float; each expression is evaluated in double
// (one operand widened first) and rounded once, where it is stored.

namespace {

// The rate of the rising phase am = 2 vm / td.
float rise_rate(float vm, float td) {
  return static_cast<float>((static_cast<double>(vm) + vm) / td);
}

// The breakpoint of the search's first trial, 1.01 td.
float first_trial(float td) {
  return static_cast<float>(static_cast<double>(td) * 1.01f);
}

// The slip of the rising phase alone up to 2 td, where the arch comes back to
// zero: 4/3 vm td (the balance of a zero target with the breakpoint at 2 td,
// where the later phases vanish). Not-a-number when tr <= 2 td.
float rise_slip(float am, float td, float tr, float ts) {
  return tslip(0.0f, static_cast<float>(2.0 * td), am, td, tr, ts).res;
}

}  // namespace

void set_grid(Samples& tm) {
  for (int i = 0; i < nt; ++i) tm[i] = static_cast<float>(i * static_cast<double>(dt));
}

float peak_time(float fmax) {
  return static_cast<float>(1 / (static_cast<double>(fmax) * 3.1415927f));
}

float decay_start(float ts) {
  return static_cast<float>((static_cast<double>(ts) + ts) / 3);
}

Balance tslip(float target, float tb, float am, float td, float tr, float ts) {
  Balance out;
  const double tb_ = tb;
  out.eps = static_cast<float>(tb_ / 2 * (1 - (tb_ / td) / 2) / (1 - tb_ / td) + tb_);
  if (out.eps > tb) out.eps = tb;

  // Powers and square roots are rounded to single precision before use.
  const float g = static_cast<float>(std::pow(tb_ - out.eps, 1.5));
  out.b = static_cast<float>(-(2.0 * am * (1 - tb_ / td)) * g);
  const float s = static_cast<float>(std::sqrt(static_cast<double>(tr) - out.eps));
  out.c = static_cast<float>(static_cast<double>(out.b) / s);
  out.ar = static_cast<float>(static_cast<double>(out.c) / (static_cast<double>(ts) - tr));

  // Slip of the rising phase, of the inverse square root phase and of the decay.
  const float tb3 = static_cast<float>(std::pow(tb_, 3.0));
  const float f1 = static_cast<float>(static_cast<double>(am) / 2 * tb_ * tb_ -
                                      static_cast<double>(am) / 6 * tb3 / td);
  const float root_tb = static_cast<float>(std::sqrt(tb_ - out.eps));
  const float f2 = static_cast<float>(2.0 * out.b * (static_cast<double>(s) - root_tb));
  const float f3 =
      static_cast<float>(static_cast<double>(out.c) / 2 * (static_cast<double>(ts) - tr));
  out.res = static_cast<float>(static_cast<double>(f1) + f2 + f3 - target);
  return out;
}

Breakpoint vslip(std::span<const float> tm, float slip, float td, float vm, float tr, float ts,
                 std::span<float> rate, InstructionSet set) {
  constexpr float error = 1.0e-5f;  // the search stops once the step is no larger (s)
  Breakpoint found;
  found.am = rise_rate(vm, td);

  const auto balance = [&](float tb) {
    ++found.tslip_calls;
    found.last = tslip(slip, tb, found.am, td, tr, ts);
    return found.last.res;
  };

  // Walk right in steps of td until the balance changes sign (isw = 1), then
  // halve the step, keeping x at the left end of the bracket (isw = 2).
  int isw = 1;
  float h = td;
  float x = first_trial(td);
  float y1 = balance(x);
  const float first_balance = y1;
  for (;;) {
    const float trial = static_cast<float>(static_cast<double>(x) + h);
    const float y2 = balance(trial);
    if (static_cast<double>(y1) * y2 > 0) {
      if (isw == 1 && trial == x) break;  // x + h rounds to x: the walk can no longer move
      x = trial;
      y1 = y2;
      if (isw == 1) continue;
    }
    h = static_cast<float>(static_cast<double>(h) / 2);
    isw = 2;
    if (!std::isfinite(h)) break;  // an infinite step never shrinks
    if (!(h > error)) break;
  }
  found.tb = x;

  const Balance& last = found.last;
  found.valid = found.am > 0 && slip > 0 && first_balance >= 0 &&
                slip >= rise_slip(found.am, td, tr, ts) && std::isfinite(found.tb) &&
                std::isfinite(last.eps) && std::isfinite(last.b) && std::isfinite(last.c) &&
                std::isfinite(last.ar) && !(found.tb > 2.0 * td);

  // Sample with the coefficients of the last trial.
  sample(found, td, tr, ts, tm, rate, set);
  return found;
}

namespace kernels {

float samples_scalar(const Phases& p, const float* t, std::size_t n, float* rate, float v) {
  for (std::size_t i = 0; i < n; ++i) rate[i] = v = sample_at(p, t[i], v);
  return v;
}

}  // namespace kernels

void sample(const Breakpoint& found, float td, float tr, float ts, std::span<const float> tm,
            std::span<float> rate, InstructionSet set) {
  const Balance& k = found.last;
  const kernels::Phases p{found.tb, tr, ts, k.b, found.am, td, k.b, k.eps, k.c, k.ar, tr};
  const std::size_t n = tm.size();
  switch (set) {
#if defined(__x86_64__)
    case InstructionSet::avx2:
      kernels::samples_avx2(p, tm.data(), n, rate.data(), 0);
      return;
    case InstructionSet::avx512:
      kernels::samples_avx512(p, tm.data(), n, rate.data(), 0);
      return;
#endif
    default:
      kernels::samples_scalar(p, tm.data(), n, rate.data(), 0);
  }
}

SlipRange slip_limits(float fmax, float vm, float ts) {
  if (!search_bounded(fmax, ts)) return {};
  const float td = peak_time(fmax), tr = decay_start(ts);
  const float am = rise_rate(vm, td);
  const float first = first_trial(td);
  const float low = rise_slip(am, td, tr, ts);
  const float high = tslip(0.0f, first, am, td, tr, ts).res;
  SlipRange none;
  if (!(am > 0) || !(low > 0) || !(high > low) || !std::isfinite(high)) return none;

  // Each end is moved inward, one float at a time, to the first slip that
  // vslip turns into a valid function. At the top the first balance, the
  // three phases summed in double less the slip, is negative for the float
  // just above that sum, which `high` (the sum rounded to nearest) may be: a
  // search that then walks on to tr is not run. At the bottom the rounding of
  // the flat arch near 2 td may take the breakpoint past 2 td for a slip a few
  // units of the last place above 4/3 vm td.
  const float top =
      tslip(high, first, am, td, tr, ts).res < 0 ? std::nextafter(high, -INFINITY) : high;
  // (A few steps at most over wide sweeps of fmax, vm and ts; an end not
  // found within most_steps leaves the range empty.)
  constexpr int most_steps = 64;
  const auto valid = [&](float slip) { return vslip({}, slip, td, vm, tr, ts, {}).valid; };
  const auto inward = [&](float from, float toward) {
    for (int steps = 0; steps <= most_steps; ++steps, from = std::nextafter(from, toward)) {
      if (valid(from)) return from;
    }
    return none.low;
  };
  SlipRange range;
  range.high = inward(top, -INFINITY);
  range.low = inward(low, INFINITY);
  if (range.empty()) return none;
  return range;
}

}  // namespace model
