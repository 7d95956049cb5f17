// A bad fault description: exit status 2, one line on standard error naming
// the key path (or the subfault, by segment, row and column from 1), and
// nothing written, to a file or to standard output.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "export_run.hpp"
#include "fault_fixture.hpp"

namespace {
using export_test::entries;
using export_test::kSlipGrid;
using export_test::run_export;
using export_test::two_segments;
using export_test::with;
using export_test::write_two_segments;
using json = nlohmann::json;
using testing_support::TempDir;

struct Case {
  const char* what;
  std::function<void(json&)> change;
  std::string expected;  // the line begins so; a whole line when it ends in \n
  std::string grid = kSlipGrid;
  std::vector<std::string> args = {};  // more arguments
};

json& segment(json& d, int i) {
  return d["segments"][static_cast<std::size_t>(i)];
}
json& asperity(json& d, int s, int a) {
  return segment(d, s)["asperities"][static_cast<std::size_t>(a)];
}

const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      // Missing keys, a default missing, wrong types, unknown keys.
      {"missing dip", [](json& d) { segment(d, 1).erase("dip"); },
       "sliptf-export: segments[1].dip: missing"},
      {"missing latitude", [](json& d) { segment(d, 0)["top_centre"].erase("lat"); },
       "sliptf-export: segments[0].top_centre.lat: missing"},
      {"missing hypocentre depth", [](json& d) { d["hypocentre"].erase("down_dip_km"); },
       "sliptf-export: hypocentre.down_dip_km: missing"},
      {"missing medium", [](json& d) { d.erase("medium"); }, "sliptf-export: medium: missing"},
      {"no slip anywhere", [](json& d) { d["function"].erase("slip_m"); },
       "sliptf-export: segments[0].slip_m: missing"},
      {"length as text", [](json& d) { segment(d, 0)["length_km"] = "12"; },
       "sliptf-export: segments[0].length_km: "},
      {"segments an object", [](json& d) { d["segments"] = json::object(); },
       "sliptf-export: segments: "},
      {"no segments", [](json& d) { d["segments"] = json::array(); }, "sliptf-export: segments: "},
      {"depth true", [](json& d) { segment(d, 1)["top_depth_km"] = true; },
       "sliptf-export: segments[1].top_depth_km: "},
      {"fractional count", [](json& d) { segment(d, 0)["subfaults_along_strike"] = 2.5; },
       "sliptf-export: segments[0].subfaults_along_strike: "},
      {"no subfaults down dip", [](json& d) { segment(d, 1)["subfaults_down_dip"] = 0; },
       "sliptf-export: segments[1].subfaults_down_dip: "},
      {"segment as text", [](json& d) { d["hypocentre"]["segment"] = "0"; },
       "sliptf-export: hypocentre.segment: "},
      {"zero length", [](json& d) { segment(d, 0)["length_km"] = 0; },
       "sliptf-export: segments[0].length_km: "},
      {"negative ts", [](json& d) { d["function"]["ts_s"] = -2; },
       "sliptf-export: function.ts_s: "},
      {"one-ended range", [](json& d) { asperity(d, 0, 0)["down_dip_km"] = json::array({1}); },
       "sliptf-export: segments[0].asperities[0].down_dip_km: "},
      {"range backwards",
       [](json& d) {
         asperity(d, 0, 0)["down_dip_km"] = json::array({3, 1});
       },
       "sliptf-export: segments[0].asperities[0].down_dip_km: "},
      {"misspelt segment key", [](json& d) { segment(d, 0)["dip_deg"] = 60; },
       "sliptf-export: segments[0].dip_deg: "},
      {"misspelt top-level key", [](json& d) { d["rupture_speed"] = 2500; },
       "sliptf-export: rupture_speed: "},
      {"misspelt asperity key", [](json& d) { asperity(d, 0, 1)["slip"] = 1; },
       "sliptf-export: segments[0].asperities[1].slip: "},
      // Values out of range.
      {"dip 95", [](json& d) { segment(d, 1)["dip"] = 95; },
       "sliptf-export: segments[1].dip: 95 is outside 0 to 90\n"},
      {"latitude 91", [](json& d) { segment(d, 0)["top_centre"]["lat"] = 91; },
       "sliptf-export: segments[0].top_centre.lat: "},
      {"top above the surface", [](json& d) { segment(d, 0)["top_depth_km"] = -1; },
       "sliptf-export: segments[0].top_depth_km: -1 is above the surface\n"},
      {"hypocentre below", [](json& d) { d["hypocentre"]["down_dip_km"] = 7; },
       "sliptf-export: hypocentre.down_dip_km: 7 is outside the segment (0 to 6)\n"},
      {"hypocentre beyond the end", [](json& d) { d["hypocentre"]["along_strike_km"] = 6.5; },
       "sliptf-export: hypocentre.along_strike_km: 6.5 is outside the segment (-6 to 6)\n"},
      {"hypocentre below segment 1",
       [](json& d) {
         d["hypocentre"]["segment"] = 1;
         d["hypocentre"]["down_dip_km"] = 5;
       },
       "sliptf-export: hypocentre.down_dip_km: 5 is outside the segment (0 to 4)\n"},
      {"hypocentre on no segment", [](json& d) { d["hypocentre"]["segment"] = 2; },
       "sliptf-export: hypocentre.segment: "},
      {"asperity before the start",
       [](json& d) {
         asperity(d, 0, 0)["along_strike_km"] = json::array({-7, -2});
       },
       "sliptf-export: segments[0].asperities[0]: along_strike_km -7 to -2 reaches outside the "
       "segment (-6 to 6)\n"},
      {"asperity below",
       [](json& d) {
         asperity(d, 1, 0)["down_dip_km"] = json::array({2, 4.5});
       },
       "sliptf-export: segments[1].asperities[0]: "},
      {"negative asperity slip", [](json& d) { asperity(d, 0, 0)["slip_m"] = -1; },
       "sliptf-export: segments[0].asperities[0].slip_m: "},
      {"first layer below the surface", [](json& d) { d["medium"]["layers"][0]["top_km"] = 0.5; },
       "sliptf-export: medium.layers[0].top_km: "},
      {"layer as deep as the one above", [](json& d) { d["medium"]["layers"][2]["top_km"] = 2; },
       "sliptf-export: medium.layers[2].top_km: "},
      {"layer above the one above", [](json& d) { d["medium"]["layers"][2]["top_km"] = 1; },
       "sliptf-export: medium.layers[2].top_km: "},
      // The medium within the upper ends of --vs and --density, so that the
      // SRF's VS and DEN and the moment are finite.
      {"layer too fast", [](json& d) { d["medium"]["layers"][1]["vs_m_per_s"] = 1e307; },
       "sliptf-export: medium.layers[1].vs_m_per_s: 1e+307 is more than 100000\n"},
      {"layer too dense", [](json& d) { d["medium"]["layers"][0]["density_kg_per_m3"] = 2e5; },
       "sliptf-export: medium.layers[0].density_kg_per_m3: 200000 is more than 100000\n"},
      // Grid values by the number rule, blanks around them allowed as in a table.
      {"grid value with a plus", nullptr,
       "sliptf-export: segments[1].slip_m: slip.csv line 2 "
       "column 2: '+1.0' is not a number\n",
       "0.5,0.6,0.7,0.8\n0.9,+1.0,0.55,0.65\n"},
      {"uniform and layered", [](json& d) { d["medium"]["vs_m_per_s"] = 3000; },
       "sliptf-export: medium: "},
      {"both rupture velocities", [](json& d) { d["rupture_velocity_fraction_of_vs"] = 0.8; },
       "sliptf-export: rupture_velocity_"},
      {"no rupture velocity", [](json& d) { d.erase("rupture_velocity_m_per_s"); },
       "sliptf-export: rupture_velocity_"},
      // Grid files of the wrong shape or content.
      {"grid short of a row", nullptr, "sliptf-export: segments[1].slip_m: slip.csv",
       "0.5,0.6,0.7,0.8\n"},
      {"grid with a row too many", nullptr, "sliptf-export: segments[1].slip_m: slip.csv",
       std::string(kSlipGrid) + "1,1,1,1\n"},
      {"grid line short of a value", nullptr,
       "sliptf-export: segments[1].slip_m: slip.csv line 2: 3 values, subfaults_along_strike is "
       "4\n",
       "0.5,0.6,0.7,0.8\n0.9,1.0,0.55\n"},
      {"grid line with a value too many", nullptr,
       "sliptf-export: segments[1].slip_m: slip.csv line 1", "0.5,0.6,0.7,0.8,0.9\n0.9,1,1,1\n"},
      {"grid with a word", nullptr, "sliptf-export: segments[1].slip_m: slip.csv line 2 column 2: ",
       "0.5,0.6,0.7,0.8\n0.9,one,0.55,0.65\n"},
      {"grid with a negative slip", nullptr,
       "sliptf-export: segments[1].slip_m: slip.csv line 1 column 2: ",
       "0.5,-0.6,0.7,0.8\n0.9,1.0,0.55,0.65\n"},
      {"grid file missing", [](json& d) { segment(d, 1)["slip_m"]["grid"] = "none.csv"; },
       "sliptf-export: segments[1].slip_m: "},
      // Subfaults whose slip the model cannot give, named from 1.
      {"grid slip out of reach", nullptr,
       "sliptf-export: segments[1] row 2 column 1: slip 9 m is more than the function can reach "
       "for vm 1 m/s, ts 2.5 s and fmax 6 Hz (at most ",
       "0.5,0.6,0.7,0.8\n9,1.0,0.55,0.65\n"},
      {"asperity slip out of reach", [](json& d) { asperity(d, 0, 1)["slip_m"] = 9; },
       "sliptf-export: segments[0] row 2 column 4: slip 9 m is more than the function can reach "
       "for vm 1.7 m/s, ts 2 s and fmax 6 Hz (at most "},
      {"background slip too small", [](json& d) { d["function"]["slip_m"] = 0.01; },
       "sliptf-export: segments[0] row 1 column 1: slip 0.01 m is less than "},
      // Options that a description cannot take.
      {"with a table", nullptr, "sliptf-export: --fault", kSlipGrid, {"--subfaults", "slip.csv"}},
      {"with --fmax", nullptr, "sliptf-export: --fmax", kSlipGrid, {"--fmax", "6"}},
      {"as sw4", nullptr, "sliptf-export: --format", kSlipGrid, {"--format", "sw4"}},
  };
  return all;
}

