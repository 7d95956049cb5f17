#include "fault/first_arrival.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

namespace fault {

double Grid::row_index(double down_km) const {
  if (rows_km.empty()) return (down_km - z0_km) / dz_km;
  if (nz < 2) return 0;
  const auto above = std::upper_bound(rows_km.begin(), rows_km.end(), down_km);
  const std::size_t k =
      std::clamp<std::size_t>(static_cast<std::size_t>(above - rows_km.begin()), 1, nz - 1) - 1;
  return static_cast<double>(k) + (down_km - rows_km[k]) / (rows_km[k + 1] - rows_km[k]);
}

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// The cell index (its first node) along one axis of n nodes holding the
// coordinate u (in units of the spacing from the first node), clamped to the
// nodes' cells; with one node, 0.
std::size_t cell_of(double u, std::size_t n) {
  if (n < 2) return 0;
  const double last = static_cast<double>(n - 2);
  return static_cast<std::size_t>(std::clamp(std::floor(u), 0.0, last));
}

// Bilinear interpolation of node values `f` at the point (u, w) in units of
// the spacings from node (0, 0), within the cell holding it, the point
// clamped to the nodes' rectangle.
double bilinear(const Grid& g, const std::vector<double>& f, double u, double w) {
  const std::size_t i = cell_of(u, g.nx), k = cell_of(w, g.nz);
  const std::size_t i1 = std::min(i + 1, g.nx - 1), k1 = std::min(k + 1, g.nz - 1);
  const double a = i1 == i ? 0 : std::clamp(u - static_cast<double>(i), 0.0, 1.0);
  const double b = k1 == k ? 0 : std::clamp(w - static_cast<double>(k), 0.0, 1.0);
  const double top = f[i + g.nx * k] * (1 - a) + f[i1 + g.nx * k] * a;
  const double bottom = f[i + g.nx * k1] * (1 - a) + f[i1 + g.nx * k1] * a;
  return top * (1 - b) + bottom * b;
}

// One start's march. Its state per node: the distance T0 from the start
// and its unit gradient, the slowness, tau, the time T0 tau, and whether
// the node is accepted (its time final) or fixed by the start itself.
class March {
 public:
  March(const Grid& g, const std::vector<double>& slowness, OnPlane start)
      : g_(g),
        s_(slowness),
        start_(start),
        tau_(g.size(), kInfinity),
        t_(g.size(), kInfinity),
        t0_(g.size()),
        gx_(g.size()),
        gz_(g.size()),
        state_(g.size(), kFar),
        smooth_(g.size(), 0),
        place_(g.size(), kNowhere) {
    for (std::size_t k = 0; k < g.nz; ++k) {
      for (std::size_t i = 0; i < g.nx; ++i) {
        const OnPlane p = g.node(i, k);
        const double ex = p.along_km - start.along_km, ez = p.down_km - start.down_km;
        const std::size_t n = i + g.nx * k;
        t0_[n] = std::sqrt(ex * ex + ez * ez);
        gx_[n] = t0_[n] > 0 ? ex / t0_[n] : 0;
        gz_[n] = t0_[n] > 0 ? ez / t0_[n] : 0;
      }
    }
    // Whether the slowness is smooth from each node toward each of its
    // neighbours, once for the whole march.
    for (std::size_t k = 0; k < g.nz; ++k) {
      for (std::size_t i = 0; i < g.nx; ++i) {
        unsigned char f = 0;
        if (i > 0 && smooth_toward(i, k, i - 1, k)) f |= kBefore;
        if (i + 1 < g.nx && smooth_toward(i, k, i + 1, k)) f |= kAfter;
        if (k > 0 && smooth_toward(i, k, i, k - 1)) f |= kAbove;
        if (k + 1 < g.nz && smooth_toward(i, k, i, k + 1)) f |= kBelow;
        smooth_[i + g.nx * k] = f;
      }
    }
  }

