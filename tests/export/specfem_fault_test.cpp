// A whole fault for SPECFEM3D, end to end: the CMTSOLUTION of a 14-line
// block a subfault with slip and the time function file of each block, as
// SPECFEM3D reads them (NSOURCES = lines / 14, no blank line, one value a
// step from t = 0); each block and file the single source's for the same
// subfault; UTM and local coordinates against geodesic distances; the
// refusals (a record longer than --nstep, the name reuse, a file of the
// directory that is not the export's) leaving the directory as it was.
#include <gtest/gtest.h>

#include <GeographicLib/Constants.hpp>
#include <GeographicLib/Geodesic.hpp>
#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "export_run.hpp"
#include "fault_fixture.hpp"

namespace {
using export_test::entries;
using export_test::Expected;
using export_test::expected_subfaults;
using export_test::run_export;
using export_test::two_segments;
using export_test::with;
using export_test::write_two_segments;
using testing_support::read_file;
using testing_support::split_lines;
using testing_support::TempDir;
using testing_support::write_file;
namespace fs = std::filesystem;

constexpr const char* kHeader =
    "lon,lat,depth_km,strike,dip,rake,area_m2,tinit_s,slip_m,vm_m_per_s,ts_s,fmax_hz,vs_m_per_s,"
    "density_kg_per_m3\n";
// Three subfaults, the second without slip; rupture times that are floats
// exactly, so that the single source's --onset gives the very same times.
struct Row {
  const char* lon;
  const char* lat;
  const char* depth;
  const char* strike;
  const char* dip;
  const char* rake;
  const char* area;
  const char* tinit;
  const char* slip;
  const char* vm;
  const char* ts;
  const char* fmax;
  const char* vs;
  const char* density;
};
const Row kRows[] = {
    {"-118", "34", "3", "90", "90", "0", "1e6", "0.25", "4.65", "4.32", "2.8", "6", "3200", "2700"},
    {"-118.01", "34", "3", "90", "90", "0", "1e6", "0", "0", "4.32", "2.8", "6", "3200", "2700"},
    {"-117.99", "34.01", "5", "30", "60", "90", "2e6", "1.5", "1.2", "1.6", "2", "6", "3500",
     "2800"},
};
std::string table() {
  std::string t = kHeader;
  for (const Row& r : kRows) {
    for (const char* v : {r.lon, r.lat, r.depth, r.strike, r.dip, r.rake, r.area, r.tinit, r.slip,
                          r.vm, r.ts, r.fmax, r.vs, r.density}) {
      t += v;
      t += ',';
    }
    t.back() = '\n';
  }
  return t;
}

// The steps from 0 through the first whose time after the onset is past ts,
// the times as the solver's steps in single precision: float(float(k dt) -
// onset).
long steps_needed(float ts, float dt, double onset) {
  long k = 0;
  while (static_cast<float>(static_cast<double>(static_cast<float>(k * static_cast<double>(dt))) -
                            onset) <= ts) {
    ++k;
  }
  return k + 1;
}

std::vector<std::string> sorted_entries(const fs::path& dir) {
  std::vector<std::string> e = entries(dir);
  std::sort(e.begin(), e.end());
  return e;
}

std::vector<std::string> cmt_lines(const fs::path& dir) {
  return split_lines(read_file(dir / "CMTSOLUTION"));
}

// The value after a block line's label.
double value_of(const std::string& line) {
  return std::strtod(line.c_str() + line.find(':') + 1, nullptr);
}

// The scalar moment of a block's six components (dyne cm): sqrt(M:M / 2).
double scalar_moment(const std::vector<std::string>& lines, std::size_t block) {
  double m[6];
  for (int i = 0; i < 6; ++i) m[i] = value_of(lines.at(block * 14 + 7 + i));
  return std::sqrt((m[0] * m[0] + m[1] * m[1] + m[2] * m[2]) / 2 + m[3] * m[3] + m[4] * m[4] +
                   m[5] * m[5]);
}

// Every block as SPECFEM3D counts them: 14 lines each, none blank, time
// shift and half duration 0, and the name line the block's file.
void expect_blocks(const std::vector<std::string>& lines, std::size_t blocks,
                   const std::string& folder) {
  ASSERT_EQ(lines.size(), 14 * blocks);
  for (const std::string& l : lines) EXPECT_FALSE(l.empty());
  for (std::size_t b = 0; b < blocks; ++b) {
    SCOPED_TRACE("block " + std::to_string(b + 1));
    EXPECT_TRUE(lines[b * 14].starts_with("PDE  1999 01 01 00 00 00.00  "));
    EXPECT_EQ(lines[b * 14 + 1], "event name:      sliptf");
    EXPECT_EQ(lines[b * 14 + 2], "time shift:      0.0000");
    EXPECT_EQ(lines[b * 14 + 3], "half duration:   0.0000");
    char name[64];
    std::snprintf(name, sizeof name, "%06zu.txt", b + 1);
    EXPECT_EQ(lines[b * 14 + 13], folder + "/" + name);
  }
}

// The single source of a row to specfem, its block on standard error.
export_test::Run point_run(const fs::path& dir, const Row& r, const std::string& onset,
                           const std::vector<std::string>& more = {}) {
  return run_export(dir, with({"--fmax",    r.fmax,    "--slip",   r.slip,    "--vm",     r.vm,
                               "--ts",      r.ts,      "--lon",    r.lon,     "--lat",    r.lat,
                               "--depth",   r.depth,   "--strike", r.strike,  "--dip",    r.dip,
                               "--rake",    r.rake,    "--area",   r.area,    "--vs",     r.vs,
                               "--density", r.density, "--format", "specfem", "--dt",     "0.01",
                               "--nstep",   "450",     "--onset",  onset,     "--output", "p.txt"},
                              more));
}

TEST(SpecfemFault, ATableIsTheSingleSourcesBlockAndFileForEachSubfaultWithSlip) {
  struct Case {
    const char* onset;
    std::vector<std::string> point_onsets;  // tinit + onset of the rows with slip
    std::vector<std::string> coordinates;
  };
  const Case cases[] = {
      {"0", {"0.25", "1.5"}, {}},
      {"0.5", {"0.75", "2"}, {}},
      {"0", {"0.25", "1.5"}, {"--utm-zone", "11N"}},
      {"0", {"0.25", "1.5"}, {"--local-origin", "-118.2,33.9"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("--onset ") + c.onset);
    TempDir dir;
    write_file(dir / "t.csv", table());
    const auto run =
        run_export(dir.path(), with({"--subfaults", "t.csv", "--format", "specfem", "--dt", "0.01",
                                     "--nstep", "450", "--onset", c.onset, "--output", "DATA"},
                                    c.coordinates));
    ASSERT_EQ(run.status, 0) << run.err;
    const auto lines = cmt_lines(dir / "DATA");
    expect_blocks(lines, 2, "DATA/stf");
    EXPECT_EQ(sorted_entries(dir / "DATA/stf"),
              (std::vector<std::string>{"000001.txt", "000002.txt"}));
    const std::size_t with_slip[] = {0, 2};
    for (std::size_t b = 0; b < 2; ++b) {
      TempDir p;
      const auto single =
          point_run(p.path(), kRows[with_slip[b]], c.point_onsets[b], c.coordinates);
      ASSERT_EQ(single.status, 0) << single.err;
      const auto block = split_lines(single.err);
      ASSERT_EQ(block.size(), 14u);
      for (std::size_t i = 0; i < 13; ++i) EXPECT_EQ(lines[b * 14 + i], block[i]) << i;
      char name[64];
      std::snprintf(name, sizeof name, "DATA/stf/%06zu.txt", b + 1);
      EXPECT_EQ(read_file(dir / name), read_file(p / "p.txt")) << name;
    }
    // The report: the table's, then the blocks and their moments' sum,
    // mu A D of the two rows: 2700 3200^2 1e6 4.65 + 2800 3500^2 2e6 1.2 N m.
    const double m0 = 2700.0 * 3200 * 3200 * 1e6 * 4.65 + 2800.0 * 3500 * 3500 * 2e6 * 1.2;
    char expected[256];
    std::snprintf(expected, sizeof expected,
                  "sliptf-export: specfem: 2 CMTSOLUTION blocks (the subfaults with slip), their "
                  "moments summing to %.6e N m (%.6e dyne cm); 2 time function files in DATA/stf, "
                  "450 steps of 0.01 s each\n",
                  m0, m0 * 1e7);
    EXPECT_TRUE(run.err.ends_with(expected)) << run.err;
    EXPECT_NE(run.err.find("sliptf-export: fault: 1 segment, 3 subfaults (1 of them without slip)"),
              std::string::npos)
        << run.err;
  }
}

TEST(SpecfemFault, TheTwoSegmentExample) {
  TempDir dir;
  const auto run = run_export(
      dir.path(), {"--fault", SLIPTF_EXAMPLES "/two-segments/fault.json", "--format", "specfem",
                   "--dt", "0.01", "--nstep", "2000", "--output", "DATA", "--threads", "3"});
  ASSERT_EQ(run.status, 0) << run.err;
  // Every subfault of the example slips: 528 blocks, their moments summing
  // to the fault's M0 of the report.
  const auto lines = cmt_lines(dir / "DATA");
  expect_blocks(lines, 528, "DATA/stf");
  ASSERT_EQ(entries(dir / "DATA/stf").size(), 528u);
  double sum = 0;
  for (std::size_t b = 0; b < 528; ++b) sum += scalar_moment(lines, b);
  // "moment: M0 1.400663e+19 N m" of the fault's report.
  const std::size_t at = run.err.find("moment: M0 ");
  ASSERT_NE(at, std::string::npos) << run.err;
  const std::string m0 = run.err.substr(at + 11, run.err.find(' ', at + 11) - at - 11);
  const double fault_m0 = std::stod(m0);
  EXPECT_NEAR(sum * 1e-7, fault_m0, fault_m0 * 1e-6);  // each component to 7 digits
  EXPECT_NE(run.err.find("specfem: 528 CMTSOLUTION blocks (the subfaults with slip), their "
                         "moments summing to " +
                         m0 + " N m"),
            std::string::npos)
      << run.err;
  // The same fault's SRF for its rupture times, TINIT of each point in the
  // blocks' order, written to 6 digits (at most 1e-4 s off at 17 s).
  ASSERT_EQ(run_export(dir.path(), {"--fault", SLIPTF_EXAMPLES "/two-segments/fault.json",
                                    "--output", "fault.srf"})
                .status,
            0);
  const export_test::SrfFile srf = export_test::read_srf(read_file(dir / "fault.srf"));
  ASSERT_EQ(srf.points.size(), 528u);
  // Each file: 2000 values, nondecreasing from 0 to 1, the first above 0 at
  // the first step past TINIT.
  for (std::size_t b = 0; b < 528; ++b) {
    char name[64];
    std::snprintf(name, sizeof name, "%06zu.txt", b + 1);
    SCOPED_TRACE(name);
    const auto v = split_lines(read_file(dir / "DATA/stf" / name));
    ASSERT_EQ(v.size(), 2000u);
    EXPECT_EQ(v.front(), "0");
    EXPECT_EQ(v.back(), "1");
    double before = 0;
    std::size_t first = v.size();
    for (std::size_t k = 0; k < v.size(); ++k) {
      const double now = std::stod(v[k]);
      EXPECT_GE(now, before);
      if (now > 0 && first == v.size()) first = k;
      before = now;
    }
    const double tinit = srf.points[b].head[6], within = 1e-4;
    EXPECT_GT(0.01 * static_cast<double>(first), tinit - within);
    EXPECT_LE(0.01 * static_cast<double>(first - 1), tinit + within);
  }
}

// The fixture's two segments, whose subfaults' places and rupture times are
// known from the rules: each block where its subfault is, its moment mu A D,
// its file 0 up to the step of its rupture time and rising after it.
TEST(SpecfemFault, EachBlockAndFileOfADescribedFault) {
  TempDir dir;
  const auto d = two_segments();
  write_two_segments(dir.path(), d);
  const std::vector<Expected> expected = expected_subfaults(d);
  const auto run =
      run_export(dir.path(), {"--fault", "fault.json", "--format", "specfem", "--dt", "0.02",
                              "--nstep", "500", "--output", "out", "--solver-dir", "out"});
  ASSERT_EQ(run.status, 0) << run.err;
  std::vector<const Expected*> slipping;
  for (const Expected& e : expected) {
    if (e.slip > 0) slipping.push_back(&e);
  }
  const auto lines = cmt_lines(dir / "out");
  expect_blocks(lines, slipping.size(), "stf");  // relative to --solver-dir
  for (std::size_t b = 0; b < slipping.size(); ++b) {
    const Expected& e = *slipping[b];
    SCOPED_TRACE(e.place());
    // %.10g of degrees and km.
    EXPECT_NEAR(value_of(lines[b * 14 + 4]), e.lat, 1e-7);
    EXPECT_NEAR(value_of(lines[b * 14 + 5]), e.lon, 1e-7);
    EXPECT_NEAR(value_of(lines[b * 14 + 6]), e.depth_km, 1e-8);
    const double m0 = e.density * e.vs * e.vs * e.area_m2 * e.slip * 1e7;
    EXPECT_NEAR(scalar_moment(lines, b), m0, m0 * 1e-6);
    char name[64];
    std::snprintf(name, sizeof name, "out/stf/%06zu.txt", b + 1);
    const auto v = split_lines(read_file(dir / name));
    ASSERT_EQ(v.size(), 500u);
    EXPECT_EQ(v.back(), "1");
    // Step k at k x 0.02 s: 0 up to the rupture time (a margin for the
    // digits of the fixture's time), rising after it.
    const double margin = e.tinit_within + 1e-6;
    for (std::size_t k = 0; k < v.size(); ++k) {
      const double t = 0.02 * static_cast<double>(k);
      if (t <= e.tinit - margin) {
        EXPECT_EQ(v[k], "0") << k;
      } else if (t >= e.tinit + margin && t < e.tinit + e.ts) {
        EXPECT_GT(std::stod(v[k]), 0) << k;
      }
    }
  }
}

// Easting and northing of the blocks against the geodesic distances of
// neighbouring subfaults (along strike, in one row): a line of 2 km in a
// transverse Mercator is the geodesic's length times the point scale at its
// middle, k0 (1 + x^2 / (2 rho nu)) to better than 1e-7 (x the distance from
// the central meridian, rho and nu the radii of curvature), 0.2 mm. Each
// coordinate is written to 10 digits (1 mm at most at 10^6 to 10^7 m), so a
// distance is good to 1.5 mm: 2 mm in all, for the fixture's positions
// known from the rules. The example's positions are taken from its blocks
// in degrees, whose longitude has 7 decimals (9 mm): 2.5 cm there.
struct Place {
  double lat = 0, lon = 0;
  long row = 0;
  int segment = 0;
};
void expect_neighbours(const std::vector<Place>& places, const std::vector<std::string>& lines,
                       double k0, double false_easting, double tolerance) {
  const GeographicLib::Geodesic& wgs84 = GeographicLib::Geodesic::WGS84();
  const double a = GeographicLib::Constants::WGS84_a(), f = GeographicLib::Constants::WGS84_f();
  const double e2 = f * (2 - f);
  ASSERT_EQ(lines.size(), 14 * places.size());
  int pairs = 0;
  for (std::size_t i = 0; i + 1 < places.size(); ++i) {
    const Place &p = places[i], &q = places[i + 1];
    if (p.segment != q.segment || p.row != q.row) continue;
    const double n1 = value_of(lines[i * 14 + 4]), x1 = value_of(lines[i * 14 + 5]);
    const double n2 = value_of(lines[(i + 1) * 14 + 4]), x2 = value_of(lines[(i + 1) * 14 + 5]);
    double s12 = 0;
    wgs84.Inverse(p.lat, p.lon, q.lat, q.lon, s12);
    const double lat = (p.lat + q.lat) / 2 * M_PI / 180;
    const double w = 1 - e2 * std::sin(lat) * std::sin(lat);
    const double rho = a * (1 - e2) / std::pow(w, 1.5), nu = a / std::sqrt(w);
    const double x = ((x1 + x2) / 2 - false_easting) / k0;
    const double k = k0 * (1 + x * x / (2 * rho * nu));
    EXPECT_NEAR(std::hypot(n2 - n1, x2 - x1), k * s12, tolerance) << "block " << i + 1;
    ++pairs;
  }
  EXPECT_GT(pairs, 20);
}

TEST(SpecfemFault, ProjectedNeighboursAtTheirGeodesicDistance) {
  // The fixture lies in UTM zone 54 (139 E, 35 N).
  const auto d = two_segments();
  std::vector<Place> places;
  for (const Expected& e : expected_subfaults(d)) {
    if (e.slip > 0) places.push_back({e.lat, e.lon, e.row, e.segment});
  }
  struct Case {
    std::vector<std::string> option;
    double k0, false_easting;
  };
  const Case cases[] = {
      {{"--utm-zone", "54"}, 0.9996, 500000},
      {{"--utm-zone", "54N"}, 0.9996, 500000},
      {{"--local-origin", "139.1,35.2"}, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option[1]);
    TempDir dir;
    write_two_segments(dir.path(), d);
    const auto run =
        run_export(dir.path(), with({"--fault", "fault.json", "--format", "specfem", "--dt", "0.02",
                                     "--nstep", "500", "--output", "out"},
                                    c.option));
    ASSERT_EQ(run.status, 0) << run.err;
    expect_neighbours(places, cmt_lines(dir / "out"), c.k0, c.false_easting, 2e-3);
  }

  // The two-segment example in zone 11 (118 W, 34 N), against its blocks in degrees.
  TempDir dir;
  const std::vector<std::string> example = {"--fault",  SLIPTF_EXAMPLES "/two-segments/fault.json",
                                            "--format", "specfem",
                                            "--dt",     "0.01",
                                            "--nstep",  "2000"};
  ASSERT_EQ(run_export(dir.path(), with(example, {"--output", "deg"})).status, 0);
  const auto run = run_export(dir.path(), with(example, {"--output", "utm", "--utm-zone", "11"}));
  ASSERT_EQ(run.status, 0) << run.err;
  const auto degrees = cmt_lines(dir / "deg");
  places.clear();
  for (std::size_t b = 0; b * 14 < degrees.size(); ++b) {
    // 24 subfaults a row on the first segment (12 rows), 20 on the second.
    const long segment = b < 288 ? 0 : 1;
    const long row = segment == 0 ? b / 24 : (b - 288) / 20;
    places.push_back({value_of(degrees[b * 14 + 4]), value_of(degrees[b * 14 + 5]), row,
                      static_cast<int>(segment)});
  }
  expect_neighbours(places, cmt_lines(dir / "utm"), 0.9996, 500000, 2.5e-2);

  // The local origin itself is (0, 0).
  TempDir local;
  write_file(local / "t.csv", table());
  const auto at_origin =
      run_export(local.path(), {"--subfaults", "t.csv", "--format", "specfem", "--dt", "0.01",
                                "--nstep", "400", "--output", "DATA", "--local-origin", "-118,34"});
  ASSERT_EQ(at_origin.status, 0) << at_origin.err;
  const auto lines = cmt_lines(local / "DATA");
  ASSERT_EQ(lines.size(), 28u);
  EXPECT_EQ(lines[4], "latorUTM:             0");
  EXPECT_EQ(lines[5], "longorUTM:            0");
}

TEST(SpecfemFault, ARecordLongerThanNstepIsRefusedByTheLatestSubfault) {
  TempDir dir;
  write_file(dir / "t.csv", table());
  // The third row (line 4) comes to rest last: tinit 1.5 s + ts 2 s.
  const long needed = std::max(steps_needed(2.8f, 0.01f, 0.25), steps_needed(2.0f, 0.01f, 1.5));
  ASSERT_EQ(needed, steps_needed(2.0f, 0.01f, 1.5));
  const auto args = [&](long nstep) {
    return std::vector<std::string>{"--subfaults", "t.csv", "--format", "specfem",
                                    "--dt",        "0.01",  "--nstep",  std::to_string(nstep),
                                    "--output",    "DATA"};
  };
  const auto refused = run_export(dir.path(), args(needed - 1));
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.err, "sliptf-export: --nstep: " + std::to_string(needed - 1) +
                             " steps end before the function of t.csv line 4 (the last to come "
                             "to rest) comes to rest: at least " +
                             std::to_string(needed) +
                             " steps (3.51 s at --dt 0.01) needed, or --truncate to cut it\n");
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"t.csv"});
  EXPECT_EQ(run_export(dir.path(), args(needed)).status, 0);
  // Cut with --truncate: the cut file ends below 1, the tally says so.
  TempDir cut;
  write_file(cut / "t.csv", table());
  const auto run = run_export(cut.path(), with(args(300), {"--truncate"}));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("sliptf-export: --truncate: 2 of 2 subfaults cut short"),
            std::string::npos)
      << run.err;
  const auto v = split_lines(read_file(cut / "DATA/stf/000002.txt"));
  ASSERT_EQ(v.size(), 300u);
  EXPECT_LT(std::stod(v.back()), 1);
  EXPECT_GT(std::stod(v.back()), 0);
}

