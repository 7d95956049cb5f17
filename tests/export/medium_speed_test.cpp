// A rupture speed from the medium, end to end: where one speed holds over
// the fault, the bytes of that one rupture velocity; in a slow layer over a
// fast one, the direct, refracted and head waves' exact times, worked out
// here; the shallow reduction's times against the integral of its slowness;
// and a slow shallow layer later at the top, never earlier than the distance
// over the fastest speed, on the hypocentre's segment and across to the next.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "export_run.hpp"
#include "fault_fixture.hpp"
#include "support/two_layers.hpp"

namespace {
using export_test::read_srf;
using export_test::run_export;
using export_test::SrfFile;
using export_test::two_segments;
using export_test::write_two_segments;
using json = nlohmann::json;
using testing_support::split_lines;
using testing_support::TempDir;
using testing_support::write_file;

json layer(double top_km, double vs, double density) {
  return {{"top_km", top_km}, {"vs_m_per_s", vs}, {"density_kg_per_m3", density}};
}

// The description with its rupture velocity replaced by `speed` (the value
// of "rupture_velocity", or of the key `key`).
json with_speed(json d, const char* key, const json& speed) {
  d.erase("rupture_velocity_m_per_s");
  d[key] = speed;
  return d;
}

// The export's SRF of description `d` (written as two_segments' files are).
std::string srf_of(const json& d) {
  TempDir dir;
  write_two_segments(dir.path(), d);
  const auto run = run_export(dir.path(), {"--fault", "fault.json"});
  EXPECT_EQ(run.status, 0) << run.err;
  return run.out;
}

// Half the last digit of a TINIT written with %.5e.
double half_digit(double t) {
  return t > 0 ? std::pow(10.0, std::floor(std::log10(t)) - 5) / 2 : 0;
}

// Where one speed holds over the whole fault (a uniform medium; a fault
// within one layer; a shallow reduction above the fault) the front is the
// one velocity's: the same bytes as rupture_velocity_m_per_s 2500 (0.8 x
// 3125 m/s) and as rupture_velocity_fraction_of_vs 0.8, across the
// junction of two_segments() too.
TEST(MediumSpeed, OneSpeedOverTheFaultGivesTheBytesOfOneVelocity) {
  const json uniform = {{"vs_m_per_s", 3125}, {"density_kg_per_m3", 2700}};
  // two_segments() lies from 1 km down.
  const json one_layer = {{"layers", json::array({layer(0, 1500, 2200), layer(0.5, 3125, 2700)})}};
  const json local = {{"fraction_of_local_vs", 0.8}};
  const json shallow_above = {{"fraction_of_local_vs", 0.8},
                              {"shallow", {{"factor", 0.5}, {"depth_km", {0.2, 0.9}}}}};
  const struct {
    const char* what;
    json medium, speed;
  } cases[] = {
      {"a uniform medium", uniform, local},
      {"a fault within one layer", one_layer, local},
      {"a shallow reduction above the fault", uniform, shallow_above},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    json d = two_segments();
    d["medium"] = c.medium;
    const std::string one = srf_of(d);
    ASSERT_NE(one, "");
    EXPECT_EQ(srf_of(with_speed(d, "rupture_velocity", c.speed)), one);
    EXPECT_EQ(srf_of(with_speed(d, "rupture_velocity_fraction_of_vs", 0.8)), one);
  }
}

// A slow layer (vs 2500 m/s, the front at 2 km/s) over a fast one (4375
// m/s, 3.5 km/s) from 4 km down, on a vertical segment 30 km long and 12 km
// wide from the surface (the frame's down dip is the depth), its subfaults
// 0.5 km (the march's spacing 0.25 km); the hypocentre in the slow layer.
json vertical_segment(double length_km, double width_km, long columns, long rows, double along,
                      double down, json medium, json speed) {
  return {{"segments", json::array({{{"top_centre", {{"lon", 20.0}, {"lat", 40.0}}},
                                     {"top_depth_km", 0},
                                     {"strike", 0},
                                     {"dip", 90},
                                     {"rake", 0},
                                     {"length_km", length_km},
                                     {"width_km", width_km},
                                     {"subfaults_along_strike", columns},
                                     {"subfaults_down_dip", rows}}})},
          {"hypocentre", {{"segment", 0}, {"along_strike_km", along}, {"down_dip_km", down}}},
          {"rupture_velocity", speed},
          {"medium", medium},
          {"function", {{"fmax_hz", 2}, {"vm_m_per_s", 1.0}, {"ts_s", 2}, {"slip_m", 0.5}}}};
}

SrfFile export_of(const json& d) {
  TempDir dir;
  write_file(dir / "fault.json", d.dump());
  const auto run = run_export(dir.path(), {"--fault", "fault.json"});
  EXPECT_EQ(run.status, 0) << run.err;
  // No single velocity to report.
  const auto lines = split_lines(run.err);
  EXPECT_TRUE(lines.size() == 5 && lines[4].starts_with("sliptf-export: rupture duration "))
      << run.err;
  return read_srf(run.out);
}

// The centre of point k of a segment of `columns` x `rows` cells.
struct Centre {
  double x, z;
};
Centre centre(long k, long columns, double cell_x, double cell_z, double length_km) {
  return {(static_cast<double>(k % columns) + 0.5) * cell_x - length_km / 2,
          (static_cast<double>(k / columns) + 0.5) * cell_z};
}

// Measured at the march's spacing of 0.25 km: the largest error 14.4 ms
// (first order where the front crosses the jump of the speed), the mean 5.6
// ms; the head wave's points within 11.1 ms (of times of 3 to 10 s).
TEST(MediumSpeed, ASlowLayerOverAFastOneGivesTheDirectRefractedAndHeadWavesTimes) {
  const testing_support::TwoLayers m;
  const fault::OnPlane h{-10.25, 1.75};
  const json medium = {
      {"layers", json::array({layer(0, 2500, 2400), layer(m.interface_km, 4375, 2700)})}};
  const SrfFile srf = export_of(vertical_segment(30, 12, 60, 24, h.along_km, h.down_km, medium,
                                                 {{"fraction_of_local_vs", 0.8}}));
  ASSERT_EQ(srf.points.size(), 60u * 24u);
  double largest = 0, sum = 0, largest_head = 0;
  long head = 0;
  for (long k = 0; k < 60 * 24; ++k) {
    const Centre c = centre(k, 60, 0.5, 0.5, 30);
    const double t = srf.points[static_cast<std::size_t>(k)].head[6];
    const double d = std::hypot(c.x - h.along_km, c.z - h.down_km);
    EXPECT_GE(t + half_digit(t), d / m.fast) << k;
    const double error = std::abs(t - m.time(h, {c.x, c.z}));
    largest = std::max(largest, error);
    sum += error;
    if (m.head_wave_first(h, {c.x, c.z})) {
      ++head;
      largest_head = std::max(largest_head, error);
    }
  }
  EXPECT_GT(head, 200);  // the top far from the hypocentre
  EXPECT_LT(largest, 0.018);
  EXPECT_LT(sum / (60 * 24), 0.007);
  EXPECT_LT(largest_head, 0.014);
}

// The shallow reduction, Graves and Pitarka's: the speed times 0.7 at and
// above 5 km, times 1 at and below 8 km, linear between. Straight above a
// hypocentre at 11.875 km in a uniform medium (vs 3000 m/s, 2.4 km/s) the
// first arrival is the vertical ray's, the integral of the slowness, exact:
// 1 / (v0 (0.2 + 0.1 z)) on the ramp. Measured at 0.25 km (rows added at 5
// and 8 km, the ramp's ends): within 0.55 ms (of 5 to 6 s at the top).
// Off that line, no time before the distance over the fastest speed, and
// none before the unreduced medium's.
TEST(MediumSpeed, TheShallowReductionSlowsTheFrontAsItsSlownessIntegralDoes) {
  const double v0 = 2.4, hz = 11.875;
  const json medium = {{"vs_m_per_s", 3000}, {"density_kg_per_m3", 2700}};
  const json plain = {{"fraction_of_local_vs", 0.8}};
  const json reduced = {{"fraction_of_local_vs", 0.8}, {"shallow", json::object()}};
  // 4 km x 12 km, 0.25 km subfaults; the hypocentre on column 9's centre.
  const double hx = 9.5 * 0.25 - 2;
  const SrfFile fast = export_of(vertical_segment(4, 12, 16, 48, hx, hz, medium, plain));
  const SrfFile slow = export_of(vertical_segment(4, 12, 16, 48, hx, hz, medium, reduced));
  // Time from depth z down to the hypocentre along the vertical.
  const auto vertical = [&](double z) {
    const auto ramp = [&](double a, double b) {  // the integral over [a, b] within [5, 8]
      return (std::log(0.2 + 0.1 * b) - std::log(0.2 + 0.1 * a)) / (0.1 * v0);
    };
    double t = (hz - std::max(z, 8.0)) / v0;
    if (z < 8) t += ramp(std::max(z, 5.0), 8);
    if (z < 5) t += (5 - z) / (0.7 * v0);
    return t;
  };
  ASSERT_EQ(slow.points.size(), 16u * 48u);
  long checked = 0;
  for (long k = 0; k < 16 * 48; ++k) {
    const Centre c = centre(k, 16, 0.25, 0.25, 4);
    const double t = slow.points[static_cast<std::size_t>(k)].head[6];
    const double t_fast = fast.points[static_cast<std::size_t>(k)].head[6];
    EXPECT_GE(t + half_digit(t), std::hypot(c.x - hx, c.z - hz) / v0) << k;
    EXPECT_GE(t, t_fast) << k;
    if (c.z < 8 - 0.25) {
      EXPECT_GT(t, t_fast) << k;  // reduced on the way there
    }
    if (k % 16 == 9 && c.z <= hz) {
      ++checked;
      EXPECT_NEAR(t, vertical(c.z), 8e-4 + half_digit(t)) << c.z;
    }
  }
  EXPECT_EQ(checked, 48);
}

// two_segments() in a slow shallow layer (vs 1500 m/s from the surface to
// 3 km) over vs 3125 m/s, the front 0.8 of it: every TINIT of both segments
// at or after the uniform medium's (the distance over the fastest speed,
// across the junction too), the top rows later; the PLANE entry of the
// second segment the centre of its earliest subfault.
TEST(MediumSpeed, ASlowShallowLayerIsLaterAtTheTopAndNeverEarlierThanTheFastestSpeed) {
  json d = two_segments();
  d["medium"] = {{"vs_m_per_s", 3125}, {"density_kg_per_m3", 2700}};
  const SrfFile fastest = read_srf(srf_of(d));
  d["medium"] = {{"layers", json::array({layer(0, 1500, 2200), layer(3, 3125, 2700)})}};
  const SrfFile layered =
      read_srf(srf_of(with_speed(d, "rupture_velocity", {{"fraction_of_local_vs", 0.8}})));
  ASSERT_EQ(layered.points.size(), 26u);
  ASSERT_EQ(fastest.points.size(), 26u);
  // Segment 0's top row (its centres at 1.87 km) and segment 1's (at 2 km).
  const std::vector<std::size_t> top{0, 1, 2, 3, 4, 5, 18, 19, 20, 21};
  for (std::size_t k = 0; k < 26; ++k) {
    const double t = layered.points[k].head[6], t_uniform = fastest.points[k].head[6];
    EXPECT_GE(t + half_digit(t), t_uniform - half_digit(t_uniform)) << k;
    if (std::find(top.begin(), top.end(), k) != top.end()) {
      EXPECT_GT(t, t_uniform * 1.05) << k;
    }
  }
  // The second segment's earliest subfault: its PLANE entry's SHYP, DHYP.
  std::size_t first = 18;
  for (std::size_t k = 18; k < 26; ++k) {
    if (layered.points[k].head[6] < layered.points[first].head[6]) first = k;
  }
  const double shyp = (static_cast<double>((first - 18) % 4) + 0.5) * 2 - 4;
  const double dhyp = (static_cast<double>((first - 18) / 4) + 0.5) * 2;
  ASSERT_EQ(layered.planes.size(), 2u);
  EXPECT_EQ(layered.planes[1][9], shyp);
  EXPECT_EQ(layered.planes[1][10], dhyp);
}

}  // namespace
