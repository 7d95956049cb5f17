/*
 * Builds a projection as either a UTM zone or a local transverse Mercator, and forward branches on
 * which it is. The local kind shares one unit-scale projection object and differs only in its
 * stored central meridian and northing offset.
 */
#include "fault/projection.hpp"

#include <GeographicLib/Constants.hpp>
#include <GeographicLib/UTMUPS.hpp>
#include <cstdio>

namespace fault {
namespace {

const GeographicLib::TransverseMercator& unit_scale_tm() {
  static const GeographicLib::TransverseMercator tm(GeographicLib::Constants::WGS84_a(),
                                                    GeographicLib::Constants::WGS84_f(), 1.0);
  return tm;
}

}  // namespace

MapProjection MapProjection::utm(int zone, bool north) {
  MapProjection p;
  p.utm_ = true;
  p.zone_ = zone;
  p.north_ = north;
  p.name_ = "UTM zone " + std::to_string(zone) + (north ? "N" : "S");
  return p;
}

MapProjection MapProjection::local(double lon, double lat) {
  MapProjection p;
  p.utm_ = false;
  p.lon0_ = lon;
  double x = 0, y = 0;
  unit_scale_tm().Forward(lon, lat, lon, x, y);
  // Northing is counted from the equator, so the origin's own value is kept for forward to
  // subtract; x is 0 there already, on the central meridian.
  p.y0_ = y;
  char text[96];
  std::snprintf(text, sizeof text, "a transverse Mercator centred at lon %.10g, lat %.10g", lon,
                lat);
  p.name_ = text;
  return p;
}

std::optional<MapPoint> MapProjection::forward(double lon, double lat) const {
  MapPoint m;
  double gamma = 0;
  if (!utm_) {
    unit_scale_tm().Forward(lon0_, lat, lon, m.easting_m, m.northing_m, gamma, m.scale);
    m.northing_m -= y0_;
    return m;
  }
  try {
    int zone = 0;
    bool north = false;
    // Passing zone_ forces this zone even for a point in a neighbouring one, while north is set
    // from the point's latitude.
    GeographicLib::UTMUPS::Forward(lat, lon, zone, north, m.easting_m, m.northing_m, gamma, m.scale,
                                   zone_);
    // A point of the other hemisphere in this one's frame, the northing
    // continued across the equator (within GeographicLib's limits).
    if (north != north_) {
      int same = 0;
      // From south to north this takes 10,000 km off: a northing of 9,999,000 m becomes -1,000 m.
      GeographicLib::UTMUPS::Transfer(zone, north, m.easting_m, m.northing_m, zone_, north_,
                                      m.easting_m, m.northing_m, same);
    }
  } catch (const GeographicLib::GeographicErr&) {
    return std::nullopt;
  }
  return m;
}

}  // namespace fault
