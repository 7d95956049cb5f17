// The complete run on the example answers of the prompts (6, 4.65, 4.32, 2.8):
// console, the four files, and the replacement of longer old files.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "e2e_support.hpp"

namespace {
using namespace e2e;
namespace fs = std::filesystem;

constexpr std::string_view kExampleAnswers = "6\n4.65\n4.32\n2.8\n";
const float kSlip = 4.65f;

class ExampleRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    run_ = std::make_unique<CompleteRun>(run_complete(kExampleAnswers));
  }
  static void TearDownTestSuite() { run_.reset(); }
  static const CompleteRun& run() { return *run_; }

 private:
  static std::unique_ptr<CompleteRun> run_;
};
std::unique_ptr<CompleteRun> ExampleRun::run_;

TEST_F(ExampleRun, ConsoleShowsTheDialogueAndEveryProgressLine) {
  expect_console(run(), kEchoFmax6, kEchoSlipExample, kEchoTsExample);
  // First and last progress lines: om = 0.1f, and 2512 * 0.1f rounded to single
  // precision = 251.199997 (the float below 251.2000037).
  ASSERT_EQ(run().console.size(), 14u + kFrequencies);
  EXPECT_EQ(run().console[14], " i,om=  1  0.100000001");
  EXPECT_EQ(run().console.back(), " i,om=  2512  251.199997");
}

TEST_F(ExampleRun, TimeHistoryRowsAndSlipAfterTheEnd) {
  const Columns col = check_time_history(run());
  ASSERT_EQ(col.size(), 4u);
  // t = 0.01 lies before the breakpoint: am = 8.64 / td = 162.86017, v = am * 0.01 *
  // (1 - 0.005 / td) = 1.4751096; slip = v * 0.005; acceleration = v / 0.01f.
  EXPECT_EQ(data_row(run().slip_t_lines, 1),
            "    0.01,        0.00738,        1.47511,      147.51096,");
  EXPECT_EQ(data_row(run().slip_t_lines, 1000).substr(0, 9), "   10.00,");
  // Slipping ends at ts = 2.8 s: from 2.81 s on no velocity, no acceleration
  // after the step down, and the slip stays what it was at 2.81 s.
  const auto& lines = run().slip_t_lines;
  const std::string final_slip = cells(data_row(lines, row_of(2.81))).at(1);
  for (int i = row_of(2.81); i < kSamples; ++i) {
    const auto c = cells(data_row(lines, i));
    EXPECT_EQ(c.at(1), final_slip) << "row " << i;
    EXPECT_EQ(c.at(2), "        0.00000") << "row " << i;
    if (i > row_of(2.81)) {
      EXPECT_EQ(c.at(3), "        0.00000") << "row " << i;
    }
  }
  // Before 2.8 s the function is still slipping.
  EXPECT_GT(col[2][row_of(2.79)], 0.0);
  // The trapezoid sum of the samples misses the exact slip of the function only
  // by the discretisation of the sharp rise (curvature am/td over 0.06 s):
  // well below 0.01 m.
  EXPECT_NEAR(col[1].back(), kSlip, 0.01);
  // The samples miss td, so the largest lies just below vm.
  double largest = 0;
  for (double v : col[2]) largest = std::max(largest, v);
  EXPECT_LT(largest, 4.32);
  EXPECT_GT(largest, 4.32 * 0.99);
}

TEST_F(ExampleRun, SpectrumRows) {
  const Columns col = check_spectrum(run());
  ASSERT_EQ(col.size(), 4u);
  const auto& lines = run().slip_a_lines;
  // 0.1f / 6.2831855f = 0.015915494; 251.199997 / 6.2831855f = 39.979721.
  EXPECT_EQ(data_row(lines, 0).substr(0, 9), "  0.0159,");
  EXPECT_EQ(data_row(lines, kFrequencies - 1).substr(0, 9), " 39.9797,");
  // At 0.1 rad/s the phase stays below 0.28 rad while the function slips, so
  // |sum of rate e^(i om t)| lies between cos(0.28) and 1 times the trapezoid
  // sum of rate itself, which is the final slip of slip_t.csv.
  const double slip_sum = number(cells(data_row(run().slip_t_lines, kSamples - 1)).at(1));
  EXPECT_LE(col[2][0], slip_sum * (1 + 2e-5));
  EXPECT_GE(col[2][0], slip_sum * std::cos(0.28));
}

