// Bad usage and bad input: one line naming the argument (or the table's line
// and column), exit status 2, nothing written. A failed write: exit status 1
// and no file left behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <utility>

#include "export_run.hpp"
#include "fault_fixture.hpp"
#include "numbers/numbers.hpp"

namespace {
using export_test::entries;
using export_test::example_source;
using export_test::run_export;
using export_test::with;
using testing_support::TempDir;
using testing_support::write_file;

std::vector<std::string> source(const char* fmax, const char* slip, const char* vm,
                                const char* ts) {
  return {"--fmax", fmax, "--slip", slip, "--vm", vm, "--ts", ts};
}

const std::vector<std::string> kPoint = {"--format", "srf", "--lon",    "-118", "--lat", "34",
                                         "--depth",  "3.5", "--strike", "90",   "--dip", "90",
                                         "--rake",   "0",   "--area",   "1e6"};

// The point with one option's value replaced.
std::vector<std::string> point_with(const std::string& name, const std::string& value) {
  std::vector<std::string> p = kPoint;
  for (std::size_t i = 0; i + 1 < p.size(); ++i) {
    if (p[i] == name) p[i + 1] = value;
  }
  return with(example_source(), p);
}

// Expects status 2, a single line on standard error containing `what`, and an
// untouched directory.
void expect_refused(const std::vector<std::string>& args, const std::string& what) {
  TempDir dir;
  const auto run = run_export(dir.path(), with(args, {"--output", "out.txt"}));
  std::string line;
  for (const auto& a : args) line += a + " ";
  EXPECT_EQ(run.status, 2) << line << "\n" << run.err;
  EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << line << "\n" << run.err;
  EXPECT_NE(run.err.find(what), std::string::npos) << line << "\n" << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_TRUE(entries(dir.path()).empty()) << line;
}

TEST(BadUsage, OneLineNamingTheArgumentStatusTwoAndNoFile) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--slip", "4.65", "--vm", "4.32", "--ts", "2.8"}, "--fmax is required"},
      {with(example_source(), {"--bogus"}), "--bogus"},
      {with(example_source(), {"--format", "xyz"}), "--format: 'xyz'"},
      {source("abc", "4.65", "4.32", "2.8"), "--fmax: 'abc' is not a number"},
      {source("6", "4.65x", "4.32", "2.8"), "--slip: '4.65x' is not a number"},
      {source("nan", "4.65", "4.32", "2.8"), "--fmax: nan is not finite"},
      {source("6", "inf", "4.32", "2.8"), "--slip: inf is not finite"},
      {source("6", "4.65", "1e999", "2.8"), "--vm: '1e999' is beyond the range of a float"},
      {source("6", "-1", "4.32", "2.8"), "--slip: -1 is not positive"},
      // One source without slip has no function (a fault's subfault may).
      {source("6", "0", "4.32", "2.8"), "--slip: 0 is not positive"},
      {source("6", "4.65", "0", "2.8"), "--vm: 0 is not positive"},
      {source("0", "4.65", "4.32", "2.8"), "--fmax: 0 is not positive"},
      {source("6", "4.65", "4.32", "-2.8"), "--ts: -2.8 is not positive"},
      {with(example_source(), {"--dt", "0"}), "--dt: 0 is not positive"},
      {with(example_source(), {"--dt", "1e-3x"}), "--dt: '1e-3x' is not a number"},
      {with(example_source(), {"--duration", "3", "--samples", "10"}), "--duration"},
      {with(example_source(), {"--samples", "1"}), "--samples: 1 is below 2"},
      {with(example_source(), {"--samples", "ten"}), "--samples: 'ten' is not a whole number"},
      {with(example_source(), {"--format", "specfem", "--dt", "0.01"}), "--nstep is required"},
      {with(example_source(), {"--format", "specfem", "--nstep", "100"}), "--dt is required"},
      {with(example_source(), {"--format", "sw4", "--samples", "6"}),
       "--samples: 6 samples, sw4 needs at least 7"},
      {with(example_source(), {"--format", "sw4", "--duration", "0.05"}),
       "--duration: 6 samples, sw4 needs at least 7"},
      {with(example_source(), {"--nstep", "100"}), "--nstep cannot be used"},
      {with(example_source(), {"--m0", "1e17"}), "--m0 cannot be used without --format sw4"},
      {with(example_source(), {"--format", "sw4", "--m0", "1e17", "--area", "1e6"}),
       "--area cannot be used with --m0"},
      {with(example_source(), {"--format", "specfem", "--dt", "0.01", "--nstep", "300", "--m0",
                               "1e17", "--vs", "3000"}),
       "--vs cannot be used with --m0"},
      {with(example_source(), {"--format", "sw4", "--m0", "0"}), "--m0: 0 is not positive"},
      {with(example_source(), {"--format", "sw4", "--m0", "1e17x"}),
       "--m0: '1e17x' is not a number"},
      {with(example_source(), {"--format", "sw4", "--solver-dir", "."}),
       "--solver-dir cannot be used without --format specfem"},
      {with(example_source(),
            {"--format", "specfem", "--dt", "0.01", "--nstep", "300", "--solver-dir", ""}),
       "--solver-dir: empty directory name"},
      {with(example_source(), {"--format", "srf", "--lon", "1"}), "--lat is required"},
      {point_with("--area", "0"), "--area: 0 is not positive"},
      {point_with("--area", "-5"), "--area: -5 is not positive"},
      {point_with("--depth", "-1"), "--depth: -1 is out of range"},
      {point_with("--depth", "7000"), "--depth: 7000 is out of range"},
      {point_with("--lat", "91"), "--lat: 91 is out of range"},
      {with(point_with("--lat", "34"), {"--srf-version", "3.0"}), "--srf-version"},
      {with(example_source(), {"--threads", "4"}), "--threads cannot be used"},
      {{"--subfaults", "none.csv"}, "--subfaults: cannot read none.csv"},
      {source("6", "1", "1", "1e30"),
       "--ts: more than the 10000000 samples allowed at --dt 0.01 s"},
      {with(source("6", "1", "1", "3"), {"--dt", "100"}),
       "--dt: every sample of the function is zero"},
  };
  for (const auto& [args, what] : cases) expect_refused(args, what);
}

