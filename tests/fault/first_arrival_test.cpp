// First arrivals on a plane of varying speed: exact in a uniform medium, and
// in a slow layer over a fast one against the exact times of the direct,
// refracted and head waves, worked out here, with errors that shrink with the
// grid's spacing at the order the scheme claims.
#include "fault/first_arrival.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "support/two_layers.hpp"

namespace {

using fault::FirstArrival;
using fault::Grid;
using fault::OnPlane;
using fault::Start;
using testing_support::TwoLayers;

double distance(OnPlane a, OnPlane b) {
  return std::hypot(a.along_km - b.along_km, a.down_km - b.down_km);
}

// A grid of nodes covering [0, length] x [0, width] with spacings dx, dz.
Grid covering(double length_km, double width_km, double dx_km, double dz_km) {
  return {static_cast<std::size_t>(std::lround(length_km / dx_km)) + 1,
          static_cast<std::size_t>(std::lround(width_km / dz_km)) + 1,
          0,
          0,
          dx_km,
          dz_km};
}

// Evenly spaced nodes.
Grid even(std::size_t nx, std::size_t nz, double x0_km, double z0_km, double dx_km, double dz_km) {
  return {nx, nz, x0_km, z0_km, dx_km, dz_km};
}

TEST(FirstArrival, OneSpeedGivesTheDistanceOverTheSpeedExactlyAtNodesAndBetween) {
  struct Case {
    const char* what;
    Grid grid;
    std::vector<Start> starts;
  };
  const std::vector<Case> cases = {
      {"a start between nodes", even(41, 21, -10, 0.25, 0.5, 0.5), {{{3.3, 4.1}, 0}}},
      {"a start on a node, dx != dz", even(61, 11, -12, 0, 0.4, 1.2), {{{0.4, 6}, 0}}},
      {"subfault centres, a start beyond them",
       even(24, 12, -11.5, 0.5, 1, 1),
       {{{-11.9, 0.1}, 0}}},
      {"two starts with their times",
       even(41, 21, -10, 0, 0.5, 0.5),
       {{{-8, 2}, 1.5}, {{6, 7}, 3.25}}},
      {"one node column", even(1, 30, 0, 0, 1, 0.5), {{{0.3, 2}, 0.5}}},
  };
  const double v = 2.8;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<double> speeds(c.grid.size(), v);
    const FirstArrival front(c.grid, speeds, c.starts);
    EXPECT_TRUE(front.uniform());
    auto exact = [&](OnPlane p) {
      double t = INFINITY;
      for (const Start& s : c.starts) t = std::min(t, s.time_s + distance(p, s.at) / v);
      return t;
    };
    for (std::size_t k = 0; k < c.grid.nz; ++k) {
      for (std::size_t i = 0; i < c.grid.nx; ++i) {
        ASSERT_EQ(front.node_time(i, k), exact(c.grid.node(i, k))) << i << ", " << k;
      }
    }
    for (const OnPlane p :
         {OnPlane{0.13, 0.77}, OnPlane{-9.99, 9.6}, OnPlane{4.4, 4.4}, OnPlane{30, -2}}) {
      EXPECT_EQ(front.time(p), exact(p));
    }
  }
}

// The march itself keeps a uniform medium's times: a plane of one speed but
// for its bottom row, faster; every node the front reaches before that row
// has its exact time to rounding, between nodes too.
TEST(FirstArrival, TheMarchKeepsTheExactTimesWhereTheMediumAroundTheStartIsUniform) {
  for (const auto& [dx, dz] : {std::pair{0.5, 0.5}, std::pair{0.3, 0.7}}) {
    SCOPED_TRACE(dx);
    const Grid grid = covering(30, 14, dx, dz);
    std::vector<double> speeds(grid.size(), 3);
    for (std::size_t i = 0; i < grid.nx; ++i) speeds[i + grid.nx * (grid.nz - 1)] = 3.5;
    const Start start{{11.15, 3.35}, 2};
    const FirstArrival front(grid, speeds, {&start, 1});
    ASSERT_FALSE(front.uniform());
    const double bottom_reached = start.time_s + (14 - start.at.down_km) / 3.5;
    std::size_t checked = 0;
    for (std::size_t k = 0; k < grid.nz; ++k) {
      for (std::size_t i = 0; i < grid.nx; ++i) {
        const double exact = start.time_s + distance(grid.node(i, k), start.at) / 3;
        if (exact >= bottom_reached) continue;
        ++checked;
        ASSERT_NEAR(front.node_time(i, k), exact, 1e-12 * exact) << i << ", " << k;
        const OnPlane between{grid.node(i, k).along_km + 0.37 * dx,
                              grid.node(i, k).down_km + 0.61 * dz};
        if (start.time_s + distance(between, start.at) / 3 < bottom_reached && i + 1 < grid.nx) {
          EXPECT_NEAR(front.time(between), start.time_s + distance(between, start.at) / 3, 1e-12);
        }
      }
    }
    EXPECT_GT(checked, grid.size() / 4);
  }
}

