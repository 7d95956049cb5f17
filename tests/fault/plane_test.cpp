// Points of a fault plane on the ellipsoid, checked against an independent
// geodesic computation of the same two steps.
#include "fault/plane.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "support/vincenty.hpp"

namespace {

using fault::OnPlane;
using fault::Plane;
using testing_support::vincenty_direct;

// Metres between two nearby points given in degrees (a local flat measure,
// enough to compare positions a few millimetres apart).
double metres_between(double lat1, double lon1, double lat2, double lon2) {
  const double rad = std::acos(-1.0) / 180, r = 6371000;
  const double north = (lat2 - lat1) * rad * r;
  const double east = (lon2 - lon1) * rad * r * std::cos(lat1 * rad);
  return std::hypot(north, east);
}

struct Case {
  Plane plane;
  OnPlane at;
};

TEST(Plane, PointsAreTwoGeodesicStepsAlongStrikeThenDownDip) {
  const Case cases[] = {
      {{-118.0, 34.0, 1.0, 90, 60, 24, 12}, {-11.5, 11.5}},
      {{-118.0, 34.0, 1.0, 90, 60, 24, 12}, {11.5, 0.5}},
      {{139.7, 35.6, 3.0, 212.5, 35, 60, 30}, {25.0, 29.0}},
      {{23.0, -41.0, 0.0, 10, 90, 40, 20}, {-19.0, 19.0}},    // vertical: no horizontal step
      {{-70.0, -30.0, 10.0, 5, 12, 400, 150}, {190.0, 140}},  // long, shallow dip
      {{10.0, 70.0, 2.0, 300, 45, 80, 20}, {-39.5, 10.0}},    // high latitude
  };
  for (const Case& c : cases) {
    const Plane& p = c.plane;
    const fault::Position got = fault::locate(p, c.at);
    const double rad = std::acos(-1.0) / 180;
    const auto first = vincenty_direct(p.lat, p.lon, p.strike, c.at.along_km * 1000);
    const auto second = vincenty_direct(first.lat, first.lon, first.azimuth + 90,
                                        c.at.down_km * std::cos(p.dip * rad) * 1000);
    EXPECT_LT(metres_between(got.lat, got.lon, second.lat, second.lon), 0.001)
        << "strike " << p.strike << " at " << c.at.along_km << ", " << c.at.down_km;
    EXPECT_NEAR(got.depth_km, p.top_depth_km + c.at.down_km * std::sin(p.dip * rad), 1e-12);
  }
}

TEST(Plane, AColumnSharesItsFirstStepAndGivesTheSamePoints) {
  const Plane p{-118.0, 34.0, 1.0, 59, 70, 24, 12};
  const fault::Column column(p, -7.25);
  for (double down : {0.0, 0.5, 6.0, 12.0}) {
    const fault::Position a = column.at(down), b = fault::locate(p, {-7.25, down});
    EXPECT_EQ(a.lat, b.lat);
    EXPECT_EQ(a.lon, b.lon);
    EXPECT_EQ(a.depth_km, b.depth_km);
  }
}

TEST(Plane, AColumnsLineGivesItsColumnsPointsBitForBit) {
  // Near the equator, at high latitude, near a pole, across the antimeridian,
  // vertical and flat, with steps of a millimetre to thousands of kilometres.
  const Plane planes[] = {
      {-118.0, 34.0, 1.0, 59, 70, 24, 12}, {10.0, 50.0, 0.0, 90, 60, 300, 10},
      {0.0, -89.95, 2.0, 45, 30, 24, 4},   {179.99, 10.0, 0.0, 90, 45, 30, 10},
      {23.0, -41.0, 0.0, 10, 90, 40, 20},  {-60.0, 70.0, 0.0, 60, 0, 1500, 300},
  };
  for (const Plane& p : planes) {
    for (double along : {-p.length_km / 2, -1e-6, 0.0, p.length_km / 3}) {
      const fault::Column column(p, along);
      const fault::ColumnLine line(column);
      for (double down : {0.0, 1e-6, 0.5, p.width_km / 2, p.width_km, 3 * p.width_km}) {
        const fault::Position a = column.at(down), b = line.at(down);
        EXPECT_EQ(a.lat, b.lat) << p.lat << " " << along << " " << down;
        EXPECT_EQ(a.lon, b.lon) << p.lat << " " << along << " " << down;
        EXPECT_EQ(a.depth_km, b.depth_km);
      }
    }
  }
}

TEST(Plane, OffsetsInThePlaneUndoLocate) {
  const Plane p{-118.0, 34.0, 2.0, 59, 40, 40, 20};
  const fault::Position origin{p.lon, p.lat, p.top_depth_km};
  for (const OnPlane at : {OnPlane{-19, 19}, OnPlane{0, 10}, OnPlane{15, 1}, OnPlane{5, 0}}) {
    const fault::Offset o = fault::offset_in_plane(origin, p.strike, p.dip, fault::locate(p, at));
    // The inverse takes one straight azimuth where the point was reached by
    // two steps: a few metres apart on a segment of this size.
    EXPECT_NEAR(o.along_km, at.along_km, 0.005);
    EXPECT_NEAR(o.down_km, at.down_km, 0.005);
    EXPECT_NEAR(o.normal_km, 0, 0.005);
  }
}

}  // namespace