// Runs the case's description, to a file and to standard output.
void expect_refused(const Case& c, const std::vector<std::string>& format) {
  TempDir dir;
  json d = two_segments();
  if (c.change) c.change(d);
  write_two_segments(dir.path(), d, c.grid);
  auto names = entries(dir.path());
  std::sort(names.begin(), names.end());
  const auto args = with(with({"--fault", "fault.json"}, c.args), format);
  for (const bool to_file : {true, false}) {
    const auto run = run_export(dir.path(), to_file ? with(args, {"--output", "out.srf"}) : args);
    const std::string what = std::string(c.what) + (to_file ? " to a file " : " to stdout ") +
                             (format.empty() ? "" : format.back());
    EXPECT_EQ(run.status, 2) << what << "\n" << run.err;
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << what << ": one line\n" << run.err;
    if (c.expected.back() == '\n') {
      EXPECT_EQ(run.err, c.expected) << what;
    } else {
      EXPECT_TRUE(run.err.starts_with(c.expected)) << what << "\n" << run.err;
    }
    EXPECT_TRUE(run.out.empty()) << what << ": " << run.out.size() << " bytes on standard output";
    auto after = entries(dir.path());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, names) << what;
  }
}

TEST(FaultRefusals, OneLineNamingTheKeyStatusTwoAndNothingWritten) {
  for (const Case& c : cases()) expect_refused(c, {});
}

