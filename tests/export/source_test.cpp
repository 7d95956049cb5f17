// The exported function is the tool's: on the tool's grid the samples are the
// very floats of the model and match the tool's own time history file.
#include "sampling/source.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "errors/errors.hpp"
#include "export_run.hpp"
#include "model/slip_velocity.hpp"
#include "textio/fields.hpp"

namespace {
using export_test::run_export;
using testing_support::TempDir;
namespace fs = std::filesystem;

struct Case {
  const char* fmax;
  const char* slip;
  const char* vm;
  const char* ts;
};
// The prompts' example, and a slower source with a longer decay.
constexpr Case kCases[] = {{"6", "4.65", "4.32", "2.8"}, {"3", "2", "1.5", "4"}};

// The model's own samples on its grid, as the tool computes them.
std::vector<float> model_rates(const Case& c, model::Samples& tm) {
  model::set_grid(tm);
  const exporter::Inputs in{std::strtof(c.fmax, nullptr), std::strtof(c.slip, nullptr),
                            std::strtof(c.vm, nullptr), std::strtof(c.ts, nullptr)};
  const exporter::Times t = exporter::derive(in);
  std::vector<float> rate(model::nt);
  model::vslip(std::span<const float>(tm.data(), model::nt), in.slip, t.td, in.vm, t.tr, in.ts,
               rate);
  return rate;
}

TEST(ToolGrid, SamplesAreTheToolsFloatsAndMatchItsTimeHistory) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string("inputs ") + c.fmax + " " + c.slip + " " + c.vm + " " + c.ts);
    TempDir tool_dir, dir;
    const auto tool = testing_support::run_tool(
        tool_dir.path(), std::string(c.fmax) + "\n" + c.slip + "\n" + c.vm + "\n" + c.ts + "\n");
    ASSERT_TRUE(tool.exited && tool.status == 0) << tool.err;
    const auto history =
        testing_support::split_lines(testing_support::read_file(tool_dir / "slip_t.csv"));
    ASSERT_EQ(history.size(), 1u + model::nt);

    const auto run = run_export(
        dir.path(), {"--fmax", c.fmax, "--slip", c.slip, "--vm", c.vm, "--ts", c.ts, "--dt", "0.01",
                     "--duration", "10", "--no-rescale", "--format", "csv"});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto rows = testing_support::split_lines(run.out);
    ASSERT_EQ(rows.size(), 1u + model::nt);
    EXPECT_EQ(rows[0], "time_s,slip_rate_m_per_s,slip_m");

    model::Samples tm;
    const std::vector<float> rate = model_rates(c, tm);
    int zeroed = 0;
    for (int i = 0; i < model::nt; ++i) {
      const std::string& row = rows[i + 1];
      const std::size_t a = row.find(','), b = row.find(',', a + 1);
      const float v = std::strtof(row.substr(a + 1, b - a - 1).c_str(), nullptr);
      // The time is the decimal grid time i x 0.01, the tool's time column
      // (its float sample time to two decimals) as a number; the value is the
      // model's at the float sample time.
      EXPECT_EQ(std::strtod(row.substr(0, a).c_str(), nullptr), i / 100.0) << row;
      EXPECT_EQ(std::strtod(row.substr(0, a).c_str(), nullptr),
                std::strtod(history[i + 1].substr(0, 8).c_str(), nullptr))
          << row;
      // A value a hair below zero at the end of the decay is written as zero.
      if (rate[i] < 0) {
        EXPECT_GT(rate[i], -1e-6f) << row;
        EXPECT_EQ(row.substr(a + 1, b - a - 1), "0") << row;
        ++zeroed;
      } else {
        ASSERT_EQ(std::bit_cast<std::uint32_t>(v), std::bit_cast<std::uint32_t>(rate[i])) << row;
      }
      // The tool's third column is the same value rounded to five decimals.
      const std::string cell = history[i + 1].substr(25, 15);
      EXPECT_EQ(textio::fixed(v, 15, 5), cell) << "row " << i;
    }
    if (c.fmax == std::string("6")) {
      EXPECT_EQ(zeroed, 1);  // at t = ts = 2.8 s
    }
  }
}