TEST(BadUsage, AMistypedOptionIsNamedWithTheNearestOne) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {with(example_source(), {"--tss", "3"}), "--tss: no such option; did you mean --ts?\n"},
      {with(example_source(), {"--fmaxx=3"}), "--fmaxx: no such option; did you mean --fmax?\n"},
      {with(example_source(), {"--no-rescal"}),
       "--no-rescal: no such option; did you mean --no-rescale?\n"},
      {with(example_source(), {"--trunkate"}),
       "--trunkate: no such option; did you mean --truncate?\n"},
      // Nothing near: the name alone.
      {with(example_source(), {"--bogus"}), "--bogus: no such option\n"},
      {with(example_source(), {"3"}), "'3': an argument that is no option's value\n"},
  };
  for (const auto& [args, what] : cases) expect_refused(args, "sliptf-export: " + what);
}

// Every value the messages echo, and every product written, finite; each
// number read by one rule: a plain decimal number, no blanks around it and
// no '+', real or whole.
TEST(BadUsage, ValuesOutsideTheirRulesAreRefusedNamingTheOption) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      // --dt a normal float, its sample times finite.
      {with(example_source(), {"--dt", "1e-45", "--samples", "3"}),
       "--dt: 1.4013e-45 is below 1.17549e-38, the smallest normal float"},
      {with(example_source(), {"--dt", "1e-39"}), "--dt: 1e-39 is below 1.17549e-38"},
      {with(example_source(), {"--dt", "1e31"}),
       "--dt: 1e+31 is out of range [1.17549e-38, 1e+30]"},
      // The SRF's cm/s, g/cm^3 and cm^2, and mu area slip, finite.
      {point_with("--area", "1e31"), "--area: 1e+31 is out of range (0, 1e+30]"},
      {with(point_with("--area", "1e6"), {"--vs", "1e307"}),
       "--vs: 1e+307 is out of range [0, 100000]"},
      {with(point_with("--area", "1e6"), {"--density", "2e5"}),
       "--density: 200000 is out of range [0, 100000]"},
      {with(example_source(), {"--format", "sw4", "--m0", "1e31"}),
       "--m0: 1e+31 is out of range (0, 1e+30]"},
      // One number rule for reals and whole numbers.
      {source("+6", "4.65", "4.32", "2.8"), "--fmax: '+6' is not a number"},
      {source(" 6", "4.65", "4.32", "2.8"), "--fmax: ' 6' is not a number"},
      {source("6", "4.65 ", "4.32", "2.8"), "--slip: '4.65 ' is not a number"},
      {source("6", "4.65", "0x4", "2.8"), "--vm: '0x4' is not a number"},
      {with(example_source(), {"--samples", "+300"}), "--samples: '+300' is not a whole number"},
      {with(example_source(), {"--samples", " 300"}), "--samples: ' 300' is not a whole number"},
      {with(example_source(), {"--samples", "3e2"}), "--samples: '3e2' is not a whole number"},
      {with(example_source(), {"--samples", "99999999999999999999"}),
       "--samples: '99999999999999999999' is out of range"},
      // --threads up to the machine's limit, never cut to an int.
      {{"--subfaults", "none.csv", "--threads", "1000000"}, "--threads: 1000000 is more than "},
      {{"--subfaults", "none.csv", "--threads", "1000000"}, "the most this machine allows"},
      {{"--subfaults", "none.csv", "--threads", "9223372036854775807"},
       "--threads: 9223372036854775807 is more than "},
      {{"--subfaults", "none.csv", "--threads", "0"}, "--threads: 0 is below 1"},
      // A value that is an option's name: the option lacks its value.
      {with(example_source(), {"--output", "--fmax"}),
       "--output: '--fmax' is an option, not --output's value"},
      {with({"--output", "--fmax", "6"}, {"--slip", "4.65", "--vm", "4.32", "--ts", "2.8"}),
       "--output: '--fmax' is an option"},
      {with(example_source(), {"--format", "3"}),
       "--format: '3' is not one of csv, sw4, specfem, srf, params or csv-table"},
      {with(example_source(), {"--format", "csv-table"}),
       "--format: a single source is written as csv, sw4, specfem, srf or params"},
      {with(point_with("--area", "1e6"), {"--srf-version", "1.0", "--density", "2700"}),
       "--density cannot be used with --srf-version 1.0 (it has no DEN)"},
      {with(example_source(), {"--samples", "300", "--duration", "3"}),
       "--samples cannot be used with --duration"},
      // Options that go with a single source only.
      {{"--subfaults", "none.csv", "--verbose"}, "--verbose cannot be used with --subfaults"},
      {{"--subfaults", "none.csv", "--lon", "3"},
       "--lon cannot be used with --subfaults (the table gives it for each subfault)"},
      {{"--fault", "none.json", "--m0", "3"}, "--m0 cannot be used with --fault"},
      // And with a described fault only.
      {{"--subfaults", "none.csv", "--realisations", "3"},
       "--realisations cannot be used with --subfaults (realisations are drawn from a described "
       "fault, --fault)"},
      {with(example_source(), {"--realisation", "2"}),
       "--realisation cannot be used without --fault"},
      {{"--fault", "none.json", "--realisations", "0"}, "--realisations: 0 is below 1"},
      {{"--fault", "none.json", "--format", "params", "--samples", "300"},
       "--samples cannot be used without --format srf"},
  };
  for (const auto& [args, what] : cases) expect_refused(args, what);
}

