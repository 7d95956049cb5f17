// Fault descriptions for the tests of --fault, and what their subfaults must
// be, worked out from the documented rules (geometry with Vincenty's formula,
// slip and medium tabled by hand), not from the program.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace export_test {

// Two segments of 2 km subfaults. Segment 0: 12 x 6 km (6 x 3 subfaults),
// strike 30, dipping 60, rake 90, top at 1 km. Segment 1: 8 x 4 km (4 x 2),
// vertical, rake 180, top at 1 km, continuing segment 0 along its strike from
// its end: its top centre 10 km along the geodesic of segment 0's strike,
// its strike that geodesic's azimuth there, so that the top edges meet.
// Layers with tops at 2 and 4 km, where segment 1's subfault centres lie
// exactly. Segment 0 has an asperity whose edges pass through subfault
// centres and one a row of centres wide overlapping it; segment 1 its slip
// and its ts from grid files and an asperity over the slip grid. Hypocentre on segment 0,
// 2.4 km along strike and 3.7 km down dip; rupture at 2500 m/s.
// expected_subfaults and expected_planes take it with any hypocentre.
nlohmann::json two_segments();
// The slip grid of segment 1 (slip.csv): top row first, along strike.
extern const char* const kSlipGrid;
// Writes the description as fault.json, the slip grid as slip.csv and the
// ts grid as ts.csv.
void write_two_segments(const std::filesystem::path& dir, const nlohmann::json& d,
                        const std::string& grid = kSlipGrid);

// What a subfault of two_segments() must be.
struct Expected {
  int segment = 0;
  long row = 0, column = 0;
  double along = 0, down = 0;  // km, the centre in the segment's frame
  double lon = 0, lat = 0, depth_km = 0;
  double strike = 0, dip = 0, rake = 0;
  double area_m2 = 0;
  float slip = 0, vm = 0, ts = 0, fmax = 0;
  double vs = 0, density = 0;
  double tinit = 0;
  double tinit_within = 0;    // s, beyond the digits written; 0: exact to them
  std::string place() const;  // "segments[1] row 2 column 3", counted from 1
};
// In SRF order: segment by segment, rows from the top down, along strike.
std::vector<Expected> expected_subfaults(const nlohmann::json& d);

// A PLANE entry: ELON ELAT NSTK NDIP LEN WID STK DIP DTOP SHYP DHYP.
using PlaneEntry = std::vector<double>;
// The description's entries for two_segments() (with its hypocentre on
// either segment): its top centres, grids and sizes, the hypocentre on its
// segment and on the other the centre of its earliest subfault.
std::vector<PlaneEntry> expected_planes(const nlohmann::json& d);
// Expects each value as written to 4 decimals (NSTK and NDIP exact).
void expect_planes(const std::vector<std::vector<double>>& got,
                   const std::vector<PlaneEntry>& expected);

// The value a printf conversion writes of v, read back.
double printed(const char* format, double v);

}  // namespace export_test
