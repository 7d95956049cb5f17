#include "fault/rupture.hpp"

#include <GeographicLib/Geocentric.hpp>
#include <GeographicLib/Math.hpp>
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace fault {
namespace {

using Vec = std::array<double, 3>;

Vec operator-(const Vec& a, const Vec& b) {
  return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
Vec operator+(const Vec& a, const Vec& b) {
  return {a[0] + b[0], a[1] + b[1], a[2] + b[2]};
}
Vec operator*(double k, const Vec& a) {
  return {k * a[0], k * a[1], k * a[2]};
}
double dot(const Vec& a, const Vec& b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
double norm(const Vec& a) {
  return std::sqrt(dot(a, a));
}

// The true position of a point of a plane: where `locate` puts it on the
// WGS84 ellipsoid, at its depth below it, in Earth-centred Cartesian
// coordinates (km).
Vec position(const Plane& p, OnPlane o) {
  const Position q = locate(p, o);
  Vec v{};
  GeographicLib::Geocentric::WGS84().Forward(q.lat, q.lon, -q.depth_km * 1000, v[0], v[1], v[2]);
  return (1.0 / 1000) * v;
}

// A plane as its first-order picture at one point: its position there and
// its derivatives along strike and down dip (the plane's own distances are
// on the surface's scale, so these are not quite unit vectors), bounded by
// the plane's edges in its own frame. Exact at that point to first order.
struct Tangent {
  OnPlane anchor;
  Vec origin, along, down;
  double half_length = 0, width = 0;

  Vec point(OnPlane p) const {
    return origin + (p.along_km - anchor.along_km) * along + (p.down_km - anchor.down_km) * down;
  }
  // The point of the bounded picture nearest to q: a least-squares problem
  // in two variables within a rectangle, solved exactly (inside, or on the
  // edge holding the minimum).
  OnPlane nearest(const Vec& q) const {
    const Vec d = q - origin;
    const double aa = dot(along, along), ad = dot(along, down), dd = dot(down, down);
    const double ga = dot(along, d), gd = dot(down, d);
    const double x_low = -half_length - anchor.along_km, x_high = half_length - anchor.along_km;
    const double y_low = -anchor.down_km, y_high = width - anchor.down_km;
    const double det = aa * dd - ad * ad;
    const double x = (dd * ga - ad * gd) / det, y = (aa * gd - ad * ga) / det;
    if (x >= x_low && x <= x_high && y >= y_low && y <= y_high) {
      return {anchor.along_km + x, anchor.down_km + y};
    }
    const std::array<std::array<double, 2>, 4> edges{{
        {x_low, std::clamp((gd - ad * x_low) / dd, y_low, y_high)},
        {x_high, std::clamp((gd - ad * x_high) / dd, y_low, y_high)},
        {std::clamp((ga - ad * y_low) / aa, x_low, x_high), y_low},
        {std::clamp((ga - ad * y_high) / aa, x_low, x_high), y_high},
    }};
    double best = std::numeric_limits<double>::infinity();
    OnPlane out = anchor;
    for (const auto& [ex, ey] : edges) {
      const double miss = norm(d - ex * along - ey * down);
      if (miss < best) {
        best = miss;
        out = {anchor.along_km + ex, anchor.down_km + ey};
      }
    }
    return out;
  }
};

Tangent tangent(const Plane& p, OnPlane anchor) {
  Tangent t;
  t.anchor = anchor;
  t.half_length = p.length_km / 2;
  t.width = p.width_km;
  t.origin = position(p, anchor);
  // Central differences: the planes curve on the Earth's scale, so that
  // over 20 m they are exact to far below a micrometre.
  constexpr double h = 0.01;  // km
  t.along = (1 / (2 * h)) * (position(p, {anchor.along_km + h, anchor.down_km}) -
                             position(p, {anchor.along_km - h, anchor.down_km}));
  t.down = (1 / (2 * h)) * (position(p, {anchor.along_km, anchor.down_km + h}) -
                            position(p, {anchor.along_km, anchor.down_km - h}));
  return t;
}

// The minimum of a convex function of one variable on [low, high]: golden
// section search, to the width of rounding.
template <typename F>
double golden_minimum(double low, double high, F f) {
  const double r = (std::sqrt(5.0) - 1) / 2;
  double a = low, b = high;
  double x1 = b - r * (b - a), x2 = a + r * (b - a);
  double f1 = f(x1), f2 = f(x2);
  for (int i = 0; i < 100 && b - a > 1e-12 * (1 + std::fabs(a) + std::fabs(b)); ++i) {
    if (f1 <= f2) {
      b = x2;
      x2 = x1;
      f2 = f1;
      x1 = b - r * (b - a);
      f1 = f(x1);
    } else {
      a = x1;
      x1 = x2;
      f1 = f2;
      x2 = a + r * (b - a);
      f2 = f(x2);
    }
  }
  return f1 <= f2 ? x1 : x2;
}

double in_plane(OnPlane a, OnPlane b) {
  return std::hypot(a.along_km - b.along_km, a.down_km - b.down_km);
}

// The point of `to` that a front spreading on `from` from `start` reaches
// first when it may leave `from` anywhere and cross straight to `to`.
struct Crossing {
  OnPlane leave, enter;
  double path_km = 0;  // in the plane, then across
};

// A rectangle of a plane's frame where the front may leave it.
struct Bracket {
  double along_low = 0, along_high = 0, down_low = 0, down_high = 0;
};

Bracket whole(const Tangent& t) {
  return {-t.half_length, t.half_length, 0, t.width};
}

// The same with both planes their first-order pictures: the point a of
// `from`, within `within`, that minimises `cost(a, b, gap)`, b the nearest
// point of `to` to a and gap the straight line between them (minimised
// along strike of its minimum down dip), and that b.
template <typename Cost>
Crossing crossing_of(const Tangent& from, const Tangent& to, const Bracket& within, Cost cost) {
  const auto at = [&](OnPlane a) {
    const Vec p = from.point(a);
    const OnPlane b = to.nearest(p);
    return cost(a, b, norm(p - to.point(b)));
  };
  const auto best_down = [&](double along) {
    return golden_minimum(within.down_low, within.down_high, [&](double down) {
      return at({along, down});
    });
  };
  Crossing c;
  const double along = golden_minimum(within.along_low, within.along_high, [&](double u) {
    return at({u, best_down(u)});
  });
  c.leave = {along, best_down(along)};
  c.enter = to.nearest(from.point(c.leave));
  return c;
}

// The crossing between the true positions: found with both planes their
// pictures at `leave` and `enter` (at first), then again with each its
// picture where the last one found crosses, until the points found stay
// put. Where they stay, the pictures' conditions for the shortest path are
// the planes' own, so the points are those of the true positions.
template <typename Cost>
Crossing settled_crossing(const Plane& from, OnPlane leave, const Plane& to, OnPlane enter,
                          const Bracket& within, Cost cost) {
  constexpr int kRounds = 12;
  constexpr double kSettled = 1e-7;  // km
  Crossing c = crossing_of(tangent(from, leave), tangent(to, enter), within, cost);
  for (int i = 0; i < kRounds; ++i) {
    const Crossing next = crossing_of(tangent(from, c.leave), tangent(to, c.enter), within, cost);
    const bool settled =
        in_plane(next.leave, c.leave) < kSettled && in_plane(next.enter, c.enter) < kSettled;
    c = next;
    if (settled) break;
  }
  return c;
}

OnPlane middle(const Plane& p) {
  return {0, p.width_km / 2};
}

// At one speed: the path in the plane from `start` and then across, the
// shortest; its length is measured between the true positions.
Crossing crossing(const Plane& from, OnPlane start, const Plane& to) {
  // Where several points give the same path (the front running straight at
  // the other plane), the one nearest to it.
  constexpr double kNearer = 1e-6;
  const auto cost = [&](OnPlane a, OnPlane, double gap) {
    return in_plane(a, start) + gap + kNearer * gap;
  };
  const Tangent t = tangent(from, middle(from));
  Crossing c = settled_crossing(from, middle(from), to, middle(to), whole(t), cost);
  c.path_km = in_plane(c.leave, start) + norm(position(from, c.leave) - position(to, c.enter));
  return c;
}

double depth_of(const Plane& p, double down_km) {
  double sin_dip = 0, cos_dip = 0;
  GeographicLib::Math::sincosd(p.dip, sin_dip, cos_dip);
  return p.top_depth_km + down_km * sin_dip;
}

// Where a varying front reaches `to` first from `from`, whose first
// arrivals are `field` on grid `g` with node speeds `speeds`, and when: the
// least over the points a of `from` of a's first arrival plus the straight
// gap to the nearest point b of `to` over the slower of the speeds at a and
// b. Found among the nodes and the points of the plane's edges at the
// nodes' spacing with both planes their pictures at their middles, then
// within a spacing of the best of them between the true positions.
struct Entered {
  OnPlane at;
  double time = 0;
};

Entered varying_crossing(const Plane& from, const FirstArrival& field, const Grid& g,
                         std::span<const double> speeds, const Plane& to,
                         const RuptureFront::SpeedOfDepth& speed) {
  constexpr double kNearer = 1e-6;
  const auto speed_to = [&](OnPlane b) { return speed(depth_of(to, b.down_km)); };
  const auto speed_from = [&](OnPlane a) { return speed(depth_of(from, a.down_km)); };
  const Tangent tf = tangent(from, middle(from)), tt = tangent(to, middle(to));
  double best = std::numeric_limits<double>::infinity();
  OnPlane best_at{};
  const auto consider = [&](OnPlane a, double t, double v) {
    const Vec p = tf.point(a);
    const OnPlane b = tt.nearest(p);
    const double gap = norm(p - tt.point(b));
    const double cost = t + (gap + kNearer * gap) / std::min(v, speed_to(b));
    if (cost < best) {
      best = cost;
      best_at = a;
    }
  };
  for (std::size_t k = 0; k < g.nz; ++k) {
    for (std::size_t i = 0; i < g.nx; ++i) {
      consider(g.node(i, k), field.node_time(i, k), speeds[i + g.nx * k]);
    }
  }
  const double half = from.length_km / 2, width = from.width_km;
  const auto edge_point = [&](OnPlane a) { consider(a, field.time(a), speed_from(a)); };
  for (std::size_t k = 0; k < g.nz; ++k) {
    edge_point({-half, g.node(0, k).down_km});
    edge_point({half, g.node(0, k).down_km});
  }
  for (std::size_t i = 0; i < g.nx; ++i) {
    edge_point({g.node(i, 0).along_km, 0});
    edge_point({g.node(i, 0).along_km, width});
  }
  for (const double along : {-half, half}) {
    for (const double down : {0.0, width}) edge_point({along, down});
  }

  const Bracket within{
      std::max(-half, best_at.along_km - g.dx_km), std::min(half, best_at.along_km + g.dx_km),
      std::max(0.0, best_at.down_km - g.dz_km), std::min(width, best_at.down_km + g.dz_km)};
  const auto cost = [&](OnPlane a, OnPlane b, double gap) {
    return field.time(a) + (gap + kNearer * gap) / std::min(speed_from(a), speed_to(b));
  };
  const Crossing c =
      settled_crossing(from, best_at, to, tt.nearest(tf.point(best_at)), within, cost);
  const double chord = norm(position(from, c.leave) - position(to, c.enter));
  return {c.enter, field.time(c.leave) + chord / std::min(speed_from(c.leave), speed_to(c.enter))};
}

}  // namespace

Grid marching_grid(const Plane& p, long columns, long rows, double spacing_km,
                   std::span<const double> jumps_km) {
  // Along one axis of n centres a cell apart: the spacing and the number of
  // nodes from the first centre, the last centre at a node or before the
  // last node.
  struct Axis {
    double spacing_km;
    std::size_t nodes;
  };
  const auto axis = [&](double cell, long n) -> Axis {
    if (cell > spacing_km) {
      const long parts = static_cast<long>(std::ceil(cell / spacing_km));
      return {cell / static_cast<double>(parts), static_cast<std::size_t>((n - 1) * parts + 1)};
    }
    const long step = std::max(1L, static_cast<long>(std::floor(spacing_km / cell)));
    return {cell * static_cast<double>(step), static_cast<std::size_t>((n - 2 + step) / step + 1)};
  };
  const double cell_x = p.length_km / static_cast<double>(columns);
  const double cell_z = p.width_km / static_cast<double>(rows);
  const Axis x = axis(cell_x, columns), z = axis(cell_z, rows);
  Grid g{x.nodes, z.nodes, -p.length_km / 2 + cell_x / 2, cell_z / 2, x.spacing_km, z.spacing_km};
  double sin_dip = 0, cos_dip = 0;
  GeographicLib::Math::sincosd(p.dip, sin_dip, cos_dip);
  if (jumps_km.empty() || !(sin_dip > 0) || g.nz < 2) return g;

  // A row on each jump between the first row and the last, in the deeper
  // layer (its depth at or past the jump's): the nearest row moved onto it
  // where that is within a quarter of the spacing (not the first or the
  // last row, nor one already on a jump), otherwise a row added.
  std::vector<double> rows_km(g.nz);
  for (std::size_t k = 0; k < g.nz; ++k) rows_km[k] = g.row(k);
  std::vector<bool> on_jump(g.nz, false);
  bool moved = false;
  for (const double jump : jumps_km) {
    double down = (jump - p.top_depth_km) / sin_dip;
    if (!(down > rows_km.front() && down < rows_km.back())) continue;
    while (depth_of(p, down) < jump) down = std::nextafter(down, rows_km.back());
    const auto after = std::lower_bound(rows_km.begin(), rows_km.end(), down);
    std::size_t k = static_cast<std::size_t>(after - rows_km.begin());
    if (k > 0 && down - rows_km[k - 1] < rows_km[k] - down) --k;
    if (rows_km[k] == down) continue;
    moved = true;
    if (std::abs(rows_km[k] - down) <= g.dz_km / 4 && k > 0 && k + 1 < rows_km.size() &&
        !on_jump[k]) {
      rows_km[k] = down;
      on_jump[k] = true;
    } else {
      const std::size_t at = static_cast<std::size_t>(after - rows_km.begin());
      rows_km.insert(rows_km.begin() + static_cast<std::ptrdiff_t>(at), down);
      on_jump.insert(on_jump.begin() + static_cast<std::ptrdiff_t>(at), true);
    }
  }
  if (moved) {
    g.nz = rows_km.size();
    g.rows_km = std::move(rows_km);
  }
  return g;
}

RuptureFront::RuptureFront(std::span<const Plane> planes, std::size_t hypocentre_plane,
                           OnPlane hypocentre, double velocity_km_per_s)
    : entries_(planes.size()), velocity_(velocity_km_per_s) {
  constexpr double kNever = std::numeric_limits<double>::infinity();
  entries_[hypocentre_plane] = {hypocentre, 0};
  if (planes.size() == 1) return;

  // Each plane not yet reached holds its earliest entry from the planes
  // reached so far (the first of them on a tie), brought up to date with the
  // crossings from each plane as it is reached: a crossing from a plane
  // depends only on where it was entered.
  const std::size_t n = planes.size();
  std::vector<bool> reached(n, false);
  std::vector<Entry> earliest(n, Entry{{}, kNever});
  std::vector<std::size_t> from(n, n);
  std::size_t last = hypocentre_plane;
  for (std::size_t round = 1; round < n; ++round) {
    reached[last] = true;
    std::size_t next = n;
    for (std::size_t b = 0; b < n; ++b) {
      if (reached[b]) continue;
      const Crossing c = crossing(planes[last], entries_[last].at, planes[b]);
      const double t = entries_[last].time + c.path_km / velocity_;
      if (t < earliest[b].time || (t == earliest[b].time && last < from[b])) {
        earliest[b] = {c.enter, t};
        from[b] = last;
      }
      if (next == n || earliest[b].time < earliest[next].time) next = b;
    }
    entries_[next] = earliest[next];
    last = next;
  }
}

RuptureFront::RuptureFront(std::span<const Plane> planes, std::span<const Grid> grids,
                           std::size_t hypocentre_plane, OnPlane hypocentre,
                           const SpeedOfDepth& speed) {
  const std::size_t n = planes.size();
  if (grids.size() != n) throw std::invalid_argument("rupture front: one grid a plane");
  // Each node the speed at its depth: one a row of nodes.
  std::vector<std::vector<double>> speeds(n);
  bool one = true;
  const double v0 = speed(depth_of(planes[0], grids[0].node(0, 0).down_km));
  for (std::size_t p = 0; p < n; ++p) {
    const Grid& g = grids[p];
    speeds[p].resize(g.size());
    for (std::size_t k = 0; k < g.nz; ++k) {
      const double v = speed(depth_of(planes[p], g.node(0, k).down_km));
      if (!(v > 0) || !std::isfinite(v)) {
        throw std::invalid_argument("rupture front: speeds must be finite and > 0");
      }
      one = one && v == v0;
      std::fill_n(speeds[p].begin() + static_cast<std::ptrdiff_t>(g.nx * k), g.nx, v);
    }
  }
  if (one) {
    *this = RuptureFront(planes, hypocentre_plane, hypocentre, v0);
    return;
  }

  constexpr double kNever = std::numeric_limits<double>::infinity();
  entries_.assign(n, Entry{});
  fields_.resize(n);
  const auto enter = [&](std::size_t p, Entry e) {
    entries_[p] = e;
    const Start s{e.at, e.time};
    fields_[p].emplace(grids[p], speeds[p], std::span<const Start>(&s, 1));
  };
  enter(hypocentre_plane, {hypocentre, 0});
  // As at one speed: each plane not yet reached holds its earliest entry
  // from the planes reached so far (the first of them on a tie).
  std::vector<bool> reached(n, false);
  std::vector<Entry> earliest(n, Entry{{}, kNever});
  std::vector<std::size_t> from(n, n);
  std::size_t last = hypocentre_plane;
  for (std::size_t round = 1; round < n; ++round) {
    reached[last] = true;
    std::size_t next = n;
    for (std::size_t b = 0; b < n; ++b) {
      if (reached[b]) continue;
      const Entered c = varying_crossing(planes[last], *fields_[last], grids[last], speeds[last],
                                         planes[b], speed);
      if (c.time < earliest[b].time || (c.time == earliest[b].time && last < from[b])) {
        earliest[b] = {c.at, c.time};
        from[b] = last;
      }
      if (next == n || earliest[b].time < earliest[next].time) next = b;
    }
    enter(next, earliest[next]);
    last = next;
  }
}

double RuptureFront::time(std::size_t plane, OnPlane at) const {
  if (!fields_.empty()) return fields_[plane]->time(at);
  const Entry& e = entries_[plane];
  return e.time + in_plane(at, e.at) / velocity_;
}

}  // namespace fault