// A refusal states the range as it is, as the help does: a bracket for an
// end allowed, a parenthesis for one excluded, a float's ends the floats
// their values round to, and the value with the digits that tell it from
// an end it would otherwise look like. A whole number's refusal says what
// is expected.
TEST(BadUsage, ARefusalStatesTheTrueRange) {
  const std::string threads =
      std::to_string(std::max(256L, 4 * static_cast<long>(std::thread::hardware_concurrency())));
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {point_with("--lat", "90.0000001"), "--lat: 90.0000001 is out of range [-90, 90]"},
      {point_with("--strike", "-360.00000001"),
       "--strike: -360.00000001 is out of range [-360, 360]"},
      {with(point_with("--area", "1e6"), {"--vs", "100000.0001"}),
       "--vs: 100000.0001 is out of range [0, 100000]"},
      {point_with("--area", "1.0000001e30"), "--area: 1.0000001e+30 is out of range (0, 1e+30]"},
      {with(example_source(), {"--format", "sw4", "--m0", "2e30"}),
       "--m0: 2e+30 is out of range (0, 1e+30]"},
      {with(example_source(), {"--dt", "1.0000001e30"}),
       "--dt: 1.0000001e+30 is out of range [1.17549e-38, 1e+30]"},
      {with(example_source(), {"--dt", "1.1754942e-38"}),
       "--dt: 1.1754942e-38 is below 1.17549e-38, the smallest normal float"},
      {with(example_source(), {"--samples", "8.000000000000001"}),
       "--samples: '8.000000000000001' is not a whole number (expected: digits only, 2 or more)"},
      {with(example_source(), {"--format", "specfem", "--dt", "0.01", "--nstep", "2.5"}),
       "--nstep: '2.5' is not a whole number (expected: digits only, 1 or more)"},
      {{"--subfaults", "none.csv", "--threads", "1.5"},
       "--threads: '1.5' is not a whole number (expected: digits only, 1 to " + threads + ")"},
  };
  for (const auto& [args, what] : cases) expect_refused(args, "sliptf-export: " + what + "\n");
  // The ends themselves pass the range (--dt 1e30 is the float nearest to
  // it), to be refused by the rules of the record instead.
  const std::pair<const char*, std::string> ends[] = {
      {"1e30", "sliptf-export: --dt: every sample of the function is zero"},
      {"1.17549435e-38",
       "sliptf-export: --samples: 3 samples end before the function comes to "
       "rest"}};
  for (const auto& [dt, why] : ends) {
    TempDir dir;
    const auto run = run_export(
        dir.path(), with(example_source(), {"--dt", dt, "--format", "params", "--samples", "3"}));
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err.rfind(why, 0), 0u) << run.err;
  }
}

// At the ends of the ranges every number written is finite: the SRF's cm^2,
// cm/s and g/cm^3, and mu A D in SW4's line, 1e5 x (1e5)^2 x 1e30 x the
// float slip 4.6500001 = 4.650000095e+45 N m.
TEST(BadUsage, AtTheEndsOfTheRangesEveryNumberWrittenIsFinite) {
  const std::vector<std::string> ends = {"--lon",    "360",  "--lat", "-90", "--depth",   "6371",
                                         "--strike", "-360", "--dip", "90",  "--rake",    "360",
                                         "--area",   "1e30", "--vs",  "1e5", "--density", "100000"};
  TempDir dir;
  const auto sw4 = run_export(dir.path(), with(with(example_source(), {"--format", "sw4"}), ends));
  ASSERT_EQ(sw4.status, 0) << sw4.err;
  EXPECT_NE(sw4.err.find(" m0=4.650000095e+45 "), std::string::npos) << sw4.err;
  const auto srf = run_export(dir.path(), with(with(example_source(), {"--format", "srf"}), ends));
  ASSERT_EQ(srf.status, 0) << srf.err;
  const export_test::SrfFile f = export_test::read_srf(srf.out);
  ASSERT_EQ(f.points.size(), 1u);
  const std::vector<double> head = {360, -90, 6371, -360, 90, 1e34, 0, 0.01, 1e7, 100};
  ASSERT_EQ(f.points[0].head.size(), head.size());
  for (std::size_t i = 0; i < head.size(); ++i) {
    EXPECT_NEAR(f.points[0].head[i], head[i], 1e-5 * std::abs(head[i])) << i;
  }
  for (const double v : f.points[0].sr1) EXPECT_TRUE(std::isfinite(v));
}

