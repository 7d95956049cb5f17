// The breakpoint search's bound, fmax x ts at most 10000: inputs beyond it
// refused before any search, with one line naming the options, the table's
// columns or the description's keys; inputs at it computed as the model
// computes them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "export_run.hpp"
#include "fault_fixture.hpp"
#include "model/slip_velocity.hpp"
#include "sampling/source.hpp"

namespace {
using export_test::entries;
using export_test::run_export;
using export_test::two_segments;
using export_test::with;
using export_test::write_two_segments;
using json = nlohmann::json;
using testing_support::TempDir;
using testing_support::write_file;

constexpr const char* kBound =
    " is more than 10000, the most the breakpoint search is bounded for\n";

// Expects status 2, exactly `line` on standard error, and nothing written.
void expect_refused(const std::filesystem::path& dir, const std::vector<std::string>& args,
                    const std::string& line) {
  const auto before = entries(dir);
  const auto run = run_export(dir, args);
  std::string given;
  for (const auto& a : args) given += a + " ";
  EXPECT_EQ(run.status, 2) << given;
  EXPECT_EQ(run.err, line) << given;
  EXPECT_EQ(run.out, "") << given;
  EXPECT_EQ(entries(dir), before) << given;
}

// Each case: fmax and ts as given, and as the message writes them (the
// shortest text of the float each rounds to).
struct Beyond {
  const char* fmax;
  const char* ts;
  const char* written;
};
constexpr Beyond kBeyond[] = {
    {"1e29", "2", "1e+29 Hz x 2 s"},               // a walk of 2.5e7 trials, 130 times over
    {"100", "100.00001", "100 Hz x 100.00001 s"},  // just above the bound: 100.0000076...
    {"10000.001", "1", "10000.001 Hz x 1 s"},      // and by fmax
    {"6", "1e29", "6 Hz x 1e+29 s"},               // a long ts, on a coarse grid
};

TEST(SearchBound, APointBeyondItIsRefusedByItsOptions) {
  for (const Beyond& c : kBeyond) {
    for (const char* format : {"params", "csv", "srf"}) {
      TempDir dir;
      std::vector<std::string> args = {"--fmax", c.fmax, "--slip", "0.2",      "--vm",
                                       "1.4",    "--ts", c.ts,     "--format", format};
      if (std::string(c.ts) == "1e29") args = with(args, {"--dt", "1e28"});
      if (std::string(format) == "srf") {
        args = with(args, {"--lon", "0", "--lat", "0", "--depth", "1", "--strike", "0", "--dip",
                           "90", "--rake", "0", "--area", "1e6"});
      }
      expect_refused(
          dir.path(), with(args, {"--output", "out.txt"}),
          std::string("sliptf-export: --fmax and --ts: fmax x ts = ") + c.written + kBound);
    }
  }
}

constexpr const char* kHeader =
    "lon,lat,depth_km,strike,dip,rake,area_m2,tinit_s,slip_m,vm_m_per_s,ts_s,fmax_hz\n";
constexpr const char* kRow = "-118,34,3.5,90,90,0,1e6,0,4.65,4.32,2.8,6\n";

TEST(SearchBound, ATableRowBeyondItIsRefusedByItsColumns) {
  for (const Beyond& c : kBeyond) {
    if (std::string(c.ts) == "1e29") continue;  // its record alone is refused first
    TempDir dir;
    const std::string bad =
        std::string("-118,34,3.5,90,90,0,1e6,0,0.2,1.4,") + c.ts + "," + c.fmax + "\n";
    write_file(dir / "t.csv", std::string(kHeader) + kRow + kRow + bad + kRow);
    expect_refused(dir.path(), {"--subfaults", "t.csv", "--output", "out.srf"},
                   std::string("sliptf-export: t.csv line 4: columns 12 and 11 (fmax_hz, ts_s): "
                               "fmax x ts = ") +
                       c.written + kBound);
  }
  // The columns as the header places them.
  TempDir dir;
  write_file(dir / "t.csv",
             "fmax_hz,lon,lat,depth_km,strike,dip,rake,area_m2,tinit_s,slip_m,vm_m_per_s,ts_s\n"
             "1e29,-118,34,3.5,90,90,0,1e6,0,0.2,1.4,2\n");
  expect_refused(dir.path(), {"--subfaults", "t.csv", "--output", "out.srf"},
                 std::string("sliptf-export: t.csv line 2: columns 1 and 12 (fmax_hz, ts_s): "
                             "fmax x ts = 1e+29 Hz x 2 s") +
                     kBound);
}

TEST(SearchBound, ADescribedSubfaultBeyondItIsRefusedByItsKeys) {
  const struct {
    const char* what;
    void (*change)(json&);
    const char* expected;
    const char* slip_grid = export_test::kSlipGrid;
  } cases[] = {
      {"the default fmax", [](json& d) { d["function"]["fmax_hz"] = 1e29; },
       "segments[0] row 1 column 1: fmax_hz and ts_s: fmax x ts = 1e+29 Hz x 2 s"},
      // Segment 0's second asperity, whose first subfault is row 2 column 4
      // (ts 2 s there).
      {"an asperity's fmax",
       [](json& d) { d["segments"][0]["asperities"][1]["fmax_hz"] = 5000.001; },
       "segments[0] row 2 column 4: fmax_hz and ts_s: fmax x ts = 5000.001 Hz x 2 s"},
      // Segment 1's ts grid: 2.5 s, at the bound with 4000 Hz, but 3 s on
      // row 2 column 2 (slips the function reaches at 4000 Hz before it).
      {"a ts of the grid", [](json& d) { d["segments"][1]["fmax_hz"] = 4000; },
       "segments[1] row 2 column 2: fmax_hz and ts_s: fmax x ts = 4000 Hz x 3 s",
       "0.01,0.01,0.01,0.01\n0.01,0.01,0.01,0.01\n"},
  };
  for (const auto& c : cases) {
    for (const char* format : {"srf", "csv-table", "params"}) {
      SCOPED_TRACE(std::string(c.what) + " as " + format);
      TempDir dir;
      json d = two_segments();
      c.change(d);
      write_two_segments(dir.path(), d, c.slip_grid);
      expect_refused(dir.path(), {"--fault", "fault.json", "--format", format},
                     std::string("sliptf-export: ") + c.expected + kBound);
    }
  }
}

// At the bound (fmax x ts = 10000 exactly) the search runs to its end: the
// breakpoint and coefficients written are the model's own floats.
TEST(SearchBound, InputsAtItAreComputedAsTheModelComputesThem) {
  const struct {
    const char *fmax, *slip, *vm, *ts;
  } cases[] = {
      {"100", "3", "1.4", "100"}, {"10000", "0.03", "1.4", "1"}, {"1", "5", "0.3", "10000"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("fmax ") + c.fmax + ", ts " + c.ts);
    const exporter::Inputs in{std::strtof(c.fmax, nullptr), std::strtof(c.slip, nullptr),
                              std::strtof(c.vm, nullptr), std::strtof(c.ts, nullptr)};
    ASSERT_TRUE(model::search_bounded(in.fmax, in.ts));
    const exporter::Times t = exporter::derive(in);
    const model::Breakpoint found = model::vslip({}, in.slip, t.td, in.vm, t.tr, in.ts, {});
    ASSERT_TRUE(found.valid);

    TempDir dir;
    const auto run = run_export(dir.path(), {"--fmax", c.fmax, "--slip", c.slip, "--vm", c.vm,
                                             "--ts", c.ts, "--dt", "1", "--format", "params"});
    ASSERT_EQ(run.status, 0) << run.err;
    const json p = json::parse(run.out);
    const auto value = [&](const char* key) { return static_cast<float>(p.at(key).get<double>()); };
    EXPECT_EQ(value("td"), t.td);
    EXPECT_EQ(value("tr"), t.tr);
    EXPECT_EQ(value("tb"), found.tb);
    EXPECT_EQ(value("eps"), found.last.eps);
    EXPECT_EQ(value("b"), found.last.b);
    EXPECT_EQ(value("c"), found.last.c);
    EXPECT_EQ(value("ar"), found.last.ar);
    EXPECT_EQ(value("am"), found.am);
  }
}

}  // namespace