struct Errors {
  double max = 0, mean = 0;
};

// The errors of the march on a 24 x 12 km plane with spacings dx, dz against
// the exact times, at the nodes and at points between them, and the check
// that no time comes before the distance over the fastest speed.
Errors two_layer_errors(const TwoLayers& m, OnPlane at, double dx, double dz) {
  const Grid grid = covering(24, 12, dx, dz);
  std::vector<double> speeds(grid.size());
  for (std::size_t k = 0; k < grid.nz; ++k) {
    for (std::size_t i = 0; i < grid.nx; ++i)
      speeds[i + grid.nx * k] = m.speed(grid.node(i, k).down_km);
  }
  const Start start{at, 0};
  const FirstArrival front(grid, speeds, {&start, 1});
  Errors e;
  std::size_t n = 0;
  auto check = [&](OnPlane p, double t) {
    EXPECT_GE(t, distance(p, at) / m.fast) << p.along_km << ", " << p.down_km;
    const double error = std::abs(t - m.time(at, p));
    e.max = std::max(e.max, error);
    e.mean += error;
    ++n;
  };
  for (std::size_t k = 0; k < grid.nz; ++k) {
    for (std::size_t i = 0; i < grid.nx; ++i) check(grid.node(i, k), front.node_time(i, k));
  }
  // Points at fixed places of the plane, away from the interface (where
  // interpolation across the kink of the times is first order).
  for (double x = 0.35; x < 24; x += 1.1) {
    for (double z = 0.45; z < 12; z += 0.9) {
      if (std::abs(z - m.interface_km) > 0.6) check({x, z}, front.time({x, z}));
    }
  }
  e.mean /= static_cast<double>(n);
  return e;
}

// The errors at h = 0.5, 0.25, 0.125 and 0.0625 km and the order their
// ratios show. A start in the fast layer: the direct wave, and the waves
// refracted up into the slow layer; measured, the max and mean errors fall
// by 3.9 a halving (order 1.95 to 2). A start in the slow layer adds the
// head wave along the interface and the waves refracted down: where the
// front crosses the jump of the speed the differences are first order, and
// the max error falls by 2 a halving (order 1.0), the mean by 3.1 (1.65).
TEST(FirstArrival, ASlowLayerOverAFastOneGivesTheDirectRefractedAndHeadWavesTimes) {
  const TwoLayers m;
  const struct {
    const char* what;
    OnPlane start;
    double dz_over_dx;
    double order_max, order_mean;  // at least, over the last halving
    double finest_max;             // s, at h = 0.0625
  } cases[] = {
      {"a start in the fast layer", {7.3, 8.6}, 1, 1.85, 1.85, 6e-4},
      {"a start in the fast layer, dz = 2 dx", {15.3, 6.6}, 2, 1.8, 1.8, 4e-3},
      {"a start in the slow layer", {5.3, 1.7}, 1, 0.95, 1.55, 6e-3},
      {"a start in the slow layer, dz = dx / 2", {5.3, 1.7}, 0.5, 0.95, 1.55, 4e-3},
  };
  // The cases hold each wave: from the slow layer's start the head wave
  // comes first along the far part of the top edge.
  const OnPlane far_top{23, 0};
  EXPECT_LT(m.time(cases[2].start, far_top), distance(cases[2].start, far_top) / m.slow);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Errors> errors;
    for (const double h : {0.5, 0.25, 0.125, 0.0625}) {
      errors.push_back(two_layer_errors(m, c.start, h, h * c.dz_over_dx));
      if (errors.size() > 1) {
        const Errors& coarse = errors[errors.size() - 2];
        EXPECT_LT(errors.back().max, coarse.max / 1.8) << h;
        EXPECT_LT(errors.back().mean, coarse.mean / 2.5) << h;
      }
    }
    const Errors& fine = errors.back();
    const Errors& coarse = errors[errors.size() - 2];
    EXPECT_GT(std::log2(coarse.max / fine.max), c.order_max);
    EXPECT_GT(std::log2(coarse.mean / fine.mean), c.order_mean);
    EXPECT_LT(fine.max, c.finest_max);
  }
}

