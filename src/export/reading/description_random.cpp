#include "reading/description_random.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "fault/plane.hpp"
#include "model/slip_velocity.hpp"
#include "sampling/source.hpp"
#include "stochastic/scaling.hpp"
#include "stochastic/von_karman.hpp"

namespace exporter {
namespace description_reading {

namespace {

// One subfault of the description: its segment, row and column.
struct Place {
  std::size_t segment = 0;
  long row = 0, column = 0;
};

// "segments[1] row 3 column 7", counted from 1 as in a grid file.
std::string place_text(const Place& p) {
  return "segments[" + std::to_string(p.segment) + "] row " + std::to_string(p.row + 1) +
         " column " + std::to_string(p.column + 1);
}

// A list of two numbers [from, to] within [0, 1], from <= to.
std::array<double, 2> fraction_range(const Node& n) {
  if (n.array(2) != 2) n.fail("a list of two numbers expected");
  const double a = n.item(0).real(), b = n.item(1).real();
  if (!(a >= 0 && b <= 1 && a <= b)) {
    n.fail(brief(a) + " to " + brief(b) + " is not a range of fractions (0 <= from <= to <= 1)");
  }
  return {a, b};
}

// The depth of every subfault's centre, as the layout places it, and its
// rigidity mu = vs^2 density (Pa).
struct Cells {
  std::vector<Place> places;  // every subfault, in SRF order
  std::vector<double> depth_km, area_m2;
};

Cells cells_of(const Description& d) {
  Cells c;
  std::size_t total = 0;
  for (const Segment& s : d.segments) total += static_cast<std::size_t>(s.columns * s.rows);
  c.places.reserve(total);
  c.depth_km.reserve(total);
  c.area_m2.reserve(total);
  for (std::size_t g = 0; g < d.segments.size(); ++g) {
    const Segment& s = d.segments[g];
    const double area = s.cell_length_km() * s.cell_width_km() * 1e6;
    const fault::Column column(s.plane, 0);  // depth does not vary along strike
    for (long j = 0; j < s.rows; ++j) {
      const double depth = column.depth_km(s.centre(j, 0).down_km);
      for (long i = 0; i < s.columns; ++i) {
        c.places.push_back({g, j, i});
        c.depth_km.push_back(depth);
        c.area_m2.push_back(area);
      }
    }
  }
  return c;
}

float stored(double v) {
  return v == 0 ? 0.0f : static_cast<float>(v);
}

// Whether the model reaches `slip` with a vm of its own: the breakpoint
// search finds a valid function (model::Breakpoint::valid, which holds for
// exactly the slips of model::slip_limits), within the search's bound.
bool reaches(float fmax, float vm, float ts, float slip) {
  if (!model::search_bounded(fmax, ts)) return false;
  const float td = model::peak_time(fmax);
  return model::vslip({}, slip, td, vm, model::decay_start(ts), ts, {}).valid;
}

// The shortest ts (to a float) at which `reaches_at(ts)` holds, for fmax:
// the model's reach grows with ts (the largest slip it reaches does, its
// least does not depend on ts), so a doubling from `start`, then a
// bisection of the floats. None when no ts within the search's bound
// reaches.
template <class Reaches>
std::optional<float> shortest_ts(float fmax, float start, Reaches reaches_at) {
  float lo = 3 * model::peak_time(fmax);  // the decay starts past 2 td only beyond it
  if (!(lo > 0) || !std::isfinite(lo)) return std::nullopt;
  float hi = std::max(start, std::nextafter(lo, std::numeric_limits<float>::infinity()));
  while (!reaches_at(hi)) {
    lo = hi;
    hi *= 2;
    if (!model::search_bounded(fmax, hi) || !std::isfinite(hi)) return std::nullopt;
  }
  for (;;) {
    const float mid = static_cast<float>(lo + (static_cast<double>(hi) - lo) / 2);
    if (!(mid > lo && mid < hi)) break;
    (reaches_at(mid) ? hi : lo) = mid;
  }
  return hi;
}

// A subfault's reach by its vm's rule. A vm of its own reaches its slip
// where the search finds a valid function; a vm by the slip, K x slip,
// where K lies in per_slip_range(fmax, ts), the export's own check of K:
// that holds for a given fmax and K from one shortest ts on (the range's
// lower end falls as ts grows, its upper end does not depend on ts), found
// once for each fmax and K of the fault.
class Reach {
 public:
  // Finds the shortest ts for fmax and K, once for each pair.
  void prepare(float fmax, const PerSlip* k) {
    if (!k || find(fmax, k->k)) return;
    const float kk = k->k;
    shortest_.push_back({fmax, kk, shortest_ts(fmax, 1.0f, [&](float ts) {
                           return per_slip_range(fmax, ts).contains(kk);
                         })});
  }
  bool reaches(const Inputs& in, const PerSlip* k, float ts) const {
    if (!k) return exporter::description_reading::reaches(in.fmax, in.vm, ts, in.slip);
    const auto& m = find(in.fmax, k->k)->ts;
    return m && ts >= *m && model::search_bounded(in.fmax, ts);
  }
  std::optional<float> shortest(const Inputs& in, const PerSlip* k, float start) const {
    if (k) return find(in.fmax, k->k)->ts;
    return shortest_ts(in.fmax, start, [&](float ts) {
      return description_reading::reaches(in.fmax, in.vm, ts, in.slip);
    });
  }
  // Why no ts reaches the subfault, with the limit.
  std::string why_not(const Inputs& in, const PerSlip* k) const {
    const float longest = 5e3f / in.fmax;
    if (k) return per_slip_out_of_reach(k->k, per_slip_range(in.fmax, longest), in.fmax, longest);
    const model::SlipRange r = model::slip_limits(in.fmax, in.vm, longest);
    return "no ts reaches slip " + brief(in.slip) + " m at vm " + brief(in.vm) + " m/s and fmax " +
           brief(in.fmax) + " Hz (at ts " + brief(longest) + " s it reaches " + brief(r.low) +
           " m to " + brief(r.high) + " m)";
  }

