// Rectangular fault planes on the WGS84 ellipsoid. A plane is placed by the
// centre of its top edge; a point of it is named by its along-strike offset
// from that centre (positive along strike) and its distance down dip from the
// top edge, the frame of SRF's SHYP and DHYP.
#pragma once

#include <GeographicLib/GeodesicLine.hpp>
#include <optional>

namespace fault {

struct Position {
  double lon = 0, lat = 0;  // degrees
  double depth_km = 0;
};

// A point of a plane in the plane's own frame (km).
struct OnPlane {
  double along_km = 0;  // from the top centre, positive along strike
  double down_km = 0;   // from the top edge, down dip
};

struct Plane {
  double lon = 0, lat = 0;  // top centre (degrees)
  double top_depth_km = 0;
  double strike = 0, dip = 0;  // degrees
  double length_km = 0, width_km = 0;
};

// The point of `p` at `at`: a geodesic step from the top centre along the
// strike by the along-strike offset, then from the point reached a geodesic
// step toward its forward azimuth + 90 degrees (the dip direction) by the
// horizontal projection of the down-dip distance; its depth is the top depth
// plus the down-dip distance times sin(dip).
Position locate(const Plane& p, OnPlane at);

// The same for a whole column of points at one along-strike offset, sharing
// the first step: build once, then `at(down_km)` for each.
class Column {
 public:
  Column(const Plane& p, double along_km);
  Position at(double down_km) const;
  // The same, with the azimuth of the dip direction where it lands (that of
  // the step down dip there).
  Position at(double down_km, double& dip_azimuth) const;
  double depth_km(double down_km) const { return top_depth_km_ + down_km * sin_dip_; }
  // The azimuth (degrees) of the dip direction at the column's top: the
  // strike's there plus 90 degrees.
  double dip_azimuth() const { return azimuth_; }

 private:
  friend class ColumnLine;
  double lat_ = 0, lon_ = 0, azimuth_ = 0;  // the top edge's point and the dip direction
  double top_depth_km_ = 0, cos_dip_ = 1, sin_dip_ = 0;
};

// A column's step down dip made once as a geodesic line, for many points of
// one column: the same points as its Column's, bit for bit (a geodesic step
// makes this line and takes its point on it), at a fraction of the cost.
class ColumnLine {
 public:
  explicit ColumnLine(const Column& c);
  Position at(double down_km) const;

 private:
  Column column_;
  GeographicLib::GeodesicLine line_;
};

// Where `q` lies relative to a plane through `origin` with the given strike
// and dip: the geodesic from the origin to q, taken as a horizontal offset
// along its starting azimuth, and the difference in depth, projected on the
// plane's unit vectors along strike and down dip, and on its normal (positive
// below the plane).
struct Offset {
  double along_km = 0, down_km = 0, normal_km = 0;
};
Offset offset_in_plane(const Position& origin, double strike, double dip, const Position& q);

// The top centre of `p` moved by `normal_km` along the plane's normal
// (positive below the plane): the same plane shifted.
Position shifted_top_centre(const Plane& p, double normal_km);

// The point of plane `p` that `locate` takes to q's place (q's projection on
// the plane, along the normal of the plane at its top centre): the offset
// above, refined by measuring where `locate` lands until it lands on q to a
// fraction of a millimetre.
OnPlane on_plane(const Plane& p, const Position& q);

// The same where the plane's directions turn much between its top centre
// and q (a long plane at high latitude, or near a pole): the miss measured
// in the frame of the plane's directions where `locate` lands, until it
// lands on q to a fraction of a micrometre. For a point of the plane, the
// place `locate` takes to it, from any distance.
OnPlane place_of(const Plane& p, const Position& q);

// The top centre from which `locate` takes the point `at` of a plane with
// p's strike and dip (p's own top centre and depth are not used) to the
// longitude and latitude of `q`: the two geodesic steps reversed from q for
// a first guess, then Newton steps on the forward steps themselves until
// they land on q within a hundredth of a millimetre (a move of the top
// centre in longitude moves the point by as much, the ellipsoid being
// symmetric about its axis; the effect of its latitude is measured). The
// result's depth is q's less the down-dip distance times sin(dip). None
// where the steps do not come within a millimetre of q (beside a pole).
std::optional<Position> top_centre_reaching(const Plane& p, OnPlane at, const Position& q);

}  // namespace fault
