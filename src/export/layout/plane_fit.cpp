#include "layout/plane_fit.hpp"

#include <GeographicLib/Geodesic.hpp>
#include <GeographicLib/Math.hpp>
#include <algorithm>
#include <cmath>
#include <utility>

#include "errors/errors.hpp"
#include "numbers/numbers.hpp"
#include "sampling/source.hpp"

namespace exporter {
namespace {

constexpr double kAngleTolerance = 1;           // degrees
constexpr std::size_t kMaxColumns = 1'000'000;  // a longer first row is taken as one row

// A laid-out grid's rows: each within this of its place (or a tenth of the
// smaller side of the cells, if that is less), and at most as many columns
// as a description's.
constexpr double kLaidOutMetres = 0.005;
constexpr long kMaxLaidOutColumns = 100'000;

const GeographicLib::Geodesic& earth() {
  return GeographicLib::Geodesic::WGS84();
}

// Whether two points lie within `metres` of each other: their distance
// on a local flat frame (north, east at their mean latitude, down, on a
// sphere of the equator's radius), within a per cent of the straight
// distance at the few millimetres that matter, and larger at a pole where
// the longitudes differ.
bool within_m(const fault::Position& a, const fault::Position& b, double metres) {
  const double metres_per_degree = 6378137 * GeographicLib::Math::pi() / 180;
  double east = a.lon - b.lon;
  if (east > 180) east -= 360;
  if (east < -180) east += 360;
  east *= std::cos((a.lat + b.lat) / 2 * (GeographicLib::Math::pi() / 180)) * metres_per_degree;
  const double north = (a.lat - b.lat) * metres_per_degree;
  const double down = (a.depth_km - b.depth_km) * 1000;
  return east * east + north * north + down * down <= metres * metres;
}

// The point h that times t spread from at one velocity v (v t = |c - h|),
// from three centres c on a line (at s0, s1 and s2 along it): the foot of h
// on the line and u = v^2; none unless h lies on the line (the side of the
// line it would lie on otherwise is not known).
std::optional<std::pair<double, double>> spread_on_line(double s0, double s1, double s2, double t0,
                                                        double t1, double t2) {
  // Rows 1 and 2 less row 0: (t_i^2 - t_0^2) u + 2 (s_i - s_0) foot = s_i^2 - s_0^2.
  const double p1 = t1 * t1 - t0 * t0, q1 = 2 * (s1 - s0), r1 = s1 * s1 - s0 * s0;
  const double p2 = t2 * t2 - t0 * t0, q2 = 2 * (s2 - s0), r2 = s2 * s2 - s0 * s0;
  const double det = p1 * q2 - p2 * q1;
  if (!(std::fabs(det) > 0)) return std::nullopt;
  const double u = (r1 * q2 - r2 * q1) / det, foot = (p1 * r2 - p2 * r1) / det;
  // h's distance from the line, squared: within a centimetre, and the
  // rounding of the squares.
  const double off = t0 * t0 * u - (s0 - foot) * (s0 - foot);
  if (!(u > 0) || !(std::fabs(off) <= 1e-10 + 1e-12 * t0 * t0 * u)) return std::nullopt;
  return std::pair{foot, u};
}

}  // namespace

void PlaneFit::LaidOut::add(const fault::Position& at, double strike, double dip, double area_km2,
                            double tinit_s) {
  const long index = rows_++;
  if (state_ == State::broken) return;
  if (spread_ == Spread::open) {
    times_.push_back(tinit_s);
    if (times_.size() > static_cast<std::size_t>(kMaxLaidOutColumns)) {
      spread_ = Spread::none;
      times_ = {};
    }
  }
  if (index == 0) {
    strike_ = strike;
    dip_ = dip;
    area_km2_ = area_km2;
    head_.push_back(at);
    return;
  }
  const auto broken = [&] { state_ = State::broken; };
  if (std::fabs(area_km2 - area_km2_) > 1e-9 * area_km2_) return broken();
  switch (state_) {
    case State::first_rows:
      // The second row: the first column's second cell, or the first row's.
      head_.push_back(at);
      if (fit_column()) return;
      if (!fit_columns(1)) return broken();
      state_ = State::along;
      return;
    case State::along:
      if (matches(at, index)) {
        if (index >= kMaxLaidOutColumns) return broken();
        head_.push_back(at);
        // The edge fitted again to rows twice as far apart, so that what
        // it foresees stays within the rows' own precision.
        if (index == 2 * fitted_to_ && !fit_columns(index)) return broken();
        return;
      }
      // The first row of the grid ended before this row.
      settle(index);
      if (state_ == State::broken || !matches(at, index)) return broken();
      follow_spread(index, tinit_s);
      return;
    case State::settled:
      if (!matches(at, index)) return broken();
      follow_spread(index, tinit_s);
      return;
    case State::broken:
      return;
  }
}

bool PlaneFit::LaidOut::fit_column() {
  // Rows 0 and 1 the centres of the first two cells of one column (the top
  // centre's), half a cell and one and a half cells down dip: on the
  // surface, the column is the geodesic through them at the strike + 90
  // from the top centre, a half cell's horizontal step back from row 0.
  const fault::Position& a = head_[0];
  const fault::Position& b = head_[1];
  double s12 = 0, azimuth1 = 0, azimuth2 = 0;
  earth().Inverse(a.lat, a.lon, b.lat, b.lon, s12, azimuth1, azimuth2);
  double sin_dip = 0, cos_dip = 0;
  GeographicLib::Math::sincosd(dip_, sin_dip, cos_dip);
  const double deeper = b.depth_km - a.depth_km;
  double cell_down = std::hypot(s12 / 1000, deeper);
  if (!(cell_down > 0)) return false;
  // The frame on the surface (dip 0): its down dip is the horizontal step.
  fault::Plane surface{a.lon, a.lat, 0, strike_, 0, 0, 0};
  if (s12 > 0) {
    earth().Direct(a.lat, a.lon, azimuth1 + 180, cell_down / 2 * cos_dip * 1000, surface.lat,
                   surface.lon);
  }
  for (int round = 0; round < 10; ++round) {
    const double step = cell_down / 2 * cos_dip;
    const fault::OnPlane oa = fault::place_of(surface, a), ob = fault::place_of(surface, b);
    const double miss = std::fabs(oa.along_km) + std::fabs(oa.down_km - step) +
                        std::fabs(ob.along_km) + std::fabs(ob.down_km - 3 * step);
    const fault::Position top = fault::locate(surface, {oa.along_km, oa.down_km - step});
    surface.lon = top.lon;
    surface.lat = top.lat;
    cell_down = std::hypot(ob.down_km - oa.down_km, deeper);
    if (miss < 1e-10) break;
  }
  fault::Plane frame{surface.lon, surface.lat, a.depth_km - cell_down / 2 * sin_dip,
                     strike_,     dip_,        area_km2_ / cell_down,
                     cell_down};
  cell_along_ = frame.length_km;
  cell_down_ = cell_down;
  cells_.plane = frame;
  cells_.columns = 1;
  cells_.rows = 1;
  columns_ = 1;
  steps_.emplace_back(fault::Column(frame, cells_.centre(0, 0).along_km));
  tolerance_m_ = std::min(kLaidOutMetres, 100 * std::min(cell_along_, cell_down_));
  state_ = State::settled;
  if (!std::isfinite(frame.length_km) || !(frame.top_depth_km > -tolerance_m_ / 1000) ||
      !matches(a, 0) || !matches(b, 1)) {
    state_ = State::first_rows;
    columns_ = 0;
    steps_.clear();
    return false;
  }
  head_ = {};
  return true;
}

bool PlaneFit::LaidOut::fit_columns(long last) {
  // Rows 0 and `last` the centres of the first row's cells 0 and `last`,
  // half a cell down dip: on the surface, the top edge is the geodesic
  // through the points a half cell's horizontal step up dip from them, each
  // cell's length along strike their distance over `last` and its width the
  // area over that.
  const fault::Position& a = head_[0];
  const fault::Position& b = head_[static_cast<std::size_t>(last)];
  double s12 = 0, azimuth1 = 0, azimuth2 = 0;
  double sin_dip = 0, cos_dip = 0;
  GeographicLib::Math::sincosd(dip_, sin_dip, cos_dip);
  const double count = static_cast<double>(last);
  if (fitted_to_ == 0) {
    earth().Inverse(a.lat, a.lon, b.lat, b.lon, s12, azimuth1, azimuth2);
    cell_along_ = s12 / 1000 / count;
    if (!(cell_along_ > 0)) return false;
    cell_down_ = area_km2_ / cell_along_;
    edge_ = {a.lon, a.lat, 0, azimuth1, dip_, 0, 0};
    earth().Direct(a.lat, a.lon, azimuth1 - 90, cell_down_ / 2 * cos_dip * 1000, edge_.lat,
                   edge_.lon);
  }
  for (int round = 0; round < 10; ++round) {
    const double step = cell_down_ / 2 * cos_dip;
    const fault::Plane surface{edge_.lon, edge_.lat, 0, edge_.strike, 0, 0, 0};
    const fault::OnPlane oa = fault::place_of(surface, a), ob = fault::place_of(surface, b);
    const double miss = std::fabs(oa.along_km) + std::fabs(oa.down_km - step) +
                        std::fabs(ob.along_km - count * cell_along_) + std::fabs(ob.down_km - step);
    const fault::Position pa = fault::locate(surface, {oa.along_km, oa.down_km - step});
    const fault::Position pb = fault::locate(surface, {ob.along_km, ob.down_km - step});
    earth().Inverse(pa.lat, pa.lon, pb.lat, pb.lon, s12, azimuth1, azimuth2);
    edge_.lon = pa.lon;
    edge_.lat = pa.lat;
    edge_.strike = azimuth1;
    cell_along_ = s12 / 1000 / count;
    if (!(cell_along_ > 0)) return false;
    cell_down_ = area_km2_ / cell_along_;
    if (miss < 1e-10) break;
  }
  edge_.top_depth_km = a.depth_km - cell_down_ / 2 * sin_dip;
  fitted_to_ = last;
  tolerance_m_ = std::min(kLaidOutMetres, 100 * std::min(cell_along_, cell_down_));
  return std::isfinite(cell_down_) && edge_.top_depth_km > -tolerance_m_ / 1000;
}

void PlaneFit::LaidOut::settle(long columns) {
  // The edge fitted to the first row's two ends, the top centre in the
  // middle between them, and every row of the first one checked again in
  // the rectangle's own frame.
  if (columns - 1 != fitted_to_ && !fit_columns(columns - 1)) {
    state_ = State::broken;
    return;
  }
  const double centre = static_cast<double>(columns - 1) * cell_along_ / 2;
  const fault::Position top = fault::locate(edge_, {centre, 0});
  cells_.plane = {top.lon,   top.lat, edge_.top_depth_km,
                  strike_,   dip_,    static_cast<double>(columns) * cell_along_,
                  cell_down_};
  cells_.columns = columns;
  cells_.rows = 1;
  columns_ = columns;
  steps_.clear();
  steps_.reserve(static_cast<std::size_t>(columns));
  for (long i = 0; i < columns; ++i)
    steps_.emplace_back(fault::Column(cells_.plane, cells_.centre(0, i).along_km));
  state_ = State::settled;
  for (std::size_t k = 0; k < head_.size(); ++k) {
    if (!matches(head_[k], static_cast<long>(k))) {
      state_ = State::broken;
      return;
    }
  }
  head_ = {};
}

void PlaneFit::LaidOut::follow_spread(long index, double tinit_s) {
  if (spread_ == Spread::found) {
    if (!spreads(index, tinit_s, spread_from_, spread_km_per_s_)) spread_ = Spread::none;
    return;
  }
  // One column is solved at the end (spread_on_grid_line).
  if (spread_ != Spread::open || columns_ == 1 || index != columns_ + 1) return;
  // Rows 0 and 1, and columns_ and columns_ + 1 below them: with the
  // times t and centres c, v t = |c - h| for the point h and velocity v.
  // Row 1 less row 0 gives h's along-strike offset, row columns_ less row 0
  // its down-dip one, each as a line in u = v^2; row 0 then a quadratic in
  // u, and row columns_ + 1 chooses its root.
  const std::size_t n = static_cast<std::size_t>(columns_);
  if (columns_ < 2 || times_.size() < n + 2) {
    spread_ = Spread::none;
    times_ = {};
    return;
  }
  const fault::OnPlane c0 = cells_.centre(0, 0), c1 = cells_.centre(0, 1), cn = cells_.centre(1, 0);
  const double t0 = times_[0], t1 = times_[1], tn = times_[n];
  const auto square = [](const fault::OnPlane& c) {
    return c.along_km * c.along_km + c.down_km * c.down_km;
  };
  const double cell_along = c1.along_km - c0.along_km, cell_down = cn.down_km - c0.down_km;
  // h.along = a0 + a1 u, h.down = d0 + d1 u.
  const double a0 = (square(c1) - square(c0)) / (2 * cell_along);
  const double a1 = -(t1 * t1 - t0 * t0) / (2 * cell_along);
  const double d0 = (square(cn) - square(c0)) / (2 * cell_down);
  const double d1 = -(tn * tn - t0 * t0) / (2 * cell_down);
  const double ea = c0.along_km - a0, ed = c0.down_km - d0;
  const double qa = a1 * a1 + d1 * d1, qb = -2 * (ea * a1 + ed * d1) - t0 * t0,
               qc = ea * ea + ed * ed;
  const double disc = qb * qb - 4 * qa * qc;
  spread_ = Spread::none;
  if (!(qa > 0) || !(disc >= 0)) return;
  const double root = std::sqrt(disc);
  int found = 0;
  for (const double u : {(-qb - root) / (2 * qa), (-qb + root) / (2 * qa)}) {
    if (!(u > 0)) continue;
    const fault::OnPlane from{a0 + a1 * u, d0 + d1 * u};
    bool all = true;
    for (std::size_t k = 0; k < times_.size() && all; ++k) {
      all = spreads(static_cast<long>(k), times_[k], from, std::sqrt(u));
    }
    if (all) {
      spread_from_ = from;
      spread_km_per_s_ = std::sqrt(u);
      ++found;
    }
  }
  if (found == 1) spread_ = Spread::found;
  times_ = {};
}

void PlaneFit::LaidOut::spread_on_grid_line() {
  // From its first, middle and last rows, far apart, then every row checked.
  spread_ = Spread::none;
  const long n = static_cast<long>(times_.size());
  if (n < 3 || n != rows_) return;
  const auto at = [&](long k) {
    const fault::OnPlane c = cells_.centre(k / columns_, k % columns_);
    return columns_ == 1 ? c.down_km : c.along_km;
  };
  const auto t = [&](long k) { return times_[static_cast<std::size_t>(k)]; };
  const auto line = spread_on_line(at(0), at(n / 2), at(n - 1), t(0), t(n / 2), t(n - 1));
  if (!line) return;
  const fault::OnPlane c0 = cells_.centre(0, 0);
  spread_from_ = columns_ == 1 ? fault::OnPlane{c0.along_km, line->first}
                               : fault::OnPlane{line->first, c0.down_km};
  spread_km_per_s_ = std::sqrt(line->second);
  for (long k = 0; k < n; ++k) {
    if (!spreads(k, t(k), spread_from_, spread_km_per_s_)) return;
  }
  spread_ = Spread::found;
}

bool PlaneFit::LaidOut::spreads(long index, double tinit_s, const fault::OnPlane& from,
                                double km_per_s) const {
  // Within a millimetre of path (and the times' own rounding).
  const fault::OnPlane c = cells_.centre(index / columns_, index % columns_);
  const double distance = std::hypot(c.along_km - from.along_km, c.down_km - from.down_km);
  return std::fabs(km_per_s * tinit_s - distance) <= 1e-6 + 1e-9 * distance;
}

fault::Position PlaneFit::LaidOut::position(long index) const {
  if (index < static_cast<long>(head_.size())) return head_[static_cast<std::size_t>(index)];
  const long i = index % columns_;
  return steps_[static_cast<std::size_t>(i)].at(cells_.centre(index / columns_, i).down_km);
}

void PlaneFit::LaidOut::release() {
  head_ = {};
  steps_ = {};
}

bool PlaneFit::LaidOut::matches(const fault::Position& at, long index) const {
  fault::Position expected;
  if (state_ == State::along) {
    expected = fault::Column(edge_, static_cast<double>(index) * cell_along_).at(cell_down_ / 2);
  } else {
    const long i = index % columns_;
    expected = steps_[static_cast<std::size_t>(i)].at(cells_.centre(index / columns_, i).down_km);
  }
  return within_m(expected, at, tolerance_m_);
}

std::optional<SrfPlane> PlaneFit::LaidOut::plane(long earliest, bool hypocentre) const {
  if (rows_ < 2 || state_ == State::broken || state_ == State::first_rows) return std::nullopt;
  if (state_ == State::along) {
    // A grid of one row.
    LaidOut done = *this;
    done.settle(rows_);
    if (done.state_ != State::settled) return std::nullopt;
    return done.plane(earliest, hypocentre);
  }
  if (rows_ % columns_ != 0) return std::nullopt;
  if (hypocentre && spread_ == Spread::open && (columns_ == 1 || columns_ == rows_)) {
    // One row or one column: the point on it.
    LaidOut line = *this;
    line.spread_on_grid_line();
    return line.plane(earliest, hypocentre);
  }
  const fault::Plane& r = cells_.plane;
  SrfPlane pl;
  pl.elon = srf_longitude(r.lon);
  pl.elat = r.lat;
  pl.nstk = columns_;
  pl.ndip = rows_ / columns_;
  pl.len_km = r.length_km;
  pl.wid_km = static_cast<double>(pl.ndip) * r.width_km;
  pl.stk = strike_;
  pl.dip = dip_;
  pl.dtop_km = std::max(0.0, r.top_depth_km);
  fault::OnPlane h = cells_.centre(earliest / columns_, earliest % columns_);
  // The point the times spread from, if it lies on the rectangle.
  const double slack = 1e-6;
  if (hypocentre && spread_ == Spread::found &&
      std::fabs(spread_from_.along_km) <= r.length_km / 2 + slack &&
      spread_from_.down_km >= -slack && spread_from_.down_km <= pl.wid_km + slack) {
    h = spread_from_;
  }
  pl.shyp_km = h.along_km;
  pl.dhyp_km = h.down_km;
  return pl;
}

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

void PlaneFit::add(const Point& p, long line, const fault::Offset* offset) {
  const double half = std::sqrt(p.area_m2) / 1000 / 2;
  const fault::Position at{p.lon, p.lat, p.depth_km};
  if (rows_ == 0) {
    laid_out_.add(at, p.strike, p.dip, p.area_m2 / 1e6, p.tinit_s);
    origin_ = at;
    strike_ = p.strike;
    dip_ = p.dip;
    first_line_ = last_line_ = line;
    for (Row& r : row_) r = {at, half, {}};
    earliest_t_ = p.tinit_s;
    tolerance_ = half / 5;
    along_.push_back(0);
    rows_ = bounded_ = 1;
    return;
  }
  if (std::fabs(GeographicLib::Math::AngDiff(strike_, p.strike)) > kAngleTolerance) {
    throw InputError("strike " + brief(p.strike) + " differs by more than 1 degree from " +
                     brief(strike_) + ", its segment's first row's (line " +
                     std::to_string(first_line_) + ")");
  }
  if (std::fabs(p.dip - dip_) > kAngleTolerance) {
    throw InputError("dip " + brief(p.dip) + " differs by more than 1 degree from " + brief(dip_) +
                     ", its segment's first row's (line " + std::to_string(first_line_) + ")");
  }
  last_line_ = line;
  const bool was_laid_out = laid_out_.intact();
  laid_out_.add(at, p.strike, p.dip, p.area_m2 / 1e6, p.tinit_s);
  if (p.tinit_s < earliest_t_) {
    earliest_t_ = p.tinit_s;
    row_[earliest] = {at, half, {}};
    earliest_row_ = rows_;
  }
  ++rows_;
  // While the rows are a laid-out grid, its rectangle is theirs: the
  // bounding rectangle takes them only if the grid breaks.
  if (laid_out_.intact()) return;
  if (was_laid_out) bound_laid_out(rows_ - 1);
  bound(at, half, offset ? *offset : fault::offset_in_plane(origin_, strike_, dip_, at));
}

void PlaneFit::bound_laid_out(long until) {
  // The laid-out grid's rows have the first row's area.
  for (; bounded_ < until;) {
    const fault::Position at = laid_out_.position(bounded_);
    bound(at, row_[along_low].half, fault::offset_in_plane(origin_, strike_, dip_, at));
  }
  laid_out_.release();
}

void PlaneFit::bound(const fault::Position& at, double half, const fault::Offset& o) {
  const Row here{at, half, o};
  const auto keep = [&](int which, bool beyond) {
    if (beyond) row_[which] = here;
  };
  keep(along_low, o.along_km - half < row_[along_low].offset.along_km - row_[along_low].half);
  keep(along_high, o.along_km + half > row_[along_high].offset.along_km + row_[along_high].half);
  keep(down_low, o.down_km - half < row_[down_low].offset.down_km - row_[down_low].half);
  keep(down_high, o.down_km + half > row_[down_high].offset.down_km + row_[down_high].half);
  follow_grid(o.along_km, o.down_km);
  ++bounded_;
}

void PlaneFit::follow_grid(double along, double down) {
  if (!grid_) return;
  const auto near = [&](double a, double b) { return std::fabs(a - b) <= tolerance_; };
  if (columns_ == 0) {
    if (near(down, 0)) {
      // Still the first grid row: evenly spaced along strike.
      const double step = along_.size() > 1 ? along_[1] - along_[0] : 0;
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
  const long i = bounded_ % columns_;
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

SrfPlane PlaneFit::plane(bool hypocentre) const {
  if (const std::optional<SrfPlane> laid_out = laid_out_.plane(earliest_row_, hypocentre)) {
    return *laid_out;
  }
  if (bounded_ < rows_) {
    // Rows that looked laid out to the end, and yet are no such grid.
    PlaneFit whole = *this;
    whole.bound_laid_out(rows_);
    return whole.bounding_plane();
  }
  return bounding_plane();
}

SrfPlane PlaneFit::bounding_plane() const {
  // The rectangle in the frame of its own top centre: the frame's strike is
  // that at its origin, and a geodesic's azimuth turns along it, so a frame
  // at the first row's point stands a little askew. From there, once more in
  // the frame of the top centre found, until it stays.
  const bool grid = grid_ && (columns_ == 0 || rows_ % columns_ == 0);
  const long nstk = grid && columns_ > 0 ? columns_ : rows_;
  const long ndip = grid && columns_ > 0 ? rows_ / columns_ : 1;
  fault::Plane frame{origin_.lon, origin_.lat, origin_.depth_km, strike_, dip_, 0, 0};
  fault::OnPlane exact[kept];
  double along_low_ = 0, along_high_ = 0, down_low_ = 0, down_high_ = 0;
  bool settled = false;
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
    for (int i = 0; i < kept; ++i) {
      off += fault::offset_in_plane(fault::locate(frame, exact[i]), strike_, dip_, row_[i].at)
                 .normal_km;
    }
    off /= static_cast<double>(kept);
    const fault::OnPlane top_centre{(along_low_ + along_high_) / 2, down_low_};
    if (round > 0 && std::hypot(top_centre.along_km, top_centre.down_km) + std::fabs(off) < 1e-7) {
      settled = true;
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
  // Rows that bound no rectangle in their own frame (those that lie so far
  // apart that the first row's frame orders them otherwise), or a frame
  // that never settles on them.
  const double length = along_high_ - along_low_, width = down_high_ - down_low_;
  if (!settled || !(length > 0) || !(width > 0) || !std::isfinite(length + width)) {
    throw InputError(
        "the segment's rows do not fit one rectangle in the plane of its first "
        "row's strike and dip" +
        std::string(settled
                        ? " (its length " + brief(length) + " km, width " + brief(width) + " km)"
                        : ""));
  }
  SrfPlane pl;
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
    top = down_low_ - frame.top_depth_km / sin_dip;
  }
  const double centre = (along_low_ + along_high_) / 2;
  const fault::Position top_centre = fault::locate(frame, {centre, top});
  pl.elon = srf_longitude(top_centre.lon);
  pl.elat = top_centre.lat;
  pl.dtop_km = std::max(0.0, top_centre.depth_km);
  pl.shyp_km = exact[earliest].along_km - centre;
  pl.dhyp_km = std::clamp(exact[earliest].down_km - top, 0.0, pl.wid_km);
  return pl;
}

SrfPlane point_plane(const Point& p) {
  PlaneFit fit;
  fit.add(p, 0);
  return fit.plane();
}

}  // namespace exporter
