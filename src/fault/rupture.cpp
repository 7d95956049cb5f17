#include "fault/rupture.hpp"

#include <GeographicLib/LocalCartesian.hpp>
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

// A plane in a local Cartesian frame (km), with depth straight down from the
// point at the surface, so that the plane's own distances (measured
// horizontally at the surface) hold in it.
class Surface {
 public:
  Surface(const GeographicLib::LocalCartesian& frame, const Plane& p) : frame_(frame), plane_(p) {}
  Vec at(OnPlane o) const {
    const Position q = locate(plane_, o);
    Vec v{};
    frame_.Forward(q.lat, q.lon, 0, v[0], v[1], v[2]);
    v[2] -= q.depth_km * 1000;
    return (1.0 / 1000) * v;
  }
  const Plane& plane() const { return plane_; }

 private:
  const GeographicLib::LocalCartesian& frame_;
  Plane plane_;
};

// A plane as the flat rectangle that touches it at one point (its tangent
// plane there, bounded by the plane's edges): faithful near that point.
struct Rectangle {
  OnPlane anchor;
  Vec origin, along, down;  // the point, and orthonormal vectors along strike and down dip
  double half_length = 0, width = 0;

  Vec point(OnPlane p) const {
    return origin + (p.along_km - anchor.along_km) * along + (p.down_km - anchor.down_km) * down;
  }
  // The point of the rectangle nearest to q, in the plane's frame.
  OnPlane nearest(const Vec& q) const {
    const Vec d = q - origin;
    return {std::clamp(anchor.along_km + dot(d, along), -half_length, half_length),
            std::clamp(anchor.down_km + dot(d, down), 0.0, width)};
  }
};

Rectangle tangent(const Surface& s, OnPlane anchor) {
  Rectangle r;
  r.anchor = anchor;
  r.half_length = s.plane().length_km / 2;
  r.width = s.plane().width_km;
  r.origin = s.at(anchor);
  constexpr double h = 0.05;  // km
  const Vec ends =
      s.at({anchor.along_km + h, anchor.down_km}) - s.at({anchor.along_km - h, anchor.down_km});
  r.along = (1 / norm(ends)) * ends;
  const Vec slope =
      s.at({anchor.along_km, anchor.down_km + h}) - s.at({anchor.along_km, anchor.down_km - h});
  const Vec across = slope - dot(slope, r.along) * r.along;
  r.down = (1 / norm(across)) * across;
  return r;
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

// The point of `to` that a front spreading on `from` from `start` reaches
// first when it may leave `from` anywhere and cross straight to `to`: the
// point a of `from` that minimises the distance from `start` in the plane
// plus the straight gap to `to` (a convex function of a, minimised along
// strike of its minimum down dip), and the nearest point of `to` to a.
struct Crossing {
  OnPlane leave, enter;
  double path_km = 0;  // in the plane, then across
};

Crossing crossing_of(const Rectangle& from, OnPlane start, const Rectangle& to) {
  // Where several points give the same path (the front running straight at
  // the other plane), the one nearest to it.
  constexpr double kNearer = 1e-6;
  const auto path = [&](OnPlane a, double& gap) {
    const Vec p = from.point(a);
    gap = norm(p - to.point(to.nearest(p)));
    return std::hypot(a.along_km - start.along_km, a.down_km - start.down_km) + gap;
  };
  const auto cost = [&](OnPlane a) {
    double gap = 0;
    return path(a, gap) + kNearer * gap;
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
  double gap = 0;
  c.path_km = path(c.leave, gap);
  return c;
}

// The crossing found with the planes flat at their centres, then again with
// each flat where the first found it crosses: the planes curve with the
// Earth, a few metres over a segment's length.
Crossing crossing(const Surface& from, OnPlane start, const Surface& to) {
  const auto middle = [](const Surface& s) { return OnPlane{0, s.plane().width_km / 2}; };
  Crossing c = crossing_of(tangent(from, middle(from)), start, tangent(to, middle(to)));
  for (int i = 0; i < 2; ++i) c = crossing_of(tangent(from, c.leave), start, tangent(to, c.enter));
  return c;
}

double in_plane(OnPlane a, OnPlane b) {
  return std::hypot(a.along_km - b.along_km, a.down_km - b.down_km);
}

}  // namespace

RuptureFront::RuptureFront(std::span<const Plane> planes, std::size_t hypocentre_plane,
                           OnPlane hypocentre, double velocity_km_per_s)
    : entries_(planes.size()), velocity_(velocity_km_per_s) {
  constexpr double kNever = std::numeric_limits<double>::infinity();
  entries_[hypocentre_plane] = {hypocentre, 0};
  if (planes.size() == 1) return;

  // One local frame for all planes, at the hypocentre's plane's top centre.
  const Plane& h = planes[hypocentre_plane];
  const GeographicLib::LocalCartesian frame(h.lat, h.lon, 0);
  std::vector<Surface> surface;
  for (const Plane& p : planes) surface.emplace_back(frame, p);

  std::vector<bool> reached(planes.size(), false);
  reached[hypocentre_plane] = true;
  for (std::size_t round = 1; round < planes.size(); ++round) {
    std::size_t next = planes.size();
    Entry best{{}, kNever};
    for (std::size_t b = 0; b < planes.size(); ++b) {
      if (reached[b]) continue;
      for (std::size_t a = 0; a < planes.size(); ++a) {
        if (!reached[a]) continue;
        const Crossing c = crossing(surface[a], entries_[a].at, surface[b]);
        const double t = entries_[a].time + c.path_km / velocity_;
        if (t < best.time) {
          best = {c.enter, t};
          next = b;
        }
      }
    }
    reached[next] = true;
    entries_[next] = best;
  }
}

double RuptureFront::time(std::size_t plane, OnPlane at) const {
  const Entry& e = entries_[plane];
  return e.time + in_plane(at, e.at) / velocity_;
}

}  // namespace fault
