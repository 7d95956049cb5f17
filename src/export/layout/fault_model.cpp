#include "layout/fault_model.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "errors/errors.hpp"
#include "numbers/numbers.hpp"

namespace exporter {
namespace {

std::vector<fault::Plane> plane_list(const Description& d) {
  std::vector<fault::Plane> p;
  for (const Segment& s : d.segments) p.push_back(s.plane);
  return p;
}

// The hypocentre as the front starts from it: where it lies on a column or
// a row of subfault centres to within rounding (the centres and the
// description's numbers each a few roundings off the values written),
// exactly on it, so that the subfault centred on the hypocentre is at
// distance 0 from it and those in its column or row at exactly their offset
// down dip or along strike.
fault::OnPlane front_start(const Description& d) {
  constexpr double kRounding = 1e-12;  // of the segment's length or width
  const Segment& s = d.segments[d.hypocentre_segment];
  fault::OnPlane h = d.hypocentre;
  const long column = std::clamp(
      std::lround((h.along_km / s.plane.length_km + 0.5) * static_cast<double>(s.columns) - 0.5),
      0L, s.columns - 1);
  const long row =
      std::clamp(std::lround(h.down_km / s.plane.width_km * static_cast<double>(s.rows) - 0.5), 0L,
                 s.rows - 1);
  const fault::OnPlane c = s.centre(row, column);
  if (std::fabs(c.along_km - h.along_km) <= kRounding * s.plane.length_km) h.along_km = c.along_km;
  if (std::fabs(c.down_km - h.down_km) <= kRounding * s.plane.width_km) h.down_km = c.down_km;
  return h;
}

// The spacing (km) of the grid a speed from the medium is marched on, at
// most (marching_grid: nodes between the subfaults' centres where they are
// larger, every m-th centre where they are smaller), but wider on a
// segment so large that its grid would hold more than kMarchNodes nodes
// (some 60 bytes each while it is marched).
constexpr double kMarchSpacing = 0.25;
constexpr double kMarchNodes = 4e6;

double march_spacing(const fault::Plane& p) {
  return std::max(kMarchSpacing, std::sqrt(p.length_km * p.width_km / kMarchNodes));
}

fault::RuptureFront front_of(const Description& d) {
  const std::vector<fault::Plane> planes = plane_list(d);
  if (!d.medium_speed) {
    return {planes, d.hypocentre_segment, front_start(d), d.rupture_velocity_m_per_s / 1000};
  }
  // The depths where the speed jumps (the layers' tops) or its gradient
  // does (the shallow reduction's ends): rows of the march's grids.
  std::vector<double> jumps;
  for (std::size_t k = 1; k < d.layers.size(); ++k) jumps.push_back(d.layers[k].top_km);
  if (d.medium_speed->shallow) {
    jumps.push_back(d.medium_speed->shallow->from_km);
    jumps.push_back(d.medium_speed->shallow->to_km);
  }
  std::vector<fault::Grid> grids;
  for (const Segment& s : d.segments) {
    grids.push_back(
        fault::marching_grid(s.plane, s.columns, s.rows, march_spacing(s.plane), jumps));
  }
  return {planes, grids, d.hypocentre_segment, front_start(d),
          [&d](double depth_km) { return d.medium_speed_m_per_s(depth_km) / 1000; }};
}

}  // namespace

std::optional<double> FaultModel::rupture_velocity_m_per_s() const {
  if (d_.medium_speed) return std::nullopt;
  return d_.rupture_velocity_m_per_s;
}

FaultModel::FaultModel(Description d) : d_(std::move(d)), front_(front_of(d_)) {
  for (const Segment& s : d_.segments) {
    first_.push_back(total_);
    total_ += s.columns * s.rows;
    auto& columns = columns_.emplace_back();
    columns.reserve(static_cast<std::size_t>(s.columns));
    for (long i = 0; i < s.columns; ++i) columns.emplace_back(s.plane, s.centre(0, i).along_km);
  }
  if (d_.moment_target) scale_to_moment(*d_.moment_target);
  // The rise times from the slip, once it is final; Graves and Pitarka's
  // mean from the fault's moment (0 where a subfault's medium is unknown).
  realise_rise_times(d_, [this] { return moment_n_m().value_or(0); });
}

std::optional<double> FaultModel::moment_n_m() const {
  constexpr long kBlock = 4096;
  std::vector<Subfault> block;
  block.reserve(kBlock);
  double m0 = 0;
  for (long from = 0; from < total_; from += kBlock) {
    block.clear();
    subfaults(from, std::min(from + kBlock, total_), block, false);
    for (const Subfault& sub : block) {
      if (!(rigidity(sub.point) > 0)) return std::nullopt;
      if (sub.in.slip > 0) m0 += seismic_moment(sub.point, sub.in.slip);
    }
  }
  return m0;
}

void FaultModel::scale_to_moment(const MomentTarget& target) {
  const std::string key = target.key();
  MomentScaling done;
  done.target = target;
  const std::optional<double> before = moment_n_m();
  if (!before) {
    throw InputError(key +
                     ": the medium of a subfault is unknown (vs or density 0), so is the "
                     "fault's moment");
  }
  if (!(*before > 0)) throw InputError(key + ": no subfault slips, so no factor gives a moment");
  done.before_n_m = *before;
  done.factor = target.moment_n_m / *before;
  if (!d_.scale_slips(done.factor)) {
    throw InputError(key + ": a slip scaled by " + brief(done.factor) +
                     " to the moment is beyond the range of a float");
  }
  scaling_ = done;
}

Cell FaultModel::cell(long index) const {
  const auto after = std::upper_bound(first_.begin(), first_.end(), index);
  Cell c;
  c.segment = static_cast<std::size_t>(after - first_.begin() - 1);
  const long k = index - first_[c.segment];
  const long columns = d_.segments[c.segment].columns;
  c.row = k / columns;
  c.column = k % columns;
  return c;
}

void FaultModel::subfaults(long from, long to, std::vector<Subfault>& out, bool positions) const {
  if (from >= to) return;
  Cell c = cell(from);
  for (long k = from; k < to; ++k) {
    const Segment& s = d_.segments[c.segment];
    const fault::OnPlane centre = s.centre(c.row, c.column);
    const fault::Column& column = columns_[c.segment][static_cast<std::size_t>(c.column)];
    Subfault& sub = out.emplace_back();
    sub.cell = c;
    Point& p = sub.point;
    if (positions) {
      const fault::Position at = column.at(centre.down_km);
      p.lon = at.lon;
      p.lat = at.lat;
    }
    p.depth_km = column.depth_km(centre.down_km);
    const Layer& layer = d_.layer_at(p.depth_km);
    p.strike = s.plane.strike;
    p.dip = s.plane.dip;
    p.rake = s.rake;
    p.area_m2 = s.cell_length_km() * s.cell_width_km() * 1e6;
    p.tinit_s = front_.time(c.segment, centre);
    p.vs_m_per_s = layer.vs_m_per_s;
    p.density_kg_per_m3 = layer.density_kg_per_m3;
    sub.in = s.inputs(c.row, c.column, &sub.per_slip);
    if (++c.column == s.columns) {
      c.column = 0;
      if (++c.row == s.rows) {
        c.row = 0;
        ++c.segment;
      }
    }
  }
}

std::vector<SrfPlane> FaultModel::planes() const {
  std::vector<SrfPlane> out;
  for (std::size_t i = 0; i < d_.segments.size(); ++i) {
    const Segment& s = d_.segments[i];
    SrfPlane pl;
    pl.elon = srf_longitude(s.plane.lon);
    pl.elat = s.plane.lat;
    pl.nstk = s.columns;
    pl.ndip = s.rows;
    pl.len_km = s.plane.length_km;
    pl.wid_km = s.plane.width_km;
    pl.stk = s.plane.strike;
    pl.dip = s.plane.dip;
    pl.dtop_km = s.plane.top_depth_km;
    fault::OnPlane h = d_.hypocentre;
    if (i != d_.hypocentre_segment && front_.varies()) {
      // The subfault whose centre the front reaches first (the first of
      // them on a tie).
      double earliest = std::numeric_limits<double>::infinity();
      for (long row = 0; row < s.rows; ++row) {
        for (long column = 0; column < s.columns; ++column) {
          const fault::OnPlane c = s.centre(row, column);
          const double t = front_.time(i, c);
          if (t < earliest) {
            earliest = t;
            h = c;
          }
        }
      }
    } else if (i != d_.hypocentre_segment) {
      // The front spreads in circles from where it enters: the earliest
      // subfault is the one whose centre lies nearest to that point.
      double nearest = std::numeric_limits<double>::infinity();
      const fault::OnPlane e = front_.entry(i);
      for (long row = 0; row < s.rows; ++row) {
        for (long column = 0; column < s.columns; ++column) {
          const fault::OnPlane c = s.centre(row, column);
          const double d = std::hypot(c.along_km - e.along_km, c.down_km - e.down_km);
          if (d < nearest) {
            nearest = d;
            h = c;
          }
        }
      }
    }
    pl.shyp_km = h.along_km;
    pl.dhyp_km = h.down_km;
    out.push_back(pl);
  }
  return out;
}

}  // namespace exporter
