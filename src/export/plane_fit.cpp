#include "export/plane_fit.hpp"

#include <GeographicLib/Math.hpp>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "export/source.hpp"

namespace exporter {
namespace {

constexpr double kAngleTolerance = 1;     // degrees
constexpr std::size_t kMaxColumns = 1'000'000;  // a longer first row is taken as one row

std::string degrees(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6g", v);
  return buf;
}

}  // namespace

void PlaneFit::add(const Point& p, long line) {
  const double half = std::sqrt(p.area_m2) / 1000 / 2;
  if (rows_ == 0) {
    origin_ = {p.lon, p.lat, p.depth_km};
    strike_ = p.strike;
    dip_ = p.dip;
    first_line_ = line;
    along_low_ = down_low_ = -half;
    along_high_ = down_high_ = half;
    earliest_t_ = p.tinit_s;
    tolerance_ = half / 5;
    along_.push_back(0);
    rows_ = 1;
    return;
  }
  if (std::fabs(GeographicLib::Math::AngDiff(strike_, p.strike)) > kAngleTolerance) {
    throw InputError("strike " + degrees(p.strike) + " differs by more than 1 degree from " +
                     degrees(strike_) + ", its segment's first row's (line " +
                     std::to_string(first_line_) + ")");
  }
  if (std::fabs(p.dip - dip_) > kAngleTolerance) {
    throw InputError("dip " + degrees(p.dip) + " differs by more than 1 degree from " +
                     degrees(dip_) + ", its segment's first row's (line " +
                     std::to_string(first_line_) + ")");
  }
  const fault::Offset o = fault::offset_in_plane(origin_, strike_, dip_, {p.lon, p.lat, p.depth_km});
  along_low_ = std::min(along_low_, o.along_km - half);
  along_high_ = std::max(along_high_, o.along_km + half);
  down_low_ = std::min(down_low_, o.down_km - half);
  down_high_ = std::max(down_high_, o.down_km + half);
  if (p.tinit_s < earliest_t_) {
    earliest_t_ = p.tinit_s;
    earliest_along_ = o.along_km;
    earliest_down_ = o.down_km;
  }
  follow_grid(o.along_km, o.down_km);
  ++rows_;
}

void PlaneFit::follow_grid(double along, double down) {
  if (!grid_) return;
  const auto near = [&](double a, double b) { return std::fabs(a - b) <= tolerance_; };
  if (columns_ == 0) {
    if (near(down, 0)) {
      // Still the first grid row: evenly spaced along strike.
      const double step = along_[1 < along_.size() ? 1 : 0] - along_[0];
      if (along_.size() >= kMaxColumns ||
          (along_.size() > 1 && !near(along - along_.back(), step)) ||
          (along_.size() == 1 && !(along > tolerance_))) {
        grid_ = false;
        return;
      }
      along_.push_back(along);
      return;
    }
    columns_ = static_cast<long>(along_.size());
    row_down_ = 0;
    row_step_ = down;
    if (!(row_step_ > tolerance_)) {
      grid_ = false;
      return;
    }
  }
  const long i = rows_ % columns_;
  if (i == 0) {
    if (!near(down - row_down_, row_step_)) {
      grid_ = false;
      return;
    }
    row_down_ = down;
  } else if (!near(down, row_down_)) {
    grid_ = false;
    return;
  }
  if (!near(along, along_[static_cast<std::size_t>(i)])) grid_ = false;
}

Plane PlaneFit::plane() const {
  Plane pl;
  pl.stk = strike_;
  pl.dip = dip_;
  pl.len_km = along_high_ - along_low_;
  pl.wid_km = down_high_ - down_low_;
  const bool grid = grid_ && (columns_ == 0 || rows_ % columns_ == 0);
  pl.nstk = grid && columns_ > 0 ? columns_ : rows_;
  pl.ndip = grid && columns_ > 0 ? rows_ / columns_ : 1;
  // The top edge, moved down to the surface if it lies above it.
  double top = down_low_;
  const double sin_dip = GeographicLib::Math::sind(dip_);
  if (origin_.depth_km + top * sin_dip < 0) top = -origin_.depth_km / sin_dip;
  const double centre = (along_low_ + along_high_) / 2;
  const fault::Plane frame{origin_.lon, origin_.lat, origin_.depth_km, strike_, dip_, 0, 0};
  const fault::Position top_centre = fault::locate(frame, {centre, top});
  pl.elon = top_centre.lon;
  pl.elat = top_centre.lat;
  pl.dtop_km = std::max(0.0, top_centre.depth_km);
  pl.shyp_km = earliest_along_ - centre;
  pl.dhyp_km = std::clamp(earliest_down_ - top, 0.0, pl.wid_km);
  return pl;
}

Plane point_plane(const Point& p) {
  PlaneFit fit;
  fit.add(p, 0);
  return fit.plane();
}

}  // namespace exporter