// Whatever the bytes of a value, the message is one line: control bytes, a
// NUL and invalid UTF-8 shown as escapes; valid UTF-8 as it is.
TEST(BadUsage, EveryMessageIsOneLineWhateverTheBytesOfTheValues) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {source("4\n5", "4.65", "4.32", "2.8"), "--fmax: '4\\n5' is not a number"},
      {source("6", "4\r\t5", "4.32", "2.8"), "--slip: '4\\r\\t5' is not a number"},
      {source("6", "4.65", "\xff\x1b[2J", "2.8"), "--vm: '\\xFF\\x1B[2J' is not a number"},
      {source("6", "4.65", "4.32", "2,8\xc3\xa9"), "--ts: '2,8\xc3\xa9' is not a number"},
      {with(example_source(), {"--format", "sw4\nsrf"}), "--format: 'sw4\\nsrf' is not one"},
      {{"--subfaults", "a\nb.csv"}, "--subfaults: cannot read a\\nb.csv"},
      {with(example_source(), {"--tss\n"}), "--tss\\n: no such option"},
  };
  for (const auto& [args, what] : cases) expect_refused(args, what);
}

TEST(BadInput, NoValidFunctionIsRefusedWithTheReasonAndTheLimit) {
  // Beyond any breakpoint up to tr: the samples would be not-a-number.
  expect_refused(source("6", "100", "4.32", "2.8"), "slip 100 m is more than");
  expect_refused(source("6", "100", "4.32", "2.8"), "at most 7.635");
  // Below the rising phase's own slip: the rising phase would go negative.
  expect_refused(source("6", "0.01", "4.32", "2.8"), "slip 0.01 m is less than");
  expect_refused(source("6", "0.01", "4.32", "2.8"), "at least 4/3 vm td = 0.3055");
  // A duration too short for any function of these vm and fmax.
  expect_refused(source("6", "1", "1", "1e-30"), "no slip gives a valid function for vm 1 m/s");
  // A decay that would start before 2 td (ts = 4.76 s, 3 td = 9.17 s): the
  // samples are finite, the function is not this model's.
  expect_refused(source("0.104121", "0.0001", "8.54078", "4.75573"),
                 "no slip gives a valid function for vm 8.54078 m/s, ts 4.75573 s");
}

TEST(ShortRecord, RefusedWithTheLengthItNeedsForEachOptionAndFormat) {
  // ts = 2.8 s lies on the 0.01 s grid (sample 280, where the decay ends at
  // zero); the function is at rest from the next sample: 0 .. 2.81 s, 282
  // samples. On a 0.5 s grid: 0 .. 3 s, 7 samples.
  const std::string tail = " before the function comes to rest at ts = 2.8 s: at least ";
  const std::string by_time = "2.81 s (282 samples at --dt 0.01) needed, or --truncate to cut it";
  const std::string by_count = "282 samples (2.81 s at --dt 0.01) needed, or --truncate to cut it";
  const std::vector<std::string> specfem = {"--format", "specfem", "--dt", "0.01"};
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {with(example_source(), {"--duration", "1"}), "--duration: 1 s ends" + tail + by_time},
      // The sample at ts itself is not past it.
      {with(point_with("--lat", "34"), {"--duration", "2.8"}),
       "--duration: 2.8 s ends" + tail + by_time},
      {with(example_source(), {"--format", "params", "--samples", "281"}),
       "--samples: 281 samples end" + tail + by_count},
      {with(example_source(), {"--format", "sw4", "--samples", "200"}),
       "--samples: 200 samples end" + tail + by_count},
      {with(example_source(), {"--dt", "0.5", "--duration", "2.9"}),
       "--duration: 2.9 s ends" + tail +
           "3 s (7 samples at --dt 0.5) needed, or --truncate to cut it"},
      {with(with(example_source(), specfem), {"--nstep", "400", "--duration", "1"}),
       "--duration: 1 s ends" + tail + by_time},
      // The onset, 0.5 s, is 50 steps; the function's 282 samples follow: steps 0 .. 331.
      {with(with(example_source(), specfem), {"--nstep", "331", "--onset", "0.5"}),
       "--nstep: 331 steps end before the function comes to rest at ts = 2.8 s after the onset "
       "0.5 s: at least 332 steps (3.31 s at --dt 0.01) needed, or --truncate to cut it"},
      {with(example_source(), {"--format", "specfem", "--dt", "0.5", "--nstep", "6"}),
       "--nstep: 6 steps end" + tail + "7 steps (3 s at --dt 0.5) needed, or --truncate to cut it"},
  };
  for (const auto& [args, what] : cases) expect_refused(args, "sliptf-export: " + what + "\n");
}

constexpr const char* kHeader =
    "lon,lat,depth_km,strike,dip,rake,area_m2,tinit_s,slip_m,vm_m_per_s,ts_s,fmax_hz\n";
constexpr const char* kRow = "-118,34,3.5,90,90,0,1e6,0,4.65,4.32,2.8,6\n";

