// What the real command tells each reader on standard error beside the file:
// SPECFEM3D's CMTSOLUTION block (its moment tensor against hand-worked
// mechanisms and an independent computation from the fault's vectors, its
// layout, the file-name line relative to the solver's directory), SW4's
// source line, and a warning for each thing they lack.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "export_run.hpp"

namespace {
using export_test::entries;
using export_test::example_source;
using export_test::run_export;
using export_test::with;
using testing_support::split_lines;
using testing_support::TempDir;
namespace fs = std::filesystem;

// A specfem export at the solver's step 0.5 s for 10 steps.
std::vector<std::string> specfem(const std::vector<std::string>& more) {
  return with(with(example_source(), {"--format", "specfem", "--dt", "0.5", "--nstep", "10"}),
              more);
}

constexpr const char* kWarning = "sliptf-export: warning: ";

// The lines of standard error that are warnings, and those that are not.
std::vector<std::string> warnings(const std::string& err) {
  std::vector<std::string> w;
  for (const auto& line : split_lines(err)) {
    if (line.starts_with(kWarning)) w.push_back(line);
  }
  return w;
}
std::vector<std::string> told(const std::string& err) {
  std::vector<std::string> t;
  for (const auto& line : split_lines(err)) {
    if (!line.starts_with(kWarning)) t.push_back(line);
  }
  return t;
}

// The six components Mrr, Mtt, Mpp, Mrt, Mrp, Mtp of a CMTSOLUTION block as
// SPECFEM3D reads them: lines 8 to 13, the number after the colon.
std::array<double, 6> components(const std::vector<std::string>& block) {
  std::array<double, 6> m{};
  const char* labels[] = {"Mrr:", "Mtt:", "Mpp:", "Mrt:", "Mrp:", "Mtp:"};
  for (int i = 0; i < 6; ++i) {
    const std::string& line = block.at(7 + i);
    EXPECT_TRUE(line.starts_with(labels[i])) << line;
    char* end = nullptr;
    m[i] = std::strtod(line.c_str() + line.find(':') + 1, &end);
    EXPECT_EQ(*end, '\0') << line;
  }
  return m;
}

// The moment tensor of a double couple worked out from the fault's vectors in
// north, east, down: the strike direction s and the down-dip direction d span
// the fault; its normal into the hanging wall n = d x s, the slip of the
// hanging wall u = cos(rake) s - sin(rake) d; M = M0 (u n^T + n u^T), then
// turned into up, south, east by the rotation whose rows are those directions.
std::array<double, 6> from_vectors(double strike, double dip, double rake, double m0) {
  const double rad = std::numbers::pi / 180;
  const double f = strike * rad, g = dip * rad, l = rake * rad;
  const std::array<double, 3> s{std::cos(f), std::sin(f), 0};
  const std::array<double, 3> d{-std::sin(f) * std::cos(g), std::cos(f) * std::cos(g), std::sin(g)};
  const std::array<double, 3> n{d[1] * s[2] - d[2] * s[1], d[2] * s[0] - d[0] * s[2],
                                d[0] * s[1] - d[1] * s[0]};
  std::array<double, 3> u{};
  for (int i = 0; i < 3; ++i) u[i] = std::cos(l) * s[i] - std::sin(l) * d[i];
  double ned[3][3];
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) ned[i][j] = m0 * (u[i] * n[j] + n[i] * u[j]);
  }
  const double rot[3][3] = {{0, 0, -1}, {-1, 0, 0}, {0, 1, 0}};  // up, south, east
  double rtp[3][3] = {};
  for (int a = 0; a < 3; ++a) {
    for (int b = 0; b < 3; ++b) {
      for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) rtp[a][b] += rot[a][i] * ned[i][j] * rot[b][j];
      }
    }
  }
  return {rtp[0][0], rtp[1][1], rtp[2][2], rtp[0][1], rtp[0][2], rtp[1][2]};
}

