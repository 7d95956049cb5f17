// Speed of the first-arrival march on one plane of 400 x 250 nodes (the
// subfault centres of a 40 x 25 km segment at 0.1 km), the start in the
// middle of the plane.
//
//   march/layers   a slow layer of 2 km/s over a fast one of 3.5 km/s, the
//                  interface 8 km down dip, the start below it
//   march/gradient speeds growing with depth, 1.5 km/s at the top to
//                  4 km/s at the bottom (every node its own speed)
//   uniform        one speed: the exact distances, no march
//
// And the whole rupture front of a fault of 400 x 250 subfaults (a 40 x 25
// km segment of 0.1 km subfaults, vertical, from the surface), in layers
// (vs 2000, 3000 and 3500 m/s from 0, 4 and 10 km, the front at 0.8 of
// it, as the export's rupture speed from the medium gives it), marched on
// the grid the export takes (marching_grid at 0.25 km: every second
// centre, 201 x 126 nodes, and a row on each layer's top), and its TINIT at
// every subfault's centre:
//
//   front/1        one segment
//   front/2        two such segments end to end, the second entered across
//                  the junction
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "fault/first_arrival.hpp"
#include "fault/rupture.hpp"

namespace {

const fault::Grid kGrid{400, 250, -19.95, 0.05, 0.1, 0.1};
const fault::Start kStart{{0.33, 12.47}, 0};

std::vector<double> speeds(int medium) {
  std::vector<double> v(kGrid.size());
  for (std::size_t n = 0; n < v.size(); ++n) {
    const double z = kGrid.node(n % kGrid.nx, n / kGrid.nx).down_km;
    v[n] = medium == 0 ? (z < 8 ? 2.0 : 3.5) : medium == 1 ? 1.5 + 2.5 * z / 25 : 3.0;
  }
  return v;
}

void march(benchmark::State& state) {
  const auto v = speeds(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    const fault::FirstArrival front(kGrid, v, {&kStart, 1});
    benchmark::DoNotOptimize(front.node_times().data());
  }
  state.SetLabel(state.range(0) == 0 ? "layers" : "gradient");
}
BENCHMARK(march)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void uniform(benchmark::State& state) {
  const auto v = speeds(2);
  for (auto _ : state) {
    const fault::FirstArrival front(kGrid, v, {&kStart, 1});
    benchmark::DoNotOptimize(front.node_times().data());
  }
}
BENCHMARK(uniform)->Unit(benchmark::kMillisecond);

void front(benchmark::State& state) {
  const fault::Plane first{-118, 34, 0, 90, 90, 40, 25};
  // The second segment's top centre 40 km east along the parallel's
  // geodesic, near enough for its top edge to meet the first's.
  const fault::Plane second{
      -118 + 40 / (111.32 * std::cos(34 * std::acos(-1.0) / 180)), 34, 0, 90, 90, 40, 25};
  std::vector<fault::Plane> planes{first};
  if (state.range(0) == 2) planes.push_back(second);
  std::vector<fault::Grid> grids;
  const double jumps[] = {4, 10};  // rows on the layers' tops
  for (const fault::Plane& p : planes) {
    grids.push_back(fault::marching_grid(p, 400, 250, 0.25, jumps));
  }
  const auto speed = [](double depth_km) {
    return 0.8 * (depth_km < 4 ? 2.0 : depth_km < 10 ? 3.0 : 3.5);
  };
  for (auto _ : state) {
    const fault::RuptureFront f(planes, grids, 0, {-8.05, 18.75}, speed);
    double sum = 0;
    for (std::size_t p = 0; p < planes.size(); ++p) {
      for (int k = 0; k < 250; ++k) {
        for (int i = 0; i < 400; ++i) sum += f.time(p, {(i + 0.5) * 0.1 - 20, (k + 0.5) * 0.1});
      }
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * 100'000 * state.range(0));
}
BENCHMARK(front)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