// A table with the good row repeated and `bad` as line `line` (from 2).
std::string table(int line, const std::string& bad, int rows = 5) {
  std::string t = kHeader;
  for (int i = 2; i < 2 + rows; ++i) t += i == line ? bad : kRow;
  return t;
}

void expect_table_refused(const std::string& text, const std::string& what,
                          const std::vector<std::string>& extra = {}) {
  TempDir dir, work;
  write_file(dir / "t.csv", text);
  const auto run = run_export(
      work.path(), with({"--subfaults", (dir / "t.csv").string(), "--output", "out.srf"}, extra));
  EXPECT_EQ(run.status, 2) << run.err;
  EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
  EXPECT_NE(run.err.find(what), std::string::npos) << run.err;
  EXPECT_TRUE(entries(work.path()).empty());
}

TEST(BadTable, TheLineAndColumnOfTheFault) {
  expect_table_refused("", "t.csv is empty: no header line");
  expect_table_refused("\n \t\r\n\n", "t.csv holds only blank lines: no header line");
  expect_table_refused("lon,lat\n", "line 1: no column 'depth_km'");
  expect_table_refused(std::string(kHeader).replace(0, 3, "lng") + kRow,
                       "line 1: column 1: unknown column name 'lng'");
  // A byte-order mark is dropped only where a spreadsheet writes it, at the
  // start of the file: not part of the name in the message, and anywhere else
  // a character of the name.
  expect_table_refused("\xEF\xBB\xBF" + std::string(kHeader).replace(0, 3, "lng") + kRow,
                       "line 1: column 1: unknown column name 'lng'");
  expect_table_refused(std::string(kHeader).replace(4, 0, "\xEF\xBB\xBF") + kRow,
                       "line 1: column 2: unknown column name '\xEF\xBB\xBFlat'");
  expect_table_refused("\n\xEF\xBB\xBF" + std::string(kHeader) + kRow,
                       "line 2: column 1: unknown column name '\xEF\xBB\xBFlon'");
  expect_table_refused(table(3, "-118,34,3.5,90,90,0,1e6,0,4.65,4.32,2.8\n"),
                       "line 3: 11 columns, the header names 12");
  expect_table_refused(table(4, "-118,34,3.5,90,90,0,1e6,0,abc,4.32,2.8,6\n"),
                       "line 4: column 9 (slip_m): 'abc' is not a number");
  expect_table_refused(table(2, "-118,34,3.5,90,90,0,1e6,0,4.65,nan,2.8,6\n"),
                       "line 2: column 10 (vm_m_per_s): nan is not finite");
  expect_table_refused(table(5, "-118,34,3.5,90,90,0,0,0,4.65,4.32,2.8,6\n"),
                       "line 5: column 7 (area_m2): 0 is not positive");
  expect_table_refused(table(6, "-118,34,-2,90,90,0,1e6,0,4.65,4.32,2.8,6\n"),
                       "line 6: column 3 (depth_km): -2 is out of range");
  expect_table_refused(table(3, "-118,34,3.5,90,90,0,1e6,0,4.65,4.32,0,6\n"),
                       "line 3: column 11 (ts_s): 0 is not positive");
  expect_table_refused(table(3, "-118,34,3.5,90,90,0,1e6,0,4.65,4.32,2.8,\n"),
                       "line 3: column 12 (fmax_hz): empty value");
  expect_table_refused(table(4, "-118,34,3.5,90,90,0,1e6,0,100,4.32,2.8,6\n"),
                       "line 4: slip 100 m is more than");
  expect_table_refused(table(2, kRow),
                       "--format: a table of subfaults is written as srf, params or specfem",
                       {"--format", "csv"});
  // A slip of 0 is a subfault without slip; below it, refused with its place.
  expect_table_refused(table(4, "-118,34,3.5,90,90,0,1e6,0,-0.5,4.32,2.8,6\n"),
                       "t.csv line 4: column 9 (slip_m): -0.5 is below 0");
  // The rules of a single point's options, for the same quantities.
  expect_table_refused(table(3, "-118,34,3.5,90,90,0,1e31,0,4.65,4.32,2.8,6\n"),
                       "line 3: column 7 (area_m2): 1e+31 is out of range (0, 1e+30]");
  expect_table_refused(table(3, "-118,34,3.5,90,90,0,1e6,0,+4.65,4.32,2.8,6\n"),
                       "line 3: column 9 (slip_m): '+4.65' is not a number");
  std::string medium = kHeader;
  medium.insert(medium.size() - 1, ",vs_m_per_s,density_kg_per_m3");
  medium += "-118,34,3.5,90,90,0,1e6,0,4.65,4.32,2.8,6,3200,2700\n";
  expect_table_refused(medium + "-118,34,3.5,90,90,0,1e6,0,4.65,4.32,2.8,6,1e307,2700\n",
                       "line 3: column 13 (vs_m_per_s): 1e+307 is out of range [0, 100000]");
  // SRF 1.0 has no VS and DEN: refused as columns as they are as options.
  expect_table_refused(medium,
                       "t.csv line 1: column 13 (vs_m_per_s): cannot be used with --srf-version "
                       "1.0 (it has no VS)",
                       {"--srf-version", "1.0"});
  std::string density = kHeader;
  density.insert(density.size() - 1, ",density_kg_per_m3");
  expect_table_refused(density + "-118,34,3.5,90,90,0,1e6,0,4.65,4.32,2.8,6,2700\n",
                       "line 1: column 13 (density_kg_per_m3): cannot be used with --srf-version "
                       "1.0 (it has no DEN)",
                       {"--srf-version", "1.0"});
  // Whatever the bytes of a field, one line: a NUL, a CR inside, invalid UTF-8.
  const std::string nul("-118,34,3.5,90,90,0,1e6,0,4\0.6,4.32,2.8,6\n", 43);
  expect_table_refused(table(3, nul), "line 3: column 9 (slip_m): '4\\x00.6' is not a number");
  expect_table_refused(table(4, "-118,34,3.5,90,90,0,1e6,0,4.65,4\r2,2.8,6\n"),
                       "line 4: column 10 (vm_m_per_s): '4\\r2' is not a number");
  expect_table_refused(std::string(kHeader).replace(0, 3, "l\xe9n") + kRow,
                       "line 1: column 1: unknown column name 'l\\xE9n'");
}