std::string text(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

// M0 = 1e17 N m = 1e24 dyne cm.
constexpr double kM0 = 1e24;

TEST(SpecfemBlock, TheMomentTensorOfHandWorkedMechanisms) {
  struct Case {
    double strike, dip, rake;
    std::array<double, 6> m;  // Mrr Mtt Mpp Mrt Mrp Mtp in units of M0
    const char* what;
  };
  const Case cases[] = {
      {0, 90, 0, {0, 0, 0, 0, 0, -1}, "left-lateral on a vertical north-south plane"},
      {0, 90, 180, {0, 0, 0, 0, 0, 1}, "right-lateral on the same plane"},
      {90, 90, 0, {0, 0, 0, 0, 0, 1}, "left-lateral on a vertical east-west plane"},
      {45, 90, 0, {0, -1, 1, 0, 0, 0}, "left-lateral striking north-east"},
      {0, 45, 90, {1, 0, -1, 0, 0, 0}, "thrust dipping 45 degrees east: east-west compression"},
      {90, 45, -90, {-1, 1, 0, 0, 0, 0}, "normal fault dipping south: north-south extension"},
      {0, 90, 90, {0, 0, 0, 0, 1, 0}, "vertical dip slip, the east side up"},
      {90, 90, 90, {0, 0, 0, 1, 0, 0}, "vertical dip slip, the south side up"},
  };
  const char* labels[] = {"Mrr:", "Mtt:", "Mpp:", "Mrt:", "Mrp:", "Mtp:"};
  for (const Case& c : cases) {
    TempDir dir;
    const auto run =
        run_export(dir.path(), specfem({"--strike", text(c.strike), "--dip", text(c.dip), "--rake",
                                        text(c.rake), "--m0", "1e17"}));
    ASSERT_EQ(run.status, 0) << c.what << "\n" << run.err;
    const auto block = told(run.err);
    ASSERT_EQ(block.size(), 14u) << run.err;
    for (int i = 0; i < 6; ++i) {
      // Exact: zeros are zeros, not rounding's residue.
      const char* value = c.m[i] == 0  ? "0.000000e+00"
                          : c.m[i] > 0 ? "1.000000e+24"
                                       : "-1.000000e+24";
      std::string expected = labels[i];
      expected.append(23 - expected.size() - std::string(value).size(), ' ');
      EXPECT_EQ(block[7 + i], expected + value) << c.what;
    }
  }
}

TEST(SpecfemBlock, TheMomentTensorAgreesWithTheFaultsVectors) {
  const std::array<double, 3> mechanisms[] = {{30, 60, 45},   {217.5, 33, -120}, {-60, 80, 170},
                                              {355, 12, 95},  {120, 70, -15},    {0, 0, 90},
                                              {270, 89, -179}};
  for (const auto& [strike, dip, rake] : mechanisms) {
    TempDir dir;
    const auto run = run_export(dir.path(), specfem({"--strike", text(strike), "--dip", text(dip),
                                                     "--rake", text(rake), "--m0", "1e17"}));
    ASSERT_EQ(run.status, 0) << run.err;
    const auto m = components(told(run.err));
    const auto expected = from_vectors(strike, dip, rake, kM0);
    double norm = 0;
    for (int i = 0; i < 6; ++i) {
      // Seven significant digits of each component.
      EXPECT_NEAR(m[i], expected[i], kM0 * 1e-6) << strike << " " << dip << " " << rake << " " << i;
      norm += m[i] * m[i] * (i < 3 ? 1 : 2);
    }
    // A double couple: the tensor's norm sqrt(sum Mij^2 / 2) is M0, its trace 0.
    EXPECT_NEAR(std::sqrt(norm / 2), kM0, kM0 * 1e-6);
    EXPECT_NEAR(m[0] + m[1] + m[2], 0, kM0 * 1e-6);
  }
}

TEST(SpecfemBlock, TheWholeBlockFromTheAreaAndTheMaterial) {
  TempDir dir;
  fs::create_directory(dir / "DATA");
  const auto run = run_export(
      dir.path(),
      specfem({"--output", "DATA/stf.txt", "--lat", "34",    "--lon",     "-118",   "--depth",
               "3",        "--strike",     "90",    "--dip", "90",        "--rake", "0",
               "--area",   "1e6",          "--vs",  "3200",  "--density", "2700"}));
  ASSERT_EQ(run.status, 0) << run.err;
  // M0 = 2700 kg/m^3 (3200 m/s)^2 1e6 m^2 4.65 m = 1.285632e17 N m = 1.285632e24
  // dyne cm; Mw = 2/3 log10 1.285632e24 - 10.7 = 5.37. The time in the header
  // is a placeholder, the time shift and half duration 0, each value ending in
  // column 23.
  EXPECT_EQ(run.err,
            "PDE  1999 01 01 00 00 00.00  34 -118 3 5.4 5.4 sliptf\n"
            "event name:      sliptf\n"
            "time shift:      0.0000\n"
            "half duration:   0.0000\n"
            "latorUTM:            34\n"
            "longorUTM:         -118\n"
            "depth:                3\n"
            "Mrr:       0.000000e+00\n"
            "Mtt:       0.000000e+00\n"
            "Mpp:       0.000000e+00\n"
            "Mrt:       0.000000e+00\n"
            "Mrp:       0.000000e+00\n"
            "Mtp:       1.285632e+24\n"
            "DATA/stf.txt\n");
  EXPECT_EQ(split_lines(testing_support::read_file(dir / "DATA/stf.txt")).size(), 10u);
}

TEST(SpecfemBlock, TheFileNameLineIsThePathFromTheSolversDirectory) {
  struct Case {
    const char* cwd;     // where the command runs, under the test's directory
    std::string output;  // "@" stands for the test's directory (an absolute path)
    const char* solver;  // --solver-dir, or none
    const char* line;
  };
  const Case cases[] = {
      {".", "DATA/stf.txt", nullptr, "DATA/stf.txt"},
      {".", "./DATA/../DATA/stf.txt", ".", "DATA/stf.txt"},
      {"DATA", "stf.txt", "..", "DATA/stf.txt"},
      {"DATA", "stf.txt", nullptr, "stf.txt"},
      {".", "DATA/stf.txt", "DATA", "stf.txt"},
      {".", "DATA/stf.txt", "run", "../DATA/stf.txt"},
      {"run", "@/DATA/stf.txt", "@/run/", "../DATA/stf.txt"},
      {"run", "../DATA/stf.txt", "@", "DATA/stf.txt"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    fs::create_directory(dir / "DATA");
    fs::create_directory(dir / "run");
    const auto at = [&](std::string s) {
      if (s.starts_with("@")) s = dir.path().string() + s.substr(1);
      return s;
    };
    std::vector<std::string> args = specfem({"--output", at(c.output)});
    if (c.solver) args = with(args, {"--solver-dir", at(c.solver)});
    const auto run = run_export(dir / c.cwd, args);
    ASSERT_EQ(run.status, 0) << run.err;
    const auto block = told(run.err);
    ASSERT_EQ(block.size(), 14u) << run.err;
    EXPECT_EQ(block.back(), c.line) << c.cwd << " " << c.output;
    EXPECT_TRUE(fs::exists(dir / "DATA/stf.txt")) << c.output;
  }
}

TEST(SpecfemBlock, ABinNameIsRefusedAsSpecfemReadsItAsFortranBinary) {
  TempDir dir;
  const auto run = run_export(dir.path(), specfem({"--output", "stf.bin"}));
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err,
            "sliptf-export: --output: stf.bin ends in .bin, which SPECFEM3D would read as "
            "Fortran binary, not text\n");
  EXPECT_TRUE(entries(dir.path()).empty());
  // Other names, and other formats, are as they were.
  EXPECT_EQ(run_export(dir.path(), specfem({"--output", "stf.bin.txt"})).status, 0);
  EXPECT_EQ(run_export(dir.path(), with(example_source(), {"--format", "sw4", "--output", "s.bin"}))
                .status,
            0);
}

TEST(Sw4Source, TheMomentFromM0) {
  TempDir dir;
  const auto run = run_export(
      dir.path(), with(example_source(), {"--format", "sw4", "--output", "s.txt", "--strike", "90",
                                          "--dip", "90", "--rake", "0", "--m0", "2e16"}));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "source m0=2e+16 strike=90 dip=90 rake=0 t0=0 dfile=s.txt\n");
}

