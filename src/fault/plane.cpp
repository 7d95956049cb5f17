/*
 * Turns in-plane places into longitude, latitude and depth by two geodesic steps on WGS84, along
 * the strike and then toward the dip direction, and inverts that mapping. Column keeps the result
 * of the first step, and locate makes both. The inverse functions take a first guess and correct
 * it by where the forward steps land, so a change to those steps carries through to them.
 * Distances are kilometres here and metres in GeographicLib, hence the factors of 1000.
 */
#include "fault/plane.hpp"

#include <GeographicLib/Geodesic.hpp>
#include <GeographicLib/Math.hpp>
#include <cmath>

namespace fault {
namespace {

const GeographicLib::Geodesic& earth() {
  return GeographicLib::Geodesic::WGS84();
}

}  // namespace

Column::Column(const Plane& p, double along_km) : top_depth_km_(p.top_depth_km) {
  double azimuth2 = 0;
  earth().Direct(p.lat, p.lon, p.strike, along_km * 1000, lat_, lon_, azimuth2);
  // azimuth2 is the strike's azimuth where the step ends, which can differ from p.strike on a long
  // plane, so the dip direction is square to the top edge there.
  azimuth_ = azimuth2 + 90;
  GeographicLib::Math::sincosd(p.dip, sin_dip_, cos_dip_);
}

Position Column::at(double down_km) const {
  Position out;
  earth().Direct(lat_, lon_, azimuth_, down_km * cos_dip_ * 1000, out.lat, out.lon);
  out.depth_km = depth_km(down_km);
  return out;
}

Position Column::at(double down_km, double& dip_azimuth) const {
  Position out;
  earth().Direct(lat_, lon_, azimuth_, down_km * cos_dip_ * 1000, out.lat, out.lon, dip_azimuth);
  out.depth_km = depth_km(down_km);
  return out;
}

// The column is copied, so c need not outlive this object. DISTANCE_IN is what lets the line take
// a distance in Position; without it the results would be NaN.
ColumnLine::ColumnLine(const Column& c)
    : column_(c),
      line_(earth(), c.lat_, c.lon_, c.azimuth_,
            GeographicLib::GeodesicLine::LATITUDE | GeographicLib::GeodesicLine::LONGITUDE |
                GeographicLib::GeodesicLine::DISTANCE_IN) {}

Position ColumnLine::at(double down_km) const {
  Position out;
  line_.Position(down_km * column_.cos_dip_ * 1000, out.lat, out.lon);
  out.depth_km = column_.depth_km(down_km);
  return out;
}

Position locate(const Plane& p, OnPlane at) {
  return Column(p, at.along_km).at(at.down_km);
}

Offset offset_in_plane(const Position& origin, double strike, double dip, const Position& q) {
  double s12 = 0, azimuth1 = 0, azimuth2 = 0;
  earth().Inverse(origin.lat, origin.lon, q.lat, q.lon, s12, azimuth1, azimuth2);
  double sin_rel = 0, cos_rel = 0, sin_dip = 0, cos_dip = 0;
  // The difference is reduced to within 180 degrees either way: strike 350 and azimuth 10 give 20,
  // not -340.
  GeographicLib::Math::sincosd(GeographicLib::Math::AngDiff(strike, azimuth1), sin_rel, cos_rel);
  GeographicLib::Math::sincosd(dip, sin_dip, cos_dip);
  const double along = s12 / 1000 * cos_rel;   // along strike
  const double across = s12 / 1000 * sin_rel;  // toward the dip direction (strike + 90)
  const double deeper = q.depth_km - origin.depth_km;
  Offset o;
  o.along_km = along;
  o.down_km = across * cos_dip + deeper * sin_dip;
  o.normal_km = deeper * cos_dip - across * sin_dip;
  return o;
}

Position shifted_top_centre(const Plane& p, double normal_km) {
  double sin_dip = 0, cos_dip = 0;
  GeographicLib::Math::sincosd(p.dip, sin_dip, cos_dip);
  Position out;
  // Below the plane is back against the dip direction, hence the minus sign: at dip 90, a shift of
  // 1 km is wholly horizontal and leaves the depth as it was.
  earth().Direct(p.lat, p.lon, p.strike + 90, -normal_km * sin_dip * 1000, out.lat, out.lon);
  out.depth_km = p.top_depth_km + normal_km * cos_dip;
  return out;
}

OnPlane on_plane(const Plane& p, const Position& q) {
  const Position origin{p.lon, p.lat, p.top_depth_km};
  const Offset first = offset_in_plane(origin, p.strike, p.dip, q);
  OnPlane at{first.along_km, first.down_km};
  for (int i = 0; i < 4; ++i) {
    // Only the in-plane part of the miss is fed back; the normal part is left out, since q may lie
    // off the plane.
    const Offset miss = offset_in_plane(locate(p, at), p.strike, p.dip, q);
    at.along_km += miss.along_km;
    at.down_km += miss.down_km;
    if (std::hypot(miss.along_km, miss.down_km) < 1e-7) break;
  }
  return at;
}

OnPlane place_of(const Plane& p, const Position& q) {
  const Position origin{p.lon, p.lat, p.top_depth_km};
  const Offset first = offset_in_plane(origin, p.strike, p.dip, q);
  OnPlane at{first.along_km, first.down_km};
  // The plane's directions turn along it (a geodesic's azimuth does): the
  // miss is measured in the frame where locate lands, its strike there 90
  // degrees left of the dip direction.
  for (int i = 0; i < 8; ++i) {
    double dip_azimuth = 0;
    const Position landed = Column(p, at.along_km).at(at.down_km, dip_azimuth);
    const Offset miss = offset_in_plane(landed, dip_azimuth - 90, p.dip, q);
    at.along_km += miss.along_km;
    at.down_km += miss.down_km;
    if (std::hypot(miss.along_km, miss.down_km) < 1e-10) break;
  }
  return at;
}

std::optional<Position> top_centre_reaching(const Plane& p, OnPlane at, const Position& q) {
  using GeographicLib::Math;
  double sin_dip = 0, cos_dip = 0;
  Math::sincosd(p.dip, sin_dip, cos_dip);
  // Back against the dip direction, then back along the strike.
  Plane top = p;
  double lat = 0, lon = 0;
  earth().Direct(q.lat, q.lon, p.strike - 90, at.down_km * cos_dip * 1000, lat, lon);
  earth().Direct(lat, lon, p.strike + 180, at.along_km * 1000, top.lat, top.lon);
  constexpr double kLanded = 1e-5;     // m
  constexpr double kDegree = 1e-6;     // the step that measures the latitude's effect
  constexpr double kLatitude = 89.99;  // beyond it, no Newton step is taken
  double miss = 0;
  for (int i = 0; i < 30; ++i) {
    const Position landed = locate(top, at);
    earth().Inverse(landed.lat, landed.lon, q.lat, q.lon, miss);
    if (miss < kLanded) break;
    if (std::fabs(top.lat) > kLatitude) break;
    Plane north = top;
    north.lat += kDegree;
    const Position moved = locate(north, at);
    const double lat_by_lat = (moved.lat - landed.lat) / kDegree;
    const double lon_by_lat = Math::AngDiff(landed.lon, moved.lon) / kDegree;
    // Written as a negation so that NaN also stops the loop before the division.
    if (!(std::fabs(lat_by_lat) > 0.5)) break;
    const double d_lat = (q.lat - landed.lat) / lat_by_lat;
    top.lat += d_lat;
    // The latitude step shifts the longitude too, so that share is taken off. With q 0.003 degrees
    // east of the landing, lon_by_lat 0.1 and d_lat 0.002, the longitude moves by 0.0028. AngDiff
    // keeps the difference short across the 180 degree meridian.
    top.lon += Math::AngDiff(landed.lon, q.lon) - lon_by_lat * d_lat;
  }
  // Leaving the loop early is not yet a failure: a miss already under 1 mm is accepted, while NaN
  // is refused.
  if (!(miss < 1e-3)) return std::nullopt;
  return Position{top.lon, top.lat, q.depth_km - at.down_km * sin_dip};
}

}  // namespace fault