  std::vector<double> run() {
    initialise();
    while (!heap_.empty()) {
      const std::size_t n = pop();
      state_[n] = kAccepted;
      const std::size_t i = n % g_.nx, k = n / g_.nx;
      if (i > 0) update(n - 1);
      if (i + 1 < g_.nx) update(n + 1);
      if (k > 0) update(n - g_.nx);
      if (k + 1 < g_.nz) update(n + g_.nx);
    }
    return std::move(tau_);
  }

 private:
  enum State : unsigned char { kFar, kTrial, kFixed, kAccepted };
  // A node's smoothness flags, toward the neighbour before or after it
  // along strike, above or below it down dip.
  enum Toward : unsigned char { kBefore = 1, kAfter = 2, kAbove = 4, kBelow = 8 };
  static constexpr std::size_t kNowhere = static_cast<std::size_t>(-1);

  // The nodes not yet accepted that have a time, a binary heap ordered by
  // their times, ties by their index (so that the order depends on the
  // inputs alone), each entry holding its node's time, each node's place
  // in it in place_.
  struct Queued {
    double t;
    std::size_t n;
    bool operator<(const Queued& o) const { return t < o.t || (t == o.t && n < o.n); }
  };
  void settle(std::size_t at, Queued q) {
    heap_[at] = q;
    place_[q.n] = at;
  }
  void rise(std::size_t at) {
    const Queued q = heap_[at];
    while (at > 0) {
      const std::size_t up = (at - 1) / 2;
      if (!(q < heap_[up])) break;
      settle(at, heap_[up]);
      at = up;
    }
    settle(at, q);
  }
  // Node n's time has been set or made earlier.
  void push(std::size_t n) {
    if (place_[n] == kNowhere) {
      heap_.push_back({t_[n], n});
      place_[n] = heap_.size() - 1;
    }
    heap_[place_[n]].t = t_[n];
    rise(place_[n]);
  }
  std::size_t pop() {
    const std::size_t top = heap_.front().n;
    place_[top] = kNowhere;
    const Queued q = heap_.back();
    heap_.pop_back();
    const std::size_t size = heap_.size();
    if (size == 0) return top;
    std::size_t at = 0;
    for (;;) {
      std::size_t child = 2 * at + 1;
      if (child >= size) break;
      if (child + 1 < size && heap_[child + 1] < heap_[child]) ++child;
      if (!(heap_[child] < q)) break;
      settle(at, heap_[child]);
      at = child;
    }
    settle(at, q);
    return top;
  }

  // The nodes of the cell holding the start and the ring around them: the
  // straight path's time, the distance times the mean of the slownesses at
  // its ends (at the start, interpolated).
  void initialise() {
    const double u = (start_.along_km - g_.x0_km) / g_.dx_km;
    const double w = g_.row_index(start_.down_km);
    const double s0 = bilinear(g_, s_, u, w);
    const std::size_t ic = cell_of(u, g_.nx), kc = cell_of(w, g_.nz);
    const std::size_t i_end = std::min(ic + 3, g_.nx), k_end = std::min(kc + 3, g_.nz);
    for (std::size_t k = kc > 0 ? kc - 1 : 0; k < k_end; ++k) {
      for (std::size_t i = ic > 0 ? ic - 1 : 0; i < i_end; ++i) {
        const std::size_t n = i + g_.nx * k;
        tau_[n] = t0_[n] > 0 ? (s0 + s_[n]) / 2 : s0;
        t_[n] = t0_[n] * tau_[n];
        state_[n] = kFixed;
        push(n);
      }
    }
  }

  // One axis's upwind difference at a node: the node's derivative of T along
  // the axis is a tau + b, from the neighbour on the side `sigma` points away
  // from (+1: the neighbour before it), `second` with the one beyond it too.
  struct Axis {
    bool used = false;
    double sigma = 1;
    double a1 = 0, b1 = 0;  // first order
    double a2 = 0, b2 = 0;  // second order, when `second`
    bool second = false;
    double t_neighbour = 0;
  };

  bool accepted(std::size_t n) const { return state_[n] == kAccepted; }