TEST(Grid, DefaultLengthEndsWithOneSampleAtRestPastTs) {
  // 2.8 s lies on the grid (sample 280, the float 2.8): samples 0..281.
  EXPECT_EQ(exporter::samples_past_end(2.8f, 0.01f), 282);
  // 2.805 s does not: the first sample past it is still 2.81 s.
  EXPECT_EQ(exporter::samples_past_end(2.805f, 0.01f), 282);
  EXPECT_EQ(exporter::samples_past_end(1.0f, 0.25f), 6);
  EXPECT_EQ(exporter::samples_up_to(10.0f, 0.01f), model::nt);
  EXPECT_EQ(exporter::samples_up_to(1.0f, 0.3f), 4);
}

TEST(Refusal, SlipLimitsSeparateValidFromInvalidFunctions) {
  const exporter::Inputs base{6, 4.65f, 4.32f, 2.8f};
  const model::SlipRange lim = model::slip_limits(base.fmax, base.vm, base.ts);
  // 4/3 vm td for td = 1 / (6 pi).
  EXPECT_NEAR(lim.low, 4.0 / 3 * 4.32 / (6 * 3.14159265358979), 1e-5);
  EXPECT_GT(lim.high, 4.65f);
  model::Samples tm;
  model::set_grid(tm);
  const std::span<const float> grid(tm.data(), model::nt);
  exporter::Sampled f;
  for (float slip : {lim.low * 1.001f, lim.high * 0.999f}) {
    exporter::Inputs in = base;
    in.slip = slip;
    EXPECT_NO_THROW(exporter::sample_function(in, grid, f)) << slip;
    for (float v : f.rate) ASSERT_GE(v, 0.0f) << slip;
  }
  exporter::Inputs big = base, small = base;
  big.slip = lim.high * 1.001f;
  small.slip = lim.low * 0.999f;
  try {
    exporter::sample_function(big, grid, f);
    ADD_FAILURE() << "large slip accepted";
  } catch (const exporter::InputError& e) {
    EXPECT_NE(std::string(e.what()).find("at most"), std::string::npos) << e.what();
  }
  try {
    exporter::sample_function(small, grid, f);
    ADD_FAILURE() << "small slip accepted";
  } catch (const exporter::InputError& e) {
    EXPECT_NE(std::string(e.what()).find("at least"), std::string::npos) << e.what();
  }
}

