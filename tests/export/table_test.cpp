// A whole fault from a table: one SRF with every subfault in the table's
// order, the same bytes whatever the number of threads, each point reading
// back with its own units, timing and slip.
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "export_run.hpp"
#include "sampling/source.hpp"

namespace {
using export_test::past_fault_report;
using export_test::run_export;
using export_test::tokens;
using export_test::with;
using testing_support::read_file;
using testing_support::split_lines;
using testing_support::TempDir;
using testing_support::write_file;

constexpr const char* kHeader =
    "lon,lat,depth_km,strike,dip,rake,area_m2,tinit_s,slip_m,vm_m_per_s,ts_s,fmax_hz,vs_m_per_s,"
    "density_kg_per_m3\n";

struct Sub {
  double lon, lat, depth, area, tinit;
  float slip, vm, ts, fmax;
  double vs, density;
};

// n subfaults with varied functions (durations 1.5 to 4 s, so varied sample
// counts), all within what the model accepts.
std::vector<Sub> subfaults(int n) {
  std::vector<Sub> s;
  for (int i = 0; i < n; ++i) {
    const float vm = 1.0f + static_cast<float>(i % 7) * 0.3f;
    const float ts = 1.5f + static_cast<float>(i % 11) * 0.25f;
    const float slip = vm * ts * (0.25f + static_cast<float>(i % 5) * 0.05f);
    s.push_back({-118 + (i % 50) * 0.001, 34 + (i / 50) * 0.001, 2 + (i % 13) * 0.5,
                 2.5e5 + (i % 3) * 1e5, i * 0.01, slip, vm, ts, 3.0f + static_cast<float>(i % 4),
                 3000 + (i % 2) * 500.0, 2600 + (i % 3) * 50.0});
  }
  return s;
}

std::string table_text(const std::vector<Sub>& s) {
  std::string t = kHeader;
  char line[512];
  for (const Sub& x : s) {
    std::snprintf(line, sizeof line,
                  "%.6f,%.6f,%.3f,45,60,90,%.1f,%.2f,%.9g,%.9g,%.9g,%.9g,%.1f,%.1f\n", x.lon, x.lat,
                  x.depth, x.area, x.tinit, x.slip, x.vm, x.ts, x.fmax, x.vs, x.density);
    t += line;
  }
  return t;
}

TEST(Table, EveryPointReadsBackWithItsUnitsCountsTimingAndSlip) {
  TempDir dir;
  const auto subs = subfaults(60);
  write_file(dir / "fault.csv", table_text(subs));
  const auto run = run_export(dir.path(), {"--subfaults", "fault.csv", "--output", "fault.srf"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string srf = read_file(dir / "fault.srf");
  const auto lines = split_lines(srf);
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[0], "2.0");
  EXPECT_EQ(lines[1], "PLANE 1");
  EXPECT_EQ(lines[4], "POINTS 60");
  for (const auto& l : lines) ASSERT_LT(l.size(), 1024u);  // SW4's line buffer

  const auto t = tokens(srf);
  std::size_t i = 1 + 2 + 11;  // version, PLANE 1 and its 11 values
  ASSERT_EQ(t.at(i++), "POINTS");
  ++i;
  const auto num = [&] { return std::strtod(t.at(i++).c_str(), nullptr); };
  for (const Sub& x : subs) {
    SCOPED_TRACE("subfault at tinit " + std::to_string(x.tinit));
    EXPECT_NEAR(num(), x.lon, 1e-6);
    EXPECT_NEAR(num(), x.lat, 1e-6);
    EXPECT_NEAR(num(), x.depth, x.depth * 1e-5);  // km
    EXPECT_EQ(num(), 45);
    EXPECT_EQ(num(), 60);
    EXPECT_NEAR(num(), x.area * 1e4, x.area * 1e4 * 1e-5);  // cm^2
    EXPECT_NEAR(num(), x.tinit, 1e-5);
    const double dt = num();
    EXPECT_EQ(dt, 0.01);
    EXPECT_NEAR(num(), x.vs * 100, 1e-3);        // cm/s
    EXPECT_NEAR(num(), x.density / 1000, 1e-6);  // g/cm^3
    EXPECT_EQ(num(), 90);                        // rake
    const double slip1 = num();
    EXPECT_NEAR(slip1, x.slip * 100.0, x.slip * 100.0 * 1e-6);  // cm
    const long nt1 = static_cast<long>(num());
    // Up to ts and one sample at rest past it.
    EXPECT_EQ(nt1, exporter::samples_past_end(x.ts, 0.01f));
    EXPECT_NEAR(nt1 * 0.01, x.ts + 0.01, 0.0100001);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(num(), 0.0);
    double sum = 0, peak = 0;
    for (long k = 0; k < nt1; ++k) {
      const double v = num();
      ASSERT_GE(v, 0.0);
      if (k == 0 || k == nt1 - 1) {
        EXPECT_EQ(v, 0.0);
      }
      sum += v;
      peak = std::max(peak, v);
    }
    EXPECT_NEAR(dt * sum, slip1, slip1 * 1e-5);
    EXPECT_LT(peak, x.vm * 100.0 * 1.02);  // cm/s
  }
  EXPECT_EQ(i, t.size());
}

TEST(Table, SameBytesWhateverTheThreadsAndTheSingleSourceForEachRow) {
  TempDir dir;
  const auto subs = subfaults(3000);
  write_file(dir / "fault.csv", table_text(subs));
  std::string first;
  // More threads than the process has CPUs, asked for or by default, are run
  // as asked, without a word from the thread library.
  const struct {
    const char* threads;  // empty: the default
    bool one_cpu;
  } runs[] = {{"1", false}, {"3", false}, {"8", false}, {"8", true}, {"", true}};
  for (const auto& [threads, one_cpu] : runs) {
    std::vector<std::string> args = {"--subfaults", "fault.csv", "--no-plane"};
    if (*threads) args = with(args, {"--threads", threads});
    const auto run = run_export(dir.path(), args, {.one_cpu = one_cpu});
    const std::string what =
        std::string(*threads ? threads : "default") + " threads" + (one_cpu ? " on one CPU" : "");
    ASSERT_EQ(run.status, 0) << what << ": " << run.err;
    EXPECT_EQ(past_fault_report(run.err), "") << what;  // no progress bar on a file
    EXPECT_TRUE(run.err.starts_with("sliptf-export: fault: 1 segment, 3000 subfaults, "))
        << run.err;
    if (first.empty()) {
      first = run.out;
    } else {
      EXPECT_TRUE(run.out == first) << what << " differ";
    }
  }
  // The first subfault alone, from the command line, gives the same point.
  const Sub& x = subs[0];
  const auto g9 = [](double d) {
    char b[32];
    std::snprintf(b, sizeof b, "%.9g", d);
    return std::string(b);
  };
  const auto one = run_export(
      dir.path(),
      {"--format",  "srf",         "--no-plane", "--lon",    g9(x.lon),   "--lat",  g9(x.lat),
       "--depth",   g9(x.depth),   "--strike",   "45",       "--dip",     "60",     "--rake",
       "90",        "--area",      g9(x.area),   "--tinit",  g9(x.tinit), "--vs",   g9(x.vs),
       "--density", g9(x.density), "--slip",     g9(x.slip), "--vm",      g9(x.vm), "--ts",
       g9(x.ts),    "--fmax",      g9(x.fmax)});
  ASSERT_EQ(one.status, 0) << one.err;
  const std::string body = one.out.substr(one.out.find('\n', 4) + 1);  // after POINTS 1
  EXPECT_EQ(first.substr(first.find('\n', 4) + 1, body.size()), body);
}

// A new file is staged and put in place, standard output written as it
// goes: both give the same bytes and the same report.
struct BothWays {
  testing_support::TempDir dir;
  std::string file, out, err;
  void run(const std::vector<std::string>& args) {
    const auto to_file = run_export(dir.path(), with(args, {"--output", "fault.srf"}));
    ASSERT_EQ(to_file.status, 0) << to_file.err;
    file = read_file(dir / "fault.srf");
    const auto to_out = run_export(dir.path(), args);
    ASSERT_EQ(to_out.status, 0) << to_out.err;
    out = to_out.out;
    EXPECT_EQ(to_file.err, to_out.err);
    err = to_out.err;
    EXPECT_TRUE(file == out) << file.size() << " bytes to the file, " << out.size()
                             << " to standard output";
  }
};

TEST(FileAndStandardOutput, SegmentsBlankLinesAndLineEndsInALongTable) {
  // 6000 rows, about 470 kB, in many chunks: three segments; a blank line
  // before every 997th row and a CRLF line end on every 1301st. Row 5000
  // slips for 3.5 s, cut at 3 s: line 2 + 5000 + the 5 blank lines before
  // it.
  BothWays both;
  std::string t =
      "lon,lat,depth_km,strike,dip,rake,area_m2,tinit_s,slip_m,vm_m_per_s,ts_s,fmax_hz,segment\n";
  char line[160];
  for (int i = 0; i < 6000; ++i) {
    const char* segment = i < 4000 ? "a" : i == 4000 ? "b" : "c";
    if (i > 0 && i % 997 == 0) t += " \t\n";
    std::snprintf(line, sizeof line, "%.6f,%.6f,3.5,90,60,180,1e6,0,4.65,4.32,%s,6,%s%s\n",
                  -118 + (i % 100) * 0.01 + (i >= 4000), 34 + (i / 100 % 100) * 0.01,
                  i == 5000 ? "3.5" : "2.8", segment, i % 1301 == 0 ? "\r" : "");
    t += line;
  }
  write_file(both.dir / "t.csv", t);
  for (const char* threads : {"1", "8"}) {
    both.run({"--subfaults", "t.csv", "--duration", "3", "--truncate", "--threads", threads});
    const auto lines = split_lines(both.file);
    ASSERT_GT(lines.size(), 10u);
    EXPECT_EQ(lines[1], "PLANE 3");
    EXPECT_EQ(lines[8], "POINTS 6000");
    EXPECT_NE(both.err.find("1 of 6000 subfaults cut short"), std::string::npos) << both.err;
    EXPECT_NE(both.err.find("the worst, line 5007, carries"), std::string::npos) << both.err;
  }
}

TEST(FileAndStandardOutput, AGridOfAHundredThousandRowsGetsItsGridInTheHead) {
  // 400 along strike by 250 down dip, 0.5 km apart: NSTK 400 and NDIP 250,
  // where 100,000 rows in no grid would take six digits for NSTK.
  BothWays both;
  std::string t =
      "lon,lat,depth_km,strike,dip,rake,area_m2,tinit_s,slip_m,vm_m_per_s,ts_s,fmax_hz\n";
  const double step = 0.5 / (111.32 * std::cos(34 * M_PI / 180));
  char line[160];
  for (int j = 0; j < 250; ++j) {
    for (int i = 0; i < 400; ++i) {
      std::snprintf(line, sizeof line, "%.6f,34,%.4f,90,90,180,250000,0,4.65,4.32,2.8,6\n",
                    -118 + i * step, 1 + 0.5 * j);
      t += line;
    }
  }
  write_file(both.dir / "t.csv", t);
  both.run({"--subfaults", "t.csv", "--samples", "2", "--truncate", "--threads", "8"});
  const auto head = split_lines(both.file.substr(0, 400));
  ASSERT_GT(head.size(), 4u);
  EXPECT_EQ(head[1], "PLANE 1");
  const auto fields = tokens(head[2]);
  ASSERT_EQ(fields.size(), 6u) << head[2];
  EXPECT_EQ(fields[2], "400");
  EXPECT_EQ(fields[3], "250");
  EXPECT_EQ(head[4], "POINTS 100000");
}

TEST(Table, ASpreadsheetsByteOrderMarkBeforeTheHeaderIsNotPartOfTheFirstName) {
  // "CSV UTF-8" from a spreadsheet: U+FEFF as its three UTF-8 bytes at the
  // very start of the file, often with CRLF line ends.
  const std::string bom = "\xEF\xBB\xBF";
  const std::string plain = table_text(subfaults(20));
  std::string crlf;
  for (const char c : plain) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  TempDir dir;
  write_file(dir / "plain.csv", plain);
  const auto expected = run_export(dir.path(), {"--subfaults", "plain.csv"});
  ASSERT_EQ(expected.status, 0) << expected.err;
  const struct {
    const char* what;
    std::string text;
  } tables[] = {
      {"mark before the header", bom + plain},
      {"mark and CRLF line ends", bom + crlf},
      {"mark on a blank first line", bom + "\r\n" + plain},
  };
  for (const auto& [what, text] : tables) {
    write_file(dir / "sheet.csv", text);
    const auto run = run_export(dir.path(), {"--subfaults", "sheet.csv"});
    ASSERT_EQ(run.status, 0) << what << ": " << run.err;
    EXPECT_EQ(run.err, expected.err) << what;
    EXPECT_TRUE(run.out == expected.out) << what << ": not the plain table's SRF";
  }
}

TEST(Table, ProgressBarOnATerminalForALongTable) {
  int master = -1, slave = -1;
  if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
    GTEST_SKIP() << "no pseudo-terminal here: " << std::strerror(errno);
  }
  ::close(master);
  ::close(slave);
  TempDir dir;
  write_file(dir / "long.csv", table_text(subfaults(1000)));
  write_file(dir / "short.csv", table_text(subfaults(999)));
  const auto run = run_export(dir.path(), {"--subfaults", "long.csv", "--output", "long.srf"},
                              {.stderr_terminal = true});
  ASSERT_EQ(run.status, 0) << run.err;
  // Redrawn in place, ending at 100 % on its own line.
  EXPECT_NE(run.err.find("\r["), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("] 100% 1000/1000 subfaults"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.back(), '\n');
  const auto quiet = run_export(dir.path(), {"--subfaults", "short.csv", "--output", "short.srf"},
                                {.stderr_terminal = true});
  ASSERT_EQ(quiet.status, 0) << quiet.err;
  // Only the report, no bar (the terminal shows its line ends as CRLF).
  EXPECT_EQ(quiet.err.find('['), std::string::npos) << quiet.err;
  EXPECT_TRUE(quiet.err.starts_with("sliptf-export: fault: 1 segment, 999 subfaults, "))
      << quiet.err;
}

}  // namespace