  // The larger spacing from row k to its neighbours down dip.
  double row_spacing(std::size_t k) const {
    if (g_.rows_km.empty() || g_.nz < 2) return g_.dz_km;
    const double before = k > 0 ? g_.row(k) - g_.row(k - 1) : 0;
    const double after = k + 1 < g_.nz ? g_.row(k + 1) - g_.row(k) : 0;
    return std::max(before, after);
  }

  // The difference along one axis at node n from its neighbour n1 on one
  // side (sigma +1: the neighbour before it) and the one beyond, n2, when
  // it exists (has2); unused unless n1 exists and is accepted.
  // h: the spacing from n to n1, h2 from n1 to n2.
  Axis side(std::size_t n, double h, double h2, double g, double sigma, bool has1, std::size_t n1,
            bool has2, std::size_t n2) const {
    Axis x;
    if (!has1 || !accepted(n1)) return x;
    x.used = true;
    x.sigma = sigma;
    x.t_neighbour = t_[n1];
    const double t0 = t0_[n];
    // d tau = sigma (c tau_n - r) / h; dT = T0 d tau + tau g.
    x.a1 = sigma * t0 / h + g;
    x.b1 = -sigma * t0 * tau_[n1] / h;
    // Second order where the two neighbours come in order and the three
    // nodes share a speed: across a jump of the speed tau has a kink, and a
    // difference over it would be first order at best.
    if (has2 && accepted(n2) && t_[n2] <= t_[n1] && smooth(n, n1, n2)) {
      x.second = true;
      if (h2 == h) {
        x.a2 = sigma * t0 * 1.5 / h + g;
        x.b2 = -sigma * t0 * (2 * tau_[n1] - 0.5 * tau_[n2]) / h;
      } else {
        // The one-sided difference through three nodes at 0, h and h + h2.
        const double c0 = (2 * h + h2) / (h * (h + h2)), c1 = (h + h2) / (h * h2),
                     c2 = h / (h2 * (h + h2));
        x.a2 = sigma * t0 * c0 + g;
        x.b2 = -sigma * t0 * (c1 * tau_[n1] - c2 * tau_[n2]);
      }
    }
    return x;
  }

  // Whether the slowness varies smoothly over three nodes in a line, a, b
  // and c: its second difference small beside its first ones (one speed,
  // or a gradient), not a jump between two of them (one difference 0, the
  // other all the change).
  bool smooth(std::size_t a, std::size_t b, std::size_t c) const {
    const double d1 = s_[b] - s_[a], d2 = s_[c] - s_[b];
    return std::abs(d2 - d1) <= 0.5 * (std::abs(d1) + std::abs(d2));
  }

  // Whether the slowness is smooth from node (i, k) toward its neighbour
  // (i2, k2) along one axis: over the node, the neighbour and the one
  // beyond, or the node's other neighbour where there is none beyond.
  bool smooth_toward(std::size_t i, std::size_t k, std::size_t i2, std::size_t k2) const {
    const std::size_t nx = g_.nx, nz = g_.nz;
    const std::size_t n = i + nx * k, n1 = i2 + nx * k2;
    const std::size_t i3 = 2 * i2 - i, k3 = 2 * k2 - k;  // beyond (wraps below 0)
    if (i3 < nx && k3 < nz) return smooth(n, n1, i3 + nx * k3);
    const std::size_t i0 = 2 * i - i2, k0 = 2 * k - k2;  // the other side
    if (i0 < nx && k0 < nz) return smooth(i0 + nx * k0, n, n1);
    return s_[n] == s_[n1];
  }

  // The slowness of the cell with corners (i, k), the node updated, and
  // (i2, k2): the node's own where the slowness is smooth toward the cell
  // along both axes (second order in a graded medium); across a jump the
  // largest of its corners', so that a jump of the speed between two rows
  // (columns) of nodes lies at the row (column) of the faster nodes, as a
  // band of cells of the slower speed ends there.
  double cell(std::size_t i, std::size_t k, std::size_t i2, std::size_t k2) const {
    const std::size_t nx = g_.nx;
    const unsigned char toward = (i2 < i ? kBefore : kAfter) | (k2 < k ? kAbove : kBelow);
    if ((smooth_[i + nx * k] & toward) == toward) return s_[i + nx * k];
    return std::max(std::max(s_[i + nx * k], s_[i2 + nx * k]),
                    std::max(s_[i + nx * k2], s_[i2 + nx * k2]));
  }