 private:
  struct Shortest {
    float fmax, k;
    std::optional<float> ts;
  };
  const Shortest* find(float fmax, float k) const {
    for (const Shortest& s : shortest_) {
      if (s.fmax == fmax && s.k == k) return &s;
    }
    return nullptr;
  }
  std::vector<Shortest> shortest_;
};

}  // namespace

Draws::Draws(const Node& root, long realisation) {
  if (root.has("seed")) {
    stream_.emplace(root.key("seed").seed(), static_cast<std::uint64_t>(realisation));
  }
  // The moment target itself is read_description's (Description::moment_target);
  // the magnitude also sizes a fault and sets the correlation lengths.
  if (root.has("magnitude")) magnitude_ = root.key("magnitude").real();
  if (root.has("moment_n_m")) target_key_ = "moment_n_m";
  if (root.has("magnitude")) target_key_ = "magnitude";
  if (root.has("scaling")) {
    const Node s = root.key("scaling");
    if (s.text() != "wells_coppersmith_1994") {
      s.fail(in_quotes(s.text()) + " is not a scaling this reads (\"wells_coppersmith_1994\")");
    }
  }
}

bool Draws::read_quantity(const Node& n, Quantity q, long segment) {
  const auto grow = [&](auto& v) {
    if (segment >= 0 && v.size() <= static_cast<std::size_t>(segment)) v.resize(segment + 1);
  };
  grow(slip_);
  grow(ts_);
  if (q == Quantity::slip && n.has("random")) {
    n.object({"random"});
    const Node r = n.key("random");
    r.object({"mean_m", "cov", "correlation_length_km", "hurst", "taper_fraction"});
    RandomSlip s;
    s.key = r.path();
    if (r.has("mean_m")) s.mean_m = r.key("mean_m").positive();
    s.cov = stochastic::default_cov;
    if (r.has("cov")) {
      const Node c = r.key("cov");
      s.cov = c.real();
      if (!(s.cov >= 0) || !std::isfinite(s.cov)) c.fail(brief(s.cov) + " is below 0");
    }
    if (r.has("correlation_length_km")) {
      const Node c = r.key("correlation_length_km");
      if (c.array(2) != 2) c.fail("a list of two lengths expected (along strike, down dip)");
      s.correlation_km = std::array<double, 2>{c.item(0).positive(), c.item(1).positive()};
    }
    s.hurst = stochastic::mai_beroza_hurst;
    if (r.has("hurst")) {
      const Node h = r.key("hurst");
      s.hurst = h.real();
      if (!(s.hurst > 0 && s.hurst <= 1)) h.fail(brief(s.hurst) + " is out of range (0, 1]");
    }
    s.taper_fraction = stochastic::default_taper_fraction;
    if (r.has("taper_fraction")) {
      const Node t = r.key("taper_fraction");
      s.taper_fraction = t.real();
      if (!(s.taper_fraction >= 0 && s.taper_fraction <= 0.5)) {
        t.fail(brief(s.taper_fraction) + " is out of range [0, 0.5]");
      }
    }
    (segment < 0 ? function_slip_ : slip_[static_cast<std::size_t>(segment)]) = s;
    return true;
  }
  if (q == Quantity::ts && n.has("sqrt_slip")) {
    n.object({"sqrt_slip"});
    const Node r = n.key("sqrt_slip");
    r.object({"mean_s", "min_s"});
    SqrtSlipTs t;
    t.key = r.path();
    if (r.has("mean_s")) t.mean_s = r.key("mean_s").positive();
    if (r.has("min_s")) t.min_s = r.key("min_s").positive();
    (segment < 0 ? function_ts_ : ts_[static_cast<std::size_t>(segment)]) = t;
    return true;
  }
  return false;
}

bool Draws::takes_function(Quantity q, long segment) {
  if (q != Quantity::slip && q != Quantity::ts) return false;
  auto& from = q == Quantity::slip ? slip_from_function_ : ts_from_function_;
  const bool drawn = q == Quantity::slip ? function_slip_.has_value() : function_ts_.has_value();
  if (from.size() <= static_cast<std::size_t>(segment)) from.resize(segment + 1);
  from[static_cast<std::size_t>(segment)] = drawn;
  return drawn;
}

bool Draws::sized_from_magnitude(const Node& n) {
  if (!n.has("subfault_km")) return false;
  for (const char* k : {"length_km", "width_km", "subfaults_along_strike", "subfaults_down_dip"}) {
    if (n.has(k)) {
      n.key("subfault_km")
          .fail(std::string("give it (the size from the magnitude) or ") + k +
                " and the other sizes, not both");
    }
  }
  return true;
}

void Draws::size_from_magnitude(const Node& n, std::size_t segments, Segment& s) const {
  const Node cell = n.key("subfault_km");
  if (segments != 1) cell.fail("only a fault of a single segment is sized from its magnitude");
  if (!magnitude_) {
    throw InputError("magnitude: missing (" + n.path() +
                     " has no length_km and width_km: they are sized from it)");
  }
  double along = 0, down = 0;
  if (cell.is_object() || cell.value().is_array()) {
    if (cell.array(2) != 2) cell.fail("a size or a list of two (along strike, down dip) expected");
    along = cell.item(0).positive();
    down = cell.item(1).positive();
  } else {
    along = down = cell.positive();
  }
  const auto size =
      stochastic::wells_coppersmith_1994(*magnitude_, stochastic::slip_type_of_rake(s.rake));
  s.plane.length_km = size.length_km;
  s.plane.width_km = size.width_km;
  // The counts: the nearest whole number of subfaults of the size asked, at
  // least one; the subfaults then divide the length and width exactly.
  const auto count = [&](double length, double step) {
    const double c = std::round(length / step);
    if (!(c <= 100'000)) cell.fail(brief(step) + " km makes more than 100000 subfaults a side");
    return std::max(1L, static_cast<long>(c));
  };
  s.columns = count(size.length_km, along);
  s.rows = count(size.width_km, down);
}

const stochastic::Stream& Draws::stream(const std::string& key) const {
  if (!stream_) throw InputError("seed: missing (" + key + " is drawn at random)");
  return *stream_;
}

bool Draws::read_hypocentre(const Node& h, Description& d) const {
  if (!h.is_object() || !h.has("random")) return false;
  h.object({"segment", "random"});
  const Node r = h.key("random");
  r.object({"along_strike_fraction", "down_dip_fraction"});
  const stochastic::Stream& draw = stream(r.path());
  const std::size_t count = d.segments.size();
  if (h.has("segment")) {
    d.hypocentre_segment =
        static_cast<std::size_t>(h.key("segment").integer(0, static_cast<long>(count) - 1));
  } else {
    // A segment drawn with weight its area: the first whose share of the
    // summed areas, added in order, passes the uniform.
    double total = 0;
    for (const Segment& s : d.segments) total += s.plane.length_km * s.plane.width_km;
    const double u = draw.uniforms(stochastic::Purpose::segment, 0, 0)[0] * total;
    double sum = 0;
    d.hypocentre_segment = count - 1;
    for (std::size_t i = 0; i < count; ++i) {
      sum += d.segments[i].plane.length_km * d.segments[i].plane.width_km;
      if (u < sum) {
        d.hypocentre_segment = i;
        break;
      }
    }
  }
  std::array<double, 2> along{0, 1}, down{0, 1};
  if (r.has("along_strike_fraction")) along = fraction_range(r.key("along_strike_fraction"));
  if (r.has("down_dip_fraction")) down = fraction_range(r.key("down_dip_fraction"));
  const auto u = draw.uniforms(stochastic::Purpose::hypocentre, 0, 0);
  const fault::Plane& p = d.segments[d.hypocentre_segment].plane;
  const double a = along[0] + (along[1] - along[0]) * u[0];
  const double b = down[0] + (down[1] - down[0]) * u[1];
  d.hypocentre.along_km =
      std::clamp(a * p.length_km - p.length_km / 2, -p.length_km / 2, p.length_km / 2);
  d.hypocentre.down_km = std::clamp(b * p.width_km, 0.0, p.width_km);
  return true;
}

void Draws::realise(Description& d) const {
  realise_slip(d);
  if (function_ts_) {
    RiseFromSlip r{function_ts_->key, function_ts_->mean_s, function_ts_->min_s, {}};
    for (std::size_t i = 0; i < ts_from_function_.size(); ++i) {
      if (ts_from_function_[i]) r.segments.push_back(i);
    }
    if (!r.segments.empty()) d.rise_from_slip.push_back(r);
  }
  for (std::size_t i = 0; i < ts_.size(); ++i) {
    if (ts_[i]) d.rise_from_slip.push_back({ts_[i]->key, ts_[i]->mean_s, ts_[i]->min_s, {i}});
  }
  // Until realise_rise_times makes them, the rise times are not a number.
  for (const RiseFromSlip& r : d.rise_from_slip) {
    for (std::size_t i : r.segments) {
      Segment& s = d.segments[i];
      s.field[static_cast<int>(Quantity::ts)].grid.assign(
          static_cast<std::size_t>(s.columns * s.rows), std::numeric_limits<float>::quiet_NaN());
    }
  }
}

// Each random slip is one field: the function's spans every segment that
// takes it, laid end to end along strike in the order of the segments (each
// one's start at the previous one's end), their tops aligned; a segment's
// own spans it alone. The field is made on a grid of the group's smallest
// subfault length and width, covering the summed lengths and the largest
// width, and each subfault takes the value of the grid cell holding its
// centre (for one segment, or segments of one subfault size and one width,
// the grid's cells are the subfaults). Its top edge is left untapered when
// every segment of the group reaches the surface (top_depth_km 0). The
// subfaults' slip is then scaled to the mean D (weighted by area), or, for
// the groups without mean_m, all together so that the fault's moment is the
// target's, the subfaults whose slip an asperity sets kept at it.
void Draws::realise_slip(Description& d) const {
  struct Group {
    const RandomSlip* asked = nullptr;
    std::vector<std::size_t> segments;
    std::uint64_t field = 0;  // 0 for the function's, 1 + i for segment i's own
  };
  std::vector<Group> groups;
  if (function_slip_) {
    Group g{&*function_slip_, {}, 0};
    for (std::size_t i = 0; i < slip_from_function_.size(); ++i) {
      if (slip_from_function_[i]) g.segments.push_back(i);
    }
    if (!g.segments.empty()) groups.push_back(g);
  }
  for (std::size_t i = 0; i < slip_.size(); ++i) {
    if (slip_[i]) groups.push_back({&*slip_[i], {i}, 1 + i});
  }
  if (groups.empty()) return;

  // Each group's subfaults' values, at mean 1 (area-weighted).
  std::vector<std::vector<double>> values(groups.size());
  for (std::size_t gi = 0; gi < groups.size(); ++gi) {
    const Group& g = groups[gi];
    const RandomSlip& asked = *g.asked;
    if (!target_key_.empty() && asked.mean_m) {
      throw InputError(asked.key + ".mean_m: give it or " + target_key_ + ", not both");
    }
    if (target_key_.empty() && !asked.mean_m) {
      throw InputError(asked.key + ".mean_m: missing (or give the description's magnitude or " +
                       "moment_n_m)");
    }
    double length = 0, width = 0;
    double dx = std::numeric_limits<double>::infinity(), dz = dx;
    bool surface = true;
    for (std::size_t i : g.segments) {
      const Segment& s = d.segments[i];
      length += s.plane.length_km;
      width = std::max(width, s.plane.width_km);
      dx = std::min(dx, s.cell_length_km());
      dz = std::min(dz, s.cell_width_km());
      surface = surface && s.plane.top_depth_km == 0;
    }
    constexpr double kRounding = 1e-9;  // of a cell, where the sizes are whole numbers of cells
    stochastic::Grid grid;
    grid.along = std::max(1, static_cast<int>(std::ceil(length / dx - kRounding)));
    grid.down = std::max(1, static_cast<int>(std::ceil(width / dz - kRounding)));
    grid.along_km = dx;
    grid.down_km = dz;
    stochastic::VonKarman spectrum;
    if (asked.correlation_km) {
      spectrum = {(*asked.correlation_km)[0], (*asked.correlation_km)[1], asked.hurst};
    } else {
      spectrum = magnitude_ ? stochastic::mai_beroza_for_magnitude(*magnitude_)
                            : stochastic::mai_beroza_for_size(length, width);
      spectrum.hurst = asked.hurst;
    }
    stochastic::SlipShape shape;
    shape.cov = asked.cov;
    shape.taper_fraction = asked.taper_fraction;
    shape.reaches_surface = surface;
    std::vector<double> field;
    try {
      field = stochastic::random_slip(stream(asked.key).for_field(g.field), grid, spectrum, shape);
    } catch (const std::domain_error& e) {
      throw InputError(asked.key + ".cov: " + e.what());
    } catch (const std::invalid_argument& e) {
      throw InputError(asked.key + ": " + e.what());
    }
    // The subfaults' values, and their mean weighted by area.
    std::vector<double>& v = values[gi];
    double start = 0, sum = 0, area = 0;
    for (std::size_t i : g.segments) {
      const Segment& s = d.segments[i];
      const double a = s.cell_length_km() * s.cell_width_km();
      for (long row = 0; row < s.rows; ++row) {
        for (long col = 0; col < s.columns; ++col) {
          const fault::OnPlane c = s.centre(row, col);
          const long x =
              std::clamp(static_cast<long>((start + c.along_km + s.plane.length_km / 2) / dx), 0L,
                         static_cast<long>(grid.along) - 1);
          const long z =
              std::clamp(static_cast<long>(c.down_km / dz), 0L, static_cast<long>(grid.down) - 1);
          const double value = field[static_cast<std::size_t>(z * grid.along + x)];
          v.push_back(value);
          sum += a * value;
          area += a;
        }
      }
      start += s.plane.length_km;
    }
    const double mean = sum / area;
    for (double& x : v) x = mean > 0 ? x / mean : 0;
  }

  // Into the grids: at mean D, or at mean 1, for the description's moment
  // target to scale with every other slip (FaultModel::scale_to_moment).
  for (std::size_t gi = 0; gi < groups.size(); ++gi) {
    const double scale = groups[gi].asked->mean_m.value_or(1);
    std::size_t k = 0;
    for (std::size_t i : groups[gi].segments) {
      Field& f = d.segments[i].field[static_cast<int>(Quantity::slip)];
      f.grid.resize(static_cast<std::size_t>(d.segments[i].columns * d.segments[i].rows));
      for (float& x : f.grid) x = stored(values[gi][k++] * scale);
    }
  }
}

// The rise time from the final slip (each subfault's, an asperity's
// included): ts = C f sqrt(slip), never below the floor m, C solved so that
// the area-weighted mean of the floored ts over the group's subfaults with
// slip is T. f is 1, or, without mean_s (T then Graves and Pitarka's from
// the fault's moment), their factor of depth. The floor is min_s, or the
// shortest ts at which the model reaches the subfault's slip with its vm
// and fmax. C is found by passes: each pass floors the subfaults the current
// C takes below their floor (out of the model's reach, or below min_s), then
// solves C for the floors found, which lowers it; the passes end when no
// subfault is newly floored. Subfaults without slip (no function) take T.
}  // namespace description_reading

void realise_rise_times(Description& d, const std::function<double()>& fault_moment_n_m) {
  using namespace description_reading;
  const std::vector<RiseFromSlip> groups = std::move(d.rise_from_slip);
  d.rise_from_slip.clear();
  if (groups.empty()) return;
  // The ts grids are at NaN (Draws::realise): a subfault whose ts is a
  // number has an asperity's.
  const Cells cells = cells_of(d);
  // The fault's moment, for Graves and Pitarka's mean (a group without mean_s).
  const double moment =
      std::any_of(groups.begin(), groups.end(), [](const RiseFromSlip& g) { return !g.mean_s; })
          ? fault_moment_n_m()
          : 0;
  std::vector<std::size_t> first(d.segments.size());  // each segment's first cell
  for (std::size_t c = cells.places.size(); c-- > 0;) first[cells.places[c].segment] = c;

  for (const RiseFromSlip& g : groups) {
    const RiseFromSlip& asked = g;
    const bool gp = !asked.mean_s;
    const double mean = gp ? stochastic::graves_pitarka_mean_rise_time_s(moment) : *asked.mean_s;
    struct Cell {
      std::size_t index;  // in cells
      Inputs in;
      const PerSlip* k;  // a vm by the slip
      double weight;     // area x f x sqrt(slip)
      double area;
      std::optional<float> floor;  // once floored
    };
    // Every subfault of the group's segments with its inputs and weight, on
    // the threads (each its own); then, in order, those whose ts is drawn
    // kept and their areas and weights added up.
    std::vector<std::size_t> from{0};  // each segment's first place in `group`
    for (std::size_t i : g.segments) {
      from.push_back(from.back() +
                     static_cast<std::size_t>(d.segments[i].rows * d.segments[i].columns));
    }
    std::vector<Cell> group(from.back());
    std::vector<char> drawn(group.size());
    for (std::size_t n = 0; n < g.segments.size(); ++n) {
      const std::size_t i = g.segments[n];
      const Segment& s = d.segments[i];
      tbb::parallel_for(tbb::blocked_range<long>(0, s.rows), [&](const auto& rows) {
        for (long row = rows.begin(); row != rows.end(); ++row) {
          for (long col = 0; col < s.columns; ++col) {
            const std::size_t at = from[n] + static_cast<std::size_t>(row * s.columns + col);
            const std::size_t c = first[i] + static_cast<std::size_t>(row * s.columns + col);
            const PerSlip* k = nullptr;
            const Inputs in = s.inputs(row, col, &k);
            // An asperity's ts, or no function.
            drawn[at] = std::isnan(in.ts) && in.slip != 0;
            if (!drawn[at]) continue;
            const double f = gp ? stochastic::graves_pitarka_shallow_factor(cells.depth_km[c]) : 1;
            const double w = cells.area_m2[c] * f * std::sqrt(static_cast<double>(in.slip));
            group[at] = {c, in, k, w, cells.area_m2[c], std::nullopt};
          }
        }
      });
    }
    Reach reach;
    double area = 0, weights = 0;
    std::size_t kept = 0;
    for (std::size_t at = 0; at < group.size(); ++at) {
      if (!drawn[at]) continue;
      const Cell& c = group[kept++] = group[at];
      reach.prepare(c.in.fmax, c.k);
      area += c.area;
      weights += c.weight;
    }
    group.resize(kept);
    double constant = weights > 0 ? mean * area / weights : 0;
    const auto free_ts = [&](const Cell& c) {
      return static_cast<float>(constant * c.weight / c.area);
    };
    const auto ts_of = [&](const Cell& c) { return c.floor ? *c.floor : free_ts(c); };
    // Each pass's floors are found on the threads, each subfault's alone (the
    // same whatever the threads); the sums are then added in order.
    enum : char { kKept, kFloored, kUnreachable };
    std::vector<char> found(group.size());
    const auto each = [&](auto&& f) {
      tbb::parallel_for(tbb::blocked_range<std::size_t>(0, group.size(), 512), [&](const auto& r) {
        for (std::size_t i = r.begin(); i != r.end(); ++i) f(i);
      });
    };
    for (bool more = !group.empty(); more;) {
      each([&](std::size_t i) {
        Cell& c = group[i];
        found[i] = kKept;
        if (c.floor) return;
        const float ts = free_ts(c);
        if (asked.min_s) {
          if (ts < *asked.min_s) c.floor = static_cast<float>(*asked.min_s);
        } else if (!reach.reaches(c.in, c.k, ts)) {
          c.floor = reach.shortest(c.in, c.k, ts);
          if (!c.floor) {
            found[i] = kUnreachable;
            return;
          }
        }
        if (c.floor) found[i] = kFloored;
      });
      more = false;
      double floored = 0, free = 0;
      for (std::size_t i = 0; i < group.size(); ++i) {
        const Cell& c = group[i];
        if (found[i] == kUnreachable) {
          throw InputError(place_text(cells.places[c.index]) + ": " + asked.key + ": " +
                           reach.why_not(c.in, c.k));
        }
        if (found[i] == kFloored) more = true;
        if (c.floor) {
          floored += c.area * *c.floor;
        } else {
          free += c.weight;
        }
      }
      if (!more) break;
      constant = free > 0 ? (mean * area - floored) / free : 0;
      if (!(constant > 0)) {
        throw InputError(asked.key + ": the floors of ts alone make a mean above " + brief(mean) +
                         " s");
      }
    }
    // Each subfault is in the model's reach: its ts was found in reach by the
    // last pass, or is the shortest in reach; with min_s, which the passes
    // compare with alone, each is checked here.
    if (asked.min_s) {
      each([&](std::size_t i) {
        const Cell& c = group[i];
        found[i] = reach.reaches(c.in, c.k, ts_of(c)) ? kKept : kUnreachable;
      });
    }
    for (std::size_t i = 0; i < group.size(); ++i) {
      const Cell& c = group[i];
      const Place& p = cells.places[c.index];
      Segment& s = d.segments[p.segment];
      const float ts = ts_of(c);
      s.field[static_cast<int>(Quantity::ts)]
          .grid[static_cast<std::size_t>(p.row * s.columns + p.column)] = ts;
      if (asked.min_s && found[i] == kUnreachable) {
        const auto m = reach.shortest(c.in, c.k, ts);
        throw InputError(place_text(p) + ": " + asked.key + ": ts " + brief(ts) + " s " +
                         (m ? "is below the " + brief(*m) + " s" : std::string("is not what")) +
                         " the model needs to reach slip " + brief(c.in.slip) + " m at vm " +
                         brief(c.in.vm) + " m/s and fmax " + brief(c.in.fmax) + " Hz");
      }
    }
    // Subfaults without slip: T.
    for (std::size_t i : g.segments) {
      for (float& x : d.segments[i].field[static_cast<int>(Quantity::ts)].grid) {
        if (std::isnan(x)) x = static_cast<float>(mean);
      }
    }
  }
}

}  // namespace exporter