// An interface between two rows of an even grid, 4.1 km down on rows 0.25
// km apart, the start in the slow layer: the nodes at 4.25 km are the first
// fast ones and the front runs along them, its head wave late by the time
// the extra 0.15 km down and up takes; a row added on the interface (uneven
// rows, each difference over its own spacings) brings the times back to
// those of an interface on a row. Measured at the nodes: the largest error
// 126 ms without the row, 15.7 ms with it; the mean 51 ms and 2.2 ms; at
// points 0.2 km beside the interface, 124 ms and 19 ms.
TEST(FirstArrival, ARowOnAnInterfaceBetweenEvenRowsKeepsTheHeadWavesTime) {
  TwoLayers m;
  m.interface_km = 4.1;
  const Start start{{5.3, 1.7}, 0};
  const auto errors = [&](const Grid& grid, double& between) {
    std::vector<double> speeds(grid.size());
    for (std::size_t n = 0; n < grid.size(); ++n) {
      speeds[n] = m.speed(grid.node(n % grid.nx, n / grid.nx).down_km);
    }
    const FirstArrival front(grid, speeds, {&start, 1});
    Errors e;
    for (std::size_t n = 0; n < grid.size(); ++n) {
      const OnPlane p = grid.node(n % grid.nx, n / grid.nx);
      EXPECT_GE(front.node_times()[n], distance(p, start.at) / m.fast);
      const double error = std::abs(front.node_times()[n] - m.time(start.at, p));
      e.max = std::max(e.max, error);
      e.mean += error / static_cast<double>(grid.size());
    }
    // Between the nodes: the time at points beside the interface.
    for (double x = 0.35; x < 24; x += 1.1) {
      for (const double z : {3.9, 4.3}) {
        between = std::max(between, std::abs(front.time({x, z}) - m.time(start.at, {x, z})));
      }
    }
    return e;
  };
  const Grid even = covering(24, 12, 0.25, 0.25);
  Grid with_row = even;
  for (std::size_t k = 0; k < even.nz; ++k) with_row.rows_km.push_back(even.row(k));
  with_row.rows_km.insert(with_row.rows_km.begin() + 17, 4.1);  // between 4 and 4.25
  with_row.nz = with_row.rows_km.size();
  double between_without = 0, between_with = 0;
  const Errors without = errors(even, between_without), with = errors(with_row, between_with);
  EXPECT_GT(without.max, 0.1);
  EXPECT_GT(between_without, 0.1);
  EXPECT_LT(with.max, 0.02);
  EXPECT_LT(between_with, 0.025);
  EXPECT_LT(with.mean, 0.003);
  EXPECT_LT(with.mean, without.mean / 10);
}

// The rows' places checked: one a row, increasing.
TEST(FirstArrival, RefusesRowsOutOfOrder) {
  Grid grid{3, 3, 0, 0, 1, 1, {0, 2, 1}};
  const std::vector<double> speeds(9, 3);
  const Start start{{1, 1}, 0};
  EXPECT_THROW(FirstArrival(grid, speeds, {&start, 1}), std::invalid_argument);
  grid.rows_km = {0, 1};
  EXPECT_THROW(FirstArrival(grid, speeds, {&start, 1}), std::invalid_argument);
}