  // tau from both axes: the larger root of (ax tau + bx)^2 + (az tau + bz)^2
  // = s^2, if each derivative of T taken from a neighbour (sigma != 0)
  // points away from it.
  static double solve(double s, double sx, double ax, double bx, double sz, double az, double bz) {
    const double qa = ax * ax + az * az;
    const double qb = ax * bx + az * bz;
    const double qc = bx * bx + bz * bz - s * s;
    const double disc = qb * qb - qa * qc;
    if (!(qa > 0) || disc < 0) return kInfinity;
    const double tau = (-qb + std::sqrt(disc)) / qa;
    if (sx * (ax * tau + bx) < 0 || sz * (az * tau + bz) < 0 || !(tau > 0)) return kInfinity;
    return tau;
  }

  // One axis from its neighbours (`x_known`: the along-strike one), the
  // other's derivative of T taken as `d_other` times tau.
  static double one(double s, const Axis& e, double d_other, bool x_known) {
    auto with = [&](double a, double b) {
      return x_known ? solve(s, e.sigma, a, b, 0, d_other, 0)
                     : solve(s, 0, d_other, 0, e.sigma, a, b);
    };
    const double tau = e.second ? with(e.a2, e.b2) : kInfinity;
    return tau != kInfinity ? tau : with(e.a1, e.b1);
  }

  // One axis from its neighbours with slowness s, nothing earlier known
  // along the other: T has its least value along the other axis at the
  // node, its derivative there 0 (the upwind scheme's rule), but for a node
  // within a spacing of the start's line along that axis, where the least
  // value falls between the nodes: tau is then taken as not changing along
  // it (the derivative of T there is tau times T0's), which a uniform medium
  // meets exactly.
  double one_axis(std::size_t n, std::size_t i, std::size_t k, double s, const Axis& e,
                  bool x_known) const {
    const double ex = std::abs(g_.node(i, 0).along_km - start_.along_km);
    const double ez = std::abs(g_.node(0, k).down_km - start_.down_km);
    const bool near = x_known ? ez < row_spacing(k) : ex < g_.dx_km;
    const double tau = near ? one(s, e, x_known ? gz_[n] : gx_[n], x_known) : kInfinity;
    return tau != kInfinity ? tau : one(s, e, 0, x_known);
  }

