// First arrivals of a rupture front on one plane whose speed varies from
// point to point: the solution T of the eikonal equation |grad T| = 1 / v on
// a rectangular grid of nodes in the plane's frame (along strike x, down dip
// z, spacings dx and dz, which may differ), from one or more starts, each a
// point anywhere in the plane with the time the front leaves it.
//
// Where one speed holds at every node, the time of a point is the exact
// t0 + distance / v, the earliest over the starts (the distance in the
// plane, as RuptureFront measures it), with no grid at all. Otherwise each
// start's times come from a fast march of the factored equation T = T0 tau,
// T0 the distance from the start, exact, which carries the singularity of a
// point start, and tau smooth (Fomel, Luo and Zhao 2009; Treister and Haber
// 2016).
//
// A node's time is the earliest over the quadrants around it (a known
// neighbour along each axis, with the slowness of the cell between them) and
// over its edges (one known neighbour, with the smaller slowness of the
// cells beside the edge). A cell's slowness is the node's own where the
// slowness varies smoothly toward it (one speed, or a gradient), and across
// a jump the largest of its corners', so that a front runs along an
// interface at the faster speed. The differences of tau are second order
// where two nodes upwind are known and the slowness is smooth over them,
// first order otherwise (next to a jump, where tau has a kink). Along an
// axis with nothing known upwind the derivative of T is 0 (the upwind
// scheme's rule), but within a spacing of the start's line along that axis,
// where tau is taken as not changing instead: a medium uniform around the
// start then gives tau = its slowness, T = distance / v, to rounding.
//
// The nodes of the grid cell holding the start and the ring of nodes around
// them are set exactly, each to its distance times the mean of the start's
// and its own slowness (the straight path's time, exact in a uniform
// neighbourhood). Nodes are accepted in the order of their times, ties
// broken by the node's index, so the result depends only on the inputs; the
// march costs O(N log N) for N nodes. No time is before the distance over
// the fastest speed (held there through the rounding). Several starts: each
// is marched alone and the time of a point is the earliest t0 + T over them
// (the first arrival from several points is the earliest of their own).
//
// Measured (tests/fault): in a speed growing linearly with depth the mean
// error falls by 4 a halving of the spacing (second order), the largest by
// 2.9 to 5.8; in a slow layer over a fast one, from a start in the fast
// layer, both by 3.9 (second order); from the slow layer, with the head wave
// along the interface and the waves refracted down, the mean by 3.1 and the
// largest by 2 (first order where the front crosses the jump). An
// interface between two even rows acts as if it lay at the first row of
// the faster speed (the head wave 126 ms late at 250 m where it lies 150 m
// above that row); a row on it brings the error back to 16 ms.
//
// Rows at uneven spacings (a row on each jump of the speed) take each
// difference over its own spacings, the second-order one from the three
// nodes' places.
//
// A point between nodes takes tau interpolated bilinearly from the cell
// around it (the nearest cell, for a point beyond the nodes) and its own
// exact T0: second order, and exact where tau is one.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "fault/plane.hpp"

namespace fault {

// Nodes (i, k), 0 <= i < nx along strike and 0 <= k < nz down dip, at
// (x0 + i dx, z0 + k dz) in a plane's frame (km), or down dip at
// rows_km[k] where rows_km is given (nz increasing values, so that rows may
// lie where the speed jumps); node (i, k) is element i + nx k of a grid's values. The
// centres of a plane's subfaults are such a grid: x0 = -length / 2 + dx / 2,
// z0 = dz / 2.
struct Grid {
  std::size_t nx = 0, nz = 0;
  double x0_km = 0, z0_km = 0;
  double dx_km = 1, dz_km = 1;
  std::vector<double> rows_km = {};  // empty: evenly spaced

  std::size_t size() const { return nx * nz; }
  double row(std::size_t k) const {
    return rows_km.empty() ? z0_km + static_cast<double>(k) * dz_km : rows_km[k];
  }
  OnPlane node(std::size_t i, std::size_t k) const {
    return {x0_km + static_cast<double>(i) * dx_km, row(k)};
  }
  // The row index of a point down dip, a fraction between rows (counted
  // from the nearest pair of rows beyond the first or the last).
  double row_index(double down_km) const;
};

// A point where the front starts and the time (s) it leaves it.
struct Start {
  OnPlane at;
  double time_s = 0;
};

class FirstArrival {
 public:
  // `speeds_km_per_s`: one a node, each finite and > 0; `starts`: one or
  // more, finite. Throws std::invalid_argument otherwise.
  FirstArrival(const Grid& grid, std::span<const double> speeds_km_per_s,
               std::span<const Start> starts);

  // The time (s) of node (i, k), and of every node, in the grid's order.
  double node_time(std::size_t i, std::size_t k) const { return times_[i + grid_.nx * k]; }
  std::span<const double> node_times() const { return times_; }

  // The time (s) at any point of the plane (between or beyond the nodes).
  double time(OnPlane at) const;

  // Whether one speed holds at every node (the times are then exact).
  bool uniform() const { return fields_.empty(); }

 private:
  // One start's tau at every node.
  struct Field {
    Start start;
    std::vector<double> tau;
  };
  double travel(double distance_km, double tau) const;

  Grid grid_;
  std::vector<Start> starts_;
  double speed_ = 0;    // the one speed, when uniform
  double fastest_ = 0;  // otherwise, the fastest speed
  std::vector<Field> fields_;
  std::vector<double> times_;
};

// Node speeds from speeds given per cell, the (nx - 1) (nz - 1) rectangles
// between the nodes of `nodes` (cell (i, k), with node (i, k) at its first
// corner, is element i + (nx - 1) k): each node takes the fastest of the
// cells it is a corner of, so that a front runs along an interface between
// two cells at the faster speed; the march's cells across a jump take the
// slowest of their corners, which gives a layer of cells its own speed back
// when it is two cells thick or more (one cell thick, between faster cells,
// it is lost). Needs nx, nz >= 2.
std::vector<double> node_speeds_from_cells(const Grid& nodes,
                                           std::span<const double> cell_speeds_km_per_s);

}  // namespace fault
