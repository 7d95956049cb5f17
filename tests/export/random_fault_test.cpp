// A fault description drawn at random, as read: random slip over 24
// realisations (never negative, each at the mean asked, the coefficient of
// variation asked), one field over the segments that share it, the same
// draws for the same (seed, realisation) and others for another; random
// hypocentres within their ranges; a fault sized by Wells and Coppersmith
// (1994) with the magnitude's moment; the seed and the targets refused by
// their keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "errors/errors.hpp"
#include "export_run.hpp"
#include "layout/fault_model.hpp"
#include "model/slip_velocity.hpp"
#include "reading/description.hpp"
#include "sampling/source.hpp"

namespace {
using exporter::Description;
using exporter::Quantity;
using exporter::read_description;
using json = nlohmann::json;
using export_test::run_export;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

constexpr double kVs = 3300, kDensity = 2700;

json segment(double length, double width, long columns, long rows, double top_km) {
  return {{"top_centre", {{"lon", 23.5}, {"lat", 38.2}}},
          {"top_depth_km", top_km},
          {"strike", 90},
          {"dip", 90},
          {"rake", 180},
          {"length_km", length},
          {"width_km", width},
          {"subfaults_along_strike", columns},
          {"subfaults_down_dip", rows}};
}

// A 32 x 16 km segment of 64 x 32 subfaults, its top at `top_km`, random
// slip of mean 1.5 m and coefficient of variation `cov`.
json random_fault(double cov, double top_km = 2) {
  return {{"seed", 20270105},
          {"segments", json::array({segment(32, 16, 64, 32, top_km)})},
          {"hypocentre", {{"segment", 0}, {"along_strike_km", 0}, {"down_dip_km", 8}}},
          {"rupture_velocity_m_per_s", 2800},
          {"medium", {{"vs_m_per_s", kVs}, {"density_kg_per_m3", kDensity}}},
          {"function",
           {{"slip_m", {{"random", {{"mean_m", 1.5}, {"cov", cov}}}}},
            {"vm_m_per_s", 1},
            {"ts_s", 3},
            {"fmax_hz", 5}}}};
}

Description read(const TempDir& dir, const json& d, long realisation = 1) {
  write_file(dir / "fault.json", d.dump());
  return read_description(dir / "fault.json", realisation);
}

// The description laid out: a moment target's scaling done and the rise
// times from the final slip made.
Description laid_out(Description d) {
  return exporter::FaultModel(std::move(d)).description();
}

const std::vector<float>& slip_of(const Description& d, std::size_t segment = 0) {
  return d.segments[segment].field[static_cast<int>(Quantity::slip)].grid;
}

struct Moments {
  double mean = 0, cov = 0;
};
Moments moments(const std::vector<float>& v) {
  double s = 0;
  for (float x : v) s += x;
  const double m = s / static_cast<double>(v.size());
  double q = 0;
  for (float x : v) q += (x - m) * (x - m);
  return {m, std::sqrt(q / static_cast<double>(v.size())) / m};
}

// 24 realisations of a 64 x 32 field: no negative slip, some subfaults
// without slip, each realisation's mean and coefficient of variation the
// asked ones (to the floats the slip is stored as), each realisation its
// own field; a buried segment and one that reaches the surface alike.
TEST(RandomFault, SlipOf24Realisations) {
  TempDir dir;
  for (const double top : {2.0, 0.0}) {
    for (const double cov : {0.85, 0.6}) {
      const json d = random_fault(cov, top);
      std::set<std::vector<float>> fields;
      int zeros = 0;
      for (long k = 1; k <= 24; ++k) {
        const Description r = read(dir, d, k);
        const auto& slip = slip_of(r);
        ASSERT_EQ(slip.size(), 64u * 32u);
        EXPECT_GE(*std::ranges::min_element(slip), 0.0f) << "realisation " << k;
        zeros += static_cast<int>(std::ranges::count(slip, 0.0f));
        const Moments m = moments(slip);
        EXPECT_NEAR(m.mean, 1.5, 1e-6) << "realisation " << k;
        EXPECT_NEAR(m.cov, cov, 1e-5) << "realisation " << k;
        fields.insert(slip);
      }
      EXPECT_EQ(fields.size(), 24u) << "top " << top << ", cov " << cov;
      if (cov == 0.85) {
        EXPECT_GT(zeros, 0) << "top " << top;
      }
    }
  }
}

// The draws are the seed's and the realisation's: read again, the same
// floats; another seed, another field.
TEST(RandomFault, SameSeedSameFieldAnotherSeedAnother) {
  TempDir dir;
  json d = random_fault(0.85);
  const auto first = slip_of(read(dir, d, 3));
  EXPECT_EQ(slip_of(read(dir, d, 3)), first);
  d["seed"] = 20270106;
  EXPECT_NE(slip_of(read(dir, d, 3)), first);
  d["seed"] = 9223372036854775807ULL;  // 2^63 - 1, the largest
  EXPECT_NE(slip_of(read(dir, d, 3)), first);
}

// The function's random slip is one field over the segments that take it,
// end to end along strike: two segments of the same subfaults, 20 and 12
// km long, carry the values of one segment 32 km long, the first's columns
// then the second's. A segment's own random slip is a field of its own.
TEST(RandomFault, OneFieldOverTheSegmentsThatTakeIt) {
  TempDir dir;
  const json one = random_fault(0.85);
  json two = one;
  two["segments"] = json::array({segment(20, 16, 40, 32, 2), segment(12, 16, 24, 32, 2)});
  const auto whole = slip_of(read(dir, one));
  const Description d = read(dir, two);
  for (long j = 0; j < 32; ++j) {
    for (long i = 0; i < 64; ++i) {
      const float got = i < 40 ? slip_of(d, 0)[static_cast<std::size_t>(j * 40 + i)]
                               : slip_of(d, 1)[static_cast<std::size_t>(j * 24 + i - 40)];
      ASSERT_FLOAT_EQ(got, whole[static_cast<std::size_t>(j * 64 + i)])
          << "row " << j << " column " << i;
    }
  }
  json own = two;
  own["segments"][1]["slip_m"] = {{"random", {{"mean_m", 1.5}}}};
  const Description o = read(dir, own);
  EXPECT_EQ(slip_of(o, 0).size(), 40u * 32u);
  EXPECT_NEAR(moments(slip_of(o, 1)).mean, 1.5, 1e-6);
  EXPECT_NE(std::vector<float>(slip_of(o, 1).begin(), slip_of(o, 1).begin() + 24),
            std::vector<float>(whole.begin() + 40, whole.begin() + 64));
}

// Asperities override the field: theirs is the slip where they lie.
TEST(RandomFault, AsperitiesOverride) {
  TempDir dir;
  json d = random_fault(0.85);
  d["segments"][0]["asperities"] =
      json::array({{{"along_strike_km", {-4, 4}}, {"down_dip_km", {4, 8}}, {"slip_m", 6}}});
  const Description r = read(dir, d);
  const auto& s = r.segments[0];
  EXPECT_EQ(s.inputs(12, 32).slip, 6.0f);  // centre (0.25, 6.25) km
  EXPECT_EQ(s.inputs(0, 0).slip, slip_of(r)[0]);
}

// A hypocentre drawn in fractions of its segment's length from its start
// and width from its top: within the ranges, another in each realisation;
// without a segment, a segment drawn by area (both of two of 8 and 24 km
// length over 24 draws).
TEST(RandomFault, RandomHypocentre) {
  TempDir dir;
  json d = random_fault(0.85);
  d["hypocentre"] = {
      {"segment", 0},
      {"random", {{"along_strike_fraction", {0.25, 0.5}}, {"down_dip_fraction", {0.6, 0.9}}}}};
  std::set<std::pair<double, double>> seen;
  for (long k = 1; k <= 24; ++k) {
    const Description r = read(dir, d, k);
    EXPECT_EQ(r.hypocentre_segment, 0u);
    const double along = (r.hypocentre.along_km + 16) / 32, down = r.hypocentre.down_km / 16;
    EXPECT_GE(along, 0.25);
    EXPECT_LE(along, 0.5);
    EXPECT_GE(down, 0.6);
    EXPECT_LE(down, 0.9);
    seen.insert({along, down});
  }
  EXPECT_EQ(seen.size(), 24u);

  d["segments"] = json::array({segment(8, 16, 16, 32, 2), segment(24, 16, 48, 32, 2)});
  d["hypocentre"].erase("segment");
  std::set<std::size_t> segments;
  for (long k = 1; k <= 24; ++k) segments.insert(read(dir, d, k).hypocentre_segment);
  EXPECT_EQ(segments.size(), 2u);
}

// An M 6.5 fault sized from its magnitude: length and width those of
// Wells and Coppersmith (1994)'s subsurface rupture length and down-dip
// width for its slip type (log10 RLD = a + b M, log10 RW = a + b M), the
// counts the nearest whole numbers of 1 km subfaults, and the random slip
// scaled to the moment of Mw 6.5 (mu A D summed, Mw = 2/3 (log10 M0 - 9.1)).
TEST(RandomFault, SizedFromTheMagnitude) {
  struct Case {
    double rake;
    double length_a, length_b, width_a, width_b;
  };
  const Case cases[] = {
      {180, -2.57, 0.62, -0.76, 0.27},  // strike-slip
      {10, -2.57, 0.62, -0.76, 0.27},   // strike-slip, within 45 degrees of horizontal
      {90, -2.42, 0.58, -1.61, 0.41},   // reverse
      {-90, -1.88, 0.50, -1.14, 0.35},  // normal
  };
  TempDir dir;
  for (const Case& c : cases) {
    json d = random_fault(0.85);
    d["magnitude"] = 6.5;
    d["scaling"] = "wells_coppersmith_1994";
    json& s = d["segments"][0];
    for (const char* k :
         {"length_km", "width_km", "subfaults_along_strike", "subfaults_down_dip"}) {
      s.erase(k);
    }
    s["subfault_km"] = 1;
    s["rake"] = c.rake;
    d["function"]["slip_m"]["random"].erase("mean_m");
    d["hypocentre"] = {{"random", json::object()}};
    const Description r = laid_out(read(dir, d));
    const auto& seg = r.segments[0];
    const double length = std::pow(10.0, c.length_a + c.length_b * 6.5);
    const double width = std::pow(10.0, c.width_a + c.width_b * 6.5);
    EXPECT_NEAR(seg.plane.length_km, length, 1e-12 * length) << "rake " << c.rake;
    EXPECT_NEAR(seg.plane.width_km, width, 1e-12 * width) << "rake " << c.rake;
    EXPECT_EQ(seg.columns, std::lround(length)) << "rake " << c.rake;
    EXPECT_EQ(seg.rows, std::lround(width)) << "rake " << c.rake;
    double moment = 0;
    for (float slip : slip_of(r)) {
      moment += kVs * kVs * kDensity * seg.cell_length_km() * seg.cell_width_km() * 1e6 * slip;
    }
    EXPECT_NEAR(2.0 / 3 * (std::log10(moment) - 9.1), 6.5, 1e-6) << "rake " << c.rake;
  }
  // Wells and Coppersmith's M 6.5 strike-slip: 28.8 km by 9.89 km.
  json d = random_fault(0.85);
  d["magnitude"] = 6.5;
  for (const char* k : {"length_km", "width_km", "subfaults_along_strike", "subfaults_down_dip"}) {
    d["segments"][0].erase(k);
  }
  d["segments"][0]["subfault_km"] = {0.5, 0.25};
  d["function"]["slip_m"]["random"].erase("mean_m");
  const Description r = read(dir, d);
  EXPECT_NEAR(r.segments[0].plane.length_km, 28.84, 0.01);
  EXPECT_NEAR(r.segments[0].plane.width_km, 9.886, 0.001);
  EXPECT_EQ(r.segments[0].columns, 58);
  EXPECT_EQ(r.segments[0].rows, 40);
}

// Refusals, each naming its key.
TEST(RandomFault, Refusals) {
  struct Case {
    const char* what;
    void (*edit)(json&);
    const char* message;
  };
  const Case cases[] = {
      {"no seed", [](json& d) { d.erase("seed"); },
       "seed: missing (function.slip_m.random is drawn at random)"},
      {"negative seed", [](json& d) { d["seed"] = -1; }, "seed: -1 is out of range [0, 2^63 - 1]"},
      {"seed past 2^63 - 1", [](json& d) { d["seed"] = 9223372036854775808ULL; },
       "seed: 9223372036854775808 is out of range [0, 2^63 - 1]"},
      {"seed not whole", [](json& d) { d["seed"] = 1.5; }, "seed: 1.5 is not a whole number"},
      {"no mean", [](json& d) { d["function"]["slip_m"]["random"].erase("mean_m"); },
       "function.slip_m.random.mean_m: missing (or give the description's magnitude or "
       "moment_n_m)"},
      {"mean and magnitude", [](json& d) { d["magnitude"] = 6; },
       "function.slip_m.random.mean_m: give it or magnitude, not both"},
      {"unknown key", [](json& d) { d["function"]["slip_m"]["random"]["sigma"] = 1; },
       "function.slip_m.random.sigma: unknown key"},
      {"hurst", [](json& d) { d["function"]["slip_m"]["random"]["hurst"] = 1.5; },
       "function.slip_m.random.hurst: 1.5 is out of range (0, 1]"},
      {"hypocentre's range",
       [](json& d) {
         d["hypocentre"] = {{"random", {{"down_dip_fraction", {0.5, 1.2}}}}};
       },
       "hypocentre.random.down_dip_fraction: 0.5 to 1.2 is not a range of fractions (0 <= from "
       "<= to <= 1)"},
      {"sized without a magnitude",
       [](json& d) {
         for (const char* k :
              {"length_km", "width_km", "subfaults_along_strike", "subfaults_down_dip"}) {
           d["segments"][0].erase(k);
         }
         d["segments"][0]["subfault_km"] = 1;
       },
       "magnitude: missing (segments[0] has no length_km and width_km: they are sized from it)"},
      {"sized and sizes", [](json& d) { d["segments"][0]["subfault_km"] = 1; },
       "segments[0].subfault_km: give it (the size from the magnitude) or length_km and the "
       "other sizes, not both"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    json d = random_fault(0.85);
    c.edit(d);
    try {
      read(dir, d);
      ADD_FAILURE() << c.what << ": read";
    } catch (const exporter::InputError& e) {
      EXPECT_EQ(std::string(e.what()), c.message) << c.what;
    }
  }
  // A cov below what the taper itself makes is refused by the cov's key.
  json d = random_fault(0.1);
  try {
    read(dir, d);
    ADD_FAILURE() << "cov 0.1: read";
  } catch (const exporter::InputError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("function.slip_m.random.cov: cov 0.1", 0), 0u)
        << e.what();
  }
}

// A 16 x 8 segment of 1 km subfaults (or `cell_km`), vertical from
// `top_km`, its slip the grid slip.csv (read_grid_fault writes it), vm `vm`,
// fmax `fmax` and ts_s `ts`.
json grid_fault(const json& ts, const json& vm, double fmax, double cell_km = 1,
                double top_km = 10) {
  json s = segment(16 * cell_km, 8 * cell_km, 16, 8, top_km);
  s["slip_m"] = {{"grid", "slip.csv"}};
  return {{"segments", json::array({s})},
          {"hypocentre", {{"segment", 0}, {"along_strike_km", 0}, {"down_dip_km", 4 * cell_km}}},
          {"rupture_velocity_m_per_s", 2800},
          {"medium", {{"vs_m_per_s", kVs}, {"density_kg_per_m3", kDensity}}},
          {"function", {{"vm_m_per_s", vm}, {"ts_s", ts}, {"fmax_hz", fmax}}}};
}

float grid_slip(int r, int c, double scale) {
  if ((r * 16 + c) % 11 == 3) return 0;
  return static_cast<float>(scale * (0.5 + 0.25 * ((r * 16 + c) % 5)));
}

Description read_grid_fault(const TempDir& dir, const json& d, double scale = 1) {
  std::string grid;
  for (int r = 0; r < 8; ++r) {
    for (int c = 0; c < 16; ++c) {
      char buf[32];
      std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(grid_slip(r, c, scale)));
      grid += buf;
      grid += c < 15 ? "," : "\n";
    }
  }
  write_file(dir / "slip.csv", grid);
  return laid_out(read(dir, d));
}

