// Rupture times on a fault of several planes, from a hypocentre and one
// rupture velocity. On the hypocentre's plane the front spreads in circles on
// the plane: the time of a point is its distance from the hypocentre in the
// plane over the velocity. Every other plane is entered at the point the
// front reaches first when it runs on a plane already reached and then
// crosses straight over the gap between the two at the same velocity (no gap
// where planes touch or cross), and spreads on it in circles from there.
// Planes are entered in the order of those times. A crossing is the straight
// line between the true positions of its two points, on the WGS84 ellipsoid
// at their depths; distances in a plane are in its own frame.
//
// A front whose speed varies with depth takes each plane's first arrival
// (FirstArrival, on a grid of the plane) from where it enters it; another
// plane is entered at the point the front reaches first when it leaves a
// plane already reached at that point's first arrival and crosses straight
// over the gap at the slower of the speeds at the crossing's two ends. Where
// one speed holds on every plane the front is the one speed's, bit for bit.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "fault/first_arrival.hpp"
#include "fault/plane.hpp"

namespace fault {

class RuptureFront {
 public:
  // `velocity_km_per_s` > 0; `hypocentre` lies on plane `hypocentre_plane`.
  RuptureFront(std::span<const Plane> planes, std::size_t hypocentre_plane, OnPlane hypocentre,
               double velocity_km_per_s);

  // The speed (km/s, finite and > 0) at a depth (km).
  using SpeedOfDepth = std::function<double(double depth_km)>;
  // A speed that varies with depth, each plane's first arrivals marched on
  // its grid `grids[i]` (marching_grid), whose nodes take the speed at
  // their depth.
  RuptureFront(std::span<const Plane> planes, std::span<const Grid> grids,
               std::size_t hypocentre_plane, OnPlane hypocentre, const SpeedOfDepth& speed);

  // Whether the speed varies (otherwise one speed holds on every plane).
  bool varies() const { return !fields_.empty(); }

  // The time (s) at which the front reaches point `at` of plane `plane`.
  double time(std::size_t plane, OnPlane at) const;

  // Where and when the front enters a plane (the hypocentre on its own).
  OnPlane entry(std::size_t plane) const { return entries_[plane].at; }
  double entry_time(std::size_t plane) const { return entries_[plane].time; }

 private:
  struct Entry {
    OnPlane at;
    double time = 0;
  };
  std::vector<Entry> entries_;
  double velocity_ = 1;
  std::vector<std::optional<FirstArrival>> fields_;  // by plane, where the speed varies
};

// The grid a plane's first arrivals are marched on, for a plane of
// `columns` x `rows` subfaults, from the first subfault's centre: along
// each axis, where the subfaults are longer than `spacing_km`, their
// centres and nodes between, the centres' spacing divided by the least
// whole number that makes it at most `spacing_km`; where they are shorter,
// every m-th centre, m the largest whole number that keeps the spacing at
// most `spacing_km` (the last centre at or before the last node). The
// spacing is then more than half `spacing_km` and at most it. Down dip, a row
// lies on each depth of `jumps_km` the rows span (where the speed or its
// gradient jumps), its depth at or just past the jump's, so that its nodes
// take the deeper side's speed: the nearest row moved there where that is
// within a quarter of the spacing, otherwise a row added.
Grid marching_grid(const Plane& p, long columns, long rows, double spacing_km,
                   std::span<const double> jumps_km = {});

}  // namespace fault
