// Speed of a rupture front's entries: the crossings between the planes of a
// fault, found once when the front is made (the subfaults' times are then
// each one distance in a plane).
//
//   entries/<n>   a chain of n planes of 20 x 12 km, dipping 60 degrees, each
//                 beginning 2 km beyond the last one's end with its strike
//                 turned 10 degrees, the hypocentre in the middle of the
//                 first: n (n - 1) / 2 crossings
#include <benchmark/benchmark.h>

#include <GeographicLib/Geodesic.hpp>
#include <vector>

#include "fault/rupture.hpp"

namespace {

std::vector<fault::Plane> chain(int n) {
  std::vector<fault::Plane> planes{{-118, 34, 1, 90, 60, 20, 12}};
  const auto& earth = GeographicLib::Geodesic::WGS84();
  for (int i = 1; i < n; ++i) {
    fault::Plane p = planes.back();
    double azimuth = 0;
    earth.Direct(p.lat, p.lon, p.strike, 12000, p.lat, p.lon, azimuth);
    earth.Direct(p.lat, p.lon, azimuth + 10, 10000, p.lat, p.lon, p.strike);
    planes.push_back(p);
  }
  return planes;
}

void entries(benchmark::State& state) {
  const auto planes = chain(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    const fault::RuptureFront front(planes, 0, {0, 6}, 2.5);
    benchmark::DoNotOptimize(front.entry_time(planes.size() - 1));
  }
}
BENCHMARK(entries)->Arg(2)->Arg(4)->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
