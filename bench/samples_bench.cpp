// Speed of the model's sampling, the scalar path and each vector kernel side
// by side, on the same times:
//
//   samples/<set>/10000000   10,000,000 times from 0 to 1.1 ts, evenly
//                            spaced, for the example's function (6, 4.65,
//                            4.32, 2.8): every phase, mostly the inverse
//                            square root's
//   samples/<set>/1001       the tool's grid, 0 to 10 s by 0.01 s
//   random/<set>/10000000    the same number of times in random order over
//                            -0.1 to 1.1 ts (every vector mixes phases)
//
// <set> is scalar (the reference, the path every sample took before the
// kernels) or a vector instruction set this processor supports. The counter
// ns_per_sample is the median time over the number of samples.
#include <benchmark/benchmark.h>

#include <random>
#include <span>
#include <string>
#include <vector>

#include "model/instruction_set.hpp"
#include "model/slip_velocity.hpp"

namespace {

using model::InstructionSet;

constexpr float fmax = 6, slip = 4.65f, vm = 4.32f, ts = 2.8f;

struct Function {
  float td = model::peak_time(fmax), tr = model::decay_start(ts);
  model::Breakpoint found = model::vslip({}, slip, td, vm, tr, ts, {}, InstructionSet::scalar);
};

std::vector<float> even_times(std::size_t n) {
  std::vector<float> t(n);
  if (n == model::nt) {
    model::Samples tm{};
    model::set_grid(tm);
    std::copy_n(tm.begin(), n, t.begin());
    return t;
  }
  const double step = 1.1 * ts / static_cast<double>(n);
  for (std::size_t i = 0; i < n; ++i) t[i] = static_cast<float>(static_cast<double>(i) * step);
  return t;
}

std::vector<float> random_times(std::size_t n) {
  std::mt19937 random(1);
  std::uniform_real_distribution<float> uniform(-0.1f * ts, 1.1f * ts);
  std::vector<float> t(n);
  for (float& x : t) x = uniform(random);
  return t;
}

void run(benchmark::State& state, InstructionSet set, const std::vector<float>& t) {
  const Function f;
  std::vector<float> rate(t.size());
  for (auto _ : state) {
    model::sample(f.found, f.td, f.tr, ts, t, rate, set);
    benchmark::DoNotOptimize(rate.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(t.size()));
  state.counters["ns_per_sample"] = benchmark::Counter(
      static_cast<double>(t.size()),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void register_all() {
  static const std::vector<float> even = even_times(10'000'000), grid = even_times(model::nt),
                                  shuffled = random_times(10'000'000);
  for (const InstructionSet set :
       {InstructionSet::scalar, InstructionSet::avx2, InstructionSet::avx512}) {
    if (!model::supported(set)) continue;
    const std::string name(model::name(set));
    benchmark::RegisterBenchmark(("samples/" + name + "/10000000").c_str(),
                                 [set](benchmark::State& s) { run(s, set, even); })
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("samples/" + name + "/1001").c_str(), [set](benchmark::State& s) {
      run(s, set, grid);
    })->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("random/" + name + "/10000000").c_str(),
                                 [set](benchmark::State& s) { run(s, set, shuffled); })
        ->Unit(benchmark::kMillisecond);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  register_all();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