// The rise times by the rule: ts = C f sqrt(slip) where that is in the
// model's reach (and not below min_s), else the floor: min_s, or the
// shortest ts (to a float) whose slip_limits hold the slip; the area-weighted
// mean over the subfaults with slip is `mean`. f is `factor` of the
// subfault's depth. Returns the number of subfaults floored.
int expect_sqrt_slip(const Description& d, double mean, double (*factor)(double),
                     std::optional<float> min_s = std::nullopt) {
  const auto& s = d.segments[0];
  struct Row {
    float ts, slip, vm, fmax;
    double f;
    const exporter::PerSlip* k;
  };
  std::vector<Row> rows;
  for (long j = 0; j < s.rows; ++j) {
    for (long i = 0; i < s.columns; ++i) {
      const exporter::PerSlip* k = nullptr;
      const auto in = s.inputs(j, i, &k);
      if (in.slip == 0) continue;
      const double depth = s.plane.top_depth_km + s.centre(j, i).down_km;  // vertical
      rows.push_back({in.ts, in.slip, in.vm, in.fmax, factor(depth), k});
    }
  }
  double c = INFINITY, sum = 0;
  for (const Row& r : rows) c = std::min(c, r.ts / (r.f * std::sqrt(static_cast<double>(r.slip))));
  int floored = 0;
  for (const Row& r : rows) {
    sum += r.ts;
    const double free = c * r.f * std::sqrt(static_cast<double>(r.slip));
    if (std::fabs(r.ts - free) <= 1e-6 * r.ts) continue;
    ++floored;
    EXPECT_GT(r.ts, free) << "slip " << r.slip;
    if (min_s) {
      EXPECT_EQ(r.ts, *min_s) << "slip " << r.slip;
    } else if (r.k) {  // a vm by the slip: K within the export's range of K
      EXPECT_TRUE(exporter::per_slip_range(r.fmax, r.ts).contains(r.k->k)) << "slip " << r.slip;
      EXPECT_FALSE(exporter::per_slip_range(r.fmax, std::nextafter(r.ts, 0.0f)).contains(r.k->k))
          << "slip " << r.slip << ", ts " << r.ts;
    } else {
      EXPECT_TRUE(model::slip_limits(r.fmax, r.vm, r.ts).contains(r.slip)) << "slip " << r.slip;
      EXPECT_FALSE(model::slip_limits(r.fmax, r.vm, std::nextafter(r.ts, 0.0f)).contains(r.slip))
          << "slip " << r.slip << ", ts " << r.ts;
    }
  }
  EXPECT_NEAR(sum / static_cast<double>(rows.size()), mean, 1e-5 * mean);
  EXPECT_GT(static_cast<int>(rows.size()) - floored, 0);
  return floored;
}

