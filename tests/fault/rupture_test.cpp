// Rupture times: circles on the hypocentre's plane, and on the planes that
// the front reaches across a junction or a gap, the crossing measured
// between the true positions of its ends.
#include "fault/rupture.hpp"

#include <gtest/gtest.h>

#include <GeographicLib/Geodesic.hpp>
#include <GeographicLib/Math.hpp>
#include <algorithm>
#include <cmath>
#include <vector>

#include "support/earth_position.hpp"
#include "support/two_layers.hpp"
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

testing_support::FaultPlane geometry(const Plane& p) {
  return {p.lon, p.lat, p.top_depth_km, p.strike, p.dip, p.length_km, p.width_km};
}

// The true position of point `at` of `p`, worked out apart from the program.
testing_support::Xyz position(const Plane& p, OnPlane at) {
  return testing_support::plane_position(geometry(p), at.along_km, at.down_km);
}

// The front may leave a plane anywhere, the hypocentre itself included, and
// distances in a plane are on the surface's scale, a little longer at depth
// than the straight line between the points: no path in a plane and then
// across beats the straight line from the hypocentre: every other plane is
// entered at its point nearest to the hypocentre, straight from it.
void expect_entered_straight_from(const fault::RuptureFront& front, std::size_t plane,
                                  const Plane& p, const testing_support::Xyz& hypocentre) {
  const testing_support::Nearest n = testing_support::nearest_point(geometry(p), hypocentre);
  EXPECT_NEAR(front.entry(plane).along_km, n.along_km, 1e-6);  // km: a millimetre
  EXPECT_NEAR(front.entry(plane).down_km, n.down_km, 1e-6);
  EXPECT_NEAR(front.entry_time(plane) * kSpeed, n.chord_km, 1e-6);
}

TEST(Rupture, AnotherPlaneIsEnteredWhereTheStraightLineFromTheHypocentreReachesItFirst) {
  const Plane first{-118, 34, 1, 90, 60, 20, 10};
  const struct {
    const char* what;
    double offset_km;    // of the second plane's top centre from the first's, along strike
    double in_plane_km;  // from the hypocentre to the second plane along the planes
  } cases[] = {
      {"touching", 20, 15},  // end to end
      {"gap", 26, 21},       // 6 km between the ends
      {"overlap", 16, 11},   // the second beginning 4 km before the first ends
  };
  const OnPlane hypocentre{-5, 5};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<Plane> planes{first, continuing(first, c.offset_km, 20)};
    const fault::RuptureFront front(planes, 0, hypocentre, kSpeed);
    expect_entered_straight_from(front, 1, planes[1], position(first, hypocentre));
    // At about 5 km deep the straight line is shorter than the way along the
    // planes by about 5 / 6371 of it: the second plane entered a little
    // below the hypocentre's depth, where the line is shorter still.
    EXPECT_LT(front.entry_time(1) * kSpeed, c.in_plane_km - 0.005);
    EXPECT_GT(front.entry_time(1) * kSpeed, c.in_plane_km - 0.03);
    EXPECT_NEAR(front.entry(1).along_km, -10, 1e-9);
    EXPECT_GT(front.entry(1).down_km, 5);
    // From there in circles on the plane.
    EXPECT_DOUBLE_EQ(
        front.time(1, {5, 9}),
        front.entry_time(1) +
            std::hypot(5 - front.entry(1).along_km, 9 - front.entry(1).down_km) / kSpeed);
  }
}

TEST(Rupture, PlanesListedInAnyOrderAreEachEnteredStraightFromTheHypocentre) {
  // The far plane beyond the middle one is entered straight from the
  // hypocentre, not through the middle one: the line runs beneath it, the
  // Earth's curve (18 m over 30 km) deeper.
  const Plane first{-118, 34, 1, 90, 60, 20, 10};
  const std::vector<Plane> planes{continuing(first, 40, 20), first, continuing(first, 20, 20)};
  const OnPlane hypocentre{0, 5};
  const fault::RuptureFront front(planes, 1, hypocentre, kSpeed);
  const auto h = position(first, hypocentre);
  expect_entered_straight_from(front, 2, planes[2], h);
  expect_entered_straight_from(front, 0, planes[0], h);
  EXPECT_LT(front.entry_time(0) * kSpeed, 10 + 20);
}

