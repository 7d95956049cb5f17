// Where the README puts a point of a fault plane, in three dimensions,
// worked out apart from the program: Vincenty's two geodesic steps from the
// top centre, then the point at its depth below the ellipsoid in
// Earth-centred Cartesian coordinates (GeographicLib's Geocentric, the depth
// as a negative height); and the point of a plane nearest to another point,
// found by a plain search over the plane's rectangle.
#pragma once

#include <GeographicLib/Geocentric.hpp>
#include <algorithm>
#include <array>
#include <cmath>

#include "support/vincenty.hpp"

namespace testing_support {

using Xyz = std::array<double, 3>;  // km

struct FaultPlane {
  double lon = 0, lat = 0, top_depth_km = 0, strike = 0, dip = 0, length_km = 0, width_km = 0;
};

inline Xyz earth_position(double lat, double lon, double depth_km) {
  Xyz x{};
  GeographicLib::Geocentric::WGS84().Forward(lat, lon, -depth_km * 1000, x[0], x[1], x[2]);
  for (double& c : x) c /= 1000;
  return x;
}

inline Xyz plane_position(const FaultPlane& p, double along_km, double down_km) {
  const double rad = std::acos(-1.0) / 180;
  const Reached top = vincenty_direct(p.lat, p.lon, p.strike, along_km * 1000);
  const Reached at =
      vincenty_direct(top.lat, top.lon, top.azimuth + 90, down_km * std::cos(p.dip * rad) * 1000);
  return earth_position(at.lat, at.lon, p.top_depth_km + down_km * std::sin(p.dip * rad));
}

inline double chord_km(const Xyz& a, const Xyz& b) {
  return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
}

struct Nearest {
  double along_km = 0, down_km = 0, chord_km = 0;
};

// The point of p's rectangle nearest to q: the best of a 40 x 40 grid, then
// a compass search from it, its step halved whenever no neighbour is nearer.
// The chord, each coordinate rounded to a nanometre, lies so flat at its
// minimum that comparing values finds the point only to millimetres; each
// coordinate off the rectangle's edge is then put where the parabola through
// the chords 10 m either side has its minimum, a few times over.
inline Nearest nearest_point(const FaultPlane& p, const Xyz& q) {
  const double half = p.length_km / 2;
  Nearest best{0, 0, 1e300};
  const auto consider = [&](double along, double down) {
    along = std::clamp(along, -half, half);
    down = std::clamp(down, 0.0, p.width_km);
    const double d = chord_km(plane_position(p, along, down), q);
    if (d >= best.chord_km) return false;
    best = {along, down, d};
    return true;
  };
  constexpr int kGrid = 40;
  for (int i = 0; i <= kGrid; ++i) {
    for (int j = 0; j <= kGrid; ++j) {
      consider(-half + p.length_km * i / kGrid, p.width_km * j / kGrid);
    }
  }
  double along_step = p.length_km / kGrid, down_step = p.width_km / kGrid;
  while (along_step > 1e-12 || down_step > 1e-12) {
    bool moved = false;
    for (int i = -1; i <= 1; ++i) {
      for (int j = -1; j <= 1; ++j) {
        const Nearest from = best;
        if (consider(from.along_km + i * along_step, from.down_km + j * down_step)) moved = true;
      }
    }
    if (!moved) {
      along_step /= 2;
      down_step /= 2;
    }
  }
  const auto chord_at = [&](double along, double down) {
    return chord_km(plane_position(p, along, down), q);
  };
  constexpr double h = 0.01;  // km
  for (int round = 0; round < 4; ++round) {
    if (best.along_km - h > -half && best.along_km + h < half) {
      const double m = chord_at(best.along_km - h, best.down_km), c = best.chord_km,
                   e = chord_at(best.along_km + h, best.down_km);
      best.along_km -= h * (e - m) / (2 * (e - 2 * c + m));
    }
    if (best.down_km - h > 0 && best.down_km + h < p.width_km) {
      const double m = chord_at(best.along_km, best.down_km - h),
                   c = chord_at(best.along_km, best.down_km),
                   e = chord_at(best.along_km, best.down_km + h);
      best.down_km -= h * (e - m) / (2 * (e - 2 * c + m));
    }
    best.chord_km = chord_at(best.along_km, best.down_km);
  }
  return best;
}

}  // namespace testing_support