TEST(SpecfemFault, TheNameReuseIsRefused) {
  const std::vector<std::string> source = {"--fmax", "6",    "--slip",  "4.65",     "--vm",
                                           "4.32",   "--ts", "2.8",     "--format", "specfem",
                                           "--dt",   "0.01", "--nstep", "400"};
  for (const char* name : {"reuse", "REUSE", "Reuse", "rEuSe", "./reuse", "DATA/../reuse"}) {
    TempDir dir;
    fs::create_directory(dir / "DATA");
    const auto run = run_export(dir.path(), with(source, {"--output", name}));
    EXPECT_EQ(run.status, 2) << name;
    EXPECT_EQ(run.err, std::string("sliptf-export: --output: ") + name +
                           " is the name SPECFEM3D reads as its keyword reuse (the first source's "
                           "function again), not as a file: name the file otherwise\n");
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"DATA"});
  }
  // The same file named from another directory the solver runs in is a file.
  TempDir dir;
  fs::create_directory(dir / "run");
  const auto run =
      run_export(dir.path(), with(source, {"--output", "reuse", "--solver-dir", "run"}));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(split_lines(run.err).at(13), "../reuse");
}

TEST(SpecfemFault, OnlyTheExportsOwnFilesAreReplaced) {
  TempDir dir;
  write_file(dir / "t.csv", table());
  const std::vector<std::string> args = {"--subfaults", "t.csv",   "--format", "specfem",  "--dt",
                                         "0.01",        "--nstep", "400",      "--output", "DATA"};
  // A directory of the solver's own files, and an earlier export's.
  fs::create_directories(dir / "DATA/stf");
  write_file(dir / "DATA/Par_file", "NSTEP = 400\n");
  write_file(dir / "DATA/CMTSOLUTION", "old\n");
  write_file(dir / "DATA/stf/000001.txt", "old\n");
  write_file(dir / "DATA/stf/000007.txt", "old\n");
  auto run = run_export(dir.path(), args);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(sorted_entries(dir / "DATA"),
            (std::vector<std::string>{"CMTSOLUTION", "Par_file", "stf"}));
  EXPECT_EQ(read_file(dir / "DATA/Par_file"), "NSTEP = 400\n");
  EXPECT_EQ(cmt_lines(dir / "DATA").size(), 28u);
  EXPECT_EQ(sorted_entries(dir / "DATA/stf"),
            (std::vector<std::string>{"000001.txt", "000002.txt"}));
  EXPECT_EQ(split_lines(read_file(dir / "DATA/stf/000001.txt")).size(), 400u);

  // A file of stf/ that is not the export's: refused, nothing touched.
  struct Case {
    const char* path;
    bool folder;
    const char* why;
  };
  const Case cases[] = {
      {"DATA/stf/notes.txt", false,
       "is not a file this export writes, and would go with the folder it replaces"},
      {"DATA/stf/1.txt", false,
       "is not a file this export writes, and would go with the folder it replaces"},
      {"DATA/stf/000003.txt", true,
       "is not a file this export writes, and would go with the folder it replaces"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string before = read_file(dir / "DATA/CMTSOLUTION");
    if (c.folder) {
      fs::create_directory(dir / c.path);
    } else {
      write_file(dir / c.path, "mine\n");
    }
    run = run_export(dir.path(), args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, std::string("sliptf-export: --output: ") + c.path + " " + c.why +
                           ": remove it or name another directory\n");
    EXPECT_TRUE(fs::exists(dir / c.path));
    EXPECT_EQ(read_file(dir / "DATA/CMTSOLUTION"), before);
    EXPECT_EQ(sorted_entries(dir / "DATA"),
              (std::vector<std::string>{"CMTSOLUTION", "Par_file", "stf"}));
    fs::remove_all(dir / c.path);
  }
  // Neither a directory named CMTSOLUTION nor a file named stf is replaced,
  // nor is a file in place of the directory.
  fs::remove_all(dir / "DATA/stf");
  write_file(dir / "DATA/stf", "mine\n");
  run = run_export(dir.path(), args);
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err,
            "sliptf-export: --output: DATA/stf is not a directory, which the export would "
            "replace: remove it or name another directory\n");
  write_file(dir / "file", "mine\n");
  run = run_export(dir.path(), {"--subfaults", "t.csv", "--format", "specfem", "--dt", "0.01",
                                "--nstep", "400", "--output", "file"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(read_file(dir / "file"), "mine\n");
  EXPECT_EQ(run.err,
            "sliptf-export: --output: file is not a directory (the export writes a directory of "
            "files there)\n");
  // DIR/ is DIR, new or not.
  for (const char* name : {"new/", "new//"}) {
    run = run_export(dir.path(), {"--subfaults", "t.csv", "--format", "specfem", "--dt", "0.01",
                                  "--nstep", "400", "--output", name});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(sorted_entries(dir / "new"), (std::vector<std::string>{"CMTSOLUTION", "stf"}));
    EXPECT_EQ(split_lines(read_file(dir / "new/CMTSOLUTION")).at(13), "new/stf/000001.txt");
  }
  // No temporary directory is left by any of these.
  for (const std::string& name : entries(dir.path())) EXPECT_FALSE(name.starts_with(".")) << name;
  for (const std::string& name : entries(dir / "DATA")) EXPECT_FALSE(name.starts_with(".")) << name;
}

TEST(SpecfemFault, TheOptionsItTakes) {
  TempDir dir;
  write_file(dir / "t.csv", table());
  const std::vector<std::string> base = {"--subfaults", "t.csv", "--format", "specfem"};
  struct Case {
    std::vector<std::string> more;
    const char* err;
  };
  const Case cases[] = {
      {{"--dt", "0.01", "--nstep", "400"},
       "--output is required with --format specfem for a fault (the directory of CMTSOLUTION and "
       "the time function files)"},
      {{"--nstep", "400", "--output", "D"},
       "--dt is required with --format specfem (the solver's time step)"},
      {{"--dt", "0.01", "--output", "D"},
       "--nstep is required with --format specfem (the solver's step count)"},
      {{"--dt", "0.01", "--nstep", "400", "--output", "D", "--utm-zone", "11", "--local-origin",
        "-118,34"},
       "--utm-zone cannot be used with --local-origin (the blocks' coordinates are of one "
       "projection)"},
      {{"--dt", "0.01", "--nstep", "400", "--output", "D", "--utm-zone", "0"},
       "--utm-zone: '0' is not a UTM zone (expected: 1 to 60, then N or S; 11N, 11S, 11 for 11N)"},
      {{"--dt", "0.01", "--nstep", "400", "--output", "D", "--utm-zone", "11E"},
       "--utm-zone: '11E' is not a UTM zone (expected: 1 to 60, then N or S; 11N, 11S, 11 for "
       "11N)"},
      {{"--dt", "0.01", "--nstep", "400", "--output", "D", "--local-origin", "-118"},
       "--local-origin: '-118' is not LON,LAT (two numbers and a comma between)"},
      {{"--dt", "0.01", "--nstep", "400", "--output", "D", "--local-origin", "-118,95"},
       "--local-origin: lat 95 is out of range [-90, 90]"},
      {{"--dt", "0.01", "--nstep", "400", "--output", "D", "--utm-zone", "30"},
       "t.csv line 2: --utm-zone: lon -118, lat 34 lies beyond what UTM zone 30N projects"},
      {{"--dt", "0.01", "--nstep", "400", "--output", "D", "--samples", "100"},
       "--samples cannot be used without --format srf"},
  };
  for (const Case& c : cases) {
    const auto run = run_export(dir.path(), with(base, c.more));
    EXPECT_EQ(run.status, 2) << c.err;
    EXPECT_EQ(run.err, std::string("sliptf-export: ") + c.err + "\n");
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"t.csv"}) << c.err;
  }
}

