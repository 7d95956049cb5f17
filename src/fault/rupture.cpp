#include "fault/rupture.hpp"

#include <GeographicLib/Geocentric.hpp>
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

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

// The same with both planes their first-order pictures: the point a of
// `from` that minimises the distance from `start` in the plane plus the
// straight gap to `to` (a convex function of a, minimised along strike of
// its minimum down dip), and the nearest point of `to` to a.
Crossing crossing_of(const Tangent& from, OnPlane start, const Tangent& to) {
  // Where several points give the same path (the front running straight at
  // the other plane), the one nearest to it.
  constexpr double kNearer = 1e-6;
  const auto cost = [&](OnPlane a) {
    const Vec p = from.point(a);
    const double gap = norm(p - to.point(to.nearest(p)));
    return in_plane(a, start) + gap + kNearer * gap;
  };
  const auto best_down = [&](double along) {
    return golden_minimum(0, from.width, [&](double down) { return cost({along, down}); });
  };
  Crossing c;
  const double along = golden_minimum(-from.half_length, from.half_length, [&](double u) {
    return cost({u, best_down(u)});
  });
  c.leave = {along, best_down(along)};
  c.enter = to.nearest(from.point(c.leave));
  return c;
}

// The crossing between the true positions: found with both planes their
// pictures at their centres, then again with each its picture where the
// last one found crosses, until the points found stay put. Where they stay,
// the pictures' conditions for the shortest path are the planes' own, so the
// points are those of the true positions; the path is then measured there.
Crossing crossing(const Plane& from, OnPlane start, const Plane& to) {
  constexpr int kRounds = 12;
  constexpr double kSettled = 1e-7;  // km
  const auto middle = [](const Plane& p) { return OnPlane{0, p.width_km / 2}; };
  Crossing c = crossing_of(tangent(from, middle(from)), start, tangent(to, middle(to)));
  for (int i = 0; i < kRounds; ++i) {
    const Crossing next = crossing_of(tangent(from, c.leave), start, tangent(to, c.enter));
    const bool settled =
        in_plane(next.leave, c.leave) < kSettled && in_plane(next.enter, c.enter) < kSettled;
    c = next;
    if (settled) break;
  }
  c.path_km = in_plane(c.leave, start) + norm(position(from, c.leave) - position(to, c.enter));
  return c;
}

}  // namespace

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

double RuptureFront::time(std::size_t plane, OnPlane at) const {
  const Entry& e = entries_[plane];
  return e.time + in_plane(at, e.at) / velocity_;
}

}  // namespace fault
