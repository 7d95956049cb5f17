// Speed of the spectrum stage ("slip_a.csv") against its floor, a bare loop of
// the same scalar double-precision cos and sin calls on the same phases, and
// of the whole run of the real tool against the same loop.
//
//   bare_loop            for the 2512 frequencies and the 1000 samples after
//                        t = 0: phase = float(om * time), then std::cos and
//                        std::sin of it in double precision (the compiler
//                        turns the pair into one sincos call, as it does in
//                        the spectrum's scalar path)
//   bare_loop_separate   the same with the merge into sincos prevented: two
//                        library calls a phase (for reference)
//   spectrum/<variant>   the amplitudes of all 2512 frequencies of the
//                        example run (6, 4.65, 4.32, 2.8), with each
//                        exponential variant this processor supports;
//                        "scalar" is the reference path
//   spectrum_file        the whole stage as the tool runs it: "slip_a.csv"
//                        written in a fresh directory with the widest
//                        variant, progress records to /dev/null
//   whole_run            the tool itself, answering 6, 4.65, 4.32 and 2.8,
//                        console output to a file, in a fresh directory
//
// A summary of the medians and their ratios to bare_loop follows the table,
// with the targets, and for each spectrum variant the shares of the phases
// whose exponentials came from the vector library, were derived from
// earlier samples', came from the scalar functions, or were recomputed with
// them near a rounding boundary.
// Unless overridden on the command line, each benchmark is repeated 5 times,
// the repetitions interleaved at random, and only the aggregates are shown.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "model/slip_velocity.hpp"
#include "outputs/amplitude_spectra.hpp"
#include "spectrum/amplitudes.hpp"
#include "spectrum/exponential.hpp"
#include "textio/io.hpp"

namespace {

constexpr std::size_t n_phases = std::size_t{spectrum::n_frequencies} * (model::nt - 1);

// The samples of the example run, obtained as the driver does.
struct Example {
  model::Samples tm{};
  model::Samples rate{};
  Example() {
    const float fmax = 6, slip = 4.65f, vm = 4.32f, ts = 2.8f;
    const float td = static_cast<float>(1 / (static_cast<double>(fmax) * 3.1415927f));
    const float tr = static_cast<float>((static_cast<double>(ts) + ts) / 3);
    model::set_grid(tm);
    model::vslip(std::span(tm.data(), model::nt), slip, td, vm, tr, ts,
                 std::span(rate.data(), model::nt));
  }
  std::span<const float> samples() const { return {rate.data(), std::size_t{model::nt}}; }
};

const Example& example() {
  static const Example e;
  return e;
}

float phase_of(float om, int j) {
  const float time = static_cast<float>(j * static_cast<double>(model::dt));
  return static_cast<float>(static_cast<double>(om) * time);
}

// The bare loop; `separate` keeps the compiler from pairing cos and sin into
// one sincos call.
template <bool separate>
void bare(benchmark::State& state) {
  for (auto _ : state) {
    double c = 0, s = 0;
    for (int i = 1; i <= spectrum::n_frequencies; ++i) {
      const float om = spectrum::angular_frequency(i);
      for (int j = 1; j < model::nt; ++j) {
        double phase = phase_of(om, j);
        c += std::cos(phase);
        if constexpr (separate) benchmark::DoNotOptimize(phase);
        s += std::sin(phase);
      }
    }
    benchmark::DoNotOptimize(c);
    benchmark::DoNotOptimize(s);
  }
}

void spectrum_variant(benchmark::State& state, spectrum::Exponential how) {
  const std::span<const float> rate = example().samples();
  float om[spectrum::n_frequencies], a[spectrum::n_frequencies];
  for (int i = 1; i <= spectrum::n_frequencies; ++i) om[i - 1] = spectrum::angular_frequency(i);
  spectrum::ExponentialCounts counts;
  for (auto _ : state) {
    spectrum::Amplitudes amplitudes(how);
    for (std::size_t f = 0; f < spectrum::n_frequencies; f += spectrum::Amplitudes::batch) {
      const std::size_t count =
          std::min(spectrum::Amplitudes::batch, std::size_t{spectrum::n_frequencies} - f);
      amplitudes.compute(std::span(om + f, count), rate, std::span(a + f, count));
    }
    benchmark::DoNotOptimize(a);
    counts = amplitudes.counts();
  }
  state.counters["library"] = static_cast<double>(counts.library);
  state.counters["derived"] = static_cast<double>(counts.derived);
  state.counters["recomputed"] = static_cast<double>(counts.recomputed);
  state.counters["scalar"] = static_cast<double>(counts.scalar);
}

void spectrum_file(benchmark::State& state) {
  char pattern[] = "/tmp/sliptf-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    state.SkipWithError("cannot make a temporary directory");
    return;
  }
  const std::filesystem::path here = std::filesystem::current_path();
  std::filesystem::current_path(pattern);
  const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  {
    textio::Io io(null, null);
    for (auto _ : state) outputs::write_spectrum(io, example().samples());
  }
  close(null);
  std::filesystem::current_path(here);
  std::filesystem::remove_all(pattern);
}