TEST(Warnings, WhatTheSourceLineOrTheBlockLacks) {
  const std::vector<std::string> place = {"--lat", "34", "--lon", "-118", "--depth", "3"};
  const std::vector<std::string> mechanism = {"--strike", "90", "--dip", "90", "--rake", "0"};
  const std::vector<std::string> material = {"--area", "1e6", "--vs", "3200", "--density", "2700"};
  const std::vector<std::string> sw4 = with(example_source(), {"--format", "sw4"});
  const std::string moment = "--m0, or --area, --vs and --density";
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> warned;  // after "sliptf-export: warning: "
  };
  const Case cases[] = {
      {with(with(with(with(sw4, place), mechanism), material), {"--output", "s.txt"}), {}},
      {with(with(sw4, mechanism), {"--m0", "2e16", "--output", "s.txt"}), {}},
      {with(with(sw4, place), {"--output", "s.txt"}),
       {"the source line has no m0, so SW4 takes 1 N m: give " + moment}},
      // vs 0 is "not known": no moment.
      {with(sw4, {"--area", "1e6", "--vs", "0", "--density", "2700", "--output", "s.txt"}),
       {"the source line has no m0, so SW4 takes 1 N m: give " + moment}},
      {sw4,
       {"the source line has no m0, so SW4 takes 1 N m: give " + moment,
        "the source line says dfile=FILE: give --output to name the file"}},
      {specfem(with(with(with(place, mechanism), material), {"--output", "s.txt"})), {}},
      {specfem(with(with(place, mechanism), {"--m0", "1e17", "--output", "s.txt"})), {}},
      {specfem(with(place, {"--strike", "90", "--dip", "90", "--output", "s.txt"})),
       {"the CMTSOLUTION block has no moment tensor (Mrr to Mtp are ?): give --rake and M0 (" +
        moment + ")"}},
      {specfem(with(with(place, mechanism), {"--output", "s.txt"})),
       {"the CMTSOLUTION block has no moment tensor (Mrr to Mtp are ?): give M0 (" + moment + ")"}},
      {specfem(with(with(mechanism, {"--lon", "-118"}), {"--m0", "1e17", "--output", "s.txt"})),
       {"the CMTSOLUTION block has no position (? in its lines): give --lat and --depth"}},
      {specfem({}),
       {"the CMTSOLUTION block has no moment tensor (Mrr to Mtp are ?): give --strike, --dip, "
        "--rake and M0 (" +
            moment + ")",
        "the CMTSOLUTION block has no position (? in its lines): give --lat, --lon and --depth",
        "the CMTSOLUTION block names the file FILE: give --output (written relative to "
        "--solver-dir, the directory the solver runs in)"}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const auto run = run_export(dir.path(), c.args);
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    ASSERT_EQ(run.status, 0) << line << "\n" << run.err;
    std::vector<std::string> expected;
    for (const auto& w : c.warned) expected.push_back(kWarning + w);
    EXPECT_EQ(warnings(run.err), expected) << line;
    // The line or block comes first, whole.
    const auto lines = split_lines(run.err);
    const bool is_sw4 = c.args.at(9) == "sw4";
    ASSERT_EQ(told(run.err).size(), is_sw4 ? 1u : 14u) << line << "\n" << run.err;
    EXPECT_EQ(lines.size(), told(run.err).size() + expected.size()) << run.err;
    EXPECT_FALSE(lines.front().starts_with(kWarning)) << line;
  }
}