// The range of K for a vm by the slip: its ends are 1 / the slip limits of
// vm 1 m/s (a few units of the last place inside), and every K of it, its
// ends included, gives every slip that PerSlipRange::sure_for holds a
// function the search finds valid (the survey of a described fault relies
// on it, searching none); a K just outside reaches no slip.
TEST(Refusal, EveryKOfThePerSlipRangeReachesEverySlip) {
  std::uint64_t state = 88172645463325252u;  // xorshift: the same draws everywhere
  const auto draw = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return static_cast<double>(state >> 11) / 9007199254740992.0;
  };
  exporter::Sampled f;
  int ranges = 0;
  for (int t = 0; t < 60; ++t) {
    const auto fmax = static_cast<float>(std::pow(10.0, -1 + 3 * draw()));  // 0.1 to 100 Hz
    const auto ts = static_cast<float>(std::pow(10.0, -1.5 + 3 * draw()));  // 0.03 to 30 s
    const exporter::PerSlipRange r = exporter::per_slip_range(fmax, ts);
    const model::SlipRange of_one = model::slip_limits(fmax, 1.0f, ts);
    ASSERT_EQ(r.empty(), of_one.empty()) << fmax << " " << ts;
    if (r.empty()) continue;
    ++ranges;
    EXPECT_NEAR(r.low, 1 / of_one.high, 1e-6 / of_one.high);
    EXPECT_NEAR(r.high, 1 / of_one.low, 1e-6 / of_one.low);
    for (const float k : {r.low, r.high, std::sqrt(r.low * r.high)}) {
      for (int i = 0; i < 40; ++i) {
        const auto slip = static_cast<float>(std::pow(10.0, -6 + 12 * draw()));
        ASSERT_TRUE(exporter::PerSlipRange::sure_for(slip));
        const exporter::Inputs in{fmax, slip, static_cast<float>(static_cast<double>(k) * slip),
                                  ts};
        EXPECT_NO_THROW(exporter::sample_function(in, {}, f))
            << "fmax " << fmax << " ts " << ts << " K " << k << " slip " << slip;
      }
    }
    for (const float k : {r.low * 0.999f, r.high * 1.001f}) {
      EXPECT_FALSE(exporter::per_slip_out_of_reach(k, r, fmax, ts).empty());
      const exporter::Inputs in{fmax, 1.0f, k, ts};
      EXPECT_THROW(exporter::sample_function(in, {}, f), exporter::InputError) << k;
    }
  }
  EXPECT_GT(ranges, 30);
}

// A function sampled from the breakpoint an earlier search found (with no
// samples, as a table's survey searches) is the searched function in every
// bit, on any grid, with the same samples set to zero and the same refusals;
// no sample is negative, not even a negative zero.
TEST(FoundFunction, SamplesTheSearchedFloatsOnAnyGrid) {
  std::vector<std::vector<float>> grids;
  for (float dt : {0.01f, 0.002f, 0.0137f}) {
    std::vector<float> tm;
    for (long k = 0; k < 3000; ++k) tm.push_back(exporter::grid_time(k, dt));
    grids.push_back(tm);
  }
  for (const Case& c : kCases) {
    exporter::Inputs in{std::strtof(c.fmax, nullptr), std::strtof(c.slip, nullptr),
                        std::strtof(c.vm, nullptr), std::strtof(c.ts, nullptr)};
    const model::SlipRange lim = model::slip_limits(in.fmax, in.vm, in.ts);
    for (float slip : {lim.low, lim.low * 1.001f, in.slip, lim.high * 0.999f, lim.high}) {
      in.slip = slip;
      exporter::Sampled searched, again;
      exporter::sample_function(in, {}, searched);
      const model::Breakpoint found = searched.found;
      for (const std::vector<float>& tm : grids) {
        exporter::sample_function(in, tm, searched);
        exporter::sample_function(in, found, tm, again);
        ASSERT_EQ(again.rate.size(), tm.size());
        for (std::size_t i = 0; i < tm.size(); ++i) {
          ASSERT_EQ(std::bit_cast<std::uint32_t>(again.rate[i]),
                    std::bit_cast<std::uint32_t>(searched.rate[i]))
              << "slip " << slip << " at " << tm[i];
          ASSERT_FALSE(std::signbit(again.rate[i])) << "slip " << slip << " at " << tm[i];
        }
        EXPECT_EQ(again.zeroed, searched.zeroed) << slip;
        EXPECT_EQ(again.found.tb, searched.found.tb) << slip;
      }
    }
    // Outside the range both refuse, with the same reason.
    in.slip = lim.high * 1.001f;
    exporter::Sampled f;
    std::string searched_refusal, found_refusal;
    try {
      exporter::sample_function(in, {}, f);
    } catch (const exporter::InputError& e) {
      searched_refusal = e.what();
    }
    try {
      exporter::sample_function(in, f.found, grids[0], f);
    } catch (const exporter::InputError& e) {
      found_refusal = e.what();
    }
    EXPECT_NE(searched_refusal, "");
    EXPECT_EQ(found_refusal, searched_refusal);
  }
}

}  // namespace
