// A slip map as seismologists bring them: a grid that tapers to zero at its
// edges, with small cells beside slips of metres. A cell of no slip is a
// point without samples (SLIP1 0, NT1 0), counted in the report and the
// params, kept as a row of slip 0 in the subfault table, whose own report
// and params sum it up the same way; a negative cell is refused with its
// file's line and column.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "export_run.hpp"
#include "fault_fixture.hpp"
#include "support/vincenty.hpp"

namespace {
using export_test::printed;
using export_test::read_srf;
using export_test::run_export;
using export_test::SrfFile;
using export_test::SrfPoint;
using export_test::with;
using json = nlohmann::json;
using testing_support::read_file;
using testing_support::split_lines;
using testing_support::TempDir;
using testing_support::write_file;

constexpr int kColumns = 16, kRows = 8;  // 1 km x 1 km cells
constexpr double kMu = 3000.0 * 3000.0 * 2700.0;
constexpr double kVelocity = 2000;  // m/s
constexpr float kTs = 4;

// The map's slip at row r (from the top) and column c (along strike), from
// 0: none on the edges; 0.004 m and 0.03 m first in the SRF's order (row 2,
// columns 2 and 3 counted from 1); elsewhere 0.5 m to 4 m.
float slip_at(int r, int c) {
  if (r == 0 || r == kRows - 1 || c == 0 || c == kColumns - 1) return 0;
  if (r == 1 && c == 1) return 0.004f;
  if (r == 1 && c == 2) return 0.03f;
  return static_cast<float>(0.5 + 0.25 * ((r * kColumns + c) % 15));
}

std::string printed_text(float v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", static_cast<double>(v));
  return buf;
}

// A grid file of `value(r, c)`, as "%g" writes each.
std::string grid_text(float (*value)(int, int)) {
  std::string t;
  for (int r = 0; r < kRows; ++r) {
    for (int c = 0; c < kColumns; ++c) {
      t += printed_text(value(r, c));
      t += c + 1 < kColumns ? "," : "\n";
    }
  }
  return t;
}

// For fmax 1 Hz and ts 4 s the model reaches slips from 0.42 vm to 1.49 vm
// (vm in m/s): a vm equal to the cell's slip reaches every cell. A cell
// without slip takes any vm: it has no function.
float vm_at(int r, int c) {
  const float s = slip_at(r, c);
  return s > 0 ? s : 1.0f;
}

json tapered(const json& vm) {
  return {{"segments", json::array({{{"top_centre", {{"lon", 23.5}, {"lat", 38.2}}},
                                     {"top_depth_km", 0},
                                     {"strike", 90},
                                     {"dip", 90},
                                     {"rake", 180},
                                     {"length_km", kColumns},
                                     {"width_km", kRows},
                                     {"subfaults_along_strike", kColumns},
                                     {"subfaults_down_dip", kRows},
                                     {"slip_m", {{"grid", "slip.csv"}}},
                                     {"vm_m_per_s", vm}}})},
          {"hypocentre", {{"segment", 0}, {"along_strike_km", 0}, {"down_dip_km", 4}}},
          {"rupture_velocity_m_per_s", kVelocity},
          {"medium", {{"vs_m_per_s", 3000}, {"density_kg_per_m3", 2700}}},
          {"function", {{"fmax_hz", 1}, {"ts_s", kTs}}}};
}

void write_map(const TempDir& dir, const json& description) {
  write_file(dir / "slip.csv", grid_text(slip_at));
  write_file(dir / "vm.csv", grid_text(vm_at));
  write_file(dir / "fault.json", description.dump());
}

// What the map amounts to, by the report's rules: every cell 1 km^2; the
// mean slip over the whole area, zero cells with it; the duration the
// latest tinit + ts of a cell that slips, tinit its distance on the plane
// from the hypocentre (centre of the top edge, 4 km down) over the velocity.
struct Sums {
  long cells = 0, without = 0;
  double potency = 0, largest = 0, duration = 0;
};
Sums map_sums() {
  Sums s;
  for (int r = 0; r < kRows; ++r) {
    for (int c = 0; c < kColumns; ++c) {
      const double slip = slip_at(r, c);
      ++s.cells;
      if (slip == 0) {
        ++s.without;
        continue;
      }
      s.potency += 1e6 * slip;
      s.largest = std::max(s.largest, slip);
      const double along = c + 0.5 - kColumns / 2.0, down = r + 0.5 - 4;
      s.duration = std::max(s.duration, std::hypot(along, down) * 1000 / kVelocity + kTs);
    }
  }
  return s;
}

// The report's numbers, read back: subfaults, of them without slip, depth
// range, mean and largest slip, M0, Mw, velocity (-1 for none) and duration.
struct Report {
  long subfaults = -1, without = -1;
  double top = -1, bottom = -1, mean = -1, largest = -1, m0 = -1, mw = -1, velocity = -1,
         duration = -1;
};
Report read_report(const std::string& err) {
  Report r;
  const auto lines = split_lines(err);
  EXPECT_EQ(lines.size(), 5u) << err;
  if (lines.size() != 5) return r;
  EXPECT_EQ(std::sscanf(lines[0].c_str(),
                        "sliptf-export: fault: 1 segment, %ld subfaults (%ld of them without "
                        "slip), area 128 km^2",
                        &r.subfaults, &r.without),
            2)
      << lines[0];
  EXPECT_EQ(std::sscanf(lines[1].c_str(), "sliptf-export: depth: %lf to %lf km", &r.top, &r.bottom),
            2)
      << lines[1];
  EXPECT_EQ(std::sscanf(lines[2].c_str(),
                        "sliptf-export: slip: mean %lf m (weighted by area), maximum %lf m",
                        &r.mean, &r.largest),
            2)
      << lines[2];
  EXPECT_EQ(std::sscanf(lines[3].c_str(),
                        "sliptf-export: moment: M0 %lf N m (sum of mu x area x "
                        "slip, mu = vs^2 x density), Mw %lf",
                        &r.m0, &r.mw),
            2)
      << lines[3];
  if (std::sscanf(lines[4].c_str(), "sliptf-export: rupture velocity %lf m/s, duration %lf s",
                  &r.velocity, &r.duration) != 2) {
    EXPECT_EQ(std::sscanf(lines[4].c_str(), "sliptf-export: rupture duration %lf s", &r.duration),
              1)
        << lines[4];
  }
  EXPECT_TRUE(lines[4].ends_with(" s (largest tinit + ts)")) << lines[4];
  return r;
}

void expect_report(const Report& r, bool velocity) {
  const Sums s = map_sums();
  const double m0 = kMu * s.potency;
  EXPECT_EQ(r.subfaults, kRows * kColumns);
  EXPECT_EQ(r.without, 2 * kColumns + 2 * (kRows - 2));  // the edges
  EXPECT_EQ(r.top, 0.5);                                 // the centres of the top and bottom rows
  EXPECT_EQ(r.bottom, kRows - 0.5);
  EXPECT_NEAR(r.mean, s.potency / (1e6 * s.cells), 1e-5);
  EXPECT_EQ(r.largest, 4);
  EXPECT_NEAR(r.m0, m0, m0 * 1e-6);
  EXPECT_NEAR(r.mw, 2.0 / 3.0 * (std::log10(m0) - 9.1), 0.005);
  EXPECT_EQ(r.velocity, velocity ? kVelocity : -1);
  EXPECT_NEAR(r.duration, s.duration, 0.004);
}

// Every point of the map: a cell without slip has SLIP1 0 and no samples,
// every other SLIP1 its slip in cm, carried by DT x the sum of its samples.
void expect_map_points(const SrfFile& srf) {
  ASSERT_EQ(srf.points.size(), static_cast<std::size_t>(kRows * kColumns));
  long with_samples = 0;
  for (int r = 0; r < kRows; ++r) {
    for (int c = 0; c < kColumns; ++c) {
      SCOPED_TRACE("row " + std::to_string(r + 1) + " column " + std::to_string(c + 1));
      const SrfPoint& p = srf.points[static_cast<std::size_t>(r * kColumns + c)];
      const double slip = slip_at(r, c);
      EXPECT_EQ(p.slip1, printed("%.6e", slip * 100));
      if (slip == 0) {
        EXPECT_EQ(p.nt1, 0);
        EXPECT_TRUE(p.sr1.empty());
        continue;
      }
      ++with_samples;
      EXPECT_GT(p.nt1, 0);
      double sum = 0;
      for (double v : p.sr1) sum += v;
      EXPECT_NEAR(0.01 * sum, p.slip1, p.slip1 * 1e-5);
    }
  }
  // SW4 makes a source of each point with samples.
  EXPECT_EQ(with_samples, (kRows - 2) * (kColumns - 2));
}

TEST(SlipMap, CellsWithoutSlipArePointsWithoutSamplesInBothVersions) {
  TempDir dir;
  write_map(dir, tapered({{"grid", "vm.csv"}}));
  for (const char* version : {"2.0", "1.0"}) {
    SCOPED_TRACE(version);
    const auto run = run_export(dir.path(), {"--fault", "fault.json", "--srf-version", version});
    ASSERT_EQ(run.status, 0) << run.err;
    const SrfFile srf = read_srf(run.out);
    EXPECT_EQ(srf.version, version);
    expect_map_points(srf);
    // The lines of a point without slip, and no sample line after them:
    // the next line is the next point's.
    const auto lines = split_lines(run.out);
    const auto first = std::find_if(lines.begin(), lines.end(),
                                    [](const std::string& l) { return l.starts_with("POINTS "); });
    ASSERT_NE(first, lines.end());
    const std::vector<std::string> rake_line = export_test::tokens(*(first + 2));
    EXPECT_EQ(rake_line, (std::vector<std::string>{"180.000", "0.000000e+00", "0", "0.0000", "0",
                                                   "0.0000", "0"}));
    EXPECT_EQ(export_test::tokens(*(first + 3)).size(), std::string(version) == "1.0" ? 8u : 10u);
    expect_report(read_report(run.err), true);
  }

  // The params: the same summary.
  const auto params = run_export(dir.path(), {"--fault", "fault.json", "--format", "params"});
  ASSERT_EQ(params.status, 0) << params.err;
  const json p = json::parse(params.out);
  EXPECT_EQ(p["subfaults"], kRows * kColumns);
  EXPECT_EQ(p["subfaults_without_slip"], 44);
  EXPECT_EQ(p["depth_top_km"], 0.5);
  EXPECT_EQ(p["depth_bottom_km"], 7.5);
  EXPECT_EQ(p["rupture_velocity_m_per_s"], kVelocity);
  EXPECT_NEAR(p["moment_n_m"].get<double>(), kMu * map_sums().potency,
              kMu * map_sums().potency * 1e-12);
}

TEST(SlipMap, TheTableKeepsTheCellsWithoutSlipAndSumsItselfUpTheSameWay) {
  TempDir dir;
  write_map(dir, tapered({{"grid", "vm.csv"}}));
  const auto described = run_export(dir.path(), {"--fault", "fault.json"});
  ASSERT_EQ(described.status, 0) << described.err;
  const auto table = run_export(
      dir.path(), {"--fault", "fault.json", "--format", "csv-table", "--output", "map.csv"});
  ASSERT_EQ(table.status, 0) << table.err;
  // Row 1 column 1 of the map, the table's first row: slip 0.
  const auto rows = split_lines(read_file(dir / "map.csv"));
  ASSERT_EQ(rows.size(), 1u + kRows * kColumns);
  const std::vector<std::string> header = export_test::tokens([&] {
    std::string h = rows[0];
    std::replace(h.begin(), h.end(), ',', ' ');
    return h;
  }());
  const auto slip_column = std::find(header.begin(), header.end(), "slip_m") - header.begin();
  for (int i = 0; i < kRows * kColumns; ++i) {
    std::string row = rows[static_cast<std::size_t>(i) + 1];
    std::replace(row.begin(), row.end(), ',', ' ');
    const float slip = std::stof(export_test::tokens(row).at(slip_column));
    EXPECT_EQ(slip, slip_at(i / kColumns, i % kColumns)) << "row " << i + 2;
  }

  // Its SRF: the same points; its report: the same, without a velocity.
  const auto srf = run_export(dir.path(), {"--subfaults", "map.csv"});
  ASSERT_EQ(srf.status, 0) << srf.err;
  expect_map_points(read_srf(srf.out));
  expect_report(read_report(srf.err), false);
  // Written to a file, checked as it is written: the same bytes and report.
  const auto staged = run_export(dir.path(), {"--subfaults", "map.csv", "--output", "map.srf"});
  ASSERT_EQ(staged.status, 0) << staged.err;
  EXPECT_TRUE(read_file(dir / "map.srf") == srf.out);
  EXPECT_EQ(staged.err, srf.err);
  const auto same = split_lines(srf.err), of_fault = split_lines(described.err);
  ASSERT_EQ(same.size(), of_fault.size());
  for (std::size_t i = 0; i + 1 < same.size(); ++i) EXPECT_EQ(same[i], of_fault[i]);

  // Its params: the same keys, the velocity unknown, the planes its PLANE
  // block gets.
  const auto params = run_export(dir.path(), {"--subfaults", "map.csv", "--format", "params"});
  ASSERT_EQ(params.status, 0) << params.err;
  EXPECT_EQ(params.err, srf.err);
  const json p = json::parse(params.out);
  const auto fault = run_export(dir.path(), {"--fault", "fault.json", "--format", "params"});
  const json f = json::parse(fault.out);
  std::vector<std::string> keys, fault_keys;
  for (const auto& [key, value] : p.items()) keys.push_back(key);
  for (const auto& [key, value] : f.items()) fault_keys.push_back(key);
  EXPECT_EQ(keys, fault_keys);
  EXPECT_TRUE(p["rupture_velocity_m_per_s"].is_null());
  EXPECT_EQ(p["subfaults_without_slip"], 44);
  EXPECT_NEAR(p["moment_n_m"].get<double>(), kMu * map_sums().potency,
              kMu * map_sums().potency * 1e-12);
  EXPECT_NEAR(p["mw"].get<double>(), 2.0 / 3.0 * (std::log10(kMu * map_sums().potency) - 9.1),
              1e-12);
  const SrfFile with_plane = read_srf(srf.out);
  ASSERT_EQ(p["planes"].size(), with_plane.planes.size());
  const std::vector<double>& plane = with_plane.planes.at(0);
  EXPECT_EQ(p["planes"][0]["nstk"], kColumns);
  EXPECT_EQ(p["planes"][0]["ndip"], kRows);
  EXPECT_EQ(plane[2], kColumns);
  EXPECT_EQ(plane[3], kRows);
}

TEST(SlipMap, RefusedWithTheCellThatCannotBeMade) {
  TempDir dir;
  // One vm for the whole map: its smallest slip is out of the model's reach
  // (vm 1 m/s reaches 0.42 m to 1.49 m), named by its row and column.
  write_map(dir, tapered(1.0));
  const auto fixed = run_export(dir.path(), {"--fault", "fault.json", "--output", "out.srf"});
  EXPECT_EQ(fixed.status, 2);
  EXPECT_TRUE(
      fixed.err.starts_with("sliptf-export: segments[0] row 2 column 2: slip 0.004 m is "
                            "less than the rising phase alone gives"))
      << fixed.err;
  EXPECT_EQ(split_lines(fixed.err).size(), 1u);
  EXPECT_EQ(export_test::entries(dir.path()).size(), 3u);  // no out.srf

  // A negative cell: its grid file, line and column.
  std::string slips = grid_text(slip_at);
  const std::size_t line3 = slips.find('\n', slips.find('\n') + 1) + 1;
  std::size_t at = line3;
  for (int i = 0; i < 4; ++i) at = slips.find(',', at) + 1;
  slips.replace(at, slips.find(',', at) - at, "-0.5");
  write_file(dir / "slip.csv", slips);
  write_file(dir / "fault.json", tapered({{"grid", "vm.csv"}}).dump());
  const auto negative = run_export(dir.path(), {"--fault", "fault.json"});
  EXPECT_EQ(negative.status, 2);
  EXPECT_EQ(negative.err,
            "sliptf-export: segments[0].slip_m: slip.csv line 3 column 5: -0.5 is below 0\n");

  // A slip of 0 for the whole segment and an asperity of none: points
  // without samples; a negative one is refused by its key.
  json d = tapered(1.0);
  d["segments"][0]["slip_m"] = 0;
  d["segments"][0]["asperities"] =
      json::array({{{"along_strike_km", {-1, 1}}, {"down_dip_km", {3, 5}}, {"slip_m", 1.0}}});
  write_file(dir / "fault.json", d.dump());
  const auto asperity = run_export(dir.path(), {"--fault", "fault.json"});
  ASSERT_EQ(asperity.status, 0) << asperity.err;
  const SrfFile srf = read_srf(asperity.out);
  long slipping = 0;
  for (const SrfPoint& p : srf.points) slipping += p.nt1 > 0 ? 1 : 0;
  EXPECT_EQ(slipping, 4);  // the cells whose centres are within the asperity
  EXPECT_TRUE(asperity.err.starts_with(
      "sliptf-export: fault: 1 segment, 128 subfaults (124 of them without slip), "))
      << asperity.err;
  // Nothing slips: every point without samples, and no magnitude.
  d["segments"][0]["asperities"][0]["slip_m"] = 0;
  write_file(dir / "fault.json", d.dump());
  const auto none = run_export(dir.path(), {"--fault", "fault.json"});
  ASSERT_EQ(none.status, 0) << none.err;
  const SrfFile empty = read_srf(none.out);
  ASSERT_EQ(empty.points.size(), 128u);
  for (const SrfPoint& p : empty.points) EXPECT_EQ(p.nt1, 0);
  const auto lines = split_lines(none.err);
  ASSERT_EQ(lines.size(), 5u) << none.err;
  EXPECT_EQ(lines[3], "sliptf-export: moment: M0 0 N m, no magnitude (no subfault slips)");
  const auto params = run_export(dir.path(), {"--fault", "fault.json", "--format", "params"});
  const json p = json::parse(params.out);
  EXPECT_EQ(p["moment_n_m"], 0);
  EXPECT_TRUE(p["mw"].is_null());
  EXPECT_EQ(p["subfaults_without_slip"], 128);
  d["segments"][0]["asperities"][0]["slip_m"] = -1;
  write_file(dir / "fault.json", d.dump());
  EXPECT_EQ(run_export(dir.path(), {"--fault", "fault.json"}).err,
            "sliptf-export: segments[0].asperities[0].slip_m: -1 is below 0\n");
}

}  // namespace

