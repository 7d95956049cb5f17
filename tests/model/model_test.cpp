// The breakpoint search and the sampled slip velocity function.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <numbers>
#include <span>
#include <string>
#include <vector>

#include "model/slip_velocity.hpp"

namespace {

using model::nt;

float td_of(float fmax) {
  return static_cast<float>(1 / (static_cast<double>(fmax) * 3.1415927f));
}
float tr_of(float ts) {
  return static_cast<float>((static_cast<double>(ts) + ts) / 3);
}

struct ModelRun {
  model::Samples tm{};
  model::Samples rate{};
  model::Breakpoint found;
  float td, tr, vm, ts;

  ModelRun(float fmax, float slip, float vm_, float ts_)
      : td(td_of(fmax)), tr(tr_of(ts_)), vm(vm_), ts(ts_) {
    model::set_grid(tm);
    found =
        model::vslip(std::span(tm.data(), nt), slip, td, vm, tr, ts, std::span(rate.data(), nt));
  }
  std::span<const float> samples() const { return {rate.data(), static_cast<std::size_t>(nt)}; }
};

TEST(Grid, RunsFromZeroToTenSeconds) {
  model::Samples tm{};
  model::set_grid(tm);
  EXPECT_EQ(tm[0], 0.0f);
  EXPECT_EQ(tm[1], 0.01f);
  EXPECT_EQ(tm[280], 2.8f);
  EXPECT_EQ(tm[nt - 1], 10.0f);
}

// A trial breakpoint between td and 2 td, worked through with every stored
// value rounded to single precision: eps = 1.125, g = 0.375^1.5, b = 2 g,
// s = sqrt(2.875), c = b / s, ar = c, f1 = 1.125.
TEST(Tslip, RoundsEveryStoredValue) {
  const model::Balance out = model::tslip(0.0f, 1.5f, 2.0f, 1.0f, 4.0f, 5.0f);
  EXPECT_EQ(out.eps, 1.125f);
  EXPECT_EQ(out.b, 0x1.d64d52p-2f);
  EXPECT_EQ(out.c, 0x1.155e78p-2f);
  EXPECT_EQ(out.ar, 0x1.155e78p-2f);
  EXPECT_EQ(out.res, 0x1.20b1ccp+1f);  // 1.125 + 0.99499196 + 0.13543409
}

TEST(Tslip, BreakpointBeyondTwiceTdClampsEps) {
  // Beyond 2 td the formula puts eps after tb: it is clamped, so the later
  // phases vanish and only the rising arch counts: 9 - 2/6 * 27 = 0.
  const model::Balance out = model::tslip(-1.0f, 3.0f, 2.0f, 1.0f, 4.0f, 5.0f);
  EXPECT_EQ(out.eps, 3.0f);
  EXPECT_EQ(out.b, 0.0f);
  EXPECT_EQ(out.c, 0.0f);
  EXPECT_EQ(out.res, 1.0f);
}

TEST(Vslip, ExampleAnswers) {
  const ModelRun run(6, 4.65f, 4.32f, 2.8f);
  EXPECT_TRUE(run.found.valid);
  EXPECT_GT(run.found.tb, run.td);
  EXPECT_LT(run.found.tb, 2 * run.td);
  // The first trial brackets the root; twelve halved steps follow.
  EXPECT_EQ(run.found.tslip_calls, 14);
  EXPECT_LT(run.found.last.eps, 0.0f);
  EXPECT_EQ(run.rate[0], 0.0f);
  // The samples miss td (0.0530 s): the largest is at 0.05 s, just below vm.
  const auto peak = std::max_element(run.rate.begin(), run.rate.begin() + nt);
  EXPECT_EQ(peak - run.rate.begin(), 5);
  EXPECT_LT(*peak, run.vm);
  EXPECT_GT(*peak, 0.99f * run.vm);
  // Zero from ts on, positive before.
  EXPECT_GT(run.rate[279], 0.0f);
  for (int i = 281; i < nt; ++i) ASSERT_EQ(run.rate[i], 0.0f) << i;
}

TEST(Vslip, ZeroBalanceAtTheStartKeepsTheStartingPoint) {
  // Look for a slip whose balance at 1.01 td is exactly zero: the sum of the
  // three phases must itself be a float.
  const float td = td_of(6), tr = tr_of(2.8f), ts = 2.8f;
  const float x = static_cast<float>(static_cast<double>(td) * 1.01f);
  float vm = 4.32f;
  float slip = 0;
  for (int tries = 0; tries < 1000; ++tries, vm = std::nextafter(vm, 10.0f)) {
    const float am = static_cast<float>((static_cast<double>(vm) + vm) / td);
    slip = model::tslip(0.0f, x, am, td, tr, ts).res;
    if (model::tslip(slip, x, am, td, tr, ts).res == 0.0f) break;
    slip = 0;
  }
  ASSERT_NE(slip, 0.0f) << "no exact zero found";
  model::Samples tm{}, rate{};
  model::set_grid(tm);
  const auto found =
      model::vslip(std::span(tm.data(), nt), slip, td, vm, tr, ts, std::span(rate.data(), nt));
  EXPECT_EQ(found.tb, x);
  // A zero first balance is not negative: that slip is the range's top.
  EXPECT_TRUE(found.valid);
  EXPECT_EQ(model::slip_limits(6, vm, ts).high, slip);
}

TEST(Vslip, SlipBelowTheRisingArchOfTwiceTd) {
  // 4/3 vm td is about 0.31 m: the root lies beyond 2 td, where the later
  // phases vanish; the arch turns negative after 2 td and the rest is zero.
  const ModelRun run(6, 0.1f, 4.32f, 2.8f);
  EXPECT_FALSE(run.found.valid);
  EXPECT_GT(run.found.tb, 2 * run.td);
  EXPECT_EQ(run.found.last.b, 0.0f);
  EXPECT_EQ(run.found.last.c, 0.0f);
  bool negative = false;
  for (int i = 0; i < nt; ++i) {
    if (run.tm[i] > 2 * run.td && run.tm[i] <= run.found.tb) negative |= run.rate[i] < 0;
    if (run.tm[i] > run.found.tb) {
      ASSERT_EQ(run.rate[i], 0.0f) << i;
    }
  }
  EXPECT_TRUE(negative);
}

TEST(Vslip, SlipTooLargeForAnyBreakpointBeforeTr) {
  // The walk runs on until trials past tr give a NaN balance; the breakpoint
  // ends within one td below tr and the linear decay is not a number.
  const ModelRun run(6, 100.0f, 4.32f, 2.8f);
  EXPECT_FALSE(run.found.valid);
  EXPECT_LT(run.found.tb, run.tr);
  EXPECT_GT(run.found.tb, run.tr - run.td);
  EXPECT_TRUE(std::isnan(run.found.last.c));
  EXPECT_TRUE(std::isnan(run.found.last.ar));
  EXPECT_LT(run.rate[150], -10.0f);  // the arch, far past its peak at 1.5 s
  for (int i = 0; i < nt; ++i) {
    if (run.tm[i] > run.tr && run.tm[i] <= run.ts) {
      ASSERT_TRUE(std::isnan(run.rate[i])) << i;
    }
  }
}

TEST(Vslip, InfiniteStepEndsTheSearch) {
  // fmax = 0 makes td and the step infinite; halving would never end.
  const ModelRun run(0, 4.65f, 4.32f, 2.8f);
  EXPECT_FALSE(run.found.valid);
  EXPECT_TRUE(std::isinf(run.td));
  EXPECT_TRUE(std::isinf(run.found.tb));
  EXPECT_EQ(run.found.tslip_calls, 2);
  EXPECT_EQ(run.rate[0], 0.0f);
}

TEST(Vslip, WalkThatCannotMoveEndsTheSearch) {
  // A huge slip over a huge duration keeps the balance negative: the walk goes
  // on until x + td rounds back to x (after about 2^24 steps).
  const ModelRun run(6, 1e30f, 4.32f, 1e30f);
  EXPECT_FALSE(run.found.valid);
  const float tb = run.found.tb;
  EXPECT_EQ(static_cast<float>(static_cast<double>(tb) + run.td), tb);
  EXPECT_GT(tb, 1e5f * run.td);
}

TEST(Vslip, TsEqualToTrAtZero) {
  // ts = 0 gives tr = 0 and a decay slope of c / 0; the search still ends.
  const ModelRun run(6, 4.65f, 4.32f, 0.0f);
  EXPECT_FALSE(run.found.valid);
  EXPECT_FALSE(std::isfinite(run.found.last.ar));
  EXPECT_EQ(run.rate[0], 0.0f);
  for (int i = 1; i < nt; ++i) ASSERT_EQ(run.rate[i], 0.0f) << i;
}

TEST(DerivedTimes, PeakTimeAndDecayStart) {
  // td = 1 / (6 x 3.1415927f) = 0.0530516466... and tr = 5.6000004 / 3 =
  // 1.8666668..., each rounded once to float; ts = 3 gives tr = 2 exactly.
  EXPECT_EQ(model::peak_time(6.0f), 0x1.b2995ep-5f);
  EXPECT_EQ(model::decay_start(2.8f), 0x1.dddddep+0f);
  EXPECT_EQ(model::decay_start(3.0f), 2.0f);
  EXPECT_EQ(model::peak_time(0.0f), INFINITY);
  EXPECT_EQ(model::peak_time(-6.0f), -model::peak_time(6.0f));
}

// --- The range of slip ----------------------------------------------------

// The function's slip S(tb) for the breakpoint tb, in double from the
// formulas: the rising phase, the inverse square root phase and the decay.
double slip_of(double tb, double vm, double td, double tr, double ts) {
  const double am = 2 * vm / td;
  const double eps = std::min(tb, tb + tb / 2 * (1 - tb / (2 * td)) / (1 - tb / td));
  const double b = -2 * am * (1 - tb / td) * std::pow(tb - eps, 1.5);
  const double s = std::sqrt(tr - eps), c = b / s;
  return am * tb * tb / 2 - am * tb * tb * tb / (6 * td) + 2 * b * (s - std::sqrt(tb - eps)) +
         c * (ts - tr) / 2;
}

float next_up(float x) {
  return std::nextafter(x, INFINITY);
}
float next_down(float x) {
  return std::nextafter(x, -INFINITY);
}

bool valid(float fmax, float slip, float vm, float ts) {
  return model::vslip({}, slip, td_of(fmax), vm, tr_of(ts), ts, {}).valid;
}

TEST(SlipLimits, ExampleRangeRunsFromTheRisingPhaseToTheFirstTrial) {
  const model::SlipRange range = model::slip_limits(6, 4.32f, 2.8f);
  const double td = 1 / (6 * std::numbers::pi), vm = 4.32, ts = 2.8;
  // 4/3 vm td = 0.3055775 m; the function with tb = 1.01 td carries 7.6355 m.
  EXPECT_NEAR(range.low, 4.0 / 3 * vm * td, 1e-6 * range.low);
  EXPECT_NEAR(range.high, slip_of(1.01 * td, vm, td, 2 * ts / 3, ts), 2e-6 * range.high);
  EXPECT_FALSE(range.empty());
  EXPECT_TRUE(range.contains(4.65f));
  EXPECT_FALSE(range.contains(100.0f));
  EXPECT_FALSE(range.contains(0.01f));
}

// (fmax Hz, vm m/s, ts s) whose range is not empty: the example, slower and
// faster sources, long and short decays.
struct Source {
  float fmax, vm, ts;
};
constexpr Source kSources[] = {{6, 4.32f, 2.8f}, {3, 1.5f, 4},      {10, 3, 1.2f},  {1, 1, 9},
                               {0.5f, 0.3f, 20}, {20, 0.05f, 0.5f}, {50, 10, 0.3f}, {100, 0.1f, 2}};

// Times that probe every phase: a fine grid to ts and past it, and each
// phase limit with its float neighbours.
std::vector<float> probe_times(const model::Breakpoint& found, float td, float tr, float ts) {
  std::vector<float> t;
  const double step = td / 200.0;
  for (long k = 0; k * step <= 1.1 * ts; ++k) t.push_back(static_cast<float>(k * step));
  for (float edge : {0.0f, found.tb, found.last.eps, td, 2 * td, tr, ts}) {
    float up = edge, down = edge;
    for (int k = 0; k < 4; ++k, up = next_up(up), down = next_down(down)) {
      t.push_back(up);
      t.push_back(down);
    }
  }
  std::sort(t.begin(), t.end());
  return t;
}

TEST(SlipLimits, EndsGiveValidFunctionsThatCarryTheirSlipAndTheNextFloatsOutsideDoNot) {
  for (const Source& src : kSources) {
    SCOPED_TRACE("fmax " + std::to_string(src.fmax) + ", vm " + std::to_string(src.vm) + ", ts " +
                 std::to_string(src.ts));
    const model::SlipRange range = model::slip_limits(src.fmax, src.vm, src.ts);
    ASSERT_FALSE(range.empty());
    EXPECT_FALSE(valid(src.fmax, next_down(range.low), src.vm, src.ts));
    EXPECT_FALSE(valid(src.fmax, next_up(range.high), src.vm, src.ts));
    const float td = td_of(src.fmax), tr = tr_of(src.ts);
    for (float slip : {range.low, range.high}) {
      SCOPED_TRACE("slip " + std::to_string(slip));
      const model::Breakpoint found = model::vslip({}, slip, td, src.vm, tr, src.ts, {});
      ASSERT_TRUE(found.valid);
      EXPECT_LE(found.tb, 2 * td);
      const std::vector<float> t = probe_times(found, td, tr, src.ts);
      std::vector<float> v(t.size());
      model::vslip(t, slip, td, src.vm, tr, src.ts, v);
      // Finite, not negative but for a hair at the end of the decay (the
      // interval (tb, eps] just after a breakpoint next to 2 td aside); the
      // trapezoid sum over the fine grid is the slip of the last trial, the
      // slip asked for plus the last balance.
      double carried = 0;
      for (std::size_t i = 0; i < t.size(); ++i) {
        const bool gap = t[i] > found.tb && t[i] <= found.last.eps;
        if (gap) v[i] = 0;
        ASSERT_TRUE(std::isfinite(v[i])) << "t = " << t[i];
        if (t[i] > tr && t[i] <= src.ts) {
          ASSERT_GE(v[i], -1e-6f * found.last.c) << "t = " << t[i];
        } else {
          ASSERT_GE(v[i], 0.0f) << "t = " << t[i];
        }
        if (i > 0) carried += (t[i] - t[i - 1]) * (static_cast<double>(v[i]) + v[i - 1]) / 2;
      }
      EXPECT_NEAR(carried, slip + found.last.res, 1e-3 * slip);
    }
  }
}

TEST(SlipLimits, ValidityIsMembershipOfTheRangeOverASweep) {
  int ranges = 0, empty = 0;
  for (float fmax : {0.2f, 1.0f, 3.0f, 6.0f, 10.0f, 20.0f, 50.0f}) {
    for (float vm : {0.05f, 1.0f, 4.32f, 30.0f}) {
      for (float ts : {0.1f, 0.5f, 1.2f, 2.8f, 9.0f}) {
        SCOPED_TRACE("fmax " + std::to_string(fmax) + ", vm " + std::to_string(vm) + ", ts " +
                     std::to_string(ts));
        const model::SlipRange range = model::slip_limits(fmax, vm, ts);
        std::vector<float> slips;
        if (range.empty()) {
          ++empty;
          EXPECT_TRUE(std::isnan(range.low) && std::isnan(range.high));
          for (float s = 1e-4f; s < 1e3f; s *= 1.5f) slips.push_back(s);
        } else {
          ++ranges;
          float up = range.high, down = range.low;
          for (int k = 0; k < 8; ++k) {
            slips.insert(slips.end(), {next_down(range.low), up, down, next_up(range.high)});
            up = next_down(up);
            down = next_up(down);
          }
          for (int k = 1; k < 20; ++k)
            slips.push_back(range.low + (range.high - range.low) * k / 20);
          for (float f : {0.5f, 0.9f, 0.999f}) slips.push_back(range.low * f);
          for (float f : {1.001f, 1.1f, 2.0f}) slips.push_back(range.high * f);
        }
        for (float slip : slips) {
          ASSERT_EQ(valid(fmax, slip, vm, ts), range.contains(slip)) << "slip " << slip;
        }
      }
    }
  }
  // The sweep holds both kinds: ts <= 3 td leaves no valid slip.
  EXPECT_GT(ranges, 50);
  EXPECT_GT(empty, 10);
}

TEST(SlipLimits, EmptyWhenNoSlipGivesAValidFunction) {
  // fmax 0 (td infinite, am 0), negative fmax or vm, vm 0, ts 0 or
  // negative, ts = 0.1 s <= 3 td = 0.159 s, fmax so large that am overflows.
  const Source none[] = {{0, 4.32f, 2.8f},  {-6, 4.32f, 2.8f},   {6, 0, 2.8f},
                         {6, -4.32f, 2.8f}, {6, 4.32f, 0},       {6, 4.32f, -1},
                         {6, 4.32f, 0.1f},  {1e38f, 4.32f, 2.8f}};
  for (const Source& src : none) {
    const model::SlipRange range = model::slip_limits(src.fmax, src.vm, src.ts);
    EXPECT_TRUE(range.empty()) << src.fmax << " " << src.vm << " " << src.ts;
    EXPECT_TRUE(std::isnan(range.low) && std::isnan(range.high));
    EXPECT_FALSE(range.contains(4.65f));
    // (vslip for these: the tests of degenerate searches above.)
  }
}

TEST(SlipLimits, JustAboveTheLowEndTheLastTrialMayLieBeyondTheBreakpoint) {
  // A slip a few floats above the low end puts the breakpoint within a
  // search step of 2 td; the last trial lies past it with eps > tb, and the
  // function is not a number on (tb, eps] alone.
  const float td = td_of(6), tr = tr_of(2.8f), ts = 2.8f, vm = 4.32f;
  float slip = model::slip_limits(6, vm, ts).low;
  model::Breakpoint found;
  for (int k = 0; k < 100; ++k, slip = next_up(slip)) {
    found = model::vslip({}, slip, td, vm, tr, ts, {});
    if (found.last.eps > found.tb) break;
  }
  ASSERT_GT(found.last.eps, found.tb) << "no such slip near the low end";
  ASSERT_TRUE(found.valid);
  EXPECT_LE(found.last.eps - found.tb, 2e-5f);
  std::vector<float> t = probe_times(found, td, tr, ts);
  for (float x = found.tb; x <= found.last.eps; x = next_up(x)) t.push_back(x);
  std::vector<float> v(t.size());
  model::vslip(t, slip, td, vm, tr, ts, v);
  int gap = 0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i] > found.tb && t[i] <= found.last.eps) {
      ASSERT_FALSE(std::isfinite(v[i])) << "t = " << t[i];
      ++gap;
    } else {
      ASSERT_TRUE(std::isfinite(v[i]) && v[i] >= -1e-6f) << "t = " << t[i];
    }
  }
  EXPECT_GT(gap, 100);
}