double one(double) {
  return 1;
}
double graves_pitarka(double depth) {
  return depth <= 5 ? 2 : depth >= 8 ? 1 : 2 - (depth - 5) / 3;
}

// ts from the slip: ts / sqrt(slip) one constant at the mean asked where
// nothing is floored; floored at the model's reach, or at min_s; without
// mean_s, Graves and Pitarka's mean 1.6e-9 M0^(1/3) (dyne cm) with twice the
// rise time above 5 km, tapering to the plain one at 8 km.
TEST(RandomFault, RiseTimeFromSlip) {
  TempDir dir;
  EXPECT_EQ(expect_sqrt_slip(
                read_grid_fault(dir, grid_fault({{"sqrt_slip", {{"mean_s", 4}}}}, 1, 1)), 4, one),
            0);
  EXPECT_GT(
      expect_sqrt_slip(read_grid_fault(dir, grid_fault({{"sqrt_slip", {{"mean_s", 1.4}}}}, 1, 1)),
                       1.4, one),
      0);
  EXPECT_GT(
      expect_sqrt_slip(
          read_grid_fault(dir, grid_fault({{"sqrt_slip", {{"mean_s", 3}, {"min_s", 2.9}}}}, 1, 1)),
          3, one, 2.9f),
      0);
  // A vm by the slip: the small slips floored at the one shortest ts of K.
  EXPECT_GT(expect_sqrt_slip(read_grid_fault(dir, grid_fault({{"sqrt_slip", {{"mean_s", 1.0}}}},
                                                             json{{"per_slip", 1.4}}, 6)),
                             1.0, one),
            0);
  // Graves and Pitarka: 4 km subfaults of 2 m to 6 m from the surface down.
  const Description gp =
      read_grid_fault(dir, grid_fault({{"sqrt_slip", json::object()}}, 6, 5, 4, 0), 4);
  double moment = 0;
  for (int r = 0; r < 8; ++r) {
    for (int c = 0; c < 16; ++c) moment += kVs * kVs * kDensity * 16e6 * grid_slip(r, c, 4);
  }
  expect_sqrt_slip(gp, 1.6e-9 * std::cbrt(moment * 1e7), graves_pitarka);
}