// A speed growing linearly down dip, v = v0 + g z: the rays are arcs of
// circles and the exact time from s to r is arccosh(1 + g^2 |r - s|^2 /
// (2 v(s) v(r))) / g, where the ray stays in the plane. Measured, the mean
// error falls by 4.0 to 4.3 a halving of the spacing (second order), the
// largest by 5.8, 3.4 and 2.9.
TEST(FirstArrival, ASpeedGrowingWithDepthGivesTheCircularRaysTimes) {
  const double v0 = 1.5, gradient = 0.2;  // km/s, 1/s
  auto speed = [&](double z) { return v0 + gradient * z; };
  const OnPlane at{7.3, 4.6};
  std::vector<double> max, mean;
  for (const double h : {0.4, 0.2, 0.1, 0.05}) {
    const Grid grid = covering(24, 12, h, h);
    std::vector<double> speeds(grid.size());
    for (std::size_t n = 0; n < grid.size(); ++n) {
      speeds[n] = speed(grid.node(n % grid.nx, n / grid.nx).down_km);
    }
    const Start start{at, 0};
    const FirstArrival front(grid, speeds, {&start, 1});
    double largest = 0, sum = 0;
    for (std::size_t n = 0; n < grid.size(); ++n) {
      const OnPlane p = grid.node(n % grid.nx, n / grid.nx);
      const double d = distance(p, at);
      const double exact =
          std::acosh(1 + gradient * gradient * d * d / (2 * speed(at.down_km) * speed(p.down_km))) /
          gradient;
      // The ray's circle, its centre where the speed would be 0: a ray that
      // would dip below the plane's bottom edge is not the plane's path.
      const double zc = -v0 / gradient, ex = p.along_km - at.along_km;
      if (ex != 0) {
        const double a = at.down_km - zc, b = p.down_km - zc;
        const double xc = (p.along_km + at.along_km) / 2 + (b * b - a * a) / (2 * ex);
        if (zc + std::hypot(at.along_km - xc, a) > 12) continue;
      }
      largest = std::max(largest, std::abs(front.node_times()[n] - exact));
      sum += std::abs(front.node_times()[n] - exact);
    }
    max.push_back(largest);
    mean.push_back(sum / static_cast<double>(grid.size()));
  }
  for (std::size_t j = 1; j < max.size(); ++j) {
    EXPECT_GT(max[j - 1] / max[j], 2.6) << j;
    EXPECT_GT(mean[j - 1] / mean[j], 3.8) << j;
  }
}

// Several starts: each node's time is the earliest of the starts' own
// marches (each from its start's time), and a start's place has its time
// unless another start's front reaches it first.
TEST(FirstArrival, SeveralStartsGiveTheEarliestOfTheirOwnFirstArrivals) {
  const TwoLayers m;
  const Grid grid = covering(24, 12, 0.25, 0.25);
  std::vector<double> speeds(grid.size());
  for (std::size_t n = 0; n < grid.size(); ++n) {
    speeds[n] = m.speed(grid.node(n % grid.nx, n / grid.nx).down_km);
  }
  const std::vector<Start> starts{{{3.3, 2.2}, 0}, {{20.1, 9.4}, 1.25}, {{12, 5}, 4}};
  const FirstArrival all(grid, speeds, starts);
  std::vector<FirstArrival> each;
  for (const Start& s : starts) each.emplace_back(grid, speeds, std::span{&s, 1});
  for (std::size_t k = 0; k < grid.nz; ++k) {
    for (std::size_t i = 0; i < grid.nx; ++i) {
      double t = INFINITY;
      for (const FirstArrival& one : each) t = std::min(t, one.node_time(i, k));
      ASSERT_EQ(all.node_time(i, k), t) << i << ", " << k;
    }
  }
  EXPECT_EQ(all.time(starts[0].at), 0);
  EXPECT_EQ(all.time(starts[1].at), 1.25);
  EXPECT_LT(all.time(starts[2].at), 4);  // reached from the others first
}

