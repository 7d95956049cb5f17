// Positions on the WGS84 ellipsoid as easting and northing in metres, for
// meshes in projected coordinates: a UTM zone (GeographicLib's UTMUPS), or a
// transverse Mercator centred on a point of one's choosing (GeographicLib's
// TransverseMercator on WGS84 with scale factor 1 on its central meridian).
#pragma once

#include <GeographicLib/TransverseMercator.hpp>
#include <optional>
#include <string>

namespace fault {

struct MapPoint {
  double easting_m = 0, northing_m = 0;
  double scale = 1;  // the projection's point scale there
};

class MapProjection {
 public:
  // UTM zone `zone` (1 to 60) of the northern or the southern hemisphere: the
  // standard false easting (500 km) and, in the south, false northing (10,000 km).
  static MapProjection utm(int zone, bool north);
  // A transverse Mercator whose central meridian is `lon` and whose origin,
  // (0, 0), is the point (lon, lat): easting the projection's x, northing its
  // y less the y of the origin; scale factor 1 on the central meridian.
  static MapProjection local(double lon, double lat);

  // The point in the projection. Returns nothing where the projection does not
  // reach it (UTM: farther from the zone than GeographicLib allows, or in the
  // other hemisphere beyond its slop).
  std::optional<MapPoint> forward(double lon, double lat) const;

  // "UTM zone 11N", "a transverse Mercator centred at lon -118, lat 34".
  const std::string& name() const { return name_; }

 private:
  MapProjection() = default;
  bool utm_ = true;
  int zone_ = 0;
  bool north_ = true;
  double lon0_ = 0, y0_ = 0;
  std::string name_;
};

}  // namespace fault