// One run of the tool in `dir`; false if it did not exit with status 0.
bool run_tool(const std::filesystem::path& dir, const std::filesystem::path& input) {
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    const int in = open(input.c_str(), O_RDONLY);
    const int out = open((dir / "console.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || chdir(dir.c_str()) != 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0) {
      _exit(127);
    }
    execl(SLIPTF_BINARY, SLIPTF_BINARY, static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void whole_run(benchmark::State& state) {
  char pattern[] = "/tmp/sliptf-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    state.SkipWithError("cannot make a temporary directory");
    return;
  }
  const std::filesystem::path dir = pattern;
  const std::filesystem::path input = dir / "answers.txt";
  if (FILE* f = std::fopen(input.c_str(), "w")) {
    std::fputs("6\n4.65\n4.32\n2.8\n", f);
    std::fclose(f);
  }
  for (auto _ : state) {
    if (!run_tool(dir, input)) {
      state.SkipWithError("the tool did not complete its run");
      break;
    }
  }
  std::filesystem::remove_all(dir);
}

// The console table as usual, keeping each benchmark's median (or its single
// result) in milliseconds for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> median_ms;
  std::map<std::string, std::map<std::string, double>> counters;

  void ReportRuns(const std::vector<Run>& reports) override {
    for (const Run& r : reports) {
      if (r.error_occurred) continue;
      const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
      const bool single = r.run_type == Run::RT_Iteration && r.repetitions <= 1;
      if (!median && !single) continue;
      const std::string name = r.run_name.function_name;
      median_ms[name] =
          r.GetAdjustedRealTime() * 1e3 / benchmark::GetTimeUnitMultiplier(r.time_unit);
      for (const auto& [key, counter] : r.counters) counters[name][key] = counter.value;
    }
    ConsoleReporter::ReportRuns(reports);
  }
};

void print_summary(const SummaryReporter& rep) {
  const auto find = [&](const std::string& name) {
    const auto it = rep.median_ms.find(name);
    return it == rep.median_ms.end() ? -1.0 : it->second;
  };
  const double bare = find("bare_loop");
  const std::string widest =
      "spectrum/" + std::string(spectrum::name(spectrum::widest_exponential()));
  std::printf("\nSummary (real time, median ms; ratios to bare_loop)\n");
  const auto line = [&](const std::string& name, const char* target) {
    const double ms = find(name);
    if (ms < 0) return;
    std::printf("  %-22s %9.2f ms", name.c_str(), ms);
    if (bare > 0) std::printf("  %6.3f x bare_loop", ms / bare);
    if (*target != 0) std::printf("  (%s)", target);
    if (auto it = rep.counters.find(name); it != rep.counters.end()) {
      const auto share = [&](const char* key) {
        const auto c = it->second.find(key);
        return c == it->second.end() ? 0.0 : c->second / n_phases;
      };
      std::printf("\n%26s phases: library %.4f, derived %.4f, scalar %.4f, recomputed %.2e", "",
                  share("library"), share("derived"), share("scalar"), share("recomputed"));
    }
    std::printf("\n");
  };
  line("bare_loop", "");
  line("bare_loop_separate", "");
  for (const spectrum::Exponential how :
       {spectrum::Exponential::scalar, spectrum::Exponential::avx2,
        spectrum::Exponential::avx512}) {
    const std::string name = "spectrum/" + std::string(spectrum::name(how));
    const char* target = how == spectrum::Exponential::scalar ? "target <= 1.15"
                         : name == widest                     ? "widest here; target <= 0.2"
                                                              : "";
    line(name, target);
  }
  line("spectrum_file", "");
  line("whole_run", "target <= 0.25");
}

}  // namespace

int main(int argc, char** argv) {
  // Defaults first, so that the command line overrides them.
  std::vector<char*> args{argv[0]};
  std::string defaults[] = {"--benchmark_repetitions=5",
                            "--benchmark_enable_random_interleaving=true",
                            "--benchmark_report_aggregates_only=true"};
  for (std::string& d : defaults) args.push_back(d.data());
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 1;

  benchmark::RegisterBenchmark("bare_loop", bare<false>)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("bare_loop_separate", bare<true>)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  for (const spectrum::Exponential how :
       {spectrum::Exponential::scalar, spectrum::Exponential::avx2,
        spectrum::Exponential::avx512}) {
    if (!spectrum::supported(how)) continue;
    benchmark::RegisterBenchmark(("spectrum/" + std::string(spectrum::name(how))).c_str(),
                                 spectrum_variant, how)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  benchmark::RegisterBenchmark("spectrum_file", spectrum_file)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("whole_run", whole_run)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();

  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_summary(reporter);
  benchmark::Shutdown();
  return 0;
}