namespace {

// The range of K that a refusal of `per_slip` names: "(K from A to B per s".
std::pair<double, double> k_range_of(const std::string& err) {
  double a = -1, b = -1;
  const std::size_t at = err.find("(K from ");
  EXPECT_NE(at, std::string::npos) << err;
  if (at != std::string::npos) {
    EXPECT_EQ(std::sscanf(err.c_str() + at, "(K from %lf to %lf per s", &a, &b), 2) << err;
  }
  return {a, b};
}

TEST(SlipMap, AVmBySlipGivesEveryCellOneShapeScaledByItsSlip) {
  TempDir dir;
  constexpr double kK = 1.2;  // 1/s: within the range for fmax 1 Hz and ts 4 s
  write_map(dir, tapered({{"per_slip", kK}}));
  const auto run = run_export(dir.path(), {"--fault", "fault.json"});
  ASSERT_EQ(run.status, 0) << run.err;
  const SrfFile srf = read_srf(run.out);
  expect_map_points(srf);
  expect_report(read_report(run.err), true);
  // One shape: each sample over the point's slip is the same function of
  // time for every cell that slips, its peak K (the vm over the slip).
  const SrfPoint* first = nullptr;
  for (const SrfPoint& p : srf.points) {
    if (p.nt1 == 0) continue;
    if (!first) first = &p;
    ASSERT_EQ(p.nt1, first->nt1);
    const double peak = *std::max_element(p.sr1.begin(), p.sr1.end()) / p.slip1;
    const double first_peak =
        *std::max_element(first->sr1.begin(), first->sr1.end()) / first->slip1;
    EXPECT_NEAR(peak, first_peak, first_peak * 2e-5) << "slip " << p.slip1;
    for (std::size_t k = 0; k < p.sr1.size(); k += 37) {
      EXPECT_NEAR(p.sr1[k] / p.slip1, first->sr1[k] / first->slip1, first_peak * 2e-5);
    }
  }
  ASSERT_NE(first, nullptr);
  // The peak is K within the grid's sampling of the arch about td.
  EXPECT_NEAR(*std::max_element(first->sr1.begin(), first->sr1.end()) / first->slip1, kK,
              kK * 0.01);

  // Its table: vm K x slip, 0 where nothing slips, and the same POINTS read back.
  const auto table = run_export(
      dir.path(), {"--fault", "fault.json", "--format", "csv-table", "--output", "map.csv"});
  ASSERT_EQ(table.status, 0) << table.err;
  const auto rows = split_lines(read_file(dir / "map.csv"));
  ASSERT_EQ(rows.size(), 1u + kRows * kColumns);
  for (int i = 0; i < kRows * kColumns; ++i) {
    std::string row = rows[static_cast<std::size_t>(i) + 1];
    std::replace(row.begin(), row.end(), ',', ' ');
    const auto fields = export_test::tokens(row);
    const float slip = slip_at(i / kColumns, i % kColumns);
    EXPECT_EQ(std::stof(fields.at(8)), slip) << "row " << i + 2;
    EXPECT_EQ(std::stof(fields.at(9)),
              static_cast<float>(static_cast<double>(static_cast<float>(kK)) * slip))
        << "row " << i + 2;
  }
  const auto back = run_export(dir.path(), {"--subfaults", "map.csv"});
  ASSERT_EQ(back.status, 0) << back.err;
  EXPECT_TRUE(back.out == run.out);
  // A vm of 0 is a row's without slip only: with a slip it is refused.
  std::string with_slip = rows[0] + "\n" + rows[1] + "\n";
  with_slip.replace(with_slip.find(",0,0,4,1,"), 9, ",1,0,4,1,");
  write_file(dir / "map.csv", with_slip);
  EXPECT_EQ(run_export(dir.path(), {"--subfaults", "map.csv"}).err,
            "sliptf-export: map.csv line 2: column 10 (vm_m_per_s): 0 is not "
            "positive\n");
}

// A K out of the model's reach is refused by its key, wherever it is given,
// with the range of K: that range's ends reach the whole map, and K a
// little outside either end is refused. The ends are those of the README's
// rule: from 1 / (the largest slip that vm 1 m/s reaches) to 1 / (4/3 td),
// td = 1 / (pi fmax).
TEST(SlipMap, AKOutOfReachIsRefusedByItsKeyWithTheRangeOfK) {
  TempDir dir;
  struct Case {
    const char* key;
    json description;
  };
  json in_function = tapered(1.0);
  in_function["segments"][0].erase("vm_m_per_s");
  in_function["function"]["vm_m_per_s"] = {{"per_slip", 0.1}};
  json in_asperity = tapered({{"per_slip", 1.0}});
  in_asperity["segments"][0]["asperities"] = json::array(
      {{{"along_strike_km", {-2, 2}}, {"down_dip_km", {2, 4}}, {"vm_m_per_s", {{"per_slip", 3}}}}});
  const Case cases[] = {
      {"segments[0].vm_m_per_s.per_slip: 0.1 is out of reach", tapered({{"per_slip", 0.1}})},
      {"segments[0].vm_m_per_s.per_slip: 2.5 is out of reach", tapered({{"per_slip", 2.5}})},
      {"function.vm_m_per_s.per_slip: 0.1 is out of reach", in_function},
      {"segments[0].asperities[0].vm_m_per_s.per_slip: 3 is out of reach", in_asperity},
  };
  std::pair<double, double> range;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    write_map(dir, c.description);
    const auto run = run_export(dir.path(), {"--fault", "fault.json", "--output", "out.srf"});
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(run.err.starts_with(std::string("sliptf-export: ") + c.key +
                                    ": vm = K x slip gives no slip a valid function (K from "))
        << run.err;
    EXPECT_TRUE(run.err.ends_with(" per s for fmax_hz 1 and ts_s 4)\n")) << run.err;
    EXPECT_EQ(split_lines(run.err).size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(dir / "out.srf"));
    range = k_range_of(run.err);
  }
  const double td = 1 / (3.1415927 * 1.0);
  EXPECT_NEAR(range.second, 1 / (4.0 / 3.0 * td), 1e-5);
  EXPECT_GT(range.first, 0.3);  // the largest slip of vm 1 is some 3 m
  EXPECT_LT(range.first, 0.35);
  for (const auto& [k, ok] :
       {std::pair{range.first, true}, std::pair{range.second, true},
        std::pair{range.first * 0.999, false}, std::pair{range.second * 1.001, false}}) {
    SCOPED_TRACE(k);
    write_map(dir, tapered({{"per_slip", k}}));
    const auto run = run_export(dir.path(), {"--fault", "fault.json"});
    EXPECT_EQ(run.status, ok ? 0 : 2) << run.err;
    if (ok) expect_map_points(read_srf(run.out));
  }