// A medium of speeds drawn at random between 1 and 4 km/s (a fixed linear
// congruential sequence): no time before the distance over the fastest
// speed, nor after the distance over the slowest.
TEST(FirstArrival, NoTimeComesBeforeTheDistanceOverTheFastestSpeed) {
  const Grid grid{80, 45, -20, 0.25, 0.5, 0.3};
  std::vector<double> speeds(grid.size());
  std::uint64_t state = 12345;
  double fastest = 0;
  for (double& v : speeds) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    v = 1 + 3 * static_cast<double>(state >> 11) / 9007199254740992.0;
    fastest = std::max(fastest, v);
  }
  const Start start{{3.77, 6.01}, 0.5};
  const FirstArrival front(grid, speeds, {&start, 1});
  for (std::size_t k = 0; k < grid.nz; ++k) {
    for (std::size_t i = 0; i < grid.nx; ++i) {
      const double d = distance(grid.node(i, k), start.at);
      ASSERT_GE(front.node_time(i, k), start.time_s + d / fastest) << i << ", " << k;
      ASSERT_LE(front.node_time(i, k), start.time_s + d / 1 * 1.5) << i << ", " << k;
    }
  }
  for (double x = -20; x < 20; x += 0.77) {
    for (double z = 0; z < 14; z += 0.61) {
      ASSERT_GE(front.time({x, z}), start.time_s + distance({x, z}, start.at) / fastest);
    }
  }
}

// One column of nodes down dip (a segment one subfault long): the front
// runs down it through the slow layer, exactly, and on at the fast speed,
// the error falling by 3.5 to 3.7 a halving of the spacing (second order).
TEST(FirstArrival, OneColumnOfNodesGivesTheTimeAlongIt) {
  const TwoLayers m;
  double coarse = 0;
  for (const double dz : {0.25, 0.125, 0.0625}) {
    const Grid grid{1, static_cast<std::size_t>(std::lround(12 / dz)) + 1, 0, 0, 1, dz};
    std::vector<double> speeds(grid.size());
    for (std::size_t k = 0; k < grid.nz; ++k) speeds[k] = m.speed(grid.node(0, k).down_km);
    const Start start{{0, 1}, 0};
    const FirstArrival front(grid, speeds, {&start, 1});
    double largest = 0;
    for (std::size_t k = 0; k < grid.nz; ++k) {
      const double z = grid.node(0, k).down_km;
      if (z < m.interface_km) {
        EXPECT_NEAR(front.node_time(0, k), std::abs(z - 1) / m.slow, 1e-14) << z;
      } else {
        const double exact = 3 / m.slow + (z - m.interface_km) / m.fast;
        largest = std::max(largest, std::abs(front.node_time(0, k) - exact));
      }
    }
    EXPECT_LT(largest, 0.12 * dz * dz) << dz;
    if (coarse > 0) {
      EXPECT_LT(largest, coarse / 3) << dz;
    }
    coarse = largest;
  }
}

TEST(FirstArrival, CellSpeedsGiveEachNodeTheFastestOfItsCells) {
  const Grid grid{3, 3, 0, 0, 1, 1};
  // Cells (0, 0) 1, (1, 0) 2, (0, 1) 3, (1, 1) 4 km/s.
  const std::vector<double> cells{1, 2, 3, 4};
  const std::vector<double> expected{1, 2, 2, 3, 4, 4, 3, 4, 4};
  EXPECT_EQ(fault::node_speeds_from_cells(grid, cells), expected);
  EXPECT_THROW(fault::node_speeds_from_cells(grid, std::vector<double>(3, 1)),
               std::invalid_argument);
}

TEST(FirstArrival, RefusesWhatItCannotMarch) {
  const Grid grid{4, 3, 0, 0, 1, 1};
  const std::vector<double> speeds(12, 3);
  const Start start{{1, 1}, 0};
  const std::vector<Start> none;
  std::vector<double> zero = speeds;
  zero[5] = 0;
  std::vector<double> not_finite = speeds;
  not_finite[2] = INFINITY;
  const Start nan_start{{NAN, 1}, 0};
  EXPECT_THROW(FirstArrival(grid, std::vector<double>(11, 3), {&start, 1}), std::invalid_argument);
  EXPECT_THROW(FirstArrival(grid, zero, {&start, 1}), std::invalid_argument);
  EXPECT_THROW(FirstArrival(grid, not_finite, {&start, 1}), std::invalid_argument);
  EXPECT_THROW(FirstArrival(grid, speeds, none), std::invalid_argument);
  EXPECT_THROW(FirstArrival(grid, speeds, {&nan_start, 1}), std::invalid_argument);
  EXPECT_THROW(FirstArrival(Grid{4, 3, 0, 0, 0, 1}, speeds, {&start, 1}), std::invalid_argument);
}

}  // namespace
