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
#pragma once

#include <span>
#include <vector>

#include "fault/plane.hpp"

namespace fault {

class RuptureFront {
 public:
  // `velocity_km_per_s` > 0; `hypocentre` lies on plane `hypocentre_plane`.
  RuptureFront(std::span<const Plane> planes, std::size_t hypocentre_plane, OnPlane hypocentre,
               double velocity_km_per_s);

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
};

}  // namespace fault
