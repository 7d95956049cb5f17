// The export on a system that makes only a few threads, end to end: a
// thread that cannot be made leaves its work to the threads that exist, the
// calling thread alone at the least, and the export writes the same bytes
// with status 0, for a table (staged in a file, and to standard output,
// where every row is checked first) and for a described fault (its SRF and
// its table). The system is the export with pthread_create preloaded to
// fail after the first few threads, as a limit on processes (ulimit -u) or
// on the address space (ulimit -v) makes it fail, but at the same thread in
// every run; and the export under a real limit on the address space.
#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "export_run.hpp"

namespace {
using export_test::read_srf;
using export_test::run_export;
using export_test::RunOptions;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// 6000 rows in two segments, each row's slip its own (every function
// computed), 282 samples a record at --dt 0.01: about 25 MB of SRF, in
// some 25 chunks of points and, as read, 5 blocks of table.
std::string table() {
  std::string t =
      "lon,lat,depth_km,strike,dip,rake,area_m2,tinit_s,slip_m,vm_m_per_s,ts_s,fmax_hz,"
      "segment\n";
  char row[160];
  for (int i = 0; i < 6000; ++i) {
    const int column = i % 100, line = i / 100;
    std::snprintf(row, sizeof row, "%.4f,%.4f,%.3f,90,90,0,1e6,%.3f,%.4f,4.32,2.8,6,%c\n",
                  -118 + 0.01 * column, 34 + 0.001 * (line % 30), 2 + 0.1 * (line % 30),
                  0.01 * column, 2 + 0.0001 * i, line < 30 ? 'a' : 'b');
    t += row;
  }
  return t;
}

// One segment of 60 x 40 subfaults (2400 points, about 10 MB of SRF).
nlohmann::json fault() {
  return {{"segments",
           {{{"top_centre", {{"lon", 10}, {"lat", 40}}},
             {"top_depth_km", 0},
             {"strike", 90},
             {"dip", 60},
             {"rake", 0},
             {"length_km", 60},
             {"width_km", 20},
             {"subfaults_along_strike", 60},
             {"subfaults_down_dip", 40}}}},
          {"hypocentre", {{"segment", 0}, {"along_strike_km", 0}, {"down_dip_km", 10}}},
          {"rupture_velocity_m_per_s", 2500},
          {"medium", {{"vs_m_per_s", 3000}, {"density_kg_per_m3", 2500}}},
          {"function", {{"fmax_hz", 6}, {"vm_m_per_s", 1}, {"ts_s", 2}, {"slip_m", 0.7}}}};
}

struct ThreadCase {
  const char* name;
  std::vector<std::string> args;  // written to out.srf, or to standard output without --output
  bool srf = true;                // an SRF, not a table
};

const ThreadCase kCases[] = {
    {"table_to_a_file", {"--subfaults", "t.csv", "--output", "out.srf"}},
    {"table_to_standard_output", {"--subfaults", "t.csv"}},
    {"fault_srf", {"--fault", "fault.json", "--output", "out.srf"}},
    {"fault_table",
     {"--fault", "fault.json", "--format", "csv-table", "--output", "out.srf"},
     false},
};

// The inputs laid out in a folder of their own, and the export's bytes as
// the case writes them (its file, or its standard output).
class FewThreads : public testing::TestWithParam<ThreadCase> {
 protected:
  void SetUp() override {
    write_file(dir_ / "t.csv", table());
    write_file(dir_ / "fault.json", fault().dump());
  }
  export_test::Run run(const std::string& threads, const RunOptions& o = {}) {
    return run_export(dir_.path(), export_test::with(GetParam().args, {"--threads", threads}), o);
  }
  std::string output(const export_test::Run& r) {
    const std::vector<std::string>& args = GetParam().args;
    const bool to_file = args.size() % 2 == 0 && args[args.size() - 2] == "--output";
    return to_file ? read_file(dir_ / "out.srf") : r.out;
  }
  TempDir dir_;
};

// The bytes of the export as it runs with every thread it asks for, and
// then on a system that makes none, one or three of them: the same, status
// 0, the same on standard error, and the system did refuse threads.
TEST_P(FewThreads, SameBytesWithTheThreadsThatExist) {
  const auto whole = run("8");
  ASSERT_EQ(whole.status, 0) << whole.err;
  const std::string expected = output(whole);
  if (GetParam().srf) {
    ASSERT_GE(read_srf(expected).points.size(), 2400u);
  }
  for (const char* few : {"0", "1", "3"}) {
    RunOptions o;
    o.environment = {std::string("LD_PRELOAD=") + SLIPTF_FEW_THREADS,
                     std::string("FEW_THREADS=") + few,
                     "FEW_THREADS_REPORT=" + (dir_ / "threads.txt").string(),
                     "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"};
    const auto r = run("8", o);
    EXPECT_EQ(r.status, 0) << few << " threads: " << r.err;
    EXPECT_EQ(r.err, whole.err) << few << " threads";
    EXPECT_TRUE(output(r) == expected) << few << " threads: other bytes";
    long made = -1, refused = -1;
    ASSERT_EQ(std::sscanf(read_file(dir_ / "threads.txt").c_str(), "made %ld refused %ld", &made,
                          &refused),
              2);
    EXPECT_EQ(made, std::stol(few));
    EXPECT_GT(refused, 0) << few << " threads";
  }
}

// Under a limit on the address space of 2 GB, 1 GB and 600 MB, 256 threads
// asked for: each stack and each heap the allocator reserves for a thread
// take of it, and the export makes no more of them than leave room for the
// work, with the same bytes and status 0.
TEST_P(FewThreads, SameBytesUnderALimitOnTheAddressSpace) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's shadow memory takes more address space than any limit leaves";
#endif
  const auto whole = run("8");
  ASSERT_EQ(whole.status, 0) << whole.err;
  const std::string expected = output(whole);
  for (const long kb : {2'000'000L, 1'000'000L, 600'000L}) {
    RunOptions o;
    o.address_space_limit = kb * 1024;
    const auto r = run("256", o);
    EXPECT_EQ(r.status, 0) << kb << " kB: " << r.err;
    EXPECT_EQ(r.err, whole.err) << kb << " kB";
    EXPECT_TRUE(output(r) == expected) << kb << " kB: other bytes";
  }
}

INSTANTIATE_TEST_SUITE_P(Exports, FewThreads, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