TEST(SpecfemFault, AFileNameLongerThanTheSolversLine) {
  // A directory of 3 x 91 characters: names of 273 + 15 characters.
  TempDir dir;
  write_file(dir / "t.csv", table());
  std::string rel;
  for (char c : {'a', 'b', 'c'}) rel += std::string(90, c) + "/";
  fs::create_directories(dir / rel);
  const auto run = run_export(dir.path(), {"--subfaults", "t.csv", "--format", "specfem", "--dt",
                                           "0.01", "--nstep", "400", "--output", rel + "DATA"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(cmt_lines(dir / rel / "DATA").at(13), rel + "DATA/stf/000001.txt");
  EXPECT_TRUE(run.err.ends_with(
      "sliptf-export: warning: the file name lines have 292 characters, of which SPECFEM3D reads "
      "the first 256\n"))
      << run.err;
}

TEST(SpecfemFault, AFailedWriteLeavesNothing) {
  // Files of 400 lines, longer than the limit on a file's size.
  TempDir dir;
  write_file(dir / "t.csv", table());
  for (const bool exists : {false, true}) {
    SCOPED_TRACE(exists ? "into a directory there" : "into a new directory");
    if (exists) fs::create_directory(dir / "DATA");
    const auto run = run_export(dir.path(),
                                {"--subfaults", "t.csv", "--format", "specfem", "--dt", "0.01",
                                 "--nstep", "400", "--output", "DATA"},
                                {.file_size_limit = 100});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "sliptf-export: cannot write DATA/stf/000001.txt: File too large\n");
    EXPECT_EQ(sorted_entries(dir.path()), exists ? (std::vector<std::string>{"DATA", "t.csv"})
                                                 : std::vector<std::string>{"t.csv"});
    if (exists) {
      EXPECT_TRUE(entries(dir / "DATA").empty());
    }
  }
}

TEST(SpecfemFault, AnInterruptLeavesNothing) {
  // A table long enough to be still at work when the interrupt comes, once
  // the export has begun to write in its own folder.
  TempDir dir, work;
  std::string t = kHeader;
  for (int i = 0; i < 20000; ++i) t += "-118,34,3,90,90,0,1e6,1,4.65,4.32,2.8,6,3200,2700\n";
  write_file(dir / "t.csv", t);
  const auto run =
      run_export(work.path(),
                 {"--subfaults", (dir / "t.csv").string(), "--format", "specfem", "--dt", "0.001",
                  "--nstep", "5000", "--output", "DATA", "--threads", "1"},
                 {.send_signal = SIGTERM, .signal_once_writing = true});
  if (run.signal == 0) GTEST_SKIP() << "the export ended between its first file and the signal";
  EXPECT_EQ(run.signal, SIGTERM);
  EXPECT_TRUE(entries(work.path()).empty());
}

}  // namespace