  // The node's time from its accepted neighbours: the earliest over the
  // quadrants (a neighbour along each axis, with the slowness of the cell
  // between them) and over the single neighbours (with the smaller slowness
  // of the cells on either side of the edge to it).
  void update(std::size_t n) {
    if (state_[n] == kAccepted || state_[n] == kFixed) return;
    const std::size_t i = n % g_.nx, k = n / g_.nx, nx = g_.nx, nz = g_.nz;
    const double dx = g_.dx_km;
    // The spacings down dip from row k to the rows before and after it,
    // and on to the next (any value where there is no row).
    const auto gap = [&](std::size_t a, std::size_t b) {
      return !g_.rows_km.empty() && a < nz && b < nz ? std::abs(g_.row(b) - g_.row(a)) : g_.dz_km;
    };
    // x[0]: from the node before along strike, x[1]: after; z likewise.
    const Axis x[2] = {side(n, dx, dx, gx_[n], 1, i > 0, n - 1, i > 1, n - 2),
                       side(n, dx, dx, gx_[n], -1, i + 1 < nx, n + 1, i + 2 < nx, n + 2)};
    const Axis z[2] = {
        side(n, gap(k, k - 1), gap(k - 1, k - 2), gz_[n], 1, k > 0, n - nx, k > 1, n - 2 * nx),
        side(n, gap(k, k + 1), gap(k + 1, k + 2), gz_[n], -1, k + 1 < nz, n + nx, k + 2 < nz,
             n + 2 * nx)};
    const std::size_t ix[2] = {i - 1, i + 1}, kz[2] = {k - 1, k + 1};
    double best = kInfinity, best_t = kInfinity;
    auto consider = [&](double tau, double earliest) {
      if (tau == kInfinity) return;
      // Never before the neighbours it comes from.
      const double t = std::max(t0_[n] * tau, earliest);
      if (t < best_t) {
        best_t = t;
        best = t == earliest ? t / t0_[n] : tau;
      }
    };
    for (int a = 0; a < 2; ++a) {
      for (int c = 0; c < 2; ++c) {
        const Axis& u = x[a];
        const Axis& w = z[c];
        if (!u.used || !w.used) continue;
        const double s = cell(i, k, ix[a], kz[c]);
        double tau = solve(s, u.sigma, u.second ? u.a2 : u.a1, u.second ? u.b2 : u.b1, w.sigma,
                           w.second ? w.a2 : w.a1, w.second ? w.b2 : w.b1);
        if (tau == kInfinity && (u.second || w.second)) {
          tau = solve(s, u.sigma, u.a1, u.b1, w.sigma, w.a1, w.b1);
        }
        consider(tau, std::max(u.t_neighbour, w.t_neighbour));
      }
    }
    // The cells on either side of an edge: those toward k - 1 and k + 1
    // (i - 1 and i + 1), where they exist.
    auto edge = [&](bool along_x, std::size_t to) {
      double s = kInfinity;
      if (along_x) {
        if (k > 0) s = std::min(s, cell(i, k, to, k - 1));
        if (k + 1 < nz) s = std::min(s, cell(i, k, to, k + 1));
        if (nz == 1) s = std::max(s_[n], s_[to + nx * k]);
      } else {
        if (i > 0) s = std::min(s, cell(i, k, i - 1, to));
        if (i + 1 < nx) s = std::min(s, cell(i, k, i + 1, to));
        if (nx == 1) s = std::max(s_[n], s_[i + nx * to]);
      }
      return s;
    };
    for (int a = 0; a < 2; ++a) {
      if (x[a].used) consider(one_axis(n, i, k, edge(true, ix[a]), x[a], true), x[a].t_neighbour);
      if (z[a].used) consider(one_axis(n, i, k, edge(false, kz[a]), z[a], false), z[a].t_neighbour);
    }
    if (best_t < t_[n]) {
      t_[n] = best_t;
      tau_[n] = best;
      state_[n] = kTrial;
      push(n);
    }
  }

  const Grid& g_;
  const std::vector<double>& s_;
  OnPlane start_;
  std::vector<double> tau_, t_, t0_, gx_, gz_;
  std::vector<State> state_;
  std::vector<unsigned char> smooth_;  // by node, Toward flags
  std::vector<Queued> heap_;
  std::vector<std::size_t> place_;
};

double distance(OnPlane a, OnPlane b) {
  return std::hypot(a.along_km - b.along_km, a.down_km - b.down_km);
}

}  // namespace