// A fault description with the value at `pointer` ("/segments/1/dip")
// written as the text `raw`, and the key path the refusal names
// ("segments[1].dip").
std::string described_with(const std::filesystem::path& dir, const std::string& pointer,
                           const std::string& raw) {
  nlohmann::json d = export_test::two_segments();
  d[nlohmann::json::json_pointer(pointer)] = "@";
  export_test::write_two_segments(dir, d);
  std::string text = testing_support::read_file(dir / "fault.json");
  text.replace(text.find("\"@\""), 3, raw);
  write_file(dir / "fault.json", text);
  std::string path;
  std::size_t at = 1;
  while (at <= pointer.size()) {
    const std::size_t end = std::min(pointer.find('/', at), pointer.size());
    const std::string token = pointer.substr(at, end - at);
    const bool index = token.find_first_not_of("0123456789") == std::string::npos;
    path += index ? "[" + token + "]" : (path.empty() ? "" : ".") + token;
    at = end + 1;
  }
  return path;
}

// A point's options, a table's columns and a fault description's keys
// follow the same rules: the same bad value gives the same reason, named by
// the option, by the column or by the key.
TEST(BadTable, EachColumnAndKeyIsRefusedAsItsOptionIs) {
  const struct {
    const char* option;
    int column;  // from 1, in the header below
    const char* name;
    const char* value;
    const char* reason;
    // Where a description has the quantity (a JSON number), a key of it.
    const char* key = nullptr;
  } cases[] = {
      {"--lon", 1, "lon", "361", "361 is out of range [-360, 360]", "/segments/0/top_centre/lon"},
      {"--lat", 2, "lat", "-91", "-91 is out of range [-90, 90]", "/segments/1/top_centre/lat"},
      {"--depth", 3, "depth_km", "6372", "6372 is out of range [0, 6371]",
       "/segments/0/top_depth_km"},
      {"--depth", 3, "depth_km", "-1", "-1 is out of range [0, 6371]", "/segments/1/top_depth_km"},
      {"--depth", 3, "depth_km", "7e3", "7000 is out of range [0, 6371]",
       "/medium/layers/2/top_km"},
      {"--strike", 4, "strike", "1e3", "1000 is out of range [-360, 360]", "/segments/1/strike"},
      {"--dip", 5, "dip", "95", "95 is out of range [0, 90]", "/segments/1/dip"},
      {"--dip", 5, "dip", "90.5", "90.5 is out of range [0, 90]", "/segments/0/dip"},
      {"--dip", 5, "dip", "90.0000001", "90.0000001 is out of range [0, 90]", "/segments/0/dip"},
      {"--dip", 5, "dip", "-1e400", "'-1e400' is beyond the range of a double", "/segments/0/dip"},
      {"--rake", 6, "rake", "-inf", "-inf is not finite"},
      {"--rake", 6, "rake", "-360.5", "-360.5 is out of range [-360, 360]", "/segments/0/rake"},
      {"--area", 7, "area_m2", "0", "0 is not positive"},
      {"--tinit", 8, "tinit_s", "-1", "-1 is below 0"},
      {"--slip", 9, "slip_m", "+4", "'+4' is not a number"},
      // (A negative slip is refused by the option as not positive and by a
      // column or a key, which take 0 for a subfault without slip, as below
      // 0: the two rules differ there.)
      {"--slip", 9, "slip_m", "1e+39", "'1e+39' is beyond the range of a float",
       "/function/slip_m"},
      {"--vm", 10, "vm_m_per_s", "nan", "nan is not finite"},
      {"--vm", 10, "vm_m_per_s", "0", "0 is not positive", "/segments/0/asperities/0/vm_m_per_s"},
      // A description's number is shown by its shortest text, as read.
      {"--ts", 11, "ts_s", "1e+39", "'1e+39' is beyond the range of a float", "/function/ts_s"},
      {"--fmax", 12, "fmax_hz", "6Hz", "'6Hz' is not a number"},
      {"--fmax", 12, "fmax_hz", "1e400", "'1e400' is beyond the range of a float",
       "/segments/0/fmax_hz"},
      // A description's medium has the upper ends of --vs and --density, but
      // not their lower ones (it must have a speed and a density).
      {"--vs", 13, "vs_m_per_s", "1e6", "1e+06 is out of range [0, 100000]"},
      {"--density", 14, "density_kg_per_m3", "-2700", "-2700 is out of range [0, 100000]"},
  };
  std::string header = kHeader;
  header.insert(header.size() - 1, ",vs_m_per_s,density_kg_per_m3");
  const std::vector<std::string> row = {"-118", "34",   "3.5",  "90",  "90", "0",    "1e6",
                                        "0",    "4.65", "4.32", "2.8", "6",  "3200", "2700"};
  for (const auto& c : cases) {
    std::vector<std::string> point =
        with(with(example_source(), kPoint), {"--tinit", "0", "--vs", "3200", "--density", "2700"});
    for (std::size_t i = 0; i + 1 < point.size(); ++i) {
      if (point[i] == c.option) point[i + 1] = c.value;
    }
    expect_refused(point, std::string(c.option) + ": " + c.reason + "\n");
    std::vector<std::string> fields = row;
    fields[static_cast<std::size_t>(c.column - 1)] = c.value;
    std::string line;
    for (const auto& f : fields) line += (line.empty() ? "" : ",") + f;
    expect_table_refused(header + line + "\n", "line 2: column " + std::to_string(c.column) + " (" +
                                                   c.name + "): " + c.reason + "\n");
    if (c.key == nullptr) continue;
    TempDir dir;
    const std::string path = described_with(dir.path(), c.key, c.value);
    const auto run = run_export(dir.path(), {"--fault", "fault.json", "--output", "out.srf"});
    EXPECT_EQ(run.status, 2) << c.key;
    EXPECT_EQ(run.err, "sliptf-export: " + path + ": " + c.reason + "\n") << c.key;
    EXPECT_FALSE(std::filesystem::exists(dir / "out.srf")) << c.key;
  }
}