namespace {

TEST(Plane, OnPlaneFindsThePointThatLocateTakesThere) {
  const Plane p{-118.0, 34.0, 2.0, 59, 40, 400, 200};
  for (const OnPlane at : {OnPlane{-190, 190}, OnPlane{0, 10}, OnPlane{150, 1}, OnPlane{5, 0}}) {
    const OnPlane back = fault::on_plane(p, fault::locate(p, at));
    EXPECT_NEAR(back.along_km, at.along_km, 1e-6);
    EXPECT_NEAR(back.down_km, at.down_km, 1e-6);
  }
}

TEST(Plane, PlaceOfFindsThePointThatLocateTakesThereWhereverThePlaneTurns) {
  // Also where the plane's directions turn much along it: a long segment at
  // high latitude, and one passing a kilometre from the pole.
  const Plane planes[] = {{-118.0, 34.0, 2.0, 59, 40, 400, 200},
                          {-60.0, 70.0, 0.0, 60, 20, 1500, 300},
                          {0.0, 89.99, 0.0, 0, 45, 24, 4}};
  for (const Plane& p : planes) {
    const double l = p.length_km / 2, w = p.width_km;
    for (const OnPlane at : {OnPlane{-l, w}, OnPlane{0, w / 20}, OnPlane{l * 0.75, w / 200},
                             OnPlane{l / 80, 0}, OnPlane{l, w / 2}}) {
      const OnPlane back = fault::place_of(p, fault::locate(p, at));
      EXPECT_NEAR(back.along_km, at.along_km, 1e-9) << p.lat << ": " << at.along_km;
      EXPECT_NEAR(back.down_km, at.down_km, 1e-9) << p.lat << ": " << at.down_km;
    }
  }
}

}  // namespace

namespace {

// The top centre from which the two steps reach a given point: stepped
// forward from it, they land on the point within a hundredth of a
// millimetre (an independent geodesic measure), wherever on the globe and
// whatever the plane's size, and its depth is the point's less the
// down-dip distance x sin(dip).
TEST(Plane, TheTopCentreReachingAPointStepsForwardOntoIt) {
  const Plane shapes[] = {{0, 0, 0, 59, 40, 400, 200},
                          {0, 0, 0, 300, 90, 30, 15},
                          {0, 0, 0, 0, 0, 24, 4},
                          {0, 0, 0, 180, 75, 1500, 300}};
  const fault::Position points[] = {
      {-118.0, 34.0, 12}, {139.7, -35.6, 30}, {10.0, 72.0, 8}, {179.99, 0.5, 20}, {-45, -80, 5}};
  for (const Plane& shape : shapes) {
    const double l = shape.length_km / 2, w = shape.width_km;
    for (const fault::Position& q : points) {
      for (const OnPlane at : {OnPlane{-l, w}, OnPlane{0, 0}, OnPlane{l * 0.75, w / 3}}) {
        SCOPED_TRACE(std::to_string(q.lat) + " " + std::to_string(shape.strike) + " " +
                     std::to_string(at.along_km));
        const auto top = fault::top_centre_reaching(shape, at, q);
        ASSERT_TRUE(top.has_value());
        Plane p = shape;
        p.lon = top->lon;
        p.lat = top->lat;
        p.top_depth_km = top->depth_km;
        const fault::Position landed = fault::locate(p, at);
        EXPECT_LT(metres_between(landed.lat, landed.lon, q.lat, q.lon), 1e-5);
        EXPECT_NEAR(landed.depth_km, q.depth_km, 1e-9);
        EXPECT_NEAR(top->depth_km, q.depth_km - at.down_km * std::sin(shape.dip * M_PI / 180),
                    1e-9);
      }
    }
  }
}

}  // namespace
