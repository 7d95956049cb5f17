// The breakpoint search and the sampled slip velocity function.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <span>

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
}

TEST(Vslip, SlipBelowTheRisingArchOfTwiceTd) {
  // 4/3 vm td is about 0.31 m: the root lies beyond 2 td, where the later
  // phases vanish; the arch turns negative after 2 td and the rest is zero.
  const ModelRun run(6, 0.1f, 4.32f, 2.8f);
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
  EXPECT_TRUE(std::isinf(run.td));
  EXPECT_TRUE(std::isinf(run.found.tb));
  EXPECT_EQ(run.found.tslip_calls, 2);
  EXPECT_EQ(run.rate[0], 0.0f);
}

TEST(Vslip, WalkThatCannotMoveEndsTheSearch) {
  // A huge slip over a huge duration keeps the balance negative: the walk goes
  // on until x + td rounds back to x (after about 2^24 steps).
  const ModelRun run(6, 1e30f, 4.32f, 1e30f);
  const float tb = run.found.tb;
  EXPECT_EQ(static_cast<float>(static_cast<double>(tb) + run.td), tb);
  EXPECT_GT(tb, 1e5f * run.td);
}

TEST(Vslip, TsEqualToTrAtZero) {
  // ts = 0 gives tr = 0 and a decay slope of c / 0; the search still ends.
  const ModelRun run(6, 4.65f, 4.32f, 0.0f);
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

}  // namespace