TEST(FaultRefusals, TheTableAndTheSummaryRefuseAsTheSrfDoes) {
  for (const Case& c : cases()) {
    if (!c.args.empty()) continue;
    expect_refused(c, {"--format", "csv-table"});
    expect_refused(c, {"--format", "params"});
  }
}

TEST(FaultRefusals, ADescriptionThatCannotBeReadOrIsNoJson) {
  TempDir dir;
  testing_support::write_file(dir / "broken.json", "{\"segments\": [");
  for (const char* name : {"none.json", "broken.json"}) {
    const auto run = run_export(dir.path(), {"--fault", name, "--output", "out.srf"});
    EXPECT_EQ(run.status, 2) << name;
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
    EXPECT_TRUE(run.err.starts_with(std::string("sliptf-export: --fault: ")) &&
                run.err.find(name) != std::string::npos)
        << run.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "out.srf"));
  }
}

// An asperity is a rectangle with one or more values of its own: one with
// none would change nothing, a sign of a mistake.
TEST(FaultRefusals, AnAsperityWithoutValuesIsRefused) {
  const Case c = {"asperity without values",
                  [](json& d) {
                    asperity(d, 0, 0).erase("slip_m");
                    asperity(d, 0, 0).erase("vm_m_per_s");
                  },
                  "sliptf-export: segments[0].asperities[0]"};
  expect_refused(c, {});
}

// JSON has one kind of number: a whole number written with a point, as
// JSON writers write a float, is that number.
TEST(FaultRefusals, AWholeNumberWrittenWithAPointIsTheSameNumber) {
  TempDir dir;
  const json d = two_segments();
  write_two_segments(dir.path(), d);
  const auto plain = run_export(dir.path(), {"--fault", "fault.json"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  std::string text = d.dump(2);
  for (const char* key : {"\"subfaults_along_strike\": 6", "\"segment\": 0"}) {
    const std::size_t at = text.find(key);
    ASSERT_NE(at, std::string::npos) << key;
    text.insert(at + std::string(key).size(), ".0");
  }
  testing_support::write_file(dir / "fault.json", text);
  const auto pointed = run_export(dir.path(), {"--fault", "fault.json"});
  EXPECT_EQ(pointed.status, 0) << pointed.err;
  EXPECT_TRUE(pointed.out == plain.out);
}

}  // namespace
