// The export's own SRF read back: each value is the one the export's rules
// give for the point asked for (its units converted to the SRF's, its plane
// the point's square), and its samples carry SLIP1 as DT times their sum.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cmath>
#include <numeric>
#include <string>
#include <vector>

#include "srf/rupture.hpp"
#include "support/tool_process.hpp"

extern char** environ;

namespace {

using testing_support::TempDir;

// Runs the real export with `args`; its exit status.
int run_export(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::string program = SLIPTF_EXPORT_BINARY;
  argv.push_back(program.data());
  std::vector<std::string> copies = args;
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

struct Version {
  const char* name;
  bool v2;
};

class ExportRoundTrip : public testing::TestWithParam<Version> {};

TEST_P(ExportRoundTrip, PointReadBackAsItsRulesGiveIt) {
  TempDir dir;
  const std::string out = (dir / "point.srf").string();
  std::vector<std::string> args = {
      "--fmax",   "6",   "--slip",   "4.65", "--vm",          "4.32",         "--ts",   "2.8",
      "--format", "srf", "--output", out,    "--lon",         "-118",         "--lat",  "34",
      "--depth",  "3",   "--strike", "90",   "--dip",         "60",           "--rake", "-90",
      "--area",   "1e6", "--tinit",  "1.5",  "--srf-version", GetParam().name};
  if (GetParam().v2) {
    args.insert(args.end(), {"--vs", "3200", "--density", "2700"});
  }
  ASSERT_EQ(run_export(args), 0);
  const srf::Rupture r = srf::read(out);
  EXPECT_EQ(r.version, GetParam().name);
  // The plane: the point's square (sqrt(1e6 m^2) = 1 km a side), centred on
  // the point, its top edge half a side up dip (3 - 0.5 sin 60 km).
  ASSERT_EQ(r.planes.size(), 1u);
  const srf::Plane& p = r.planes[0];
  EXPECT_EQ(p.nstk, 1);
  EXPECT_EQ(p.ndip, 1);
  EXPECT_DOUBLE_EQ(p.len_km, 1);
  EXPECT_DOUBLE_EQ(p.wid_km, 1);
  EXPECT_DOUBLE_EQ(p.stk, 90);
  EXPECT_DOUBLE_EQ(p.dip, 60);
  EXPECT_NEAR(p.dtop_km, 3 - 0.5 * std::sin(60 * M_PI / 180), 5e-5);  // written to 4 decimals
  EXPECT_DOUBLE_EQ(p.shyp_km, 0);
  EXPECT_DOUBLE_EQ(p.dhyp_km, 0.5);
  ASSERT_EQ(r.points.size(), 1u);
  const srf::Points& x = r.points;
  EXPECT_EQ(x.lon[0], -118);
  EXPECT_EQ(x.lat[0], 34);
  EXPECT_EQ(x.dep_km[0], 3);
  EXPECT_EQ(x.stk[0], 90);
  EXPECT_EQ(x.dip[0], 60);
  EXPECT_EQ(x.area_cm2[0], 1e10);  // 1e6 m^2
  EXPECT_EQ(x.tinit_s[0], 1.5);
  EXPECT_EQ(x.dt_s[0], 0.01);  // the export's default interval
  if (GetParam().v2) {
    EXPECT_EQ(x.vs_cm_per_s[0], 3.2e5);  // 3200 m/s
    EXPECT_EQ(x.den_g_per_cm3[0], 2.7);  // 2700 kg/m^3
  } else {
    EXPECT_TRUE(std::isnan(x.vs_cm_per_s[0]));
    EXPECT_TRUE(std::isnan(x.den_g_per_cm3[0]));
  }
  EXPECT_EQ(x.rake[0], -90);
  EXPECT_EQ(x.slip1_cm[0], 465);  // 4.65 m
  EXPECT_EQ(x.slip2_cm[0], 0);
  EXPECT_EQ(x.slip3_cm[0], 0);
  EXPECT_EQ(x.nt2[0], 0);
  EXPECT_EQ(x.nt3[0], 0);
  EXPECT_GT(x.nt1[0], 100);  // the function over its duration, about 2.8 s
  ASSERT_EQ(x.sr1_start[1], x.nt1[0]);
  EXPECT_EQ(x.sr1[0], 0);  // each function starts with a zero sample
  // DT x sum(SR1) = SLIP1, to the 6 digits of each sample.
  const double sum = std::accumulate(x.sr1.begin(), x.sr1.end(), 0.0);
  EXPECT_NEAR(x.dt_s[0] * sum, x.slip1_cm[0], 465 * 1e-5);
  EXPECT_EQ(x.line[0], 6);
}

INSTANTIATE_TEST_SUITE_P(Versions, ExportRoundTrip,
                         testing::Values(Version{"1.0", false}, Version{"2.0", true}),
                         [](const auto& info) { return info.param.v2 ? "v2" : "v1"; });

}  // namespace