FirstArrival::FirstArrival(const Grid& grid, std::span<const double> speeds_km_per_s,
                           std::span<const Start> starts)
    : grid_(grid), starts_(starts.begin(), starts.end()) {
  if (grid.nx == 0 || grid.nz == 0) throw std::invalid_argument("first arrival: an empty grid");
  if (!(grid.dx_km > 0) || !(grid.dz_km > 0) || !std::isfinite(grid.dx_km) ||
      !std::isfinite(grid.dz_km) || !std::isfinite(grid.x0_km) || !std::isfinite(grid.z0_km)) {
    throw std::invalid_argument("first arrival: the grid's spacings must be finite and > 0");
  }
  if (!grid.rows_km.empty()) {
    if (grid.rows_km.size() != grid.nz) throw std::invalid_argument("first arrival: one row a row");
    for (std::size_t k = 0; k < grid.nz; ++k) {
      if (!std::isfinite(grid.rows_km[k]) || (k > 0 && !(grid.rows_km[k] > grid.rows_km[k - 1]))) {
        throw std::invalid_argument("first arrival: rows must be finite and increasing");
      }
    }
  }
  if (speeds_km_per_s.size() != grid.size()) {
    throw std::invalid_argument("first arrival: one speed a node");
  }
  for (const double v : speeds_km_per_s) {
    if (!(v > 0) || !std::isfinite(v)) {
      throw std::invalid_argument("first arrival: speeds must be finite and > 0");
    }
  }
  if (starts.empty()) throw std::invalid_argument("first arrival: no start");
  for (const Start& s : starts) {
    if (!std::isfinite(s.at.along_km) || !std::isfinite(s.at.down_km) || !std::isfinite(s.time_s)) {
      throw std::invalid_argument("first arrival: a start must be finite");
    }
  }

  const double v0 = speeds_km_per_s[0];
  const bool one_speed = std::all_of(speeds_km_per_s.begin(), speeds_km_per_s.end(),
                                     [v0](double v) { return v == v0; });
  if (one_speed) {
    speed_ = v0;
  } else {
    std::vector<double> slowness(grid.size());
    std::transform(speeds_km_per_s.begin(), speeds_km_per_s.end(), slowness.begin(),
                   [](double v) { return 1 / v; });
    fastest_ = *std::max_element(speeds_km_per_s.begin(), speeds_km_per_s.end());
    for (const Start& s : starts_) fields_.push_back({s, March(grid_, slowness, s.at).run()});
  }

  times_.assign(grid.size(), kInfinity);
  for (std::size_t k = 0; k < grid.nz; ++k) {
    for (std::size_t i = 0; i < grid.nx; ++i) {
      const std::size_t n = i + grid.nx * k;
      const OnPlane p = grid.node(i, k);
      double t = kInfinity;
      if (one_speed) {
        for (const Start& s : starts_) t = std::min(t, s.time_s + distance(p, s.at) / speed_);
      } else {
        for (const Field& f : fields_) {
          t = std::min(t, f.start.time_s + travel(distance(p, f.start.at), f.tau[n]));
        }
      }
      times_[n] = t;
    }
  }
}

// No path is quicker than the straight line at the fastest speed: the time
// is held to that bound through the march's rounding too.
double FirstArrival::travel(double distance_km, double tau) const {
  return std::max(distance_km * tau, distance_km / fastest_);
}

double FirstArrival::time(OnPlane at) const {
  double t = kInfinity;
  if (fields_.empty()) {
    for (const Start& s : starts_) t = std::min(t, s.time_s + distance(at, s.at) / speed_);
    return t;
  }
  const double u = (at.along_km - grid_.x0_km) / grid_.dx_km;
  const double w = grid_.row_index(at.down_km);
  for (const Field& f : fields_) {
    t = std::min(t,
                 f.start.time_s + travel(distance(at, f.start.at), bilinear(grid_, f.tau, u, w)));
  }
  return t;
}

std::vector<double> node_speeds_from_cells(const Grid& nodes,
                                           std::span<const double> cell_speeds_km_per_s) {
  if (nodes.nx < 2 || nodes.nz < 2 ||
      cell_speeds_km_per_s.size() != (nodes.nx - 1) * (nodes.nz - 1)) {
    throw std::invalid_argument("first arrival: one speed a cell, and two nodes a side at least");
  }
  const std::size_t cx = nodes.nx - 1, cz = nodes.nz - 1;
  std::vector<double> v(nodes.size(), 0);
  for (std::size_t k = 0; k < cz; ++k) {
    for (std::size_t i = 0; i < cx; ++i) {
      const double c = cell_speeds_km_per_s[i + cx * k];
      for (const std::size_t n : {i + nodes.nx * k, i + 1 + nodes.nx * k, i + nodes.nx * (k + 1),
                                  i + 1 + nodes.nx * (k + 1)}) {
        v[n] = std::max(v[n], c);
      }
    }
  }
  return v;
}

}  // namespace fault
