// Positions projected to metres: the local transverse Mercator's origin and
// axes, its scale against geodesic distances, and a UTM zone's hemispheres,
// its false easting and the points it does not reach.
#include "fault/projection.hpp"

#include <gtest/gtest.h>

#include <GeographicLib/Geodesic.hpp>
#include <cmath>

namespace {
using fault::MapProjection;

TEST(LocalProjection, TheOriginIsZeroAndTheAxesEastAndNorth) {
  const MapProjection p = MapProjection::local(-118, 34);
  const auto origin = p.forward(-118, 34);
  ASSERT_TRUE(origin);
  EXPECT_EQ(origin->easting_m, 0);
  EXPECT_NEAR(origin->northing_m, 0, 1e-9);
  EXPECT_NEAR(origin->scale, 1, 1e-15);  // k0 = 1 on the central meridian
  // 10 km north along the meridian, and east along the geodesic heading east.
  const GeographicLib::Geodesic& g = GeographicLib::Geodesic::WGS84();
  double lat = 0, lon = 0;
  g.Direct(34, -118, 0, 10000, lat, lon);
  const auto north = p.forward(lon, lat);
  ASSERT_TRUE(north);
  EXPECT_NEAR(north->easting_m, 0, 1e-6);
  EXPECT_NEAR(north->northing_m, 10000, 1e-6);  // the meridian's length, k = 1 there
  g.Direct(34, -118, 90, 10000, lat, lon);
  const auto east = p.forward(lon, lat);
  ASSERT_TRUE(east);
  // Off the meridian the scale grows as x^2 / (2 R^2): 1.2e-6 at 10 km, its
  // mean over the line 0.4e-6, 4 mm; the geodesic, which starts along the
  // grid's east, is straight in the conformal projection to well under a mm.
  EXPECT_NEAR(east->easting_m, 10000.004, 1e-3);
  EXPECT_NEAR(east->northing_m, 0, 1e-3);
  EXPECT_GT(east->scale, 1);
  EXPECT_NEAR(east->scale, 1 + 1e8 / (2 * 6.37e6 * 6.37e6), 1e-8);
}

TEST(UtmProjection, HemispheresFalseEastingAndReach) {
  const MapProjection n = MapProjection::utm(11, true), s = MapProjection::utm(11, false);
  // On the central meridian (-117) the easting is the false easting and
  // the scale k0.
  const auto m = n.forward(-117, 34);
  ASSERT_TRUE(m);
  EXPECT_NEAR(m->easting_m, 500000, 1e-6);
  EXPECT_NEAR(m->scale, 0.9996, 1e-12);
  // A point in either hemisphere, in either frame: the northings 10,000 km
  // apart (the south's false northing), the eastings the same.
  for (const double lat : {-0.5, 0.5, 34.0, -34.0}) {
    const auto a = n.forward(-118, lat), b = s.forward(-118, lat);
    ASSERT_TRUE(a && b) << lat;
    EXPECT_NEAR(b->northing_m - a->northing_m, 10000000, 1e-6) << lat;
    EXPECT_NEAR(b->easting_m, a->easting_m, 1e-6) << lat;
  }
  // Far from the zone, nothing.
  EXPECT_FALSE(MapProjection::utm(30, true).forward(-118, 34));
  EXPECT_EQ(n.name(), "UTM zone 11N");
  EXPECT_EQ(s.name(), "UTM zone 11S");
}

}  // namespace
