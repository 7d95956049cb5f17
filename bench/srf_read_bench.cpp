// Speed of the SRF reader against counting the file's lines, on the SRF of
// a table of 100,000 subfaults (bench/make_subfaults.awk exported with
// sliptf-export --subfaults ... --dt 0.01: about 380 MB, 28 million samples),
// made in a temporary directory when the benchmark starts:
//
//   srf/read         srf::read, the whole file into columns (every core)
//   srf/wc_l         `wc -l FILE` run to its end (its process included: about
//                    a millisecond)
//   srf/plot         `sliptf-plot --srf FILE --output /dev/null` run to its
//                    end: the whole figure (where the build has the Python
//                    module, and so the command)
//
// Both report bytes a second; their times' ratio is the reader's cost in
// lines counted. The file is read from the page cache after the first run.
// Environment: ROWS (default 100000), SRF (an SRF to read instead of making
// one). Run: <build>/bench/srf_read_bench (SLIPTF_BENCH=ON).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "srf/rupture.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// Runs `args` to its end, standard output to `out` if given.
void run(std::vector<std::string> args, const std::string& out = {}) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!out.empty()) {
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  const int failed = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  if (failed != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    throw std::runtime_error("cannot run " + args[0]);
  }
}

// The SRF of the benchmark, made once in a directory removed at exit.
class Input {
 public:
  Input() {
    if (const char* given = std::getenv("SRF")) {
      path_ = given;
      return;
    }
    char tmpl[] = "/tmp/sliptf-srf-bench-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) throw std::runtime_error("cannot make a directory");
    dir_ = tmpl;
    const char* rows = std::getenv("ROWS");
    const std::string table = (dir_ / "fault.csv").string();
    path_ = dir_ / "fault.srf";
    run({"awk", "-v", std::string("n=") + (rows ? rows : "100000"), "-f",
         SLIPTF_SOURCE_DIR "/bench/make_subfaults.awk"},
        table);
    run({SLIPTF_EXPORT_BINARY, "--subfaults", table, "--dt", "0.01", "--output", path_.string()});
    fs::remove(table);
  }
  ~Input() {
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  const fs::path& path() const { return path_; }
  std::size_t size() const { return fs::file_size(path_); }

 private:
  fs::path dir_, path_;
};

const Input& input() {
  static const Input made;
  return made;
}

void read_srf(benchmark::State& state) {
  const Input& in = input();
  std::size_t points = 0;
  for (auto _ : state) {
    const srf::Rupture r = srf::read(in.path());
    points = r.points.size();
    benchmark::DoNotOptimize(r.points.sr1.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
  state.counters["points"] = static_cast<double>(points);
}
BENCHMARK(read_srf)->Name("srf/read")->Unit(benchmark::kMillisecond)->UseRealTime();

void wc_lines(benchmark::State& state) {
  const Input& in = input();
  for (auto _ : state) run({"wc", "-l", in.path().string()}, "/dev/null");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}
BENCHMARK(wc_lines)->Name("srf/wc_l")->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef SLIPTF_PLOT_COMMAND
void plot(benchmark::State& state) {
  const Input& in = input();
  for (auto _ : state) {
    run({SLIPTF_PLOT_COMMAND, "--srf", in.path().string(), "--output", "/dev/null"});
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}
BENCHMARK(plot)->Name("srf/plot")->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

}  // namespace

BENCHMARK_MAIN();
