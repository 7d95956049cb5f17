// Speed of the SRF samples' text, "%13.5e" six to a line, on the slip rates
// (cm/s) of 200 functions of the model with inputs varied as in
// bench/make_subfaults.awk, sampled at 0.01 s (about 55,000 values):
//
//   srf_lines/floats   put_exp_lines, the export's path: exact integer
//                      arithmetic on each float's bits
//   srf_lines/doubles  put_exp of each value widened to double, the export's
//                      earlier path (one correctly rounded scaling by a
//                      power of ten, the library's conversion near a tie)
//   srf_lines/printf   snprintf("%13.5e") of each value, the C library
//
// Each reports the time a value (per_value, in seconds) and checks that its text is
// the printf one. Run: <build>/bench/number_text_bench (SLIPTF_BENCH=ON).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "errors/errors.hpp"
#include "number_text/number_text.hpp"
#include "sampling/source.hpp"

namespace {

std::vector<float> slip_rates() {
  std::mt19937 gen(11);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  std::vector<float> all;
  std::vector<float> times;
  exporter::Sampled f;
  for (int i = 0; i < 200; ++i) {
    exporter::Inputs in;
    in.vm = 1 + 2 * u(gen);
    in.ts = 1.5f + 2.5f * u(gen);
    in.fmax = 3 + 3 * u(gen);
    in.slip = in.vm * in.ts * (0.25f + 0.25f * u(gen));
    const long n = exporter::samples_past_end(in.ts, 0.01f);
    times.resize(static_cast<std::size_t>(n));
    for (long k = 0; k < n; ++k) times[static_cast<std::size_t>(k)] = exporter::grid_time(k, 0.01f);
    try {
      exporter::sample_function(in, times, f);
    } catch (const exporter::InputError&) {
      continue;
    }
    for (float v : f.rate) all.push_back(static_cast<float>(v * 100.0));
  }
  return all;
}

const std::vector<float>& values() {
  static const std::vector<float> v = slip_rates();
  return v;
}

std::string printf_lines(const std::vector<float>& v) {
  std::string s;
  char buf[32];
  for (std::size_t i = 0; i < v.size(); ++i) {
    s.append(buf, static_cast<std::size_t>(std::snprintf(buf, sizeof buf, "%13.5e", v[i])));
    if (i % 6 == 5 || i + 1 == v.size()) s += '\n';
  }
  return s;
}

enum class Path { floats, doubles, printf };

void srf_lines(benchmark::State& state, Path path) {
  const std::vector<float>& v = values();
  std::string text(v.size() * 14 + 16, ' ');
  char* end = nullptr;
  for (auto _ : state) {
    char* p = text.data();
    switch (path) {
      case Path::floats:
        p = exporter::put_exp_lines(p, v, 13, 6);
        break;
      case Path::doubles:
        for (std::size_t i = 0; i < v.size(); ++i) {
          p = exporter::put_exp(p, static_cast<double>(v[i]), 13);
          if (i % 6 == 5 || i + 1 == v.size()) *p++ = '\n';
        }
        break;
      case Path::printf:
        for (std::size_t i = 0; i < v.size(); ++i) {
          p += std::snprintf(p, 32, "%13.5e", v[i]);
          if (i % 6 == 5 || i + 1 == v.size()) *p++ = '\n';
        }
        break;
    }
    end = p;
    benchmark::DoNotOptimize(text.data());
    benchmark::ClobberMemory();
  }
  if (std::string(text.data(), end) != printf_lines(v)) {
    state.SkipWithError("the text differs from printf's");
    return;
  }
  state.counters["per_value"] = benchmark::Counter(
      static_cast<double>(v.size()),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * v.size()));
}

BENCHMARK_CAPTURE(srf_lines, floats, Path::floats);
BENCHMARK_CAPTURE(srf_lines, doubles, Path::doubles);
BENCHMARK_CAPTURE(srf_lines, printf, Path::printf);

}  // namespace

BENCHMARK_MAIN();