TEST(BadTable, TheFirstBadRowIsReportedWhateverTheThreads) {
  // Model refusals far apart in a long table, found while the points are computed.
  std::string t = kHeader;
  for (int line = 2; line < 3000; ++line) {
    t += line == 1500 || line == 2500 ? "-118,34,3.5,90,90,0,1e6,0,0.01,4.32,2.8,6\n" : kRow;
  }
  for (const char* threads : {"1", "8"}) {
    expect_table_refused(t, "line 1500: slip 0.01 m is less than", {"--threads", threads});
  }
}

TEST(BadTable, ARowTheFitRefusesAndARowTheModelRefusesInTheirOrder) {
  // The segment's fit and the model's check in a long table, on several
  // threads: whichever row comes first is the one reported.
  const std::string strike = "-118,34,3.5,100,90,0,1e6,0,4.65,4.32,2.8,6\n";
  const std::string slip = "-118,34,3.5,90,90,0,1e6,0,0.01,4.32,2.8,6\n";
  const auto long_table = [&](const std::string& at_1500, const std::string& at_2500) {
    std::string t = kHeader;
    for (int line = 2; line < 3000; ++line) {
      t += line == 1500 ? at_1500 : line == 2500 ? at_2500 : kRow;
    }
    return t;
  };
  for (const char* threads : {"1", "8"}) {
    expect_table_refused(long_table(strike, slip),
                         "line 1500: strike 100 differs by more than 1 degree",
                         {"--threads", threads});
    expect_table_refused(long_table(slip, strike), "line 1500: slip 0.01 m is less than",
                         {"--threads", threads});
  }
}

TEST(BadTable, TheFirstOfTwoBadRowsCloseTogetherWhateverTheirFaults) {
  // Ten lines apart, so in one chunk of work: a row the segment's fit
  // refuses, one the model refuses and one that does not read, each pair in
  // both orders, to a file and to standard output. The earlier row is the
  // one reported, whichever pass finds each fault.
  struct Bad {
    std::string row, fault;
  };
  const Bad bad[] = {
      {"-118,34,3.5,100,90,0,1e6,0,4.65,4.32,2.8,6\n", "strike 100 differs by more than 1 degree"},
      {"-118,34,3.5,90,90,0,1e6,0,0.01,4.32,2.8,6\n", "slip 0.01 m is less than"},
      {"-118,34,3.5,90,90,0,1e6,0,x,4.32,2.8,6\n", "column 9 (slip_m): 'x' is not a number"},
  };
  for (const Bad& first : bad) {
    for (const Bad& second : bad) {
      if (&first == &second) continue;
      std::string t = kHeader;
      for (int line = 2; line < 3000; ++line) {
        t += line == 1500 ? first.row : line == 1510 ? second.row : kRow;
      }
      for (const char* threads : {"1", "8"}) {
        SCOPED_TRACE(first.fault + " then " + second.fault + ", threads " + threads);
        expect_table_refused(t, "line 1500: " + first.fault, {"--threads", threads});
        TempDir dir;
        write_file(dir / "t.csv", t);
        const auto run = run_export(dir.path(), {"--subfaults", "t.csv", "--threads", threads});
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
        EXPECT_NE(run.err.find("line 1500: " + first.fault), std::string::npos) << run.err;
        EXPECT_TRUE(run.out.empty());
      }
    }
  }
}