TEST_F(ExampleRun, TriangleFileAndItsArea) {
  const Columns col = check_triangles(run(), kSlip, 4.32f);
  ASSERT_EQ(col.size(), 8u);
  // The peaks lie at 1.87, 0.93, 0.47, 0.23 and 0.05 s: each column's largest
  // value is there.
  const double peaks[5] = {1.87, 0.93, 0.47, 0.23, 0.05};
  for (int k = 0; k < 5; ++k) {
    const auto& tri = col[k + 1];
    EXPECT_EQ(std::max_element(tri.begin(), tri.end()) - tri.begin(), row_of(peaks[k]))
        << "triangle " << k + 1;
  }
  // The triangles are continuous and their corners lie on the grid (v_ts shows
  // as zero), so the trapezoid rule is exact for them; only the printed
  // rounding remains, 0.5e-5 per value with weight 0.01 over the supports
  // (2.8 + 1.87 + 0.93 + 0.47 + 0.23 s), and single-precision rounding.
  EXPECT_NEAR(triangle_area(col), kSlip, 0.5e-5 * 6.3 + 2e-6);
}

TEST_F(ExampleRun, ParameterFile) {
  const auto windows = check_parameter_layout(run());
  ASSERT_EQ(windows.size(), 5u);
  const auto& lines = run().parameter_lines;
  // td 0.0530516, vm 4.32, tr 1.8666667, ts 2.8, slip 4.65, td2 0.05, vm, tr2
  // 1.87, V_tr (the slip velocity 1.39658 at 1.87 s), ts2 2.8, V_ts (zero).
  EXPECT_EQ(lines[1], "0.053,4.320,1.867,2.800,4.650,0.050,4.320,1.870,1.397,2.800,0.000,");
  const auto at = [&](double t) { return cells(data_row(run().slip_t_lines, row_of(t))).at(2); };
  char v_tr[16];
  std::snprintf(v_tr, sizeof v_tr, "%5.3f", static_cast<double>(f32(number(at(1.87)))));
  EXPECT_EQ(lines[1].substr(48, 5), v_tr);
  EXPECT_EQ(at(2.8), "        0.00000");
  // First-half rise times: the sample times nearest tr, tr/2, tr/4, tr/8 and td
  // as single-precision values; second halves: single-precision differences of
  // the end and peak times (2.8f - 1.87f, 1.87f - 0.93f, ...).
  const char* prefixes[5] = {" 1,  1.87,  0.929999948,", " 2,  0.930000007,  0.939999998,",
                             " 3,  0.469999999,  0.460000008,", " 4,  0.230000004,  0.239999995,",
                             " 5,  0.0500000007,  0.180000007,"};
  for (int k = 0; k < 5; ++k) {
    EXPECT_EQ(windows[k].record.substr(0, std::string_view(prefixes[k]).size()), prefixes[k]);
    EXPECT_EQ(windows[k].record.substr(std::string_view(prefixes[k]).size(), 4), "  0.");
  }
}

// Old files longer than the new ones leave nothing behind: the run in a
// directory holding them writes the same bytes as the run in an empty one.
TEST_F(ExampleRun, LongerOldOutputFilesAreFullyReplaced) {
  std::string stale;
  while (stale.size() < 300000)
    stale += "stale bytes from an earlier run, longer than any output\n";
  const CompleteRun again = run_complete(kExampleAnswers, [&](const fs::path& dir) {
    for (const char* name : {"slip_t.csv", "slip_a.csv", "slip_vel-5triangle.csv", "parameter.csv"})
      testing_support::write_file(dir / name, stale);
  });
  EXPECT_EQ(again.result.status, 0);
  EXPECT_EQ(again.slip_t.size(), kTimeHistoryHeader.size() + 1 + kSamples * 58);
  EXPECT_EQ(again.slip_a.size(), kSpectrumHeader.size() + 1 + kFrequencies * 58);
  EXPECT_TRUE(testing_support::same_text(run().slip_t, again.slip_t));
  EXPECT_TRUE(testing_support::same_text(run().slip_a, again.slip_a));
  EXPECT_TRUE(testing_support::same_text(run().triangles, again.triangles));
  EXPECT_TRUE(testing_support::same_text(run().parameters, again.parameters));
  for (const std::string* bytes :
       {&again.slip_t, &again.slip_a, &again.triangles, &again.parameters})
    EXPECT_EQ(bytes->find("stale"), std::string::npos);
}

}  // namespace
