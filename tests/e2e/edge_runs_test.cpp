// Complete runs at the edges of the triangle approximation: a duration beyond
// the grid, a duration with exact reference times, rise times so short that
// reference samples coincide, and a peak time later than tr/8.
#include <gtest/gtest.h>

#include <cstdio>

#include "e2e_support.hpp"

namespace {
using namespace e2e;

// The slip velocity at time t as written in slip_t.csv, read back to single
// precision and shown as a fixed(5,3) field (valid for 0 <= v < 9.9995).
std::string fixed53_velocity(const CompleteRun& run, double t) {
  const double v = f32(number(cells(data_row(run.slip_t_lines, row_of(t))).at(2)));
  EXPECT_TRUE(v >= 0 && v < 9.9995) << v;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%5.3f", v);
  return buf;
}

// Checks every file of a complete run and returns the triangle columns.
Columns check_all_files(const CompleteRun& run, float slip, float vm) {
  EXPECT_EQ(check_time_history(run).size(), 4u);
  EXPECT_EQ(check_spectrum(run).size(), 4u);
  return check_triangles(run, slip, vm);
}

void expect_window_prefixes(const CompleteRun& run, const std::vector<std::string>& prefixes) {
  ASSERT_EQ(run.parameter_lines.size(), 11u);
  for (std::size_t k = 0; k < prefixes.size(); ++k)
    EXPECT_EQ(run.parameter_lines[6 + k].substr(0, prefixes[k].size()), prefixes[k]);
}

// From `from` (s) to the end the slip velocity is zero and the slip constant.
void expect_rest_from(const CompleteRun& run, double from) {
  const auto& lines = run.slip_t_lines;
  ASSERT_EQ(lines.size(), kSamples + 1u);
  const std::string slip = cells(data_row(lines, row_of(from))).at(1);
  for (int i = row_of(from); i < kSamples; ++i) {
    const auto c = cells(data_row(lines, i));
    EXPECT_EQ(c.at(1), slip) << "row " << i;
    EXPECT_EQ(c.at(2), "        0.00000") << "row " << i;
  }
  EXPECT_NE(cells(data_row(lines, row_of(from) - 2)).at(2), "        0.00000");
}

TEST(EdgeRuns, DurationBeyondTheGrid) {
  const CompleteRun run = run_complete("6\n4.65\n4.32\n12\n");
  expect_console(run, kEchoFmax6, kEchoSlipExample, " ts, tr =   12. (s)  8. (s)");
  const Columns tri = check_all_files(run, 4.65f, 4.32f);
  ASSERT_EQ(tri.size(), 8u);
  // tr = 8 exactly, so the reference times 8, 4, 2 and 1 s are samples; ts
  // lies beyond the grid, so ts2 is the last sample, 10 s. ts and ts2 need six
  // characters in fixed(5,3) without a leading zero to drop: asterisks.
  EXPECT_EQ(run.parameter_lines.at(1), "0.053,4.320,8.000,*****,4.650,0.050,4.320,8.000," +
                                           fixed53_velocity(run, 8) + ",*****," +
                                           fixed53_velocity(run, 10) + ",");
  expect_window_prefixes(run, {" 1,  8.,  2.,", " 2,  4.,  4.,", " 3,  2.,  2.,", " 4,  1.,  1.,",
                               " 5,  0.0500000007,  0.949999988,"});
  // Still slipping at 10 s: triangle 1 ends there at the level v_ts / r, the
  // same fraction of its peak v_tr / r as in slip_t.csv.
  const double v_tr = number(cells(data_row(run.slip_t_lines, row_of(8))).at(2));
  const double v_ts = number(cells(data_row(run.slip_t_lines, row_of(10))).at(2));
  EXPECT_GT(v_ts, 0.0);
  const double peak = tri[1][row_of(8)], end = tri[1][row_of(10)];
  EXPECT_NEAR(end * v_tr, peak * v_ts, 0.5e-5 * (v_tr + v_ts + peak + end) + 1e-9);
  EXPECT_EQ(tri[6][row_of(10)], end);  // the other triangles have ended
}

TEST(EdgeRuns, DurationOfThreeGivesDecayStartTwo) {
  const CompleteRun run = run_complete("6\n4.65\n4.32\n3\n");
  expect_console(run, kEchoFmax6, kEchoSlipExample, " ts, tr =   3. (s)  2. (s)");
  const Columns tri = check_all_files(run, 4.65f, 4.32f);
  ASSERT_EQ(tri.size(), 8u);
  // ar = c / (3 - 2) = c exactly, so the decay reaches exactly zero at 3 s.
  expect_rest_from(run, 3.0);
  EXPECT_EQ(run.parameter_lines.at(1), "0.053,4.320,2.000,3.000,4.650,0.050,4.320,2.000," +
                                           fixed53_velocity(run, 2) + ",3.000,0.000,");
  // 0.25 - 0.05f = 0.19999999925 rounds to the single 0.200000003.
  expect_window_prefixes(run, {" 1,  2.,  1.,", " 2,  1.,  1.,", " 3,  0.5,  0.5,",
                               " 4,  0.25,  0.25,", " 5,  0.0500000007,  0.200000003,"});
  // As in the example, the triangles are continuous with corners on the grid:
  // supports 3 + 2 + 1 + 0.5 + 0.25 s.
  EXPECT_NEAR(triangle_area(tri), 4.65f, 0.5e-5 * 6.75 + 2e-6);
}

TEST(EdgeRuns, ShortDurationMakesReferenceSamplesCoincide) {
  // td = 0.0064 s, tr = 0.054 s: tr/4 = 0.0135 and tr/8 = 0.00675 are both
  // nearest 0.01 s, and so is td. Triangle 4 peaks where it ends, and so does
  // triangle 5: both rise to 0.01 s and are zero after it.
  const CompleteRun run = run_complete("50\n0.05\n1\n0.081\n");
  expect_console(run, " fmax,td =   50. (Hz)  0.00636619749 (s)",
                 " slip, vm =   0.0500000007 (m)  1. (m/s)",
                 " ts, tr =   0.0810000002 (s)  0.0540000014 (s)");
  const Columns tri = check_all_files(run, 0.05f, 1.0f);
  ASSERT_EQ(tri.size(), 8u);
  expect_rest_from(run, 0.09);
  EXPECT_EQ(run.parameter_lines.at(1), "0.006,1.000,0.054,0.081,0.050,0.010,1.000,0.050," +
                                           fixed53_velocity(run, 0.05) + ",0.080," +
                                           fixed53_velocity(run, 0.08) + ",");
  // Second halves: 0.08f - 0.05f, 0.05f - 0.03f, 0.03f - 0.01f, then zero twice.
  expect_window_prefixes(run,
                         {" 1,  0.0500000007,  0.0299999975,", " 2,  0.0299999993,  0.0200000014,",
                          " 3,  0.00999999978,  0.0199999996,", " 4,  0.00999999978,  0.,",
                          " 5,  0.00999999978,  0.,"});
  for (int k : {4, 5}) {
    EXPECT_NE(tri[k][row_of(0.01)], 0.0) << "triangle " << k;
    EXPECT_EQ(tri[k][row_of(0.02)], 0.0) << "triangle " << k;
  }
  // v_ts is not zero here: triangle 1's falling side is lifted by it and the
  // triangle drops to zero after ts2 = 0.08 s.
  EXPECT_GT(tri[1][row_of(0.08)], 0.0);
  EXPECT_EQ(tri[1][row_of(0.09)], 0.0);
}

TEST(EdgeRuns, LongPeakTimeLeavesTriangleFiveWithoutFallingSide) {
  // fmax = 1: td = 0.318 s is beyond tr/8, so td2 = 0.32 s lies after
  // tr2_4 = 0.23 s, the end of triangle 5.
  const CompleteRun run = run_complete("1\n4.65\n4.32\n2.8\n");
  expect_console(run, " fmax,td =   1. (Hz)  0.318309873 (s)", kEchoSlipExample, kEchoTsExample);
  const Columns tri = check_all_files(run, 4.65f, 4.32f);
  ASSERT_EQ(tri.size(), 8u);
  EXPECT_EQ(run.parameter_lines.at(1), "0.318,4.320,1.867,2.800,4.650,0.320,4.320,1.870," +
                                           fixed53_velocity(run, 1.87) + ",2.800,0.000,");
  // 0.23f - 0.32f = -0.0899999887: a negative real shows its minus sign in the
  // sign position.
  expect_window_prefixes(run, {" 1,  1.87,  0.929999948,", " 2,  0.930000007,  0.939999998,",
                               " 3,  0.469999999,  0.460000008,", " 4,  0.230000004,  0.239999995,",
                               " 5,  0.319999993, -0.0899999887,"});
  // Triangle 5 rises until 0.32 s and is zero from the next sample on (its
  // share, checked against height * 0.23 / 2, keeps the area of a triangle
  // ending at tr2_4).
  EXPECT_NE(tri[5][row_of(0.32)], 0.0);
  EXPECT_EQ(tri[5][row_of(0.33)], 0.0);
}

}  // namespace