TEST(BadTable, AShortRecordNamesTheFirstRowThatNeedsMore) {
  // ts 3.5 s: samples 0 .. 3.51 s, 352 of them; ts 2.8 s: 282.
  const std::string row = "-118,34,3.5,90,90,0,1e6,0,4.65,4.32,3.5,6\n";
  expect_table_refused(table(4, row),
                       "t.csv line 4: --duration 3 s ends before the function comes to rest at "
                       "ts = 3.5 s: at least 3.51 s (352 samples at --dt 0.01) needed, or "
                       "--truncate to cut it",
                       {"--duration", "3"});
  expect_table_refused(table(4, row),
                       "t.csv line 2: --samples 281 samples end before the function comes to rest "
                       "at ts = 2.8 s: at least 282 samples (2.81 s at --dt 0.01) needed, or "
                       "--truncate to cut it",
                       {"--samples", "281"});
  std::string t = kHeader;
  for (int line = 2; line < 3000; ++line) t += line == 1500 || line == 2500 ? row : kRow;
  for (const char* threads : {"1", "8"}) {
    expect_table_refused(t, "t.csv line 1500: --duration 3 s ends",
                         {"--duration", "3", "--threads", threads});
  }
}

TEST(FailedWrite, AFaultOfTheTableAfterItIsStillTheOneReported) {
  // The file size limit reached within the first rows' points; a row far
  // after them that the model refuses, or that the segment's fit refuses.
  const std::pair<std::string, std::string> bad[] = {
      {"-118,34,3.5,90,90,0,1e6,0,0.01,4.32,2.8,6\n", "line 2500: slip 0.01 m is less than"},
      {"-118,34,3.5,100,90,0,1e6,0,4.65,4.32,2.8,6\n",
       "line 2500: strike 100 differs by more than 1 degree"},
  };
  for (const auto& [row, fault] : bad) {
    TempDir dir, work;
    std::string t = kHeader;
    for (int line = 2; line < 3000; ++line) t += line == 2500 ? row : kRow;
    write_file(dir / "t.csv", t);
    for (const char* threads : {"1", "8"}) {
      SCOPED_TRACE(fault + ", threads " + threads);
      const auto run = run_export(
          work.path(),
          {"--subfaults", (dir / "t.csv").string(), "--output", "out.srf", "--threads", threads},
          {.file_size_limit = 100'000});
      EXPECT_EQ(run.status, 2) << run.err;
      EXPECT_NE(run.err.find(fault), std::string::npos) << run.err;
      EXPECT_TRUE(entries(work.path()).empty());
    }
  }
}

TEST(FailedWrite, StatusOneAndNoFileLeft) {
  {
    // The file size limit reached part-way: the write fails (SIGXFSZ ignored).
    TempDir dir;
    std::string t = kHeader;
    for (int i = 0; i < 200; ++i) t += kRow;
    write_file(dir / "t.csv", t);
    TempDir work;
    const auto run =
        run_export(work.path(), {"--subfaults", (dir / "t.csv").string(), "--output", "out.srf"},
                   {.file_size_limit = 100'000});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("cannot write out.srf"), std::string::npos) << run.err;
    EXPECT_TRUE(entries(work.path()).empty());
    // The same for one source, and an existing file is left as it was.
    write_file(work / "old.csv", "old\n");
    const auto one = run_export(
        work.path(), with(example_source(), {"--output", "old.csv", "--duration", "1000"}),
        {.file_size_limit = 10'000});
    EXPECT_EQ(one.status, 1) << one.err;
    EXPECT_EQ(entries(work.path()), std::vector<std::string>{"old.csv"});
    EXPECT_EQ(testing_support::read_file(work / "old.csv"), "old\n");
  }
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  TempDir dir;
  const auto full = run_export(dir.path(), with(example_source(), {"--output", "/dev/full"}));
  EXPECT_EQ(full.status, 1);
  EXPECT_NE(full.err.find("cannot write /dev/full"), std::string::npos) << full.err;
  EXPECT_TRUE(entries(dir.path()).empty());
  // A table's points, written by the writer's own thread, on one thread and
  // on several.
  std::string t = kHeader;
  for (int i = 0; i < 2000; ++i) t += kRow;
  write_file(dir / "t.csv", t);
  for (const char* threads : {"1", "4"}) {
    const auto points = run_export(
        dir.path(), {"--subfaults", "t.csv", "--output", "/dev/full", "--threads", threads});
    EXPECT_EQ(points.status, 1) << threads;
    EXPECT_NE(points.err.find("cannot write /dev/full"), std::string::npos) << points.err;
  }
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"t.csv"});
}

TEST(Interrupted, NoFileLeft) {
  // A table long enough to be still at work when its output has begun and
  // the interrupt comes.
  TempDir dir, work;
  std::string t = kHeader;
  for (int i = 0; i < 100000; ++i) t += kRow;
  write_file(dir / "t.csv", t);
  const auto run =
      run_export(work.path(),
                 {"--subfaults", (dir / "t.csv").string(), "--threads", "1", "--output", "out.srf"},
                 {.send_signal = SIGINT, .signal_once_writing = true});
  if (run.signal == 0)
    GTEST_SKIP() << "the export ended between opening its output and the interrupt";
  EXPECT_EQ(run.signal, SIGINT);
  EXPECT_TRUE(entries(work.path()).empty());
}

}  // namespace