  // {"per_slip": K} is a vm's alone, and K is positive.
  json slip_by_slip = tapered(1.0);
  slip_by_slip["segments"][0]["slip_m"] = {{"per_slip", 1}};
  write_map(dir, slip_by_slip);
  EXPECT_EQ(run_export(dir.path(), {"--fault", "fault.json"}).err,
            "sliptf-export: segments[0].slip_m.per_slip: unknown key\n");
  write_map(dir, tapered({{"per_slip", 0}}));
  EXPECT_EQ(run_export(dir.path(), {"--fault", "fault.json"}).err,
            "sliptf-export: segments[0].vm_m_per_s.per_slip: 0 is not positive\n");
}

}  // namespace

namespace {

// A number as a format writes it.
std::string text(const char* format, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

// A moment asked, by M0 or by magnitude: every slip of the map multiplied by
// one factor, the asked moment over the map's (kMu x potency), so that the
// SRF's own moment (mu from each point's VS and DEN, x AREA x SLIP1) is the
// one asked; a vm by the slip follows the scaled slip. The report and the
// params give the factor and the moment reached.
TEST(SlipMap, AMomentAskedScalesEverySlipByOneFactor) {
  TempDir dir;
  struct Case {
    const char* key;
    double value, m0;
  };
  const Case cases[] = {{"moment_n_m", 1e19, 1e19},
                        {"magnitude", 6.5, std::pow(10.0, 1.5 * 6.5 + 9.1)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    json d = tapered({{"per_slip", 1.0}});
    d[c.key] = c.value;
    // An asperity's slip is scaled too.
    d["segments"][0]["asperities"] =
        json::array({{{"along_strike_km", {-1, 1}}, {"down_dip_km", {3, 5}}, {"slip_m", 2.0}}});
    write_map(dir, d);
    // The factor: the asked moment over the map's, the asperity's four
    // cells (columns 8 and 9, rows 4 and 5) of 2 m in place of the grid's.
    double potency = 0;
    for (int r = 0; r < kRows; ++r) {
      for (int col = 0; col < kColumns; ++col) {
        const bool asperity = (r == 3 || r == 4) && (col == 7 || col == 8);
        potency += 1e6 * (asperity ? 2.0 : slip_at(r, col));
      }
    }
    const double factor = c.m0 / (kMu * potency);
    const auto run = run_export(dir.path(), {"--fault", "fault.json"});
    ASSERT_EQ(run.status, 0) << run.err;
    const SrfFile srf = read_srf(run.out);
    ASSERT_EQ(srf.points.size(), static_cast<std::size_t>(kRows * kColumns));
    double m0 = 0;
    for (int i = 0; i < kRows * kColumns; ++i) {
      const int r = i / kColumns, col = i % kColumns;
      const bool asperity = (r == 3 || r == 4) && (col == 7 || col == 8);
      const float slip = asperity ? 2.0f : slip_at(r, col);
      const SrfPoint& p = srf.points[static_cast<std::size_t>(i)];
      const double scaled = static_cast<float>(slip * factor);
      EXPECT_EQ(p.slip1, printed("%.6e", scaled * 100)) << "point " << i;
      EXPECT_EQ(p.nt1 == 0, slip == 0) << "point " << i;
      // VS cm/s, DEN g/cm^3, AREA cm^2, SLIP1 cm: mu A D in dyne cm, 1e-7 N m.
      const double vs = p.head[8], den = p.head[9], area = p.head[5];
      m0 += den * vs * vs * area * p.slip1 * 1e-7;
    }
    EXPECT_NEAR(m0, c.m0, c.m0 * 1e-5);

    const auto lines = split_lines(run.err);
    ASSERT_EQ(lines.size(), 6u) << run.err;
    EXPECT_EQ(lines[3], "sliptf-export: moment: M0 " + text("%.6e", c.m0) +
                            " N m (sum of mu x area x slip, mu = vs^2 x density), Mw " +
                            text("%.2f", 2.0 / 3.0 * (std::log10(c.m0) - 9.1)) +
                            " (2/3 (log10 M0 - 9.1))");
    const std::string asked = std::string(c.key) == "magnitude"
                                  ? "Mw 6.5, M0 " + text("%.6e", c.m0) + " N m (10^(1.5 Mw + 9.1))"
                                  : "M0 " + text("%.6e", c.m0) + " N m";
    EXPECT_EQ(lines[4], "sliptf-export: moment asked: " + asked + "; every slip scaled by " +
                            text("%.6g", factor) + " from M0 " + text("%.6e", kMu * potency) +
                            " N m");

    const auto params = run_export(dir.path(), {"--fault", "fault.json", "--format", "params"});
    ASSERT_EQ(params.status, 0) << params.err;
    const json p = json::parse(params.out);
    EXPECT_NEAR(p["moment_n_m"].get<double>(), c.m0, c.m0 * 1e-6);
    EXPECT_EQ(p["moment_target_n_m"].get<double>(), c.m0);
    EXPECT_NEAR(p["slip_factor"].get<double>(), factor, factor * 1e-12);
    EXPECT_EQ(p.contains("magnitude_target"), std::string(c.key) == "magnitude");
  }
}

TEST(SlipMap, AMomentAskedIsRefusedWhereNoFactorGivesIt) {
  TempDir dir;
  struct Case {
    json extra;
    bool no_slip;
    const char* err;
  };
  const Case cases[] = {
      {{{"moment_n_m", 1e19}, {"magnitude", 6.5}},
       false,
       "sliptf-export: moment_n_m: give it or magnitude, not both\n"},
      {{{"moment_n_m", 0}}, false, "sliptf-export: moment_n_m: 0 is not positive\n"},
      {{{"magnitude", 15}},
       false,
       "sliptf-export: magnitude: 15 gives M0 = 10^(1.5 Mw + 9.1) N m of 3.98107e+31 is out of "
       "range (0, 1e+30]\n"},
      {{{"magnitude", 6}},
       true,
       "sliptf-export: magnitude: no subfault slips, so no factor gives a moment\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    json d = tapered(1.0);
    if (c.no_slip) d["segments"][0]["slip_m"] = 0;
    d.update(c.extra);
    write_map(dir, d);
    const auto run = run_export(dir.path(), {"--fault", "fault.json", "--output", "out.srf"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, c.err);
    EXPECT_FALSE(std::filesystem::exists(dir / "out.srf"));
  }
  // A factor that would take a slip below the smallest normal float (or
  // round it to no slip) is refused too.
  json tiny = tapered({{"per_slip", 1.0}});
  tiny["magnitude"] = -20;
  write_map(dir, tiny);
  const auto run = run_export(dir.path(), {"--fault", "fault.json"});
  EXPECT_EQ(run.status, 2);
  EXPECT_TRUE(run.err.starts_with("sliptf-export: magnitude: a slip scaled by ")) << run.err;
  EXPECT_TRUE(run.err.ends_with(" to the moment is beyond the range of a float\n")) << run.err;
}

}  // namespace

namespace {

// Metres between two nearby points given in degrees (a local flat measure,
// enough for points millimetres apart).
double metres_between(double lat1, double lon1, double lat2, double lon2) {
  const double rad = std::acos(-1.0) / 180, r = 6371000;
  return std::hypot((lat2 - lat1) * rad * r, (lon2 - lon1) * rad * r * std::cos(lat1 * rad));
}

// The map placed by its hypocentre: no top_centre and no top_depth_km; the
// PLANE's top centre (the params', to every digit) stepped forward by the
// README's two geodesic steps (Vincenty's, independently of the export's
// library) to the hypocentre's along_strike_km and down_dip_km lands on
// the hypocentre's lon and lat within a millimetre, and its top depth is
// depth_km - down_dip_km x sin(dip). The SRF's PLANE (four decimals) is
// that top centre as written.
TEST(SlipMap, AFaultPlacedByItsHypocentreStepsForwardOntoIt) {
  TempDir dir;
  struct Case {
    double lon, lat, depth, strike, dip, along, down;
  };
  const Case cases[] = {{23.5, 38.2, 6, 90, 60, -3, 4},
                        {-118.25, 34.05, 10, 315, 35, 7.5, 6},
                        {142.4, -62.9, 8, 200, 80, 0, 8},
                        {179.999, 10, 3.2, 10, 90, 8, 3.2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.lon) + " " + std::to_string(c.lat));
    json d = tapered({{"per_slip", 1.0}});
    json& s = d["segments"][0];
    s.erase("top_centre");
    s.erase("top_depth_km");
    s["strike"] = c.strike;
    s["dip"] = c.dip;
    d["hypocentre"] = {{"segment", 0},          {"along_strike_km", c.along},
                       {"down_dip_km", c.down}, {"lon", c.lon},
                       {"lat", c.lat},          {"depth_km", c.depth}};
    write_map(dir, d);
    const auto params = run_export(dir.path(), {"--fault", "fault.json", "--format", "params"});
    ASSERT_EQ(params.status, 0) << params.err;
    const json plane = json::parse(params.out)["planes"][0];
    const double rad = std::acos(-1.0) / 180;
    EXPECT_NEAR(plane["dtop_km"].get<double>(), c.depth - c.down * std::sin(c.dip * rad), 1e-12);
    const auto first = testing_support::vincenty_direct(
        plane["elat"].get<double>(), plane["elon"].get<double>(), c.strike, c.along * 1000);
    const auto landed = testing_support::vincenty_direct(first.lat, first.lon, first.azimuth + 90,
                                                         c.down * std::cos(c.dip * rad) * 1000);
    const double lon = landed.lon - 360 * std::round((landed.lon - c.lon) / 360);
    EXPECT_LT(metres_between(landed.lat, lon, c.lat, c.lon), 1e-3);

    const auto run = run_export(dir.path(), {"--fault", "fault.json"});
    ASSERT_EQ(run.status, 0) << run.err;
    const SrfFile srf = read_srf(run.out);
    ASSERT_EQ(srf.planes.size(), 1u);
    const std::vector<double>& written = srf.planes[0];
    EXPECT_EQ(written[0], printed("%.4f", plane["elon"].get<double>()));
    EXPECT_EQ(written[1], printed("%.4f", plane["elat"].get<double>()));
    EXPECT_EQ(written[8], printed("%.4f", plane["dtop_km"].get<double>()));
  }
}

// One way or the other: a segment placed by the hypocentre that gives its
// own top_centre or top_depth_km is refused naming both keys; one that gives
// neither and a hypocentre without its place is refused as missing; a top
// above the surface is refused.
TEST(SlipMap, AFaultPlacedByItsHypocentreOneWayOnly) {
  TempDir dir;
  const json anchored = [] {
    json d = tapered({{"per_slip", 1.0}});
    d["segments"][0].erase("top_centre");
    d["segments"][0].erase("top_depth_km");
    d["hypocentre"].update({{"lon", 23.5}, {"lat", 38.2}, {"depth_km", 5}});
    return d;
  }();
  struct Case {
    json description;
    std::string err;
  };
  json with_top = anchored;
  with_top["segments"][0]["top_centre"] = {{"lon", 23.5}, {"lat", 38.2}};
  json with_depth = anchored;
  with_depth["segments"][0]["top_depth_km"] = 1;
  json neither = anchored;
  neither["hypocentre"].erase("lon");
  neither["hypocentre"].erase("lat");
  neither["hypocentre"].erase("depth_km");
  json no_lat = anchored;
  no_lat["hypocentre"].erase("lat");
  json above = anchored;
  above["hypocentre"]["depth_km"] = 3;  // 4 km down a vertical segment
  const std::string both =
      ": given, and hypocentre.lon, lat and depth_km place the segment too: give ";
  const Case cases[] = {
      {with_top, "segments[0].top_centre" + both +
                     "top_centre or hypocentre.lon, lat and depth_km, not both"},
      {with_depth, "segments[0].top_depth_km" + both +
                       "top_depth_km or hypocentre.lon, lat and depth_km, not both"},
      {neither, "segments[0].top_centre: missing"},
      {no_lat, "hypocentre.lat: missing"},
      {above,
       "hypocentre.depth_km: 3 is less than down_dip_km x sin(dip) (4 km): the "
       "segment's top would be 1 km above the surface"},
  };
  for (const Case& c : cases) {
    write_map(dir, c.description);
    const auto run = run_export(dir.path(), {"--fault", "fault.json"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "sliptf-export: " + c.err + "\n");
  }
  // Placed by a hypocentre at 4 km, 4 km down a vertical segment: its top
  // at the surface, where the map's own top_centre puts it.
  json at_surface = anchored;
  at_surface["hypocentre"]["depth_km"] = 4;
  write_map(dir, at_surface);
  const auto run = run_export(dir.path(), {"--fault", "fault.json"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(read_srf(run.out).planes.at(0)[8], 0);
}

}  // namespace

namespace {

// The repository's example of a slip map: 44 edge cells without samples
// among 128, one shape over its slip for the 84 others (peak over slip the
// K of its vm, 1.5 per s, within the grid's sampling of the peak), and the
// SRF's own moment the magnitude's, M0 = 10^(1.5 x 6.7 + 9.1) N m.
TEST(SlipMap, TheTaperedExampleIsWrittenWhole) {
  const auto example = std::filesystem::path(SLIPTF_SOURCE_DIR) / "examples" / "tapered-map";
  TempDir dir;
  const auto run = run_export(dir.path(), {"--fault", (example / "fault.json").string()});
  ASSERT_EQ(run.status, 0) << run.err;
  const SrfFile srf = read_srf(run.out);
  ASSERT_EQ(srf.points.size(), 128u);
  long with_samples = 0;
  double m0 = 0, low = 1e9, high = 0;
  for (const SrfPoint& p : srf.points) {
    if (p.nt1 == 0) {
      EXPECT_EQ(p.slip1, 0);
      continue;
    }
    ++with_samples;
    const double peak = *std::max_element(p.sr1.begin(), p.sr1.end()) / p.slip1;
    low = std::min(low, peak);
    high = std::max(high, peak);
    m0 += p.head[9] * p.head[8] * p.head[8] * p.head[5] * p.slip1 * 1e-7;
  }
  EXPECT_EQ(with_samples, 84);
  EXPECT_NEAR(high, low, low * 2e-5);
  EXPECT_NEAR(low, 1.5, 1.5 * 0.01);
  const double asked = std::pow(10.0, 1.5 * 6.7 + 9.1);
  EXPECT_NEAR(m0, asked, asked * 1e-5);
  EXPECT_TRUE(run.err.starts_with(
      "sliptf-export: fault: 1 segment, 128 subfaults (44 of them without slip), "))
      << run.err;
}

}  // namespace
