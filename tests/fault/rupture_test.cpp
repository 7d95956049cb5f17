// Rupture times: circles on the hypocentre's plane, and on the planes that
// the front reaches across a junction or a gap.
#include "fault/rupture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "support/vincenty.hpp"

namespace {

using fault::OnPlane;
using fault::Plane;

constexpr double kSpeed = 2.5;  // km/s

// A plane continuing `first` along its strike: its top centre `offset_km`
// along strike from first's, with the geodesic's strike there.
Plane continuing(const Plane& first, double offset_km, double length_km) {
  const auto end =
      testing_support::vincenty_direct(first.lat, first.lon, first.strike, offset_km * 1000);
  Plane p = first;
  p.lat = end.lat;
  p.lon = end.lon;
  p.strike = end.azimuth;
  p.length_km = length_km;
  return p;
}

TEST(Rupture, OnTheHypocentresPlaneTheTimeIsTheDistanceInThePlaneOverTheVelocity) {
  const std::vector<Plane> planes{{-118, 34, 1, 90, 60, 24, 12}};
  const fault::RuptureFront front(planes, 0, {-4, 8}, kSpeed);
  for (const OnPlane p :
       {OnPlane{-4, 8}, OnPlane{-11.5, 0.5}, OnPlane{11.5, 11.5}, OnPlane{3, 8}}) {
    EXPECT_DOUBLE_EQ(front.time(0, p), std::hypot(p.along_km + 4, p.down_km - 8) / kSpeed);
  }
}

struct TwoPlanes {
  const char* what;
  double offset_km;  // of the second plane's top centre from the first's, along strike
  OnPlane entry;     // expected in the second plane's frame
  double path_km;    // expected distance from the hypocentre to the entry
};

TEST(Rupture, AnotherPlaneIsEnteredWhereTheFrontReachesItFirst) {
  const Plane first{-118, 34, 1, 90, 60, 20, 10};
  const TwoPlanes cases[] = {
      // Touching end to end: entered at its start edge, at the hypocentre's depth.
      {"touching", 20, {-10, 5}, 15},
      // A gap of 6 km between the ends: crossed straight at the same speed.
      {"gap", 26, {-10, 5}, 21},
      // Overlapping by 4 km, the same plane: entered where it begins.
      {"overlap", 16, {-10, 5}, 11},
  };
  for (const TwoPlanes& c : cases) {
    const std::vector<Plane> planes{first, continuing(first, c.offset_km, 20)};
    const fault::RuptureFront front(planes, 0, {-5, 5}, kSpeed);
    // The planes curve with the Earth: over a gap the nearest crossing lies a
    // few metres off the flat picture's, its length much closer.
    EXPECT_NEAR(front.entry(1).along_km, c.entry.along_km, 0.02) << c.what;
    EXPECT_NEAR(front.entry(1).down_km, c.entry.down_km, 0.02) << c.what;
    EXPECT_NEAR(front.entry_time(1) * kSpeed, c.path_km, 0.005) << c.what;
    // From there in circles on the plane.
    EXPECT_DOUBLE_EQ(
        front.time(1, {5, 9}),
        front.entry_time(1) +
            std::hypot(5 - front.entry(1).along_km, 9 - front.entry(1).down_km) / kSpeed)
        << c.what;
  }
}

TEST(Rupture, PlanesAreEnteredInTheOrderTheFrontReachesThem) {
  // Listed out of order: the far plane beyond the middle one is reached
  // through it, not straight from the hypocentre's.
  const Plane first{-118, 34, 1, 90, 60, 20, 10};
  const std::vector<Plane> planes{continuing(first, 40, 20), first, continuing(first, 20, 20)};
  const fault::RuptureFront front(planes, 1, {0, 5}, kSpeed);
  EXPECT_NEAR(front.entry_time(2) * kSpeed, 10, 0.01);
  EXPECT_NEAR(front.entry_time(0) * kSpeed, 30, 0.01);
  EXPECT_NEAR(front.entry(0).along_km, -10, 0.01);
  EXPECT_NEAR(front.entry(0).down_km, 5, 0.01);
}

}  // namespace
