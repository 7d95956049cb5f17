// Speed of the breakpoint search and of the slip limits up to the search's
// bound, fmax x ts = 10000 (model::max_fmax_ts), where the export and the
// module refuse larger inputs before any search:
//
//   search/example              the example's search (6 Hz, 4.65 m, 4.32 m/s,
//                               2.8 s): some tens of trials
//   search/walk_at_bound/<f>    the longest search within the bound: fmax f
//                               and ts 10000 / f, a slip beyond the range,
//                               so that the walk goes on in steps of td up
//                               to tr, 2/3 pi 10000 = 20944 trials
//   limits/example              model::slip_limits of the example
//   limits/at_bound             model::slip_limits(100, 1.4, 100)
//   limits/most_retries         the slowest slip limits found within the
//                               bound (random sweeps of fmax, vm and ts over
//                               the float range): fmax 1.8669e21 Hz, ts
//                               5.356e-18 s, where the top end is not found
//                               and 66 searches walk up to tr
//   limits/bound                what the slip limits take at the most within
//                               the bound: 130 searches (65 from each end)
//                               of the longest walk
//   export_refusal/<input>      the export's refusal of a slip the function
//                               cannot reach (exporter::sample: the search,
//                               then the slip limits for the message) at the
//                               bound and at the most_retries input
//   unbounded/stalled_walk      one search beyond the bound, as the tool
//                               still performs it (1e29 Hz, 2 s): the walk
//                               goes on until x + td rounds back to x; the
//                               slip limits, before they had the bound, ran
//                               up to 130 of these (some 45 s)
//
// The counter `trials` is the slip balances evaluated per iteration.
// Run: <build>/bench/search_bench (build with -DSLIPTF_BENCH=ON).
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>

#include "errors/errors.hpp"
#include "model/slip_velocity.hpp"
#include "sampling/source.hpp"

namespace {

struct Source {
  float fmax, vm, ts;
};
constexpr Source kExample{6, 4.32f, 2.8f};
constexpr Source kAtBound{100, 1.4f, 100};
// Found by sweeping fmax, vm and ts at random, fmax x ts up to the bound.
constexpr Source kMostRetries{1.86690136e+21f, 5.84323036e-14f, 5.35646927e-18f};

// The longest search within the bound at fmax: ts the largest float with
// fmax x ts at most the bound, the slip far beyond the range.
int walk(float fmax) {
  auto ts = static_cast<float>(model::max_fmax_ts / fmax);
  while (!model::search_bounded(fmax, ts)) ts = std::nextafter(ts, 0.0f);
  const model::Breakpoint found =
      model::vslip({}, 1e30f, model::peak_time(fmax), 1.4f, model::decay_start(ts), ts, {});
  benchmark::DoNotOptimize(found);
  return found.tslip_calls;
}

void search(benchmark::State& state, Source s, float slip) {
  const float td = model::peak_time(s.fmax), tr = model::decay_start(s.ts);
  int trials = 0;
  for (auto _ : state) {
    const model::Breakpoint found = model::vslip({}, slip, td, s.vm, tr, s.ts, {});
    benchmark::DoNotOptimize(found);
    trials = found.tslip_calls;
  }
  state.counters["trials"] = trials;
}

void walk_at_bound(benchmark::State& state, float fmax) {
  int trials = 0;
  for (auto _ : state) trials = walk(fmax);
  state.counters["trials"] = trials;
}

void limits(benchmark::State& state, Source s) {
  for (auto _ : state) benchmark::DoNotOptimize(model::slip_limits(s.fmax, s.vm, s.ts));
}

void limits_bound(benchmark::State& state) {
  long trials = 0;
  for (auto _ : state) {
    trials = 0;
    for (int i = 0; i < 130; ++i) trials += walk(100);
  }
  state.counters["trials"] = static_cast<double>(trials);
}

void export_refusal(benchmark::State& state, Source s, float slip) {
  const exporter::Inputs in{s.fmax, slip, s.vm, s.ts};
  exporter::Sampled out;
  int refused = 0;
  for (auto _ : state) {
    try {
      exporter::sample_function(in, {}, out);
    } catch (const exporter::InputError&) {
      ++refused;
    }
  }
  if (refused != static_cast<int>(state.iterations())) state.SkipWithError("not refused");
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  using benchmark::kMicrosecond;
  using benchmark::kMillisecond;
  benchmark::RegisterBenchmark("search/example", search, kExample, 4.65f)->Unit(kMicrosecond);
  for (const float f : {100.0f, 1e4f, 1e-20f, 1e30f}) {
    char name[64];
    std::snprintf(name, sizeof name, "search/walk_at_bound/%g", f);
    benchmark::RegisterBenchmark(name, walk_at_bound, f)->Unit(kMicrosecond);
  }
  benchmark::RegisterBenchmark("limits/example", limits, kExample)->Unit(kMicrosecond);
  benchmark::RegisterBenchmark("limits/at_bound", limits, kAtBound)->Unit(kMicrosecond);
  benchmark::RegisterBenchmark("limits/most_retries", limits, kMostRetries)->Unit(kMillisecond);
  benchmark::RegisterBenchmark("limits/bound", limits_bound)->Unit(kMillisecond);
  benchmark::RegisterBenchmark("export_refusal/at_bound", export_refusal, kAtBound, 1e30f)
      ->Unit(kMillisecond);
  benchmark::RegisterBenchmark("export_refusal/most_retries", export_refusal, kMostRetries, 1e30f)
      ->Unit(kMillisecond);
  benchmark::RegisterBenchmark("unbounded/stalled_walk", search, Source{1e29f, 1.4f, 2}, 0.2f)
      ->Unit(kMillisecond)
      ->Iterations(3);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
