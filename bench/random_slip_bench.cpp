// Speed of a random slip field for a fault of 400 x 250 subfaults (40 x 25
// km of 100 m cells, Mai and Beroza's correlation lengths for that size):
//
//   field/<padding>  the von Karman field alone: the phases, the spectrum's
//                    amplitudes and FFTW's inverse transform on the padded
//                    grid (padding 1: 400 x 250; 2, the default: 400 x 250
//                    within 500 x 800)
//   slip             the whole slip at the defaults: the field, the gain's
//                    bisection for the coefficient of variation, the taper
//   phases           the stream's phases alone, one per term of the default
//                    padding's half spectrum (500 x 401)
//
// The target is a small fraction of the time the SRF of such a fault takes
// to write (its 100,000 points and their samples): well under 100 ms.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "stochastic/von_karman.hpp"

namespace {

const stochastic::Grid grid{400, 250, 0.1, 0.1};

void BM_Field(benchmark::State& state) {
  const auto spectrum = stochastic::mai_beroza_for_size(40, 25);
  const int padding = static_cast<int>(state.range(0));
  std::uint64_t k = 1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        stochastic::von_karman_field(stochastic::Stream(2027, k++), grid, spectrum, padding));
  }
}
BENCHMARK(BM_Field)->Name("field")->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_Slip(benchmark::State& state) {
  const auto spectrum = stochastic::mai_beroza_for_size(40, 25);
  std::uint64_t k = 1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(stochastic::random_slip(stochastic::Stream(2027, k++), grid, spectrum,
                                                     stochastic::SlipShape{}));
  }
}
BENCHMARK(BM_Slip)->Name("slip")->Unit(benchmark::kMillisecond);

void BM_Phases(benchmark::State& state) {
  const stochastic::Stream stream(2027, 1);
  for (auto _ : state) {
    double sum = 0;
    for (std::uint64_t q = 0; q < 500; ++q) {
      for (std::uint64_t p = 0; p < 401; ++p) {
        sum += stream.phase(stochastic::Purpose::slip_phases, p, q)[0];
      }
    }
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_Phases)->Name("phases")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