TEST(Warnings, WhatWasMissingIsPlaceheldSoTheSolverCannotReadIt) {
  TempDir dir;
  const auto run = run_export(dir.path(), specfem({"--lat", "34"}));
  ASSERT_EQ(run.status, 0) << run.err;
  const auto block = told(run.err);
  ASSERT_EQ(block.size(), 14u);
  EXPECT_EQ(block[0], "PDE  1999 01 01 00 00 00.00  34 ? ? ? ? sliptf");
  EXPECT_EQ(block[4], "latorUTM:            34");
  EXPECT_EQ(block[5], "longorUTM:            ?");
  EXPECT_EQ(block[6], "depth:                ?");
  for (int i = 7; i < 13; ++i) EXPECT_EQ(block[i].substr(4), std::string(18, ' ') + "?");
  EXPECT_EQ(block[13], "FILE");
}

TEST(Warnings, AFileNameLongerThanTheSolversLine) {
  TempDir dir;
  // Three directories of 90 characters: a name of 3 x 91 + 7 = 280 characters.
  fs::path deep = dir.path();
  std::string rel;
  for (char c : {'a', 'b', 'c'}) {
    deep /= std::string(90, c);
    rel += std::string(90, c) + "/";
  }
  fs::create_directories(deep);
  const auto run = run_export(dir.path(), specfem({"--output", rel + "stf.txt"}));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(told(run.err).back(), rel + "stf.txt");
  const auto w = warnings(run.err);
  ASSERT_FALSE(w.empty());
  EXPECT_EQ(w.back(), std::string(kWarning) +
                          "the file name line has 280 characters, of which SPECFEM3D reads the "
                          "first 256");
}

}  // namespace
