// Speed of the first-arrival march on one plane of 400 x 250 nodes (the
// subfault centres of a 40 x 25 km segment at 0.1 km), the start in the
// middle of the plane.
//
//   march/layers   a slow layer of 2 km/s over a fast one of 3.5 km/s, the
//                  interface 8 km down dip, the start below it
//   march/gradient speeds growing with depth, 1.5 km/s at the top to
//                  4 km/s at the bottom (every node its own speed)
//   uniform        one speed: the exact distances, no march
#include <benchmark/benchmark.h>

#include <vector>

#include "fault/first_arrival.hpp"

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

}  // namespace

BENCHMARK_MAIN();
