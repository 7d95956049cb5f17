#include "fault_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "support/earth_position.hpp"
#include "support/tool_process.hpp"
#include "support/vincenty.hpp"

namespace export_test {
namespace {

using json = nlohmann::json;

const double kRad = std::acos(-1.0) / 180;
constexpr double kTopLon = 139.1, kTopLat = 35.3;
constexpr double kVelocity = 2.5;  // km/s

json asperity(double along_from, double along_to, double down_from, double down_to, double slip,
              double vm) {
  return {{"along_strike_km", json::array({along_from, along_to})},
          {"down_dip_km", json::array({down_from, down_to})},
          {"slip_m", slip},
          {"vm_m_per_s", vm}};
}

json layer(double top, double vs, double density) {
  return {{"top_km", top}, {"vs_m_per_s", vs}, {"density_kg_per_m3", density}};
}

// By hand from the asperities' ranges (ends included, the last listed
// winning) and the grid: rows from the top, columns along strike.
const std::vector<std::vector<float>> kSlip[2] = {
    {{0.8f, 1.5f, 1.5f, 1.5f, 0.8f, 0.8f},
     {0.8f, 1.5f, 1.5f, 1.3f, 1.3f, 1.3f},
     {0.8f, 0.8f, 0.8f, 0.8f, 0.8f, 0.8f}},
    {{0.5f, 0.6f, 0.7f, 0.8f}, {0.9f, 1.0f, 1.2f, 1.2f}},
};
const std::vector<std::vector<float>> kVm[2] = {
    {{1, 1.8f, 1.8f, 1.8f, 1, 1}, {1, 1.8f, 1.8f, 1.7f, 1.7f, 1.7f}, {1, 1, 1, 1, 1, 1}},
    {{1, 1, 1, 1}, {1, 1, 1.5f, 1.5f}},
};
// Segment 1's from its grid (ts.csv): 3 s on row 2 column 2, else 2.5 s.
const std::vector<std::vector<float>> kTs[2] = {
    {{2, 2, 2, 2, 2, 2}, {2, 2, 2, 2, 2, 2}, {2, 2, 2, 2, 2, 2}},
    {{2.5f, 2.5f, 2.5f, 2.5f}, {2.5f, 3, 2.5f, 2.5f}},
};
// The layer of each row's centre: segment 0's at 1.866, 3.598 and 5.330 km,
// segment 1's at exactly 2 and 4 km, the tops of the second and third layers.
const double kMedium[2][3][2] = {
    {{2000, 2300}, {3000, 2500}, {3464, 2700}},
    {{3000, 2500}, {3464, 2700}, {0, 0}},
};

}  // namespace

const char* const kSlipGrid = "0.5,0.6,0.7,0.8\n0.9,1.0,0.55,0.65\n";

json two_segments() {
  const auto far = testing_support::vincenty_direct(kTopLat, kTopLon, 30, 10000);
  json first = {{"top_centre", {{"lon", kTopLon}, {"lat", kTopLat}}},
                {"top_depth_km", 1},
                {"strike", 30},
                {"dip", 60},
                {"rake", 90},
                {"length_km", 12},
                {"width_km", 6},
                {"subfaults_along_strike", 6},
                {"subfaults_down_dip", 3},
                {"asperities",
                 json::array({asperity(-3, 1, 1, 3, 1.5, 1.8), asperity(1, 6, 3, 3, 1.3, 1.7)})}};
  json second = {{"top_centre", {{"lon", far.lon}, {"lat", far.lat}}},
                 {"top_depth_km", 1},
                 {"strike", far.azimuth},
                 {"dip", 90},
                 {"rake", 180},
                 {"length_km", 8},
                 {"width_km", 4},
                 {"subfaults_along_strike", 4},
                 {"subfaults_down_dip", 2},
                 {"slip_m", {{"grid", "slip.csv"}}},
                 {"ts_s", {{"grid", "ts.csv"}}},
                 {"asperities", json::array({asperity(0, 4, 2, 4, 1.2, 1.5)})}};
  return {{"segments", json::array({first, second})},
          {"hypocentre", {{"segment", 0}, {"along_strike_km", 2.4}, {"down_dip_km", 3.7}}},
          {"rupture_velocity_m_per_s", kVelocity * 1000},
          {"medium",
           {{"layers",
             json::array({layer(0, 2000, 2300), layer(2, 3000, 2500), layer(4, 3464, 2700)})}}},
          {"function", {{"fmax_hz", 6}, {"vm_m_per_s", 1.0}, {"ts_s", 2}, {"slip_m", 0.8}}}};
}

void write_two_segments(const std::filesystem::path& dir, const json& d, const std::string& grid) {
  testing_support::write_file(dir / "fault.json", d.dump(2));
  testing_support::write_file(dir / "slip.csv", grid);
  testing_support::write_file(dir / "ts.csv", "2.5,2.5,2.5,2.5\n2.5,3,2.5,2.5\n");
}

std::string Expected::place() const {
  return "segments[" + std::to_string(segment) + "] row " + std::to_string(row + 1) + " column " +
         std::to_string(column + 1);
}

namespace {

testing_support::FaultPlane plane_of(const json& d, int seg) {
  const json& s = d.at("segments").at(static_cast<std::size_t>(seg));
  const auto real = [&s](const char* key) { return s.at(key).get<double>(); };
  return {s.at("top_centre").at("lon").get<double>(),
          s.at("top_centre").at("lat").get<double>(),
          real("top_depth_km"),
          real("strike"),
          real("dip"),
          real("length_km"),
          real("width_km")};
}

// Where the front enters each segment, in its frame, and when (km of path).
// The hypocentre's segment at the hypocentre. The other is entered at its
// point nearest to the hypocentre, the straight line between their true
// positions on the ellipsoid at their depths: the front may leave the
// hypocentre's segment anywhere and cross straight, and a distance in a
// segment's plane, on the surface's scale, is no shorter than the straight
// line between its ends, so that no path in the plane and then across is
// shorter than the straight line from the hypocentre.
struct Entry {
  double along = 0, down = 0, path_km = 0;
};
std::array<Entry, 2> entries_of(const json& d) {
  const json& h = d.at("hypocentre");
  const int hs = h.at("segment").get<int>();
  std::array<Entry, 2> e;
  e[hs] = {h.at("along_strike_km").get<double>(), h.at("down_dip_km").get<double>(), 0};
  const auto p = testing_support::plane_position(plane_of(d, hs), e[hs].along, e[hs].down);
  const auto n = testing_support::nearest_point(plane_of(d, 1 - hs), p);
  e[1 - hs] = {n.along_km, n.down_km, n.chord_km};
  return e;
}

}  // namespace

std::vector<Expected> expected_subfaults(const json& d) {
  std::vector<Expected> out;
  const auto entry = entries_of(d);
  const int hs = d.at("hypocentre").at("segment").get<int>();
  for (int seg = 0; seg < 2; ++seg) {
    const json& s = d.at("segments").at(static_cast<std::size_t>(seg));
    const auto real = [&s](const char* key) { return s.at(key).get<double>(); };
    const double lon = s.at("top_centre").at("lon").get<double>();
    const double lat = s.at("top_centre").at("lat").get<double>();
    const double strike = real("strike"), dip = real("dip"), top = real("top_depth_km");
    const double length = real("length_km"), width = real("width_km");
    const long nx = s.at("subfaults_along_strike").get<long>();
    const long ny = s.at("subfaults_down_dip").get<long>();
    for (long j = 0; j < ny; ++j) {
      for (long k = 0; k < nx; ++k) {
        Expected e;
        e.segment = seg;
        e.row = j;
        e.column = k;
        e.along = (static_cast<double>(k) + 0.5) * length / static_cast<double>(nx) - length / 2;
        e.down = (static_cast<double>(j) + 0.5) * width / static_cast<double>(ny);
        const auto first = testing_support::vincenty_direct(lat, lon, strike, e.along * 1000);
        const auto second = testing_support::vincenty_direct(
            first.lat, first.lon, first.azimuth + 90, e.down * std::cos(dip * kRad) * 1000);
        e.lon = second.lon;
        e.lat = second.lat;
        e.depth_km = top + e.down * std::sin(dip * kRad);
        e.strike = strike;
        e.dip = dip;
        e.rake = real("rake");
        e.area_m2 = length * width / static_cast<double>(nx * ny) * 1e6;
        e.slip = kSlip[seg][j][k];
        e.vm = kVm[seg][j][k];
        e.ts = kTs[seg][j][k];
        e.fmax = 6;
        e.vs = kMedium[seg][j][0];
        e.density = kMedium[seg][j][1];
        // In circles on the segment from where the front enters it.
        const Entry& from = entry[seg];
        e.tinit = (from.path_km + std::hypot(e.along - from.along, e.down - from.down)) / kVelocity;
        // Exact on the hypocentre's segment; on the other within a
        // millimetre of path, the nearest point found by a search.
        e.tinit_within = seg == hs ? 0 : 1e-6 / kVelocity;
        out.push_back(e);
      }
    }
  }
  return out;
}

std::vector<PlaneEntry> expected_planes(const json& d) {
  std::vector<PlaneEntry> out;
  const auto entry = entries_of(d);
  const int hs = d.at("hypocentre").at("segment").get<int>();
  for (int seg = 0; seg < 2; ++seg) {
    const json& s = d.at("segments").at(static_cast<std::size_t>(seg));
    const auto real = [&s](const char* key) { return s.at(key).get<double>(); };
    double shyp = entry[seg].along, dhyp = entry[seg].down;
    if (seg != hs) {
      // The earliest subfault: its centre the nearest to the entry.
      const long nx = s.at("subfaults_along_strike").get<long>();
      const long ny = s.at("subfaults_down_dip").get<long>();
      const double dx = real("length_km") / static_cast<double>(nx);
      const double dy = real("width_km") / static_cast<double>(ny);
      double nearest = 1e300;
      for (long j = 0; j < ny; ++j) {
        for (long k = 0; k < nx; ++k) {
          const double a = (static_cast<double>(k) + 0.5) * dx - real("length_km") / 2;
          const double w = (static_cast<double>(j) + 0.5) * dy;
          const double r = std::hypot(a - entry[seg].along, w - entry[seg].down);
          if (r < nearest) {
            nearest = r;
            shyp = a;
            dhyp = w;
          }
        }
      }
    }
    out.push_back({s.at("top_centre").at("lon").get<double>(),
                   s.at("top_centre").at("lat").get<double>(), real("subfaults_along_strike"),
                   real("subfaults_down_dip"), real("length_km"), real("width_km"), real("strike"),
                   real("dip"), real("top_depth_km"), shyp, dhyp});
  }
  return out;
}

void expect_planes(const std::vector<std::vector<double>>& got,
                   const std::vector<PlaneEntry>& expected) {
  const char* const names[] = {"ELON", "ELAT", "NSTK", "NDIP", "LEN", "WID",
                               "STK",  "DIP",  "DTOP", "SHYP", "DHYP"};
  ASSERT_EQ(got.size(), expected.size()) << "PLANE entries";
  for (std::size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(got[i].size(), 11u);
    for (std::size_t v = 0; v < 11; ++v) {
      const double tolerance = v == 2 || v == 3 ? 0 : 0.5e-4 + 1e-9;
      EXPECT_NEAR(got[i][v], expected[i][v], tolerance) << "segment " << i << " " << names[v];
    }
  }
}

double printed(const char* format, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, v);
  return std::strtod(buf, nullptr);
}

}  // namespace export_test