// A floor beyond the model's reach is refused by the subfault and the limit;
// floors above the mean asked, by the rule's key.
TEST(RandomFault, RiseTimeOutOfReachRefused) {
  TempDir dir;
  try {
    read_grid_fault(dir, grid_fault({{"sqrt_slip", {{"mean_s", 0.5}}}}, 1, 1));
    ADD_FAILURE() << "read";
  } catch (const exporter::InputError& e) {
    EXPECT_EQ(std::string(e.what()),
              "function.ts_s.sqrt_slip: the floors of ts alone make a mean above 0.5 s");
  }
  try {
    read_grid_fault(dir, grid_fault({{"sqrt_slip", {{"mean_s", 1.4}, {"min_s", 0.5}}}}, 1, 1));
    ADD_FAILURE() << "read";
  } catch (const exporter::InputError& e) {
    const std::string m = e.what();
    EXPECT_EQ(m.rfind("segments[0] row ", 0), 0u) << m;
    EXPECT_NE(m.find(": function.ts_s.sqrt_slip: ts "), std::string::npos) << m;
    EXPECT_NE(m.find(" the model needs to reach slip "), std::string::npos) << m;
  }
}

// A random fault written as SRF: the same bytes with one thread and with
// every core, and other bytes for another seed.
TEST(RandomFault, SameBytesOnAnyThreadCount) {
  TempDir dir;
  json d = random_fault(0.3);
  d["function"]["slip_m"]["random"]["taper_fraction"] = 0;
  d["function"]["vm_m_per_s"] = 2;
  d["function"]["fmax_hz"] = 10;
  d["function"]["ts_s"] = {{"sqrt_slip", {{"mean_s", 2}}}};
  d["hypocentre"] = {{"random", {{"down_dip_fraction", {0.5, 0.9}}}}};
  write_file(dir / "fault.json", d.dump());
  const auto one =
      run_export(dir.path(), {"--fault", "fault.json", "--threads", "1", "--output", "one.srf"});
  ASSERT_EQ(one.status, 0) << one.err;
  const auto all = run_export(dir.path(), {"--fault", "fault.json", "--output", "all.srf"});
  ASSERT_EQ(all.status, 0) << all.err;
  EXPECT_EQ(read_file(dir / "one.srf"), read_file(dir / "all.srf"));
  d["seed"] = 7;
  write_file(dir / "fault.json", d.dump());
  const auto other = run_export(dir.path(), {"--fault", "fault.json", "--output", "other.srf"});
  ASSERT_EQ(other.status, 0) << other.err;
  EXPECT_NE(read_file(dir / "other.srf"), read_file(dir / "one.srf"));
}

}  // namespace
