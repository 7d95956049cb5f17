/*
 * Fits a rectangle to a segment's rows in two stages. While rows are added, it keeps the first as
 * the frame, those whose squares reach furthest on each side and the earliest, and follows whether
 * the order still makes a grid, so the full list is not stored. plane() then places the kept rows
 * exactly, recentring the frame round by round, and takes the size, counts, top and earliest point
 * from the result.
 */
#include "export/plane_fit.hpp"

#include <GeographicLib/Math.hpp>
#include <algorithm>
#include <cmath>

#include "export/errors.hpp"
#include "export/numbers.hpp"
#include "export/source.hpp"

namespace exporter {
namespace {

constexpr double kAngleTolerance = 1;           // degrees
constexpr std::size_t kMaxColumns = 1'000'000;  // a longer first row is taken as one row

}  // namespace

// Measures as add() does when it is given no offset, so rows placed ahead lead to the same fit.
fault::Offset PlaneFit::offset_from(const Point& first, const Point& p) {
  return fault::offset_in_plane({first.lon, first.lat, first.depth_km}, first.strike, first.dip,
                                {p.lon, p.lat, p.depth_km});
}

void PlaneFit::add(const Point& p, long line) {
  add(p, line, nullptr);
}

void PlaneFit::add(const Point& p, long line, const fault::Offset& offset) {
  add(p, line, &offset);
}

// A null `offset` means it has still to be worked out; the first row returns before it is looked
// at.
void PlaneFit::add(const Point& p, long line, const fault::Offset* offset) {
  // From m2 to km: an area of 1e6 m2 has a side of 1000 m, so half is 0.5.
  const double half = std::sqrt(p.area_m2) / 1000 / 2;
  const fault::Position at{p.lon, p.lat, p.depth_km};
  if (rows_ == 0) {
    origin_ = at;
    strike_ = p.strike;
    dip_ = p.dip;
    first_line_ = line;
    // Each slot starts as the first row, so a lone row bounds itself on all sides.
    for (Row& r : row_) r = {at, half, {}};
    earliest_t_ = p.tinit_s;
    tolerance_ = half / 5;
    along_.push_back(0);
    rows_ = 1;
    return;
  }
  // AngDiff goes the short way round: 359.5 and 0.3 differ by 0.8. Both angle checks come before
  // any member changes, so a refused row leaves the fit as it was.
  if (std::fabs(GeographicLib::Math::AngDiff(strike_, p.strike)) > kAngleTolerance) {
    throw InputError("strike " + brief(p.strike) + " differs by more than 1 degree from " +
                     brief(strike_) + ", its segment's first row's (line " +
                     std::to_string(first_line_) + ")");
  }
  if (std::fabs(p.dip - dip_) > kAngleTolerance) {
    throw InputError("dip " + brief(p.dip) + " differs by more than 1 degree from " + brief(dip_) +
                     ", its segment's first row's (line " + std::to_string(first_line_) + ")");
  }
  const fault::Offset o = offset ? *offset : fault::offset_in_plane(origin_, strike_, dip_, at);
  const Row here{at, half, o};
  // Squares' edges are compared, not centres: a row at 3 km with half 1 reaches 4 and replaces one
  // at 3.2 with half 0.5. On a tie the earlier row stays.
  const auto keep = [&](int which, bool beyond) {
    if (beyond) row_[which] = here;
  };
  keep(along_low, o.along_km - half < row_[along_low].offset.along_km - row_[along_low].half);
  keep(along_high, o.along_km + half > row_[along_high].offset.along_km + row_[along_high].half);
  keep(down_low, o.down_km - half < row_[down_low].offset.down_km - row_[down_low].half);
  keep(down_high, o.down_km + half > row_[down_high].offset.down_km + row_[down_high].half);
  if (p.tinit_s < earliest_t_) {
    earliest_t_ = p.tinit_s;
    row_[earliest] = here;
  }
  // Must come before the count goes up: follow_grid takes rows_ as this row's index from 0.
  follow_grid(o.along_km, o.down_km);
  ++rows_;
}

void PlaneFit::follow_grid(double along, double down) {
  if (!grid_) return;
  const auto near = [&](double a, double b) { return std::fabs(a - b) <= tolerance_; };
  if (columns_ == 0) {
    if (near(down, 0)) {
      // Still the first grid row: evenly spaced along strike.
      const double step = along_.size() > 1 ? along_[1] - along_[0] : 0;
      // The second row sets the spacing and must lie ahead along strike; later ones must repeat
      // it.
      if (along_.size() >= kMaxColumns ||
          (along_.size() > 1 && !near(along - along_.back(), step)) ||
          (along_.size() == 1 && !(along > tolerance_))) {
        grid_ = false;
        return;
      }
      along_.push_back(along);
      return;
    }
    // The row that ends the first grid row also opens the second, so it goes on to the checks
    // below: after 4 columns rows_ is 4 and i is 0.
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
    // The next step is measured from here, not from the top, so small deviations do not add up.
    row_down_ = down;
  } else if (!near(down, row_down_)) {
    grid_ = false;
    return;
  }
  if (!near(along, along_[static_cast<std::size_t>(i)])) grid_ = false;
}

Plane PlaneFit::plane() const {
  // The rectangle in the frame of its own top centre: the frame's strike is
  // that at its origin, and a geodesic's azimuth turns along it, so a frame
  // at the first row's point stands a little askew. From there, once more in
  // the frame of the top centre found, until it stays.
  const bool grid = grid_ && (columns_ == 0 || rows_ % columns_ == 0);
  // An unfinished last grid row is no grid: 10 rows in 4 columns leave 2 over and count as 10 x 1.
  const long nstk = grid && columns_ > 0 ? columns_ : rows_;
  const long ndip = grid && columns_ > 0 ? rows_ / columns_ : 1;
  fault::Plane frame{origin_.lon, origin_.lat, origin_.depth_km, strike_, dip_, 0, 0};
  fault::OnPlane exact[kept];
  double along_low_ = 0, along_high_ = 0, down_low_ = 0, down_high_ = 0;
  for (int round = 0; round < 8; ++round) {
    for (int i = 0; i < kept; ++i) exact[i] = fault::on_plane(frame, row_[i].at);
    // Each subfault's square; but a grid's cells are its spacing (a single
    // row's or column's other side its area over the spacing), which need
    // not be square.
    double half_along[kept], half_down[kept];
    for (int i = 0; i < kept; ++i) half_along[i] = half_down[i] = row_[i].half;
    if (grid && rows_ > 1) {
      const double area = 4 * row_[0].half * row_[0].half;
      const double along_span = exact[along_high].along_km - exact[along_low].along_km;
      const double down_span = exact[down_high].down_km - exact[down_low].down_km;
      // Centres span one cell fewer than their count: 4 columns over 6 km are 2 km apart. With
      // rows_ above 1, nstk and ndip are not both 1, so the spacing divided by below comes from a
      // span.
      double cell_along = nstk > 1 ? along_span / static_cast<double>(nstk - 1) : 0;
      double cell_down = ndip > 1 ? down_span / static_cast<double>(ndip - 1) : 0;
      if (nstk == 1) cell_along = area / cell_down;
      if (ndip == 1) cell_down = area / cell_along;
      for (int i = 0; i < kept; ++i) {
        half_along[i] = cell_along / 2;
        half_down[i] = cell_down / 2;
      }
    }
    along_low_ = exact[along_low].along_km - half_along[along_low];
    along_high_ = exact[along_high].along_km + half_along[along_high];
    down_low_ = exact[down_low].down_km - half_down[down_low];
    down_high_ = exact[down_high].down_km + half_down[down_high];
    // The rows lie off a frame that stands askew: the frame moved onto them.
    double off = 0;
    // The mean distance of the kept rows from the frame's plane; a row kept in two slots counts
    // twice.
    for (int i = 0; i < kept; ++i) {
      off += fault::offset_in_plane(fault::locate(frame, exact[i]), strike_, dip_, row_[i].at)
                 .normal_km;
    }
    off /= static_cast<double>(kept);
    const fault::OnPlane top_centre{(along_low_ + along_high_) / 2, down_low_};
    // The first round always moves the frame. Stopping before a move leaves the bounds and `exact`
    // measured in the frame used below; 1e-7 km is 0.1 mm.
    if (round > 0 && std::hypot(top_centre.along_km, top_centre.down_km) + std::fabs(off) < 1e-7) {
      break;
    }
    const fault::Position at = fault::locate(frame, top_centre);
    frame.lon = at.lon;
    frame.lat = at.lat;
    frame.top_depth_km = at.depth_km;
    const fault::Position onto = fault::shifted_top_centre(frame, off);
    frame.lon = onto.lon;
    frame.lat = onto.lat;
    frame.top_depth_km = onto.depth_km;
  }
  Plane pl;
  pl.stk = strike_;
  pl.dip = dip_;
  pl.len_km = along_high_ - along_low_;
  pl.wid_km = down_high_ - down_low_;
  pl.nstk = nstk;
  pl.ndip = ndip;
  // The top edge, moved down to the surface if it lies above it.
  double top = down_low_;
  const double sin_dip = GeographicLib::Math::sind(dip_);
  if (frame.top_depth_km + (top - down_low_) * sin_dip < 0) {
    // With the top 1 km above the surface and a dip of 30 degrees, it moves 2 km down dip. The
    // width stays: the rectangle is shifted, not cut.
    top = down_low_ - frame.top_depth_km / sin_dip;
  }
  const double centre = (along_low_ + along_high_) / 2;
  const fault::Position top_centre = fault::locate(frame, {centre, top});
  pl.elon = top_centre.lon;
  pl.elat = top_centre.lat;
  pl.dtop_km = std::max(0.0, top_centre.depth_km);
  pl.shyp_km = exact[earliest].along_km - centre;
  // Measured from the moved top: an earliest point 1 km below a top that moved 2 km gives -1, held
  // at 0.
  pl.dhyp_km = std::clamp(exact[earliest].down_km - top, 0.0, pl.wid_km);
  return pl;
}

Plane point_plane(const Point& p) {
  PlaneFit fit;
  // The line number is quoted only when a later row is refused, and this fit has no later row.
  fit.add(p, 0);
  return fit.plane();
}

}  // namespace exporter
