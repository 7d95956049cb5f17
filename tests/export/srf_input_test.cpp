// An SRF as the export's input (--srf), end to end: the export's own SRF of
// a fault read and written again gives its bytes back (both versions); a
// file of two POINTS blocks, from the same fault, written as one block of
// every point with its samples and moment; SR2 and SR3, points without
// samples and comments, by a hand-made file whose output is worked out from
// the SRF layout; the slip kept by --dt's resampling; the summary's moment
// against the file's; malformed files refused with their lines, nothing
// written.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <numeric>
#include <string>
#include <vector>

#include "export/srf_export.hpp"
#include "export_run.hpp"
#include "formats/formats.hpp"
#include "srf/rupture.hpp"

namespace {
using export_test::entries;
using export_test::run_export;
using testing_support::read_file;
using testing_support::split_lines;
using testing_support::TempDir;
using testing_support::write_file;
namespace fs = std::filesystem;

const fs::path kExample = fs::path(SLIPTF_SOURCE_DIR) / "examples" / "two-segments" / "fault.json";

std::string printed(const char* format, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

// The export's own SRF of the two-segment example, with these options.
std::string example_srf(const TempDir& dir, const std::string& name,
                        const std::vector<std::string>& more = {}) {
  std::vector<std::string> args = {"--fault", kExample.string(), "--output", name};
  args.insert(args.end(), more.begin(), more.end());
  const auto r = run_export(dir.path(), args);
  EXPECT_EQ(r.status, 0) << r.err;
  return read_file(dir / name);
}

// An SRF of one POINTS block (no PLANE) cut into blocks of `sizes` points,
// a comment before each: as a generator writes a block a segment.
std::string split_into_blocks(const std::string& srf, const std::vector<std::size_t>& sizes) {
  const std::vector<std::string> lines = split_lines(srf);
  std::string out = "# one block a segment\n" + lines[0] + "\n";
  std::size_t at = 2;  // past the version and POINTS lines
  for (const std::size_t n : sizes) {
    out += "# a segment\nPOINTS " + std::to_string(n) + "\n";
    for (std::size_t k = 0; k < n; ++k) {
      // A point's two lines and its ceil(NT1 / 6) sample lines.
      const long nt1 = std::stol(export_test::tokens(lines[at + 1])[2]);
      const std::size_t count = 2 + static_cast<std::size_t>((nt1 + 5) / 6);
      for (std::size_t j = 0; j < count; ++j) out += lines[at + j] + "\n";
      at += count;
    }
  }
  return out;
}

// The export's own SRF, read and written again as an SRF, is the same file,
// byte for byte, in either version.
TEST(SrfInput, TheExportsOwnSrfGivesItsBytesBack) {
  TempDir dir;
  for (const char* version : {"2.0", "1.0"}) {
    SCOPED_TRACE(version);
    const std::string srf = example_srf(dir, "fault.srf", {"--srf-version", version});
    const auto r = run_export(dir.path(), {"--srf", "fault.srf", "--output", "again.srf"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir / "again.srf"), srf);
    // Points only, too (without --no-plane a PLANE would be fitted).
    const std::string points =
        example_srf(dir, "points.srf", {"--srf-version", version, "--no-plane"});
    ASSERT_EQ(run_export(dir.path(), {"--srf", "points.srf", "--no-plane", "--output", "again.srf"})
                  .status,
              0);
    EXPECT_EQ(read_file(dir / "again.srf"), points);
  }
  // A version asked for: 2.0 written as 1.0 is the export's 1.0 (VS and DEN
  // left out).
  const std::string v1 = example_srf(dir, "v1.srf", {"--srf-version", "1.0"});
  example_srf(dir, "v2.srf");
  ASSERT_EQ(run_export(dir.path(), {"--srf", "v2.srf", "--srf-version", "1.0", "--output", "x.srf"})
                .status,
            0);
  EXPECT_EQ(read_file(dir / "x.srf"), v1);
}

// Two POINTS blocks (the generators' block a segment), comments between
// them, no PLANE: written as one block of all 528 points, each point's lines
// and samples as they were, the moment the fault's, and the PLANE block
// fitted to each block's points by a table's rule: the description's grids.
TEST(SrfInput, TwoBlocksWrittenAsOneBlockOfEveryPoint) {
  TempDir dir;
  const std::string points = example_srf(dir, "points.srf", {"--no-plane"});
  write_file(dir / "two.srf", split_into_blocks(points, {288, 240}));
  {
    const srf::Rupture two = srf::read(dir / "two.srf");
    ASSERT_EQ(two.blocks.size(), 2u);
    ASSERT_EQ(two.points.size(), 528u);
  }
  const auto r = run_export(dir.path(), {"--srf", "two.srf", "--no-plane", "--output", "one.srf"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir / "one.srf"), points);
  // The report: 2 segments (the blocks), 528 subfaults, the fault's moment.
  const auto fault = run_export(dir.path(), {"--fault", kExample.string(), "--format", "params"});
  ASSERT_EQ(fault.status, 0);
  const nlohmann::json expected = nlohmann::json::parse(fault.out);
  EXPECT_NE(r.err.find("sliptf-export: fault: 2 segments, 528 subfaults, area 528 km^2\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("M0 " + printed("%.6e", expected["moment_n_m"].get<double>()) + " N m"),
            std::string::npos)
      << r.err;

  // Its params: the file's moment, the sum over its points of VS^2 x DEN x
  // AREA x SLIP1 (SI units), worked out here from the values read.
  const auto params = run_export(dir.path(), {"--srf", "two.srf", "--format", "params"});
  ASSERT_EQ(params.status, 0) << params.err;
  {
    const srf::Rupture two = srf::read(dir / "two.srf");
    const srf::Points& x = two.points;
    double m0 = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
      const double vs = x.vs_cm_per_s[i] / 100, rho = x.den_g_per_cm3[i] * 1000;
      m0 += vs * vs * rho * (x.area_cm2[i] / 1e4) * (x.slip1_cm[i] / 100);
    }
    const nlohmann::json j = nlohmann::json::parse(params.out);
    EXPECT_NEAR(j["moment_n_m"].get<double>(), m0, m0 * 1e-6);  // slips as floats
    EXPECT_EQ(j["subfaults"], 528);
    EXPECT_EQ(j["planes"].size(), 2u);
  }

  const auto planed = run_export(dir.path(), {"--srf", "two.srf", "--output", "planed.srf"});
  ASSERT_EQ(planed.status, 0) << planed.err;
  const srf::Rupture one = srf::read(dir / "planed.srf");
  EXPECT_EQ(one.blocks.size(), 1u);
  EXPECT_EQ(one.points.size(), 528u);
  ASSERT_EQ(one.planes.size(), 2u);
  // The grids, sizes and orientation of the description's segments.
  EXPECT_EQ(one.planes[0].nstk, 24);
  EXPECT_EQ(one.planes[0].ndip, 12);
  EXPECT_EQ(one.planes[1].nstk, 20);
  EXPECT_EQ(one.planes[1].ndip, 12);
  const auto& segments = expected["planes"];
  for (std::size_t s = 0; s < 2; ++s) {
    SCOPED_TRACE(s);
    const srf::Plane& p = one.planes[s];
    for (const auto& [got, key] :
         {std::pair{p.elon, "elon"}, std::pair{p.elat, "elat"}, std::pair{p.len_km, "len_km"},
          std::pair{p.wid_km, "wid_km"}, std::pair{p.stk, "stk"}, std::pair{p.dip, "dip"},
          std::pair{p.dtop_km, "dtop_km"}}) {
      EXPECT_NEAR(got, segments[s][key].get<double>(), 1e-4) << key;
    }
  }
}

// A hand-made SRF 2.0 from another writer: comments, no PLANE, two blocks,
// a point slipping in both directions of the plane and opening (SR2, SR3),
// a point without samples (NT 0, DT 0), values in short forms.
constexpr const char* kHandMade =
    "# a generator's header\n"
    "#   two blocks, no PLANE\n"
    "2.0\n"
    "POINTS 2\n"
    " -118.0 34.0 5.0 90 80 1.0e10 0.5 0.1 3.0e5 2.7\n"
    " 10 30.0 4 40.0 4 5.0 2\n"
    " 0 200 100 0\n"
    " 0 250 150 0\n"
    " 50 0\n"
    " -117.99 34.0 5.0 90 80 1.0e10 0.7 0 3.0e5 2.7\n"
    " 10 0 0 0 0 0 0\n"
    "# the second block\n"
    "POINTS 1\n"
    " -117.9 34.0 5.0 90 80 1.0e10 1.0 0.1 3.0e5 2.7\n"
    " 10 20 3 0 0 0 0\n"
    " 0 200 0\n";

// Its points in the export's layout (formats/formats.hpp's fields), DT as
// given, the samples of each component on lines of their own.
std::string hand_made_points(const char* dt_a, const char* dt_b, const char* dt_c) {
  const std::string head = "  5.00000e+00   90.000   80.000  1.00000e+10";
  const std::string medium = "  3.00000e+05  2.70000e+00\n";
  return std::string(" -118.000000  34.000000") + head + "  5.00000e-01" + dt_a + medium +
         "   10.000  3.000000e+01      4    40.0000     4     5.0000     2\n"
         "  0.00000e+00  2.00000e+02  1.00000e+02  0.00000e+00\n"
         "  0.00000e+00  2.50000e+02  1.50000e+02  0.00000e+00\n"
         "  5.00000e+01  0.00000e+00\n"
         " -117.990000  34.000000" +
         head + "  7.00000e-01" + dt_b + medium +
         "   10.000  0.000000e+00      0     0.0000     0     0.0000     0\n"
         " -117.900000  34.000000" +
         head + "  1.00000e+00" + dt_c + medium +
         "   10.000  2.000000e+01      3     0.0000     0     0.0000     0\n"
         "  0.00000e+00  2.00000e+02  0.00000e+00\n";
}

TEST(SrfInput, AnotherWritersFileWithSr2Sr3AndPointsWithoutSamples) {
  TempDir dir;
  write_file(dir / "in.srf", kHandMade);
  const auto r = run_export(dir.path(), {"--srf", "in.srf", "--no-plane", "--output", "out.srf"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(
      read_file(dir / "out.srf"),
      "2.0\nPOINTS 3\n" + hand_made_points("  1.00000e-01", "  0.00000e+00", "  1.00000e-01"));
  // The report: the shear slip sqrt(30^2 + 40^2) = 50 cm of the first point,
  // 20 cm of the third; mu = 3000^2 x 2700 Pa on 1e6 m^2 each; the opening
  // left out and said; the end of the last sample above 0, 1 + 2 x 0.1 s.
  const double mu = 3000.0 * 3000.0 * 2700.0;
  const double m0 = mu * 1e6 * (0.5 + 0.2);
  EXPECT_EQ(r.err,
            "sliptf-export: fault: 2 segments, 3 subfaults (1 of them without slip), area 3 km^2\n"
            "sliptf-export: depth: 5 to 5 km (the subfaults' centres)\n"
            "sliptf-export: slip: mean 0.233333 m (weighted by area), maximum 0.5 m\n"
            "sliptf-export: moment: M0 " +
                printed("%.6e", m0) + " N m (sum of mu x area x slip, mu = vs^2 x density), Mw " +
                printed("%.2f", 2.0 / 3.0 * (std::log10(m0) - 9.1)) +
                " (2/3 (log10 M0 - 9.1))\n"
                "sliptf-export: rupture duration 1.2 s (largest TINIT + the end of its last "
                "sample above 0)\n"
                "sliptf-export: opening: 1 point with SLIP3 (normal to the fault), no shear "
                "slip: left out of the slip and the moment\n");

  const auto p = run_export(dir.path(), {"--srf", "in.srf", "--format", "params"});
  ASSERT_EQ(p.status, 0) << p.err;
  const nlohmann::json j = nlohmann::json::parse(p.out);
  EXPECT_EQ(j["segments"], 2);  // a PLANE entry fitted to each block
  EXPECT_EQ(j["planes"].size(), 2u);
  EXPECT_EQ(j["subfaults"], 3);
  EXPECT_EQ(j["subfaults_without_slip"], 1);
  EXPECT_EQ(j["slip_max_m"], 0.5);
  EXPECT_NEAR(j["moment_n_m"].get<double>(), m0, m0 * 1e-7);  // slips as floats
  EXPECT_NEAR(j["rupture_duration_s"].get<double>(), 1.2, 1e-7);

  // SRF 1.0 written from it: no VS and DEN; read back as 1.0, whose moment
  // is unknown.
  ASSERT_EQ(run_export(dir.path(), {"--srf", "in.srf", "--srf-version", "1.0", "--no-plane",
                                    "--output", "v1.srf"})
                .status,
            0);
  const srf::Rupture v1 = srf::read(dir / "v1.srf");
  EXPECT_EQ(v1.version, "1.0");
  EXPECT_EQ(v1.points.size(), 3u);
  const auto q = run_export(dir.path(), {"--srf", "v1.srf", "--format", "params"});
  ASSERT_EQ(q.status, 0) << q.err;
  EXPECT_TRUE(nlohmann::json::parse(q.out)["moment_n_m"].is_null());
  EXPECT_NE(q.err.find("moment: unknown"), std::string::npos) << q.err;
}

// Values with more digits than the export's fields hold are kept: each
// written as its shortest exact text.
TEST(SrfInput, ValuesBeyondTheFieldsDigitsKept) {
  TempDir dir;
  write_file(dir / "in.srf",
             "1.0\nPOINTS 1\n -118.12345678 34.0 5.0 90 80 1.0e10 0.5 0.01\n"
             " 10 0.123456789 2 0 0 0 0\n 1.23456789 11.1111111\n");
  const auto r = run_export(dir.path(), {"--srf", "in.srf", "--no-plane"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "1.0\nPOINTS 1\n"
            " -118.12345678  34.000000  5.00000e+00   90.000   80.000  1.00000e+10  5.00000e-01"
            "  1.00000e-02\n"
            "   10.000   0.123456789      2     0.0000     0     0.0000     0\n"
            "   1.23456789   11.1111111\n");
}

// --dt: every point's samples resampled by the slip-conserving rule, the
// new DT written, SLIP1 to SLIP3 kept: DT x the sum of each component is
// its slip, to the samples' digits.
TEST(SrfInput, ResamplingKeepsEachPointsSlip) {
  TempDir dir;
  write_file(dir / "in.srf", kHandMade);
  const auto r = run_export(dir.path(), {"--srf", "in.srf", "--dt", "0.05", "--no-plane"});
  ASSERT_EQ(r.status, 0) << r.err;
  // At half the interval each sample is two of the same rate, and the
  // first multiple of 0.05 at or past the last interval's end closes it.
  EXPECT_EQ(r.out,
            "2.0\nPOINTS 3\n"
            " -118.000000  34.000000  5.00000e+00   90.000   80.000  1.00000e+10  5.00000e-01"
            "  5.00000e-02  3.00000e+05  2.70000e+00\n"
            "   10.000  3.000000e+01      8    40.0000     8     5.0000     4\n"
            "  0.00000e+00  0.00000e+00  2.00000e+02  2.00000e+02  1.00000e+02  1.00000e+02\n"
            "  0.00000e+00  0.00000e+00\n"
            "  0.00000e+00  0.00000e+00  2.50000e+02  2.50000e+02  1.50000e+02  1.50000e+02\n"
            "  0.00000e+00  0.00000e+00\n"
            "  5.00000e+01  5.00000e+01  0.00000e+00  0.00000e+00\n"
            " -117.990000  34.000000  5.00000e+00   90.000   80.000  1.00000e+10  7.00000e-01"
            "  5.00000e-02  3.00000e+05  2.70000e+00\n"
            "   10.000  0.000000e+00      0     0.0000     0     0.0000     0\n"
            " -117.900000  34.000000  5.00000e+00   90.000   80.000  1.00000e+10  1.00000e+00"
            "  5.00000e-02  3.00000e+05  2.70000e+00\n"
            "   10.000  2.000000e+01      6     0.0000     0     0.0000     0\n"
            "  0.00000e+00  0.00000e+00  2.00000e+02  2.00000e+02  0.00000e+00  0.00000e+00\n");

  // The example fault at intervals that do not divide its own (0.01 s).
  example_srf(dir, "fault.srf");
  for (const char* dt : {"0.003", "0.025", "0.0137"}) {
    SCOPED_TRACE(dt);
    const auto x = run_export(dir.path(), {"--srf", "fault.srf", "--dt", dt, "--output", "r.srf"});
    ASSERT_EQ(x.status, 0) << x.err;
    const srf::Rupture a = srf::read(dir / "r.srf");
    const srf::Points& p = a.points;
    ASSERT_EQ(p.size(), 528u);
    for (std::size_t i = 0; i < p.size(); ++i) {
      ASSERT_EQ(p.dt_s[i], std::stod(dt));
      const double sum =
          std::accumulate(p.sr1.begin() + p.sr1_start[i], p.sr1.begin() + p.sr1_start[i + 1], 0.0);
      // Each sample to 6 digits: the sum to a few parts in a million.
      ASSERT_NEAR(p.dt_s[i] * sum, p.slip1_cm[i], 5e-6 * p.slip1_cm[i]) << "point " << i;
    }
  }
}

// The rule itself: the cumulative slip, linear over each interval, taken at
// the new interval's multiples and differenced.
TEST(SrfInput, ResampleRule) {
  struct Case {
    std::vector<double> rates;
    double from, to;
    std::vector<double> expected;
  };
  const Case cases[] = {
      // Coarser: the mean over each new interval; the last holds what is left.
      {{0, 10, 20, 10, 0}, 0.1, 0.2, {5, 15, 0}},
      {{0, 10, 20, 10}, 0.1, 0.2, {5, 15}},
      // Finer: each rate over its parts.
      {{4, 8}, 0.2, 0.1, {4, 4, 8, 8}},
      // Not a divisor: [0, 0.3] takes 0.2 s of 3 and 0.1 s of 6, [0.3, 0.6]
      // the 0.1 s of 6 left.
      {{3, 6}, 0.2, 0.3, {4, 2}},
      // One sample.
      {{7}, 0.01, 0.01, {7}},
      {{}, 0.1, 0.05, {}},
  };
  for (const Case& c : cases) {
    std::vector<double> out;
    exporter::resample_rates(c.rates, c.from, c.to, out);
    ASSERT_EQ(out.size(), c.expected.size());
    double slip = 0, kept = 0;
    for (std::size_t k = 0; k < out.size(); ++k) {
      EXPECT_NEAR(out[k], c.expected[k], 1e-12) << k;
      kept += out[k] * c.to;
    }
    for (double v : c.rates) slip += v * c.from;
    EXPECT_NEAR(kept, slip, 1e-12);
  }
}

// The moment function of sampled rates at a solver's steps: 0 up to the
// onset, the trapezoid rule's slip over the whole between, 1 from the last
// sample on.
TEST(SrfInput, MomentFunctionAtSolverSteps) {
  std::vector<float> m;
  // Rates 0, 10, 30, 0 at 0.2 s from 0.1 s: slips 1, 4 and 3 of 8 between
  // them. 0.1 s into an interval the rate is halfway: step 2 has 0.1 x 5 / 2
  // = 0.25, step 4 1 + 0.1 x (10 + 20) / 2 = 2.5, step 6 5 + 0.1 x (30 +
  // 15) / 2 = 7.25. Steps at the grid's float times, 0.1f apart (within
  // 3e-8 s of k / 10).
  exporter::step_moment_function(std::vector<double>{0, 10, 30, 0}, 0.2, 0.1, 0.1f, 9, m);
  const std::vector<float> expected = {0, 0, 0.03125f, 0.125f, 0.3125f, 0.625f, 0.90625f, 1, 1};
  ASSERT_EQ(m.size(), expected.size());
  for (std::size_t k = 0; k < m.size(); ++k) EXPECT_NEAR(m[k], expected[k], 1e-6) << k;
  exporter::step_moment_function(std::vector<double>{}, 0.2, 0, 0.1f, 3, m);
  EXPECT_EQ(m, (std::vector<float>{0, 0, 0}));
  // One sample: a step at the onset.
  exporter::step_moment_function(std::vector<double>{5}, 0.2, 0.1, 0.1f, 3, m);
  EXPECT_EQ(m, (std::vector<float>{0, 1, 1}));
}

// A point as the fault exports' stream carries it: its shear slip, the
// direction of it as its rake, and the rate along it, SR1 and SR2 projected
// on that direction, whose DT x sum is the slip; resampled by the same rule.
TEST(SrfInput, PointsAsSampledSubfaults) {
  const srf::Rupture r = srf::parse(kHandMade, "in.srf");
  exporter::SampledSubfault s;
  exporter::sampled_subfault(r, 0, std::nullopt, s);
  EXPECT_DOUBLE_EQ(s.slip_m, 0.5);
  EXPECT_DOUBLE_EQ(s.point.rake, 10 + std::atan2(40.0, 30.0) * 180 / std::acos(-1.0));
  EXPECT_DOUBLE_EQ(s.point.area_m2, 1e6);
  EXPECT_DOUBLE_EQ(s.point.vs_m_per_s, 3000);
  EXPECT_DOUBLE_EQ(s.point.density_kg_per_m3, 2700);
  EXPECT_EQ(s.point.tinit_s, 0.5);
  EXPECT_EQ(s.dt_s, 0.1);
  // (0.6 SR1 + 0.8 SR2) / 100, m/s.
  const std::vector<double> rate = {0, 3.2, 1.8, 0};
  ASSERT_EQ(s.rate_m_per_s.size(), rate.size());
  for (std::size_t k = 0; k < rate.size(); ++k) EXPECT_NEAR(s.rate_m_per_s[k], rate[k], 1e-15);
  exporter::sampled_subfault(r, 0, 0.05, s);
  EXPECT_EQ(s.dt_s, 0.05);
  EXPECT_EQ(s.rate_m_per_s.size(), 8u);
  EXPECT_NEAR(0.05 * std::accumulate(s.rate_m_per_s.begin(), s.rate_m_per_s.end(), 0.0), 0.5,
              1e-15);
  // Without samples, and without slip: no rates.
  exporter::sampled_subfault(r, 1, std::nullopt, s);
  EXPECT_EQ(s.slip_m, 0);
  EXPECT_TRUE(s.rate_m_per_s.empty());
  exporter::sampled_subfault(r, 2, std::nullopt, s);
  EXPECT_DOUBLE_EQ(s.slip_m, 0.2);
  EXPECT_EQ(s.point.rake, 10);
}

// An SRF to SPECFEM3D: a CMTSOLUTION block of 14 lines for every point with
// slip, in the file's order, no blank line, its moment mu x area x the
// point's slip (dyne cm), their sum the file's moment; a time function file
// each, NSTEP values from 0 at the start to 1 at the end, rising from the
// point's TINIT. Refused with nothing written: an SRF 1.0 (no mu), an NSTEP
// too short without --truncate.
TEST(SrfInput, ToSpecfem) {
  TempDir dir;
  const std::string points = example_srf(dir, "points.srf", {"--no-plane"});
  write_file(dir / "two.srf", split_into_blocks(points, {288, 240}));
  const std::vector<std::string> args = {"--srf", "two.srf", "--format", "specfem",  "--dt",
                                         "0.01",  "--nstep", "2000",     "--output", "DATA"};
  const auto r = run_export(dir.path(), args);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> lines = split_lines(read_file(dir / "DATA" / "CMTSOLUTION"));
  ASSERT_EQ(lines.size(), 528u * 14);
  const srf::Rupture two = srf::read(dir / "two.srf");
  const srf::Points& x = two.points;
  double file_m0 = 0, blocks_m0 = 0;
  for (std::size_t i = 0; i < 528; ++i) {
    SCOPED_TRACE(i);
    const double vs = x.vs_cm_per_s[i] / 100, rho = x.den_g_per_cm3[i] * 1000;
    const double m0 = vs * vs * rho * (x.area_cm2[i] / 1e4) * (x.slip1_cm[i] / 100);
    file_m0 += m0;
    // The block's double couple: M0 from its six components (dyne cm).
    double m[6];
    for (int c = 0; c < 6; ++c) {
      const std::vector<std::string> t = export_test::tokens(lines[i * 14 + 7 + c]);
      ASSERT_EQ(t.size(), 2u);
      m[c] = std::stod(t[1]);
    }
    const double block_m0 = std::sqrt((m[0] * m[0] + m[1] * m[1] + m[2] * m[2]) / 2 + m[3] * m[3] +
                                      m[4] * m[4] + m[5] * m[5]) /
                            1e7;
    EXPECT_NEAR(block_m0, m0, m0 * 2e-6);  // the components to 7 digits
    blocks_m0 += block_m0;
    char name[32];
    std::snprintf(name, sizeof name, "DATA/stf/%06zu.txt", i + 1);
    EXPECT_EQ(lines[i * 14 + 13], name);
    const std::vector<std::string> steps = split_lines(read_file(dir / name));
    ASSERT_EQ(steps.size(), 2000u);
    EXPECT_EQ(steps.front(), "0");
    EXPECT_EQ(steps.back(), "1");
    // 0 before its TINIT, rising after it.
    const auto first = static_cast<std::size_t>(std::floor(x.tinit_s[i] / 0.01));
    ASSERT_GE(first, 1u);
    EXPECT_EQ(steps[first - 1], "0");
    EXPECT_NE(steps[first + 3], "0");
  }
  EXPECT_NEAR(blocks_m0, file_m0, file_m0 * 2e-6);
  // The report's sum of the blocks' moments, and the summary's M0 before it.
  const std::string head =
      "sliptf-export: specfem: 528 CMTSOLUTION blocks (the subfaults with slip), their moments "
      "summing to ";
  const std::size_t at = r.err.find(head);
  ASSERT_NE(at, std::string::npos) << r.err;
  EXPECT_NEAR(std::stod(r.err.substr(at + head.size())), file_m0, file_m0 * 2e-6);
  const std::string summary = "sliptf-export: moment: M0 ";
  ASSERT_NE(r.err.find(summary), std::string::npos) << r.err;
  EXPECT_NEAR(std::stod(r.err.substr(r.err.find(summary) + summary.size())), file_m0,
              file_m0 * 2e-6);

  // An NSTEP that ends before the last point's record: refused, naming it.
  const auto short_steps =
      run_export(dir.path(), {"--srf", "two.srf", "--format", "specfem", "--dt", "0.01", "--nstep",
                              "100", "--output", "SHORT"});
  EXPECT_EQ(short_steps.status, 2);
  EXPECT_TRUE(
      short_steps.err.starts_with("sliptf-export: --nstep: 100 steps end before the "
                                  "record of two.srf line "))
      << short_steps.err;
  EXPECT_FALSE(fs::exists(dir / "SHORT"));
  // Cut with --truncate: every file still 100 steps, the loss reported.
  const auto cut =
      run_export(dir.path(), {"--srf", "two.srf", "--format", "specfem", "--dt", "0.01", "--nstep",
                              "100", "--truncate", "--output", "CUT"});
  ASSERT_EQ(cut.status, 0) << cut.err;
  EXPECT_EQ(split_lines(read_file(dir / "CUT" / "stf" / "000001.txt")).size(), 100u);
  EXPECT_NE(cut.err.find("sliptf-export: --truncate: "), std::string::npos) << cut.err;
  // SRF 1.0 has no VS and DEN: no moment.
  example_srf(dir, "v1.srf", {"--srf-version", "1.0"});
  const auto v1 = run_export(dir.path(), {"--srf", "v1.srf", "--format", "specfem", "--dt", "0.01",
                                          "--nstep", "2000", "--output", "V1"});
  EXPECT_EQ(v1.status, 2);
  EXPECT_EQ(v1.err,
            "sliptf-export: --format specfem: each block's moment is mu x area x slip, and v1.srf "
            "line 8 has no VS and DEN (an SRF 2.0's) for its mu\n");
  EXPECT_FALSE(fs::exists(dir / "V1"));
}

// A malformed SRF: one line naming the file, the line and what was expected;
// exit status 2 and nothing written.
TEST(SrfInput, MalformedFilesRefusedByLine) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"# made by\n3.0\nPOINTS 1\n",
       "--srf: bad.srf: line 2: expected the version line 1.0 or 2.0, found '3.0'"},
      {"2.0\nPOINTS 2\n 0 0 1 0 0 1 0 0.1 0 0\n 0 0 0 0 0 0 0\n",
       "--srf: bad.srf: line 2: POINTS 2 but 1 point"},
      {"2.0\nPOINTS 1\n 0 0 1 0 95 1 0 0.1 0 0\n 0 0 0 0 0 0 0\n",
       "--srf: bad.srf: line 3: DIP 95 is outside 0 to 90"},
      {"2.0\nPOINTS 1\n 0 0 1 0 0 1 0 0.1 0 0\n 0 1 3 0 0 0 0\n 0 x 0\n",
       "--srf: bad.srf: line 5: expected SR1 sample 2 of 3 of point 1, a number, found 'x'"},
      {"2.0\nPOINTS 1\n 0 0 1 0 0 1 0 0.1 0 0\n 0 1 3 0 0 0 0\n 0 1\n",
       "--srf: bad.srf: line 5: ends inside point 1's SR1 samples (2 of 3)"},
      {"2.0\n 0 0 1\n", "--srf: bad.srf: line 2: expected POINTS, found the number 0"},
      // An SRF 1.0 point has 8 values before RAKE: a 2.0 point's VS and DEN
      // are read as its RAKE and SLIP1, and two values are left over.
      {"1.0\nPOINTS 1\n 0 0 1 0 0 1 0 0.1 0 0\n 0 0 0 0 0 0 0\n",
       "--srf: bad.srf: line 4: expected POINTS or the end of the file after POINTS 1 (line 2) "
       "and its points, found the number 0"},
      {"2.0\nPOINTS 1\n 0 0 1 0 0 1 0 0 0 0\n 0 1 3 0 0 0 0\n 0 1 0\n",
       "--srf: bad.srf: line 3: DT 0 is not positive, and point 1 has samples (NT1 3)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TempDir dir;
    write_file(dir / "bad.srf", c.text);
    const auto r = run_export(dir.path(), {"--srf", "bad.srf", "--output", "out.srf"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, std::string("sliptf-export: ") + c.message + "\n");
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"bad.srf"});
  }
  // A missing file, and options that do not go with --srf.
  TempDir dir;
  const struct {
    std::vector<std::string> args;
    const char* message;
  } usage[] = {
      {{"--srf", "none.srf"}, "--srf: cannot read none.srf: No such file or directory"},
      {{"--srf", "x.srf", "--format", "csv"},
       "--format: an SRF read is written as srf, params or specfem"},
      {{"--srf", "x.srf", "--fault", "f.json"},
       "--srf cannot be used with --fault (a fault is given by its SRF or by its description, "
       "not both)"},
      {{"--srf", "x.srf", "--lon", "1"},
       "--lon cannot be used with --srf (the SRF gives it for "
       "each point)"},
      {{"--srf", "x.srf", "--format", "params", "--no-plane"},
       "--no-plane cannot be used without --format srf"},
      {{"--srf", "x.srf", "--format", "params", "--dt", "0.1"},
       "--dt cannot be used without --format srf or specfem"},
      {{"--srf", "x.srf", "--threads", "2"},
       "--threads cannot be used with --srf (it is for --subfaults or --fault)"},
  };
  for (const auto& u : usage) {
    const auto r = run_export(dir.path(), u.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, std::string("sliptf-export: ") + u.message + "\n");
  }
}

// Points whose strike turns within a POINTS block cannot be one PLANE
// entry: refused with the point's line, the way out named; written
// with --no-plane, and to SPECFEM3D, whose directory has no PLANE.
TEST(SrfInput, ABlockThatFitsNoPlane) {
  TempDir dir;
  write_file(dir / "bent.srf",
             "2.0\nPOINTS 2\n"
             " -118.0 34.0 5.0 90 80 1.0e10 0.5 0.1 3.0e5 2.7\n 10 20 3 0 0 0 0\n 0 200 0\n"
             " -117.99 34.0 5.0 120 80 1.0e10 0.7 0.1 3.0e5 2.7\n 10 20 3 0 0 0 0\n 0 200 0\n");
  const auto r = run_export(dir.path(), {"--srf", "bent.srf", "--output", "out.srf"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err,
            "sliptf-export: --srf: bent.srf: line 6: strike 120 differs by more than 1 degree "
            "from 90, its segment's first row's (line 3) in its POINTS block (--no-plane writes "
            "no PLANE)\n");
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"bent.srf"});
  EXPECT_EQ(
      run_export(dir.path(), {"--srf", "bent.srf", "--no-plane", "--output", "out.srf"}).status, 0);
  const auto specfem = run_export(dir.path(), {"--srf", "bent.srf", "--format", "specfem", "--dt",
                                               "0.05", "--nstep", "100", "--output", "DATA"});
  EXPECT_EQ(specfem.status, 0) << specfem.err;
  EXPECT_TRUE(std::filesystem::exists(dir / "DATA" / "CMTSOLUTION"));
}

}  // namespace
