// The exact first arrivals in a slow layer over a fast one, for the tests of
// a rupture front whose speed varies: the direct, refracted and head waves'
// times, worked out from their rays.
#pragma once

#include <algorithm>
#include <cmath>

#include "fault/plane.hpp"

namespace testing_support {

// A slow layer of speed `slow` from the top edge to the interface at depth
// `interface_km` in the plane, over a fast half-plane; a node at the
// interface belongs to the fast side (a point at a layer's top belongs to
// that layer).
struct TwoLayers {
  double interface_km = 4;
  double slow = 2.0, fast = 3.5;  // km/s

  double speed(double down_km) const { return down_km < interface_km ? slow : fast; }

  // The least time from a to b over the paths that cross the interface
  // once: straight in a's layer to a point p of the interface, straight on
  // in b's. Its time is convex in p, between the two points' abscissae; its
  // derivative (Snell's law where it vanishes) is found zero by bisection.
  double crossing(fault::OnPlane a, fault::OnPlane b) const {
    const double sa = 1 / speed(a.down_km), sb = 1 / speed(b.down_km);
    const double ha = interface_km - a.down_km, hb = interface_km - b.down_km;
    auto path = [&](double p) {
      return std::hypot(p - a.along_km, ha) * sa + std::hypot(b.along_km - p, hb) * sb;
    };
    auto slope = [&](double p) {
      const double la = std::hypot(p - a.along_km, ha), lb = std::hypot(b.along_km - p, hb);
      return (la > 0 ? sa * (p - a.along_km) / la : 0) - (lb > 0 ? sb * (b.along_km - p) / lb : 0);
    };
    double lo = std::min(a.along_km, b.along_km), hi = std::max(a.along_km, b.along_km);
    if (slope(lo) >= 0) return path(lo);
    if (slope(hi) <= 0) return path(hi);
    for (int n = 0; n < 200 && lo < hi; ++n) {
      const double mid = (lo + hi) / 2;
      (slope(mid) < 0 ? lo : hi) = mid;
    }
    return path((lo + hi) / 2);
  }

  // The first arrival at r from a start at s (the paths stay in the plane's
  // rectangle: both layers are bands across it).
  double time(fault::OnPlane s, fault::OnPlane r) const {
    const bool s_slow = s.down_km < interface_km, r_slow = r.down_km < interface_km;
    const double d = std::hypot(r.along_km - s.along_km, r.down_km - s.down_km);
    if (s_slow != r_slow) return crossing(s, r);
    if (!s_slow) return d / fast;  // no path through the slow layer is quicker
    // Both in the slow layer: the direct wave, or the head wave, down to
    // the interface at the critical angle (sin = slow / fast), along it at
    // the fast speed, and up again at the same angle, once it exists.
    double t = d / slow;
    const double sin_c = slow / fast, cos_c = std::sqrt(1 - sin_c * sin_c);
    const double depths = (interface_km - s.down_km) + (interface_km - r.down_km);
    const double along = std::abs(r.along_km - s.along_km);
    if (along >= depths * sin_c / cos_c) t = std::min(t, along / fast + depths * cos_c / slow);
    return t;
  }

  // Whether the head wave reaches r from s before the direct wave.
  bool head_wave_first(fault::OnPlane s, fault::OnPlane r) const {
    return s.down_km < interface_km && r.down_km < interface_km &&
           time(s, r) < std::hypot(r.along_km - s.along_km, r.down_km - s.down_km) / slow;
  }
};

}  // namespace testing_support