// --- The search's bound --------------------------------------------------

// fmax ts at most 10^4 Hz s, the exact product of the two floats; only
// positive inputs beyond it are out of bounds (the others give no range in
// any case).
TEST(SearchBound, PositiveFmaxAndTsWhoseProductIsAboveTenThousand) {
  static_assert(model::search_bounded(100, 100) && !model::search_bounded(1e29f, 2));
  const struct {
    float fmax, ts;
    bool bounded;
  } cases[] = {
      {100, 100, true},          {100, next_up(100), false},
      {next_up(1e4f), 1, false}, {1e4f, 1, true},
      {1, 1e4f, true},           {6, 2.8f, true},
      {1e29f, 2, false},         {1e29f, 1e-26f, true},
      {FLT_MAX, FLT_MAX, false}, {INFINITY, 1, false},
      {1, INFINITY, false},      {0, INFINITY, true},
      {-1e29f, -2, true},        {NAN, 2, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(model::search_bounded(c.fmax, c.ts), c.bounded) << c.fmax << " " << c.ts;
  }
}

// From 1.01 td the walk reaches tr within about (tr - td) / td trials,
// 2/3 pi fmax ts, whatever the slip and vm (past tr every balance is not a
// number); the halving then takes at most log2(td / 1e-5 s) more. At the
// bound, over fmax from 1e-30 to 1e30 Hz, a search takes no more, and a slip
// beyond the range's high end walks the whole way.
TEST(SearchBound, ASearchTakesAtMostTwoThirdsPiFmaxTsTrialsAndItsHalvings) {
  int longest = 0;
  for (double f = 1e-30; f < 1e31; f *= 1e3) {
    const auto fmax = static_cast<float>(f);
    auto ts = static_cast<float>(model::max_fmax_ts / fmax);
    while (!model::search_bounded(fmax, ts)) ts = next_down(ts);
    const float td = td_of(fmax), tr = tr_of(ts);
    const double halvings = std::max(0.0, std::log2(td / 1e-5));
    // Each step is td to the float spacing of x < tr, at most td / 256 there:
    // a step never falls short of td by more than 1/512 of it.
    const double walk = 2.0 / 3 * std::numbers::pi * fmax * ts / (1 - 1.0 / 512);
    const double bound = walk + halvings + 3;
    for (float vm : {1e-20f, 1.4f, 1e20f}) {
      for (float slip : {1e-30f, 1e-5f, 1.0f, 1e30f}) {
        const model::Breakpoint found = model::vslip({}, slip, td, vm, tr, ts, {});
        EXPECT_LE(found.tslip_calls, bound)
            << "fmax " << fmax << " ts " << ts << " vm " << vm << " slip " << slip;
        longest = std::max(longest, found.tslip_calls);
      }
    }
  }
  EXPECT_GT(longest, 0.99 * 2.0 / 3 * std::numbers::pi * model::max_fmax_ts);
}

// Beyond the bound the slip limits give no range, without a search, even
// where the search gives a valid function; up to it they are the range of
// the valid functions, as everywhere.
TEST(SearchBound, TheSlipLimitsGiveNoRangeBeyondItAndTheRangeUpToIt) {
  // fmax 10^6 Hz and ts 0.02 s: fmax ts = 2 10^4.
  const float td = td_of(1e6f), tr = tr_of(0.02f);
  EXPECT_TRUE(model::vslip({}, 1e-6f, td, 1, tr, 0.02f, {}).valid);
  EXPECT_TRUE(model::slip_limits(1e6f, 1, 0.02f).empty());
  for (const Source& src : {Source{1e29f, 1.4f, 2}, Source{100, 1.4f, next_up(100)}}) {
    const model::SlipRange range = model::slip_limits(src.fmax, src.vm, src.ts);
    EXPECT_TRUE(range.empty() && std::isnan(range.low) && std::isnan(range.high)) << src.ts;
  }
  for (const Source& src : {Source{100, 1.4f, 100}, Source{1e4f, 1.4f, 1}, Source{1, 0.3f, 1e4f}}) {
    SCOPED_TRACE("fmax " + std::to_string(src.fmax) + ", ts " + std::to_string(src.ts));
    const model::SlipRange range = model::slip_limits(src.fmax, src.vm, src.ts);
    ASSERT_FALSE(range.empty());
    for (float slip : {range.low, range.high, (range.low + range.high) / 2}) {
      EXPECT_TRUE(valid(src.fmax, slip, src.vm, src.ts)) << slip;
    }
    EXPECT_FALSE(valid(src.fmax, next_down(range.low), src.vm, src.ts));
    EXPECT_FALSE(valid(src.fmax, next_up(range.high), src.vm, src.ts));
  }
}

}  // namespace