TEST(Rupture, ADeepGapIsCrossedByTheStraightLineBetweenTheTruePositions) {
  // Two vertical planes at 40 km depth, the second continuing the first
  // along its strike 30 km beyond its end. On the surface's scale the gap
  // would be 30 km; at 40 km deep the straight line is 188 m shorter.
  const Plane first{10, 35, 40, 0, 90, 20, 10};
  const Plane second = continuing(first, 10 + 30 + 10, 20);
  const std::vector<Plane> planes{first, second};
  const OnPlane hypocentre{10, 0};  // at the end, 40 km deep
  const fault::RuptureFront front(planes, 0, hypocentre, kSpeed);

  // The second plane's start edge is the straight segment along the
  // ellipsoid's normal below its top point: the nearest point of it to the
  // hypocentre is the hypocentre's projection on that line.
  const auto top = testing_support::vincenty_direct(second.lat, second.lon, second.strike, -10e3);
  const auto upper = testing_support::earth_position(top.lat, top.lon, 40);
  const auto lower = testing_support::earth_position(top.lat, top.lon, 50);
  const auto h = position(first, hypocentre);
  double along_line = 0, length2 = 0;
  for (int i = 0; i < 3; ++i) {
    along_line += (h[i] - upper[i]) * (lower[i] - upper[i]);
    length2 += (lower[i] - upper[i]) * (lower[i] - upper[i]);
  }
  const double t = std::clamp(along_line / length2, 0.0, 1.0);
  testing_support::Xyz foot{};
  for (int i = 0; i < 3; ++i) foot[i] = upper[i] + t * (lower[i] - upper[i]);
  const double chord = testing_support::chord_km(h, foot);

  EXPECT_NEAR(front.entry(1).along_km, -10, 1e-6);
  EXPECT_NEAR(front.entry(1).down_km, 10 * t, 1e-6);
  EXPECT_NEAR(front.entry_time(1) * kSpeed, chord, 1e-6);
  EXPECT_NEAR(chord, 30 - 0.188, 0.002);
}

TEST(Rupture, TheSamePlanesDescribedFromAnotherTopCentreGiveTheSameTimes) {
  // The hypocentre's plane moved along its own geodesic by whole cells,
  // the hypocentre the same point: the other plane is entered at the same
  // point at the same time, and the points the two share reached alike.
  const Plane first{-118, 34, 1, 90, 60, 20, 10};
  const Plane second = continuing(first, 26, 20);
  for (const double move_km : {-3.0, 2.0}) {
    SCOPED_TRACE(move_km);
    Plane moved = first;
    GeographicLib::Geodesic::WGS84().Direct(first.lat, first.lon, first.strike, move_km * 1000,
                                            moved.lat, moved.lon, moved.strike);
    const OnPlane hypocentre{-5, 5}, hypocentre_moved{-5 - move_km, 5};
    const std::vector<Plane> one{first, second}, other{moved, second};
    const fault::RuptureFront a(one, 0, hypocentre, kSpeed), b(other, 0, hypocentre_moved, kSpeed);
    EXPECT_NEAR(a.entry(1).along_km, b.entry(1).along_km, 1e-8);
    EXPECT_NEAR(a.entry(1).down_km, b.entry(1).down_km, 1e-8);
    EXPECT_NEAR(a.entry_time(1), b.entry_time(1), 1e-12);
    for (const OnPlane p : {OnPlane{-9.5, 0.5}, OnPlane{0.5, 9.5}, OnPlane{9.5, 4.5}}) {
      EXPECT_NEAR(a.time(1, p), b.time(1, p), 1e-9);
    }
    EXPECT_NEAR(a.time(0, {6.5, 2.5}), b.time(0, {6.5 - move_km, 2.5}), 1e-12);
  }
}

