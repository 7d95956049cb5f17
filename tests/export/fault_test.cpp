// A fault from its description, end to end: every point of its SRF where the
// description puts it on the ellipsoid, with its depth, area, rupture time,
// medium and slip; the PLANE block of the description; the table of its
// subfaults giving back the same points and, by the table's own rule, the
// same planes; the PLANE of a table that is no grid and of a single point;
// the summary worked out by hand; the same bytes whatever the threads.
#include <gtest/gtest.h>

#include <GeographicLib/Geodesic.hpp>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "export_run.hpp"
#include "fault_fixture.hpp"
#include "sampling/source.hpp"
#include "support/vincenty.hpp"

namespace {
using export_test::expect_planes;
using export_test::Expected;
using export_test::expected_planes;
using export_test::expected_subfaults;
using export_test::printed;
using export_test::read_srf;
using export_test::run_export;
using export_test::SrfFile;
using export_test::SrfPoint;
using export_test::two_segments;
using export_test::with;
using export_test::write_two_segments;
using json = nlohmann::json;
using testing_support::read_file;
using testing_support::split_lines;
using testing_support::TempDir;
using testing_support::write_file;

const double kRad = std::acos(-1.0) / 180;

// The point as written against what the description makes of it.
void expect_point(const SrfPoint& p, const Expected& e, bool version1) {
  SCOPED_TRACE(e.place());
  ASSERT_EQ(p.head.size(), version1 ? 8u : 10u);
  EXPECT_NEAR(p.head[0], e.lon, 0.5e-6 + 1e-9);  // %.6f of degrees: 0.1 m
  EXPECT_NEAR(p.head[1], e.lat, 0.5e-6 + 1e-9);
  EXPECT_EQ(p.head[2], printed("%.5e", e.depth_km));
  EXPECT_EQ(p.head[3], printed("%.3f", e.strike));
  EXPECT_EQ(p.head[4], printed("%.3f", e.dip));
  EXPECT_EQ(p.head[5], printed("%.5e", e.area_m2 * 1e4));  // cm^2
  if (e.tinit_within == 0) {
    EXPECT_EQ(p.head[6], printed("%.5e", e.tinit));
  } else {
    // Half the last digit written, and the expectation's own margin.
    const double digit = std::pow(10.0, std::floor(std::log10(e.tinit)) - 5);
    EXPECT_NEAR(p.head[6], e.tinit, digit / 2 + e.tinit_within);
  }
  EXPECT_EQ(p.head[7], 0.01);
  if (!version1) {
    EXPECT_EQ(p.head[8], printed("%.5e", e.vs * 100));        // cm/s
    EXPECT_EQ(p.head[9], printed("%.5e", e.density / 1000));  // g/cm^3
  }
  EXPECT_EQ(p.rake, printed("%.3f", e.rake));
  EXPECT_EQ(p.slip1, printed("%.6e", static_cast<double>(e.slip) * 100));  // cm
  EXPECT_EQ(p.nt1, exporter::samples_past_end(e.ts, 0.01f));
  double sum = 0;
  for (double v : p.sr1) sum += v;
  EXPECT_NEAR(0.01 * sum, p.slip1, p.slip1 * 1e-5);
}

// From the line "POINTS n" to the end.
std::string points_of(const std::string& srf) {
  const std::size_t at = srf.find("\nPOINTS ");
  return at == std::string::npos ? std::string() : srf.substr(at + 1);
}

// The report's numbers: subfaults, area (km^2), mean and largest slip (m),
// M0 (N m), Mw, rupture duration (s).
std::vector<double> report_numbers(const std::string& err) {
  std::vector<double> v(11, -1);
  int segments = 0;
  long subfaults = 0, without = 0;
  const auto lines = split_lines(err);
  if (lines.size() != 5) return v;
  if (std::sscanf(lines[0].c_str(),
                  "sliptf-export: fault: %d segments, %ld subfaults, area %lf km^2", &segments,
                  &subfaults, &v[1]) == 3) {
    v[0] = static_cast<double>(subfaults);
    v[7] = 0;
  } else if (std::sscanf(lines[0].c_str(),
                         "sliptf-export: fault: %d segment%*[s], %ld subfaults (%ld of them "
                         "without slip), area %lf km^2",
                         &segments, &subfaults, &without, &v[1]) == 4) {
    v[0] = static_cast<double>(subfaults);
    v[7] = static_cast<double>(without);
  }
  std::sscanf(lines[1].c_str(), "sliptf-export: depth: %lf to %lf km (the subfaults' centres)",
              &v[8], &v[9]);
  std::sscanf(lines[2].c_str(), "sliptf-export: slip: mean %lf m (weighted by area), maximum %lf m",
              &v[2], &v[3]);
  std::sscanf(lines[3].c_str(),
              "sliptf-export: moment: M0 %lf N m (sum of mu x area x slip, mu = "
              "vs^2 x density), Mw %lf",
              &v[4], &v[5]);
  std::sscanf(lines[4].c_str(), "sliptf-export: rupture velocity %lf m/s, duration %lf s", &v[10],
              &v[6]);
  return v;
}

TEST(DescribedFault, EveryPointIsWhereTheDescriptionPutsItWithItsTimeMediumAndSlip) {
  json on_segment_1 = two_segments();
  on_segment_1["hypocentre"] = {{"segment", 1}, {"along_strike_km", -1.3}, {"down_dip_km", 2.6}};
  for (const json& d : {two_segments(), on_segment_1}) {
    SCOPED_TRACE(d["hypocentre"].dump());
    TempDir dir;
    write_two_segments(dir.path(), d);
    const auto run = run_export(dir.path(), {"--fault", "fault.json", "--output", "fault.srf"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string text = read_file(dir / "fault.srf");
    EXPECT_EQ(split_lines(text).at(1), "PLANE 2");
    const SrfFile srf = read_srf(text);
    EXPECT_EQ(srf.version, "2.0");
    expect_planes(srf.planes, expected_planes(d));
    const auto expected = expected_subfaults(d);
    ASSERT_EQ(srf.points.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      expect_point(srf.points[i], expected[i], false);
    }

    // The report: every subfault 4 km^2, mu = vs^2 x density.
    double area = 0, potency = 0, moment = 0, largest = 0, duration = 0;
    double top = 1e9, bottom = -1e9;
    for (const Expected& e : expected) {
      top = std::min(top, e.depth_km);
      bottom = std::max(bottom, e.depth_km);
      area += e.area_m2;
      potency += e.area_m2 * e.slip;
      moment += e.vs * e.vs * e.density * e.area_m2 * e.slip;
      largest = std::max(largest, static_cast<double>(e.slip));
      duration = std::max(duration, e.tinit + e.ts);
    }
    const auto r = report_numbers(run.err);
    EXPECT_EQ(r[0], 26) << run.err;
    EXPECT_EQ(r[1], area / 1e6);
    EXPECT_EQ(r[2], printed("%.6g", potency / area));
    EXPECT_EQ(r[3], printed("%.6g", largest));
    EXPECT_EQ(r[4], printed("%.6e", moment));
    EXPECT_EQ(r[5], printed("%.2f", 2.0 / 3.0 * (std::log10(moment) - 9.1)));
    EXPECT_NEAR(r[6], duration, 0.004);
    EXPECT_EQ(r[7], 0);  // every subfault slips
    EXPECT_EQ(r[8], printed("%.6g", top));
    EXPECT_EQ(r[9], printed("%.6g", bottom));
    EXPECT_EQ(r[10], d["rupture_velocity_m_per_s"].get<double>());

    // Version 1.0: the same points without VS and DEN.
    const auto v1 = run_export(dir.path(), {"--fault", "fault.json", "--srf-version", "1.0"});
    ASSERT_EQ(v1.status, 0) << v1.err;
    const SrfFile old = read_srf(v1.out);
    EXPECT_EQ(old.version, "1.0");
    expect_planes(old.planes, expected_planes(d));
    ASSERT_EQ(old.points.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      expect_point(old.points[i], expected[i], true);
      EXPECT_EQ(old.points[i].sr1, srf.points[i].sr1) << expected[i].place();
    }
  }
}

TEST(DescribedFault, TakesTheOptionsOfATableAndFindsItsGridBesideIt) {
  // The description in a folder of its own, its grid with a byte-order
  // mark, CRLF line ends and blank lines; --no-plane and another --dt.
  TempDir dir;
  std::filesystem::create_directory(dir / "fault");
  write_two_segments(dir / "fault", two_segments(),
                     "\xEF\xBB\xBF"
                     "0.5,0.6,0.7,0.8\r\n\r\n0.9,1.0,0.55,0.65\r\n\n");
  const auto run = run_export(dir.path(), {"--fault", "fault/fault.json", "--no-plane", "--dt",
                                           "0.005", "--output", "fault.srf"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string text = read_file(dir / "fault.srf");
  EXPECT_TRUE(text.starts_with("2.0\nPOINTS 26\n")) << text.substr(0, 40);
  const SrfFile srf = read_srf(text);
  const auto expected = expected_subfaults(two_segments());
  ASSERT_EQ(srf.points.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const SrfPoint& p = srf.points[i];
    EXPECT_EQ(p.head.at(7), 0.005);
    EXPECT_EQ(p.slip1, printed("%.6e", static_cast<double>(expected[i].slip) * 100))
        << expected[i].place();
    EXPECT_EQ(p.nt1, exporter::samples_past_end(expected[i].ts, 0.005f));
    double sum = 0;
    for (double v : p.sr1) sum += v;
    EXPECT_NEAR(0.005 * sum, p.slip1, p.slip1 * 1e-5);
  }
}

// A table as rows of named fields.
struct Table {
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;
  std::size_t column(const std::string& name) const {
    return static_cast<std::size_t>(std::find(header.begin(), header.end(), name) - header.begin());
  }
  std::string text() const {
    std::string t;
    const auto line = [&t](const std::vector<std::string>& fields) {
      for (std::size_t i = 0; i < fields.size(); ++i) t += (i ? "," : "") + fields[i];
      t += '\n';
    };
    line(header);
    for (const auto& r : rows) line(r);
    return t;
  }
};

Table table_of(const std::string& text) {
  Table t;
  const auto fields = [](const std::string& line) {
    std::vector<std::string> f;
    std::stringstream in(line);
    std::string x;
    while (std::getline(in, x, ',')) f.push_back(x);
    return f;
  };
  const auto lines = split_lines(text);
  if (lines.empty()) return t;
  t.header = fields(lines[0]);
  for (std::size_t i = 1; i < lines.size(); ++i) t.rows.push_back(fields(lines[i]));
  return t;
}

TEST(DescribedFault, ItsTableHoldsEverySubfaultAndGivesTheSamePointsAndPlanes) {
  TempDir dir;
  const json d = two_segments();
  write_two_segments(dir.path(), d);
  const auto run = run_export(
      dir.path(), {"--fault", "fault.json", "--format", "csv-table", "--output", "fault.csv"});
  ASSERT_EQ(run.status, 0) << run.err;
  const Table table = table_of(read_file(dir / "fault.csv"));
  const std::set<std::string> columns(table.header.begin(), table.header.end());
  EXPECT_EQ(columns,
            (std::set<std::string>{"lon", "lat", "depth_km", "strike", "dip", "rake", "area_m2",
                                   "tinit_s", "slip_m", "vm_m_per_s", "ts_s", "fmax_hz",
                                   "vs_m_per_s", "density_kg_per_m3", "segment"}));
  ASSERT_EQ(table.header.size(), 15u);
  const auto expected = expected_subfaults(d);
  ASSERT_EQ(table.rows.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const Expected& e = expected[i];
    SCOPED_TRACE(e.place());
    const auto& row = table.rows[i];
    ASSERT_EQ(row.size(), 15u);
    const auto real = [&](const char* name) {
      return std::strtod(row.at(table.column(name)).c_str(), nullptr);
    };
    const auto single = [&](const char* name) {
      return std::strtof(row.at(table.column(name)).c_str(), nullptr);
    };
    EXPECT_NEAR(real("lon"), e.lon, 1e-8);  // 1 mm
    EXPECT_NEAR(real("lat"), e.lat, 1e-8);
    EXPECT_NEAR(real("depth_km"), e.depth_km, 1e-12);
    EXPECT_EQ(real("strike"), e.strike);
    EXPECT_EQ(real("dip"), e.dip);
    EXPECT_EQ(real("rake"), e.rake);
    EXPECT_EQ(real("area_m2"), e.area_m2);
    EXPECT_NEAR(real("tinit_s"), e.tinit, e.tinit_within == 0 ? 1e-12 : e.tinit_within);
    EXPECT_EQ(single("slip_m"), e.slip);
    EXPECT_EQ(single("vm_m_per_s"), e.vm);
    EXPECT_EQ(single("ts_s"), e.ts);
    EXPECT_EQ(single("fmax_hz"), e.fmax);
    EXPECT_EQ(real("vs_m_per_s"), e.vs);
    EXPECT_EQ(real("density_kg_per_m3"), e.density);
    EXPECT_EQ(row.at(table.column("segment")), std::to_string(e.segment));
  }

  // Read back as a table: the same points, and the table's PLANE rule finds
  // the description's planes in its laid-out grids, the hypocentre where
  // segment 0's rupture times spread from.
  const auto srf = run_export(dir.path(), {"--fault", "fault.json"});
  ASSERT_EQ(srf.status, 0) << srf.err;
  const auto back = run_export(dir.path(), {"--subfaults", "fault.csv"});
  ASSERT_EQ(back.status, 0) << back.err;
  EXPECT_TRUE(points_of(back.out) == points_of(srf.out)) << "the table's POINTS differ";
  EXPECT_FALSE(points_of(srf.out).empty());
  auto planes = expected_planes(d);
  expect_planes(read_srf(back.out).planes, planes);

  // Segment 0's rows listed backwards, under other labels: no longer a grid
  // in SRF order, NSTK the rows and NDIP 1, the rectangle the same, SHYP and
  // DHYP those of the earliest row (the subfault centred at 3, 3, nearest
  // the hypocentre).
  Table shuffled = table;
  const std::size_t label = shuffled.column("segment");
  std::reverse(shuffled.rows.begin(), shuffled.rows.begin() + 18);
  for (auto& r : shuffled.rows) r[label] = r[label] == "0" ? "west" : "east";
  write_file(dir / "shuffled.csv", shuffled.text());
  const auto strip = run_export(dir.path(), {"--subfaults", "shuffled.csv"});
  ASSERT_EQ(strip.status, 0) << strip.err;
  planes[0][2] = 18;
  planes[0][3] = 1;
  planes[0][9] = 3;
  planes[0][10] = 3;
  expect_planes(read_srf(strip.out).planes, planes);
}

TEST(TablePlane, AGridsCellsAreItsSpacingSquareOrNot) {
  // Three segments of cells that are not square: one row of five 4.8 x 12
  // km cells, 3 x 5 cells of 6.67 x 2.4 km, one column of four 10 x 2 km
  // cells. Their table gives back each segment's top centre, grid and size
  // (SHYP/DHYP are checked elsewhere).
  TempDir dir;
  const auto segment = [](double lon, double lat, double strike, double dip, double length,
                          double width, int along, int down) {
    return json{{"top_centre", {{"lon", lon}, {"lat", lat}}},
                {"top_depth_km", 1.5},
                {"strike", strike},
                {"dip", dip},
                {"rake", 90},
                {"length_km", length},
                {"width_km", width},
                {"subfaults_along_strike", along},
                {"subfaults_down_dip", down}};
  };
  const json d = {
      {"segments",
       {segment(-118, 34, 90, 70, 24, 12, 5, 1), segment(-117.5, 34.2, 135, 45, 20, 12, 3, 5),
        segment(-117, 34.4, 10, 90, 10, 8, 1, 4)}},
      {"hypocentre", {{"segment", 1}, {"along_strike_km", 1}, {"down_dip_km", 6}}},
      {"rupture_velocity_m_per_s", 2500},
      {"medium", {{"vs_m_per_s", 3400}, {"density_kg_per_m3", 2700}}},
      {"function", {{"fmax_hz", 6}, {"vm_m_per_s", 1.2}, {"ts_s", 2.5}, {"slip_m", 0.8}}}};
  write_file(dir / "fault.json", d.dump());
  ASSERT_EQ(run_export(dir.path(),
                       {"--fault", "fault.json", "--format", "csv-table", "--output", "fault.csv"})
                .status,
            0);
  const auto back = run_export(dir.path(), {"--subfaults", "fault.csv"});
  ASSERT_EQ(back.status, 0) << back.err;
  const auto planes = read_srf(back.out).planes;
  ASSERT_EQ(planes.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    const json& s = d["segments"][i];
    SCOPED_TRACE("segment " + std::to_string(i));
    const std::vector<double> expected = {s["top_centre"]["lon"],
                                          s["top_centre"]["lat"],
                                          s["subfaults_along_strike"],
                                          s["subfaults_down_dip"],
                                          s["length_km"],
                                          s["width_km"],
                                          s["strike"],
                                          s["dip"],
                                          s["top_depth_km"]};
    for (std::size_t v = 0; v < expected.size(); ++v) {
      EXPECT_NEAR(planes[i][v], expected[v], v == 2 || v == 3 ? 0 : 0.5e-4 + 1e-9) << v;
    }
  }
}

// The PLANE block of an SRF, its lines from "PLANE" to the last before POINTS.
std::string plane_block(const std::string& srf) {
  const std::size_t from = srf.find("PLANE"), to = srf.find("POINTS");
  return from == std::string::npos || to == std::string::npos ? "" : srf.substr(from, to - from);
}

TEST(TablePlane, ADescribedFaultsTableGivesBackItsPlanesAtAnyLengthLatitudeAndCellShape) {
  // Each described fault exported as a table and read back: the table's
  // PLANE block the very bytes of the description's, and those the
  // description's own numbers (ELON reduced to -180 up to 180; SHYP/DHYP of
  // the hypocentre's segment the hypocentre, at a subfault's centre or
  // between them, where the rows' times spread from).
  struct Segment {
    double lon, lat, top, strike, dip, length, width;
    int along, down;
  };
  struct Case {
    const char* what;
    std::vector<Segment> segments;
    double hypocentre_along, hypocentre_down;  // on segment 0
  };
  const Case cases[] = {
      {"60 km at 50 N", {{10, 50, 0, 90, 60, 60, 10, 40, 8}}, 0.75, 4.375},
      {"60 km at 50 N, between centres", {{10, 50, 0, 90, 60, 60, 10, 40, 8}}, 0, 5},
      {"hypocentre at a corner", {{10, 50, 0, 90, 60, 60, 10, 40, 8}}, -30, 10},
      {"300 km at 50 N, 10 x 2", {{10, 50, 0, 90, 60, 300, 10, 10, 2}}, 15, 2.5},
      {"400 km at 70 S, shallow", {{-70, -70, 2, 5, 12, 400, 150, 20, 6}}, -10, 12.5},
      {"1500 km at 70 N", {{-60, 70, 0, 60, 20, 1500, 300, 30, 6}}, 25, 175},
      {"near the south pole", {{0, -89.8, 0, 90, 60, 24, 4, 24, 4}}, 0.5, 2.5},
      {"past the south pole", {{30, -89.95, 2, 45, 30, 24, 4, 24, 4}}, 0.5, 2.5},
      {"a kilometre from the north pole", {{0, 89.99, 0, 0, 45, 24, 4, 24, 4}}, 0.5, 2.5},
      {"across the antimeridian", {{179.95, 10, 0, 90, 45, 30, 10, 15, 5}}, 0, 5},
      {"lon 190", {{190, 10, 0, 90, 45, 30, 10, 15, 5}}, 0, 5},
      {"thin cells", {{0, 0, 1, 0, 60, 1.7, 27, 17, 2}}, 0, 6.75},
      {"thin cells, between centres", {{0, 0, 1, 0, 60, 1.7, 27, 17, 2}}, 0.37, 5},
      {"one row", {{10, 60, 1, 30, 50, 200, 5, 50, 1}}, 2, 2.5},
      {"one row, between centres", {{10, 60, 1, 30, 50, 200, 5, 50, 1}}, -31.25, 2.5},
      {"one column", {{10, 60, 1, 30, 50, 5, 200, 1, 50}}, 0, 2},
      {"one column, between centres", {{10, 60, 1, 30, 50, 5, 200, 1, 50}}, 0, 123.5},
      {"one column, vertical", {{10, 60, 1, 30, 90, 5, 20, 1, 10}}, 0, 1},
      {"one column, flat", {{10, 60, 1, 30, 0, 5, 20, 1, 10}}, 0, 1},
      {"two segments",
       {{10, 60, 1, 30, 40, 20, 20, 4, 10}, {10.3, 60.1, 1, 130, 70, 50, 10, 20, 4}},
       2.5,
       9},
      {"two segments, between centres",
       {{10, 60, 1, 30, 40, 20, 20, 4, 10}, {10.3, 60.1, 1, 130, 70, 50, 10, 20, 4}},
       -1.2,
       7.3},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    json segments = json::array();
    for (const Segment& s : c.segments) {
      segments.push_back({{"top_centre", {{"lon", s.lon}, {"lat", s.lat}}},
                          {"top_depth_km", s.top},
                          {"strike", s.strike},
                          {"dip", s.dip},
                          {"rake", 0},
                          {"length_km", s.length},
                          {"width_km", s.width},
                          {"subfaults_along_strike", s.along},
                          {"subfaults_down_dip", s.down}});
    }
    const json d = {
        {"segments", segments},
        {"hypocentre",
         {{"segment", 0},
          {"along_strike_km", c.hypocentre_along},
          {"down_dip_km", c.hypocentre_down}}},
        {"rupture_velocity_m_per_s", 2500},
        {"medium", {{"vs_m_per_s", 3000}, {"density_kg_per_m3", 2500}}},
        {"function", {{"fmax_hz", 6}, {"vm_m_per_s", 1}, {"ts_s", 2}, {"slip_m", 0.7}}}};
    write_file(dir / "fault.json", d.dump());
    const auto described = run_export(dir.path(), {"--fault", "fault.json"});
    ASSERT_EQ(described.status, 0) << described.err;
    ASSERT_EQ(run_export(dir.path(), {"--fault", "fault.json", "--format", "csv-table", "--output",
                                      "fault.csv"})
                  .status,
              0);
    const auto back = run_export(dir.path(), {"--subfaults", "fault.csv"});
    ASSERT_EQ(back.status, 0) << back.err;
    EXPECT_EQ(plane_block(back.out), plane_block(described.out));

    const auto planes = read_srf(described.out).planes;
    ASSERT_EQ(planes.size(), c.segments.size());
    for (std::size_t i = 0; i < planes.size(); ++i) {
      const Segment& s = c.segments[i];
      const double lon = s.lon >= 180 ? s.lon - 360 : s.lon;
      const std::vector<double> expected = {
          lon,      s.lat, double(s.along), double(s.down),     s.length,         s.width,
          s.strike, s.dip, s.top,           c.hypocentre_along, c.hypocentre_down};
      for (std::size_t v = 0; v < (i == 0 ? 11u : 9u); ++v) {
        EXPECT_EQ(planes[i][v], printed("%.4f", expected[v])) << "segment " << i << " value " << v;
      }
    }
  }
}

TEST(TablePlane, RowsThatFitNoRectangleAreRefusedWithTheirLines) {
  // Two rows of one segment on opposite sides of the earth's axis, at 35 N:
  // no rectangle in the plane of the first row's strike holds both.
  TempDir dir;
  const std::string header =
      "lon,lat,depth_km,strike,dip,rake,area_m2,tinit_s,slip_m,vm_m_per_s,ts_s,fmax_hz\n";
  for (const char* strike : {"0", "45", "90", "180"}) {
    SCOPED_TRACE(strike);
    const std::string row = std::string(",35,5,") + strike + ",60,0,1000000,";
    write_file(dir / "far.csv", header + "139" + row + "0,0.7,1,2,6\n1" + row + "1,0.7,1,2,6\n");
    std::filesystem::remove(dir / "far.srf");
    const auto r = run_export(dir.path(), {"--subfaults", "far.csv", "--output", "far.srf"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err,
              "sliptf-export: far.csv lines 2 to 3: the segment's rows do not fit one rectangle in "
              "the plane of its first row's strike and dip\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "far.srf"));
    // Without a PLANE block the rows need no rectangle.
    EXPECT_EQ(run_export(dir.path(), {"--subfaults", "far.csv", "--no-plane"}).status, 0);
  }
}

TEST(TablePlane, ARowOffItsSegmentsPlaneOrASegmentComingBackIsRefusedWithItsLine) {
  TempDir dir;
  write_two_segments(dir.path(), two_segments());
  const auto run = run_export(
      dir.path(), {"--fault", "fault.json", "--format", "csv-table", "--output", "fault.csv"});
  ASSERT_EQ(run.status, 0) << run.err;
  const Table table = table_of(read_file(dir / "fault.csv"));
  ASSERT_EQ(table.rows.size(), 26u);
  const std::size_t strike = table.column("strike"), label = table.column("segment");

  struct Case {
    const char* what;
    Table table;
    std::vector<std::string> expected;  // in the one line; none: accepted
    std::vector<std::string> args = {};
  };
  std::vector<Case> cases;
  Table t = table;
  t.rows[4][strike] = "31.5";  // line 6: the header is line 1
  cases.push_back({"strike 1.5 degrees off", t, {"line 6", "strike"}});
  t = table;
  t.rows[4][strike] = "30.9";
  cases.push_back({"strike 0.9 degrees off", t, {}});
  // Without a PLANE block the rows need no common plane.
  t.rows[4][strike] = "31.5";
  cases.push_back({"strike 1.5 degrees off, no PLANE", t, {}, {"--no-plane"}});
  t = table;
  t.rows[25][label] = "0";  // after segment 1's rows
  cases.push_back({"segment 0 again", t, {"line 27", "segment"}});
  t = table;
  for (auto& r : t.rows) r.erase(r.begin() + static_cast<long>(label));
  t.header.erase(t.header.begin() + static_cast<long>(label));
  // One segment: segment 1's first row is vertical, its first row's dip 60.
  cases.push_back({"no segment column", t, {"line 20", "dip"}});

  for (const Case& c : cases) {
    write_file(dir / "case.csv", c.table.text());
    std::filesystem::remove(dir / "case.srf");
    const auto r =
        run_export(dir.path(), with({"--subfaults", "case.csv", "--output", "case.srf"}, c.args));
    if (c.expected.empty()) {
      EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
      continue;
    }
    EXPECT_EQ(r.status, 2) << c.what;
    EXPECT_EQ(split_lines(r.err).size(), 1u) << c.what << ": " << r.err;
    for (const auto& word : c.expected) {
      EXPECT_NE(r.err.find(word), std::string::npos) << c.what << ": " << r.err;
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "case.srf")) << c.what;
  }
}

TEST(TablePlane, ASinglePointIsItsSquareWithItsTopAtTheSurfaceAtMost) {
  struct Case {
    double depth, strike, dip, area;
    // Expected: the top centre's distance up dip from the point (km), and
    // the top's depth.
    double up_km, dtop;
  };
  // The square's side is the root of the area; its top half a side up dip,
  // or at the surface if that is nearer: then DHYP is depth / sin(dip).
  const Case cases[] = {
      {3, 90, 90, 1e6, 0.5, 2.5},                             // the README's
      {5, 200, 20, 9e6, 1.5, 5 - 1.5 * std::sin(20 * kRad)},  // buried
      {0.2, 40, 30, 1e6, 0.2 / std::sin(30 * kRad), 0},       // clipped
      {0.1, 0, 90, 4e6, 0.1, 0},                              // clipped, vertical
      {0, 120, 45, 1e6, 0, 0},                                // at the surface
  };
  TempDir dir;
  for (const Case& c : cases) {
    const auto g = [](double v) {
      char b[32];
      std::snprintf(b, sizeof b, "%.17g", v);
      return std::string(b);
    };
    const auto run = run_export(
        dir.path(),
        with(export_test::example_source(),
             {"--format", "srf", "--lon", "-118", "--lat", "34", "--depth", g(c.depth), "--strike",
              g(c.strike), "--dip", g(c.dip), "--rake", "0", "--area", g(c.area)}));
    ASSERT_EQ(run.status, 0) << run.err;
    const double side = std::sqrt(c.area) / 1000;
    const auto top = testing_support::vincenty_direct(34, -118, c.strike - 90,
                                                      c.up_km * std::cos(c.dip * kRad) * 1000);
    const std::vector<double> expected = {top.lon,  top.lat, 1,      1, side,   side,
                                          c.strike, c.dip,   c.dtop, 0, c.up_km};
    expect_planes(read_srf(run.out).planes, {expected});
    // A table of that one row: the same rule.
    write_file(dir / "one.csv",
               "lon,lat,depth_km,strike,dip,rake,area_m2,tinit_s,slip_m,vm_m_per_s,ts_s,fmax_hz\n"
               "-118,34," +
                   g(c.depth) + "," + g(c.strike) + "," + g(c.dip) + ",0," + g(c.area) +
                   ",0,4.65,4.32,2.8,6\n");
    const auto table = run_export(dir.path(), {"--subfaults", "one.csv"});
    ASSERT_EQ(table.status, 0) << table.err;
    expect_planes(read_srf(table.out).planes, {expected});
  }
}

// A fault of four 2 km subfaults in two layers, worked out by hand: vertical,
// its top at the surface, 2 x 2 subfaults; row 1 at 1 km depth (vs 2000 m/s,
// 2000 kg/m^3: mu 8e9 Pa), row 2 at 3 km (3000 m/s, 2500 kg/m^3: mu 2.25e10
// Pa); slip 0.5 m but 1 m on row 2 column 2, whose ts is 2.5 s; hypocentre at
// the centre of row 1 column 1, rupture velocity 0.8 of its vs: 1600 m/s.
json four_subfaults() {
  return {{"segments", json::array({{{"top_centre", {{"lon", 23.5}, {"lat", 38.2}}},
                                     {"top_depth_km", 0},
                                     {"strike", 110},
                                     {"dip", 90},
                                     {"rake", 0},
                                     {"length_km", 4},
                                     {"width_km", 4},
                                     {"subfaults_along_strike", 2},
                                     {"subfaults_down_dip", 2},
                                     {"asperities", json::array({{{"along_strike_km", {0, 2}},
                                                                  {"down_dip_km", {2, 4}},
                                                                  {"slip_m", 1.0},
                                                                  {"vm_m_per_s", 1.8},
                                                                  {"ts_s", 2.5}}})}}})},
          {"hypocentre", {{"segment", 0}, {"along_strike_km", -1}, {"down_dip_km", 1}}},
          {"rupture_velocity_fraction_of_vs", 0.8},
          {"medium",
           {{"layers",
             json::array({{{"top_km", 0}, {"vs_m_per_s", 2000}, {"density_kg_per_m3", 2000}},
                          {{"top_km", 2}, {"vs_m_per_s", 3000}, {"density_kg_per_m3", 2500}}})}}},
          {"function", {{"fmax_hz", 6}, {"vm_m_per_s", 1.0}, {"ts_s", 2}, {"slip_m", 0.5}}}};
}

TEST(DescribedFault, ParamsAndTheReportGiveTheSummaryWorkedOutByHand) {
  TempDir dir;
  write_file(dir / "fault.json", four_subfaults().dump());
  // M0 = 4e6 m^2 x (8e9 x (0.5 + 0.5) + 2.25e10 x (0.5 + 1)) = 1.67e17 N m.
  const double m0 = 1.67e17;
  const double mw = 2.0 / 3.0 * (std::log10(m0) - 9.1);
  // Row 2 column 2 is reached last, at 2 sqrt(2) km, and slips longest.
  const double duration = std::sqrt(8.0) / 1.6 + 2.5;
  const auto run = run_export(dir.path(), {"--fault", "fault.json", "--format", "params"});
  ASSERT_EQ(run.status, 0) << run.err;
  const json p = json::parse(run.out);
  EXPECT_EQ(p["segments"], 1);
  EXPECT_EQ(p["subfaults"], 4);
  EXPECT_EQ(p["subfaults_without_slip"], 0);
  EXPECT_DOUBLE_EQ(p["depth_top_km"].get<double>(), 1);
  EXPECT_DOUBLE_EQ(p["depth_bottom_km"].get<double>(), 3);
  EXPECT_DOUBLE_EQ(p["area_m2"].get<double>(), 1.6e7);
  EXPECT_DOUBLE_EQ(p["slip_mean_m"].get<double>(), 0.625);
  EXPECT_EQ(p["slip_max_m"].get<double>(), 1.0);
  EXPECT_NEAR(p["moment_n_m"].get<double>(), m0, m0 * 1e-12);
  EXPECT_NEAR(p["mw"].get<double>(), mw, 1e-12);
  EXPECT_NEAR(p["rupture_duration_s"].get<double>(), duration, 1e-12);
  EXPECT_DOUBLE_EQ(p["rupture_velocity_m_per_s"].get<double>(), 1600);
  ASSERT_EQ(p["planes"].size(), 1u);
  const json& pl = p["planes"][0];
  std::vector<double> entry;
  for (const char* key : {"elon", "elat", "nstk", "ndip", "len_km", "wid_km", "stk", "dip",
                          "dtop_km", "shyp_km", "dhyp_km"}) {
    entry.push_back(pl.at(key).get<double>());
  }
  expect_planes({entry}, {{23.5, 38.2, 2, 2, 4, 4, 110, 90, 0, -1, 1}});

  // The same report on standard error, for params and for the SRF, and the
  // times in the SRF: 0, 2 km twice, and 2 sqrt(2) km at 1.6 km/s.
  const auto srf = run_export(dir.path(), {"--fault", "fault.json"});
  ASSERT_EQ(srf.status, 0) << srf.err;
  for (const auto* r : {&run, &srf}) {
    auto lines = split_lines(r->err);
    ASSERT_EQ(lines.size(), 5u) << r->err;
    EXPECT_TRUE(lines[0].starts_with("sliptf-export: fault: 1 segment")) << lines[0];
    EXPECT_TRUE(lines[0].ends_with(", 4 subfaults, area 16 km^2")) << lines[0];
    // The centres of rows 1 and 2 of a vertical 4 km segment from the top.
    EXPECT_EQ(lines[1], "sliptf-export: depth: 1 to 3 km (the subfaults' centres)");
    lines.erase(lines.begin() + 1);
    EXPECT_EQ(lines[1], "sliptf-export: slip: mean 0.625 m (weighted by area), maximum 1 m");
    char moment[200];
    std::snprintf(moment, sizeof moment,
                  "sliptf-export: moment: M0 %.6e N m (sum of mu x area x slip, mu = vs^2 x "
                  "density), Mw %.2f (2/3 (log10 M0 - 9.1))",
                  m0, mw);
    EXPECT_EQ(lines[2], moment);
    EXPECT_NE(lines[2].find(" N m (sum of mu x area x slip, mu = vs^2 x density), Mw 5.42 ("),
              std::string::npos)
        << lines[2];
    EXPECT_EQ(lines[3],
              "sliptf-export: rupture velocity 1600 m/s, duration 4.26777 s (largest tinit + ts)");
  }
  const SrfFile points = read_srf(srf.out);
  ASSERT_EQ(points.points.size(), 4u);
  const double tinit[] = {0, 1.25, 1.25, std::sqrt(8.0) / 1.6};
  const double vs[] = {2e5, 2e5, 3e5, 3e5};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(points.points[i].head[6], printed("%.5e", tinit[i])) << i;
    EXPECT_EQ(points.points[i].head[8], vs[i]) << i;
  }
}

TEST(DescribedFault, TruncateNamesTheWorstSubfaultByItsSegmentRowAndColumn) {
  TempDir dir;
  write_file(dir / "fault.json", four_subfaults().dump());
  // 2.3 s holds the functions of ts 2 s to rest, not that of row 2 column 2.
  const auto refused = run_export(dir.path(), {"--fault", "fault.json", "--duration", "2.3"});
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(split_lines(refused.err).size(), 1u) << refused.err;
  EXPECT_TRUE(refused.err.starts_with("sliptf-export: segments[0] row 2 column 2: --duration"))
      << refused.err;

  const auto cut =
      run_export(dir.path(), {"--fault", "fault.json", "--duration", "2.3", "--truncate"});
  ASSERT_EQ(cut.status, 0) << cut.err;
  const auto lines = split_lines(cut.err);
  ASSERT_EQ(lines.size(), 6u) << cut.err;  // the report and the cut
  EXPECT_TRUE(lines[5].starts_with("sliptf-export: --truncate: 1 of 4 subfaults cut short, "))
      << lines[5];
  EXPECT_NE(lines[5].find("; the worst, segments[0] row 2 column 2, carries "), std::string::npos)
      << lines[5];
  const SrfFile srf = read_srf(cut.out);
  ASSERT_EQ(srf.points.size(), 4u);
  for (const SrfPoint& p : srf.points) {
    EXPECT_EQ(p.nt1, exporter::samples_up_to(2.3f, 0.01f));
    double sum = 0;
    for (double v : p.sr1) sum += v;
    EXPECT_NEAR(0.01 * sum, p.slip1, p.slip1 * 1e-5);
  }
  EXPECT_EQ(srf.points[0].slip1, 50);
  EXPECT_LT(srf.points[3].slip1, 100);  // what its samples carry
}

TEST(DescribedFault, TheSameSegmentsDescribedFromAnotherTopCentreGiveTheSameTimes) {
  // Segment 0 of two_segments() made 100 km long (50 columns) on its own
  // geodesic, ending where it ends, or 20 km short of that; the hypocentre
  // the same point, 20 km before that end, 6 km before the shorter one's:
  // segment 1 entered at the same point at the same time, and the subfaults
  // of segment 0 that both hold reached alike, to the digits written (the
  // asperities left out, so that both fit).
  const json d = two_segments();
  const json& given = d["segments"][0];
  std::vector<SrfFile> srf;
  for (const double back_km : {44.0, 64.0}) {
    json moved = d;
    json& first = moved["segments"][0];
    first.erase("asperities");
    double lat = 0, lon = 0, azimuth = 0;
    GeographicLib::Geodesic::WGS84().Direct(
        given["top_centre"]["lat"].get<double>(), given["top_centre"]["lon"].get<double>(),
        given["strike"].get<double>(), -back_km * 1000, lat, lon, azimuth);
    first["top_centre"] = {{"lon", lon}, {"lat", lat}};
    first["strike"] = azimuth;
    first["length_km"] = 100;
    first["subfaults_along_strike"] = 50;
    moved["hypocentre"]["along_strike_km"] = -20 + back_km;
    TempDir dir;
    write_two_segments(dir.path(), moved);
    const auto run = run_export(dir.path(), {"--fault", "fault.json"});
    ASSERT_EQ(run.status, 0) << run.err;
    srf.push_back(read_srf(run.out));
    ASSERT_EQ(srf.back().points.size(), 158u);
  }
  // Segment 0: 3 rows of 50, the other's column k + 10 the first's k.
  for (int row = 0; row < 3; ++row) {
    for (int column = 0; column < 40; ++column) {
      EXPECT_EQ(srf[0].points[row * 50 + column].head[6],
                srf[1].points[row * 50 + column + 10].head[6])
          << "segment 0 row " << row << " column " << column;
    }
  }
  for (std::size_t i = 150; i < 158; ++i) {
    EXPECT_EQ(srf[0].points[i].head[6], srf[1].points[i].head[6]) << "segment 1 point " << i;
  }
  // Its entry is the same point: the PLANE's SHYP and DHYP there.
  EXPECT_EQ(srf[0].planes.at(1), srf[1].planes.at(1));
}

TEST(DescribedFault, TheSubfaultCentredOnTheHypocentreStartsAtZero) {
  // Cells of 0.1 x 0.3 km from a length of 1.7 km in 17 and a width of
  // 2.1 km in 7, whose centres come out of the arithmetic a rounding or two
  // off the hypocentres written (0.19999999999999984 for 0.2, and so on):
  // TINIT 0 all the same.
  const struct {
    double along, down;
    int row, column;
  } cases[] = {{0.2, 0.45, 1, 10}, {-0.3, 1.05, 3, 5}, {-0.1, 1.95, 6, 7}, {0.6, 0.15, 0, 14}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.along);
    const json d = {
        {"segments", json::array({{{"top_centre", {{"lon", 23.5}, {"lat", 38.2}}},
                                   {"top_depth_km", 1},
                                   {"strike", 0},
                                   {"dip", 60},
                                   {"rake", 0},
                                   {"length_km", 1.7},
                                   {"width_km", 2.1},
                                   {"subfaults_along_strike", 17},
                                   {"subfaults_down_dip", 7}}})},
        {"hypocentre", {{"segment", 0}, {"along_strike_km", c.along}, {"down_dip_km", c.down}}},
        {"rupture_velocity_m_per_s", 2500},
        {"medium", {{"vs_m_per_s", 3000}, {"density_kg_per_m3", 2500}}},
        {"function", {{"fmax_hz", 6}, {"vm_m_per_s", 1}, {"ts_s", 2}, {"slip_m", 0.7}}}};
    TempDir dir;
    write_file(dir / "fault.json", d.dump());
    const auto srf = run_export(dir.path(), {"--fault", "fault.json"});
    ASSERT_EQ(srf.status, 0) << srf.err;
    const SrfFile points = read_srf(srf.out);
    ASSERT_EQ(points.points.size(), 7u * 17u);
    const std::size_t at = static_cast<std::size_t>(c.row * 17 + c.column);
    EXPECT_EQ(points.points[at].head[6], 0);
    const auto table = run_export(dir.path(), {"--fault", "fault.json", "--format", "csv-table"});
    ASSERT_EQ(table.status, 0) << table.err;
    const auto lines = split_lines(table.out);
    ASSERT_EQ(lines.size(), 1 + 7u * 17u);
    std::vector<std::string> fields;
    std::stringstream line(lines[1 + at]);
    for (std::string f; std::getline(line, f, ',');) fields.push_back(f);
    ASSERT_GT(fields.size(), 7u);
    EXPECT_EQ(fields[7], "0");  // tinit_s
  }
}

TEST(DescribedFault, SameBytesWhateverTheThreads) {
  TempDir dir;
  // 60 x 30 and 40 x 20 subfaults of 200 m: 2600.
  json d = two_segments();
  d["segments"][0]["subfaults_along_strike"] = 60;
  d["segments"][0]["subfaults_down_dip"] = 30;
  d["segments"][1]["subfaults_along_strike"] = 40;
  d["segments"][1]["subfaults_down_dip"] = 20;
  d["segments"][1]["slip_m"] = 0.7;
  d["segments"][1]["ts_s"] = 2.5;
  write_two_segments(dir.path(), d);
  for (const char* format : {"srf", "csv-table"}) {
    std::string first;
    for (const char* threads : {"1", "3", "8"}) {
      const auto run = run_export(
          dir.path(), {"--fault", "fault.json", "--format", format, "--threads", threads});
      ASSERT_EQ(run.status, 0) << format << " " << threads << ": " << run.err;
      if (first.empty()) {
        first = run.out;
        const bool srf = format == std::string("srf");
        EXPECT_NE(first.find(srf ? "\nPOINTS 2600\n" : "segment\n"), std::string::npos);
        if (!srf) {
          EXPECT_EQ(split_lines(first).size(), 2601u);
        }
      } else {
        EXPECT_TRUE(run.out == first) << format << ": " << threads << " threads differ";
      }
    }
    if (format == std::string("csv-table")) write_file(dir / "fault.csv", first);
  }
  // Its table, each segment's rows many blocks of the table long, placed on
  // their planes in parallel: the same bytes too.
  std::string first;
  for (const char* threads : {"1", "3", "8"}) {
    const auto run = run_export(dir.path(), {"--subfaults", "fault.csv", "--threads", threads});
    ASSERT_EQ(run.status, 0) << threads << ": " << run.err;
    if (first.empty()) {
      first = run.out;
      EXPECT_EQ(split_lines(first).at(1), "PLANE 2");
    } else {
      EXPECT_TRUE(run.out == first) << "the table: " << threads << " threads differ";
    }
  }
}

// Every example of the repository is a description the export takes, its
// grid files with it.
TEST(DescribedFault, EveryExampleIsWritten) {
  const std::filesystem::path examples = std::filesystem::path(SLIPTF_SOURCE_DIR) / "examples";
  int found = 0;
  for (const auto& e : std::filesystem::directory_iterator(examples)) {
    const auto description = e.path() / "fault.json";
    if (!std::filesystem::exists(description)) continue;
    ++found;
    TempDir dir;
    const auto run =
        run_export(dir.path(), {"--fault", description.string(), "--output", "fault.srf"});
    EXPECT_EQ(run.status, 0) << description << ": " << run.err;
  }
  EXPECT_GE(found, 2);
}

}  // namespace
