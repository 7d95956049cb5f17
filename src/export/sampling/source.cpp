#include "sampling/source.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "errors/errors.hpp"
#include "number_text/number_text.hpp"
#include "numbers/numbers.hpp"

namespace exporter {

Times derive(const Inputs& in) {
  Times t;
  t.td = model::peak_time(in.fmax);
  t.tr = model::decay_start(in.ts);
  return t;
}

long samples_past_end(float ts, float dt, long limit) {
  const double steps = std::floor(static_cast<double>(ts) / dt);
  if (!(steps < static_cast<double>(limit))) return limit + 1;  // too many in any case
  auto k = static_cast<long>(steps);
  if (k < 0) k = 0;
  while (k > 0 && grid_time(k - 1, dt) > ts) --k;
  while (grid_time(k, dt) <= ts) ++k;
  return k + 1;
}

namespace {
// The first step k whose time is at or past `t` (strictly past with
// `strict`), or limit + 1 when that is beyond `limit`.
long first_step(float t, bool strict, float dt, double onset, long limit) {
  const double estimate = std::floor((static_cast<double>(t) + onset) / dt);
  if (!(estimate < static_cast<double>(limit))) return limit + 1;
  long k = std::max(0L, static_cast<long>(estimate));
  const auto past = [&](long i) {
    const float at = step_time(i, dt, onset);
    return strict ? at > t : at >= t;
  };
  while (k > 0 && past(k - 1)) --k;
  while (!past(k)) {
    if (++k > limit) return limit + 1;
  }
  return k;
}
}  // namespace

StepRecord step_record(float ts, float dt, double onset, std::optional<long> samples, long limit) {
  StepRecord r;
  const long rest = samples ? *samples : samples_past_end(ts, dt, limit);
  const float end = grid_time(std::min(rest, limit) - 1, dt);
  const auto count = [limit](long k) { return k > limit ? limit + 1 : k + 1; };
  r.through = count(first_step(end, false, dt, onset, limit));
  r.needed = count(first_step(ts, true, dt, onset, limit));
  const long start = first_step(0.0f, false, dt, onset, limit);
  r.first = start > limit ? limit : std::max(0L, start - 1);
  return r;
}

long samples_up_to(float duration, float dt) {
  const double steps = std::floor(static_cast<double>(duration) / dt);
  if (!(steps < max_samples)) return max_samples + 1;  // too many in any case
  auto k = static_cast<long>(steps);
  if (k < 0) return 1;
  while (k > 0 && grid_time(k, dt) > duration) --k;
  while (grid_time(k + 1, dt) <= duration) ++k;
  return k + 1;
}

std::string short_record(long samples, std::optional<float> duration, float ts, float dt) {
  const long needed = samples_past_end(ts, dt);
  if (samples >= needed) return {};
  const auto text = [](float v) {
    std::string s;
    append_shortest(s, v);
    return s;
  };
  const std::string last = text(grid_time(needed - 1, dt)) + " s";
  const std::string count = std::to_string(needed) + " samples";
  std::string why =
      duration ? text(*duration) + " s ends" : std::to_string(samples) + " samples end";
  why += " before the function comes to rest at ts = " + text(ts) + " s: at least ";
  why += duration ? last + " (" + count : count + " (" + last;
  return why + " at --dt " + text(dt) + ") needed, or --truncate to cut it";
}

std::string unbounded_search(const Inputs& in) {
  if (model::search_bounded(in.fmax, in.ts)) return {};
  std::string s = "fmax x ts = ";
  append_shortest(s, in.fmax);
  s += " Hz x ";
  append_shortest(s, in.ts);
  return s + " s is more than " + brief(model::max_fmax_ts) +
         ", the most the breakpoint search is bounded for";
}

PerSlipRange per_slip_range(float fmax, float ts) {
  PerSlipRange r;
  const model::SlipRange of_one = model::slip_limits(fmax, 1.0f, ts);
  if (of_one.empty()) return r;
  // Within the ends the search reaches every slip from 1 mm to 1 km by
  // K x slip; at them, some (three units of the last place decide either
  // way): eight units inside.
  constexpr int kInside = 8;
  float low = static_cast<float>(1.0 / of_one.high);
  float high = static_cast<float>(1.0 / of_one.low);
  for (int i = 0; i < kInside; ++i) {
    low = std::nextafter(low, std::numeric_limits<float>::infinity());
    high = std::nextafter(high, 0.0f);
  }
  if (!(low <= high) || !std::isfinite(high)) return r;
  r.low = low;
  r.high = high;
  return r;
}

std::string per_slip_out_of_reach(float k, const PerSlipRange& range, float fmax, float ts) {
  if (range.contains(k)) return {};
  const std::string inputs = "fmax_hz " + brief(fmax) + " and ts_s " + brief(ts);
  std::string why = brief_beside(k, {range.low, range.high}, true) +
                    " is out of reach: vm = K x slip gives no slip a valid function ";
  if (range.empty()) return why + "for any K at " + inputs;
  // The ends as the floats they are, so that either, typed as shown, is in.
  std::string from, to;
  append_shortest(from, range.low);
  append_shortest(to, range.high);
  return why + "(K from " + from + " to " + to + " per s for " + inputs + ")";
}

namespace {

[[noreturn]] void refuse(const Inputs& in, const char* what) {
  const model::SlipRange lim = model::slip_limits(in.fmax, in.vm, in.ts);
  const std::string given = "slip " + brief(in.slip) + " m";
  const std::string with = " for vm " + brief(in.vm) + " m/s, ts " + brief(in.ts) + " s and fmax " +
                           brief(in.fmax) + " Hz";
  if (lim.empty()) throw InputError("no slip gives a valid function" + with + ": " + what);
  if (in.slip > lim.high) {
    throw InputError(given + " is more than the function can reach" + with + " (at most " +
                     brief(lim.high) + " m): " + what);
  }
  if (in.slip < lim.low) {
    throw InputError(given + " is less than the rising phase alone gives" + with +
                     " (at least 4/3 vm td = " + brief(lim.low) + " m): " + what);
  }
  throw InputError(given + " gives no valid function" + with + " (slip between " + brief(lim.low) +
                   " and " + brief(lim.high) + " m expected): " + what);
}

}  // namespace

namespace {

// The checks of a function sampled into out.rate at tm with out.found.
void check_sampled(const Inputs& in, std::span<const float> tm, Sampled& out) {
  const Times& t = out.times;
  const model::Balance& k = out.found.last;
  if (!std::isfinite(k.b) || !std::isfinite(k.c) || !std::isfinite(k.ar) || !std::isfinite(k.eps) ||
      !std::isfinite(out.found.tb)) {
    refuse(in, "its coefficients are not-a-number");
  }
  // Beyond 2 td the rising arch is negative.
  if (out.found.tb > 2.0 * t.td) refuse(in, "its rising phase goes negative");
  // What the library calls invalid is refused too (a decay that starts
  // before 2 td, a slip just outside the range), so that both agree.
  if (!out.found.valid) refuse(in, "the search gives no valid function for it");

  // Most functions have every sample finite and not negative: then only a
  // negative zero is made zero (v + 0 is v, and +0 for either zero), in a
  // loop without branches; otherwise each sample is looked at in turn.
  // The samples' sum is added up in the same pass, in order (a zero's sign
  // changes no sum that starts at +0).
  bool plain = true;
  double sum = 0;
  for (const float v : out.rate) {
    plain &= (v >= 0) & (v <= std::numeric_limits<float>::max());
    sum += v;
  }
  if (plain) {
    for (float& v : out.rate) v += 0.0f;
    out.sum = sum;
    return;
  }
  // In the linear decay c - (t - tr) ar, rounding may leave the value at ts a
  // few units of the last place below zero.
  const double hair = 1e-5 * std::fabs(static_cast<double>(k.c));
  for (std::size_t i = 0; i < tm.size(); ++i) {
    float& v = out.rate[i];
    if (std::isnan(v)) refuse(in, "its samples are not-a-number");
    if (v < 0) {
      if (tm[i] > t.tr && tm[i] <= in.ts && v >= -hair) {
        v = 0;
        ++out.zeroed;
      } else {
        refuse(in, "its samples go negative");
      }
    }
    if (v == 0) v = 0;  // no negative zero
    if (!std::isfinite(v)) refuse(in, "its samples are not finite");
  }
  out.sum = 0;
  for (const float v : out.rate) out.sum += v;
}

void begin(const Inputs& in, std::size_t samples, Sampled& out) {
  out.in = in;
  out.times = derive(in);
  out.rate.resize(samples);
  out.whole.reset();
  out.zeroed = 0;
}

}  // namespace

void sample_function(const Inputs& in, std::span<const float> tm, Sampled& out) {
  if (const std::string why = unbounded_search(in); !why.empty()) {
    throw InputError("fmax_hz and ts_s: " + why);
  }
  begin(in, tm.size(), out);
  const Times& t = out.times;
  out.found = model::vslip(tm, in.slip, t.td, in.vm, t.tr, in.ts, out.rate);
  check_sampled(in, tm, out);
}

void sample_function(const Inputs& in, const model::Breakpoint& found, std::span<const float> tm,
                     Sampled& out) {
  begin(in, tm.size(), out);
  const Times& t = out.times;
  out.found = found;
  model::sample(found, t.td, t.tr, in.ts, tm, out.rate);
  check_sampled(in, tm, out);
}

namespace {

// The sums of the function at the times time(0), time(1), ... up to and
// including the first that `last(k, t)` says ends it, sampled and added a
// block at a time. The breakpoint search depends on the inputs only, so each
// sample is the one a single call over all the times gives.
template <typename Time, typename Last>
Sampled::Sums whole_sums(const Inputs& in, Time time, Last last) {
  constexpr long kBlock = 65536;
  std::vector<float> tm;
  tm.reserve(kBlock);
  Sampled block;
  Sampled::Sums sums;
  float before = 0;
  bool more = true;
  for (long first = 0; more; first += kBlock) {
    tm.clear();
    for (long k = first; more && k < first + kBlock; ++k) {
      tm.push_back(time(k));
      more = !last(k, tm.back());
    }
    sample_function(in, tm, block);
    for (std::size_t i = 0; i < tm.size(); ++i) {
      const float v = block.rate[i];
      if (first > 0 || i > 0) sums.halves += (static_cast<double>(before) + v) / 2;
      sums.plain += v;
      before = v;
    }
  }
  return sums;
}

[[noreturn]] void too_many(float dt) {
  std::string step;
  append_shortest(step, dt);
  throw InputError("--dt: the whole function, up to ts, has more than the " +
                   std::to_string(max_whole_samples) + " samples at --dt " + step +
                   " s that the scale of a record cut short is summed from");
}

}  // namespace

void sample_whole(const Inputs& in, float dt, Sampled& out) {
  const long n = samples_past_end(in.ts, dt, max_whole_samples);
  if (n > max_whole_samples) too_many(dt);
  out.whole = whole_sums(
      in, [dt](long k) { return grid_time(k, dt); }, [n](long k, float) { return k + 1 == n; });
}

void sample_whole_steps(const Inputs& in, float dt, double onset, Sampled& out) {
  const long n = samples_past_end(in.ts, dt, max_whole_samples);
  if (n > max_whole_samples) too_many(dt);
  const float end = grid_time(n - 1, dt);
  out.whole = whole_sums(
      in, [dt, onset](long k) { return step_time(k, dt, onset); },
      [end, dt](long k, float t) {
        if (k >= max_whole_samples) too_many(dt);
        return t >= end;
      });
}

double Sampled::basis_trapezoid(double dt) const {
  return whole ? whole->halves * dt : trapezoid(rate, dt);
}

double Sampled::basis_dt_sum(double dt) const {
  return whole ? whole->plain * dt : sum * dt;
}

double trapezoid(std::span<const float> v, double dt) {
  if (v.size() < 2) return 0;
  double s = 0;
  for (std::size_t i = 1; i < v.size(); ++i) s += (static_cast<double>(v[i - 1]) + v[i]) / 2;
  return s * dt;
}

double dt_sum(std::span<const float> v, double dt) {
  double s = 0;
  for (float x : v) s += x;
  return s * dt;
}

}  // namespace exporter