// The march's grid from a plane's subfaults: nodes between the centres where
// the subfaults are longer than the spacing asked, every m-th centre where
// they are shorter, the first node the first centre.
TEST(Rupture, TheMarchingGridHoldsEveryCentreOrEveryMthWithinTheSpacing) {
  const struct {
    const char* what;
    double length_km, width_km;
    long columns, rows;
    fault::Grid expected;
  } cases[] = {
      {"0.5 km cells: halved", 30, 12, 60, 24, {119, 47, -14.75, 0.25, 0.25, 0.25}},
      {"0.25 km cells: the centres", 4, 12, 16, 48, {16, 48, -1.875, 0.125, 0.25, 0.25}},
      {"0.1 km cells: every second centre, the last past the end",
       40,
       2.5,
       400,
       25,
       {201, 13, -19.95, 0.05, 0.2, 0.2}},
      {"0.3 by 0.04 km: halved, every sixth", 3, 1, 10, 25, {19, 5, -1.35, 0.02, 0.15, 0.24}},
      {"one subfault", 2, 1, 1, 1, {1, 1, 0, 0.5, 0.25, 0.25}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Plane p{-118, 34, 0, 90, 90, c.length_km, c.width_km};
    const fault::Grid g = fault::marching_grid(p, c.columns, c.rows, 0.25);
    EXPECT_EQ(g.nx, c.expected.nx);
    EXPECT_EQ(g.nz, c.expected.nz);
    EXPECT_DOUBLE_EQ(g.x0_km, c.expected.x0_km);
    EXPECT_DOUBLE_EQ(g.z0_km, c.expected.z0_km);
    EXPECT_DOUBLE_EQ(g.dx_km, c.expected.dx_km);
    EXPECT_DOUBLE_EQ(g.dz_km, c.expected.dz_km);
  }
}

// The rows on the jumps of the speed: a row added where no row is within a
// quarter of the spacing, the nearest row moved onto it where one is, each
// at or just past the jump's depth (in the deeper layer); jumps beyond the
// rows, and a horizontal plane's, left out.
TEST(Rupture, TheMarchingGridHasARowOnEachJumpOfTheSpeed) {
  // Rows 0.25 km apart from 0.25 km down dip; dipping 30 degrees from 1 km
  // deep, a row at depth 1 + down / 2.
  const Plane p{-118, 34, 1, 90, 30, 30, 12};
  const double jumps[] = {3.05, 4.01, 20, 0.5};  // 4.1 and 6.02 km down dip
  const fault::Grid g = fault::marching_grid(p, 60, 24, 0.25, jumps);
  ASSERT_EQ(g.nz, 48u);  // 47 rows and one added
  ASSERT_EQ(g.rows_km.size(), 48u);
  EXPECT_DOUBLE_EQ(g.rows_km[15], 4);
  EXPECT_NEAR(g.rows_km[16], 4.1, 1e-12);
  EXPECT_DOUBLE_EQ(g.rows_km[17], 4.25);
  EXPECT_NEAR(g.rows_km[24], 6.02, 1e-12);  // moved from 6
  EXPECT_DOUBLE_EQ(g.rows_km[25], 6.25);
  for (const std::size_t k : {16u, 24u}) {
    const double jump = k == 16 ? 3.05 : 4.01;
    double sin_dip = 0, cos_dip = 0;
    GeographicLib::Math::sincosd(p.dip, sin_dip, cos_dip);
    EXPECT_GE(p.top_depth_km + g.rows_km[k] * sin_dip, jump) << k;
  }
  const Plane flat{-118, 34, 1, 90, 0, 30, 12};
  EXPECT_TRUE(fault::marching_grid(flat, 60, 24, 0.25, jumps).rows_km.empty());
  const double beyond[] = {20};
  EXPECT_TRUE(fault::marching_grid(p, 60, 24, 0.25, beyond).rows_km.empty());
}

// Where one speed holds on every plane the front with a speed of depth is
// the one speed's, bit for bit: entries, entry times and times.
TEST(Rupture, OneSpeedOfDepthIsTheOneVelocitysFrontBitForBit) {
  const Plane first{-118, 34, 1, 90, 60, 20, 10};
  const std::vector<Plane> planes{first, continuing(first, 26, 20)};
  std::vector<fault::Grid> grids;
  for (const Plane& p : planes) grids.push_back(fault::marching_grid(p, 10, 5, 0.25));
  const fault::RuptureFront one(planes, 0, {-5, 5}, kSpeed);
  const fault::RuptureFront of_depth(planes, grids, 0, {-5, 5}, [](double) { return kSpeed; });
  EXPECT_FALSE(of_depth.varies());
  EXPECT_EQ(of_depth.entry(1).along_km, one.entry(1).along_km);
  EXPECT_EQ(of_depth.entry(1).down_km, one.entry(1).down_km);
  EXPECT_EQ(of_depth.entry_time(1), one.entry_time(1));
  for (const OnPlane p : {OnPlane{-9.5, 0.5}, OnPlane{0.5, 9.5}, OnPlane{9.5, 4.5}}) {
    EXPECT_EQ(of_depth.time(0, p), one.time(0, p));
    EXPECT_EQ(of_depth.time(1, p), one.time(1, p));
  }
}

// Two vertical planes end to end from the surface, in a slow layer (2 km/s)
// over a fast one (3.5 km/s) from 4 km down, the hypocentre in the slow
// layer: the second plane is entered across the junction where the first
// plane's first arrival there is earliest, the head wave's along the
// interface, at that time; from there the front runs on at the fast speed
// along the interface. Measured at 250 m: within 1.5 ms.
TEST(Rupture, APlaneIsEnteredAcrossAJunctionWhereTheFirstArrivalReachesItFirst) {
  const testing_support::TwoLayers m;
  const Plane first{-118, 34, 0, 90, 90, 20, 10};
  const std::vector<Plane> planes{first, continuing(first, 20, 20)};
  std::vector<fault::Grid> grids;
  // 0.25 km subfaults; the interface between two rows of centres, a row of
  // the grids.
  const double jumps[] = {m.interface_km};
  for (const Plane& p : planes) grids.push_back(fault::marching_grid(p, 80, 40, 0.25, jumps));
  ASSERT_EQ(grids[0].nz, 41u);
  const OnPlane hypocentre{-5, 1.5};
  const fault::RuptureFront front(planes, grids, 0, hypocentre,
                                  [&m](double depth_km) { return m.speed(depth_km); });
  ASSERT_TRUE(front.varies());
  // The earliest exact time on the junction, the first plane's end.
  double earliest = INFINITY, at = 0;
  for (double z = 0; z <= 10; z += 0.001) {
    const double t = m.time(hypocentre, {10, z});
    if (t < earliest) {
      earliest = t;
      at = z;
    }
  }
  EXPECT_NEAR(at, m.interface_km, 0.01);
  EXPECT_NEAR(front.entry(1).along_km, -10, 1e-6);
  EXPECT_NEAR(front.entry(1).down_km, at, 0.25);
  EXPECT_NEAR(front.entry_time(1), earliest, 0.005);
  // On along the interface at the fast speed: the exact head wave there.
  for (const double along : {-5.0, 0.0, 9.0}) {
    EXPECT_NEAR(front.time(1, {along, m.interface_km}),
                m.time(hypocentre, {along + 20, m.interface_km}), 0.005)
        << along;
  }
}

}  // namespace
