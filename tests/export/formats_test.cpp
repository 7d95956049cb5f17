// Each format as its reader expects, from the real command: exact bytes for
// small cases (the values from the model library, the layout from the
// format's rules), and what a reader computes from bigger ones.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "export_run.hpp"
#include "sampling/source.hpp"

namespace {
using export_test::example_source;
using export_test::read_srf;
using export_test::run_export;
using export_test::SrfFile;
using export_test::SrfPoint;
using export_test::tokens;
using export_test::with;
using testing_support::read_file;
using testing_support::split_lines;
using testing_support::TempDir;

// The example source sampled on `n` grid samples spaced dt by the model.
exporter::Sampled example(float dt, long n) {
  std::vector<float> tm(static_cast<std::size_t>(n));
  for (long k = 0; k < n; ++k) tm[k] = exporter::grid_time(k, dt);
  exporter::Sampled f;
  exporter::sample_function({6, 4.65f, 4.32f, 2.8f}, tm, f);
  return f;
}

std::string printf_text(const char* format, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

TEST(Csv, RowsAreTimeRateAndRunningTrapezoidSlipEndingAtTheSlip) {
  TempDir dir;
  // dt 0.5 s: samples at 0, 0.5, ..., 3 s (the first past ts = 2.8 s).
  const auto run = run_export(dir.path(), with(example_source(), {"--dt", "0.5"}));
  ASSERT_EQ(run.status, 0) << run.err;
  const auto rows = split_lines(run.out);
  ASSERT_EQ(rows.size(), 8u);
  EXPECT_EQ(rows[0], "time_s,slip_rate_m_per_s,slip_m");
  const exporter::Sampled f = example(0.5f, 7);
  double raw = 0;
  for (int k = 1; k < 7; ++k) raw += 0.5 * (f.rate[k - 1] + static_cast<double>(f.rate[k])) / 2;
  const double factor = static_cast<float>(4.65f / raw);
  const char* times[] = {"0", "0.5", "1", "1.5", "2", "2.5", "3"};
  double slip = 0;
  float prev = 0;
  for (int k = 0; k < 7; ++k) {
    const std::string row = rows[k + 1];
    const std::size_t a = row.find(','), b = row.find(',', a + 1);
    ASSERT_NE(b, std::string::npos) << row;
    EXPECT_EQ(row.substr(0, a), times[k]);
    const float v = static_cast<float>(f.rate[k] * factor);
    EXPECT_EQ(std::strtof(row.substr(a + 1, b - a - 1).c_str(), nullptr), v) << row;
    if (k > 0) slip += 0.5 * (static_cast<double>(prev) + v) / 2;
    prev = v;
    EXPECT_EQ(std::strtof(row.substr(b + 1).c_str(), nullptr), static_cast<float>(slip)) << row;
  }
  // At rest, the requested slip reached.
  EXPECT_EQ(rows.back().substr(0, 4), "3,0,");
  EXPECT_NEAR(std::strtod(rows.back().substr(4).c_str(), nullptr), 4.65, 4.65 * 1e-6);
}

TEST(Csv, TimesAreTheDecimalGridTimesBesideTheModelsFloats) {
  TempDir dir;
  // Row k + 1 holds sample k: its time is the decimal k x dt, the float
  // nearest which may be off it (5 x 0.01f is 0.049999997 in float); the
  // slip rate is the model's float at that sample.
  const struct {
    const char* dt;
    float dt_float;
    std::vector<std::pair<long, const char*>> times;  // k, time text
  } grids[] = {
      {"0.01",
       0.01f,
       {{0, "0"},
        {1, "0.01"},
        {2, "0.02"},
        {3, "0.03"},
        {4, "0.04"},
        {5, "0.05"},
        {6, "0.06"},
        {7, "0.07"},
        {8, "0.08"},
        {9, "0.09"},
        {10, "0.1"},
        {11, "0.11"},
        {30, "0.3"},
        {281, "2.81"}}},
      {"0.005", 0.005f, {{1, "0.005"}, {9, "0.045"}, {10, "0.05"}, {60, "0.3"}, {561, "2.805"}}},
      {"0.001", 0.001f, {{1, "0.001"}, {50, "0.05"}, {300, "0.3"}, {1000, "1"}, {2800, "2.8"}}},
      {"1e-4", 1e-4f, {{1, "0.0001"}, {500, "0.05"}, {3000, "0.3"}, {28001, "2.8001"}}},
  };
  for (const auto& g : grids) {
    const auto run = run_export(dir.path(), with(example_source(), {"--dt", g.dt, "--no-rescale"}));
    ASSERT_EQ(run.status, 0) << run.err;
    const auto rows = split_lines(run.out);
    ASSERT_EQ(rows.size(),
              1 + static_cast<std::size_t>(exporter::samples_past_end(2.8f, g.dt_float)))
        << g.dt;
    ASSERT_GT(rows.size(), static_cast<std::size_t>(g.times.back().first) + 1) << g.dt;
    const exporter::Sampled f = example(g.dt_float, static_cast<long>(rows.size()) - 1);
    for (const auto& [k, time] : g.times) {
      const std::string& row = rows[static_cast<std::size_t>(k) + 1];
      const std::size_t a = row.find(','), b = row.find(',', a + 1);
      ASSERT_NE(b, std::string::npos) << row;
      EXPECT_EQ(row.substr(0, a), time) << "dt " << g.dt;
      EXPECT_EQ(std::strtof(row.substr(a + 1, b - a - 1).c_str(), nullptr), f.rate[k])
          << "dt " << g.dt << ": " << row;
    }
  }
}

TEST(Csv, ARecordCutShortKeepsTheScaleOfTheWholeFunction) {
  TempDir dir;
  const auto whole = run_export(dir.path(), with(example_source(), {"--dt", "0.1"}));
  const auto cut = run_export(
      dir.path(), with(example_source(), {"--dt", "0.1", "--duration", "1", "--truncate"}));
  ASSERT_EQ(whole.status, 0) << whole.err;
  ASSERT_EQ(cut.status, 0) << cut.err;
  const auto rows = split_lines(cut.out);
  ASSERT_EQ(rows.size(), 1u + 11);  // 0 to 1 s
  EXPECT_EQ(whole.out.substr(0, cut.out.size()), cut.out);
}

// The point of the formats' SRF example: 1 km^2 at 3.5 km depth, vs 3 km/s,
// density 2.7 g/cm^3.
std::vector<std::string> example_point() {
  return {"--format", "srf",      "--lon", "-118",  "--lat",     "34",     "--depth",
          "3.5",      "--strike", "90",    "--dip", "90",        "--rake", "0",
          "--area",   "1e6",      "--vs",  "3000",  "--density", "2700"};
}

TEST(Srf, OnePointExactBytes) {
  TempDir dir;
  const auto run = run_export(dir.path(), with(with(example_source(), example_point()),
                                               {"--dt", "0.5", "--output", "point.srf"}));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "");
  const exporter::Sampled f = example(0.5f, 7);
  double sum = 0;
  for (float v : f.rate) sum += v;
  const double factor = static_cast<float>(4.65f / (0.5 * sum));
  std::string expected =
      "2.0\n"
      "PLANE 1\n"
      " -118.0000    34.0000     1     1     1.0000     1.0000\n"
      "     90.0000    90.0000     3.0000     0.0000     0.5000\n"
      "POINTS 1\n"
      " -118.000000  34.000000  3.50000e+00   90.000   90.000  1.00000e+10  0.00000e+00"
      "  5.00000e-01  3.00000e+05  2.70000e+00\n"
      "    0.000  4.650000e+02      7     0.0000     0     0.0000     0\n";
  for (int k = 0; k < 7; ++k) {
    expected += printf_text("%13.5e", static_cast<float>(f.rate[k] * (factor * 100)));
    if (k == 5 || k == 6) expected += '\n';
  }
  EXPECT_EQ(read_file(dir / "point.srf"), expected);
}

TEST(Srf, VersionsAndPointsOnlyReadBackWithTheRequestedSlip) {
  struct Variant {
    std::vector<std::string> args;
    const char* version;
    bool plane;
  };
  const Variant variants[] = {{{}, "2.0", true},
                              {{"--no-plane"}, "2.0", false},
                              {{"--srf-version", "1.0", "--no-plane"}, "1.0", false}};
  for (const Variant& v : variants) {
    TempDir dir;
    std::vector<std::string> point = example_point();
    if (std::string(v.version) == "1.0") point.resize(point.size() - 4);  // no vs, density
    const auto run = run_export(
        dir.path(), with(with(with(example_source(), point), v.args), {"--tinit", "1.25"}));
    ASSERT_EQ(run.status, 0) << run.err;
    const SrfFile srf = read_srf(run.out);
    EXPECT_EQ(srf.version, v.version);
    EXPECT_EQ(srf.plane, v.plane);
    EXPECT_EQ(split_lines(run.out)[1], v.plane ? "PLANE 1" : "POINTS 1");
    ASSERT_EQ(srf.points.size(), 1u);
    const SrfPoint& p = srf.points[0];
    EXPECT_EQ(p.head[2], 3.5);   // km
    EXPECT_EQ(p.head[5], 1e10);  // cm^2
    EXPECT_EQ(p.head[6], 1.25);  // TINIT, s
    EXPECT_EQ(p.head[7], 0.01);  // DT, s
    if (p.head.size() == 10) {
      EXPECT_EQ(p.head[8], 3e5);  // cm/s
      EXPECT_EQ(p.head[9], 2.7);  // g/cm^3
    }
    // Samples 0 to 2.81 s, from zero back to zero.
    EXPECT_EQ(p.nt1, 282);
    ASSERT_EQ(p.sr1.size(), 282u);
    EXPECT_EQ(p.sr1.front(), 0.0);
    EXPECT_EQ(p.sr1.back(), 0.0);
    double sum = 0;
    for (double x : p.sr1) sum += x;
    EXPECT_NEAR(p.slip1, 465.0, 465.0 * 1e-6);
    EXPECT_NEAR(p.head[7] * sum, p.slip1, p.slip1 * 1e-5);
    // The peak: below vm (in cm/s, rescaled by well under 1 %), at the sample nearest td.
    const auto peak = std::max_element(p.sr1.begin(), p.sr1.end()) - p.sr1.begin();
    EXPECT_EQ(peak, 5);  // td = 0.053 s
    EXPECT_LT(p.sr1[peak], 432.0 * 1.01);
  }
}

TEST(Sw4, NormalisedMomentFromZeroToOneEndingFlatAndTheSourceWords) {
  TempDir dir;
  const auto run = run_export(
      dir.path(),
      with(example_source(),
           {"--format", "sw4", "--output", "stf.txt", "--lat",     "34",  "--lon",  "-118",
            "--depth",  "3.5", "--strike", "90",      "--dip",     "90",  "--rake", "0",
            "--area",   "1e6", "--vs",     "3000",    "--density", "2700"}));
  ASSERT_EQ(run.status, 0) << run.err;
  // m0 = mu A D = 2700 kg/m^3 (3000 m/s)^2 1e6 m^2 4.65 m (the float 4.6500001).
  EXPECT_EQ(run.err,
            "source lat=34 lon=-118 depth=3500 m0=1.129950023e+17 strike=90 dip=90 rake=0 t0=0 "
            "dfile=stf.txt\n");
  const auto t = tokens(read_file(dir / "stf.txt"));
  ASSERT_GE(t.size(), 3u);
  EXPECT_EQ(t[0], "0");
  EXPECT_EQ(t[1], "0.01");
  // Up to ts and six samples at rest past it: 0 .. 2.86 s.
  EXPECT_EQ(t[2], "287");
  ASSERT_EQ(t.size(), 3u + 287);
  std::vector<double> m;
  for (std::size_t i = 3; i < t.size(); ++i) m.push_back(std::strtod(t[i].c_str(), nullptr));
  EXPECT_EQ(m.front(), 0.0);
  for (std::size_t i = 1; i < m.size(); ++i) ASSERT_GE(m[i], m[i - 1]) << i;
  for (std::size_t i = m.size() - 7; i < m.size(); ++i) EXPECT_EQ(m[i], 1.0) << i;
  EXPECT_LT(m[m.size() - 8], 1.0);
  // The moment from the slip velocity: at 1 s, the slip so far over the final slip.
  const exporter::Sampled f = example(0.01f, 287);
  double so_far = 0, total = 0;
  for (int k = 1; k < 287; ++k) {
    const double step = (static_cast<double>(f.rate[k - 1]) + f.rate[k]) / 2;
    total += step;
    if (k <= 100) so_far += step;
  }
  const double dt = 0.01f;
  EXPECT_EQ(static_cast<float>(m[100]), static_cast<float>(so_far * dt / (total * dt)));
}

// The shortest text that reads back as the float (any float text is read).
std::string float_text(float v) {
  char buf[32];
  return std::string(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

TEST(Sw4AndSpecfem, SmallCasesExactBytes) {
  // dt 0.5 s: the function's samples 0 .. 3 s (the first at rest past ts),
  // M(t)/M0 the running trapezoid integral over its final value.
  const exporter::Sampled f = example(0.5f, 7);
  std::vector<std::string> m;
  double total = 0;
  for (int k = 1; k < 7; ++k) total += (static_cast<double>(f.rate[k - 1]) + f.rate[k]) / 2;
  double so_far = 0;
  for (int k = 0; k < 7; ++k) {
    if (k > 0) so_far += (static_cast<double>(f.rate[k - 1]) + f.rate[k]) / 2;
    m.push_back(float_text(static_cast<float>(so_far * 0.5 / (total * 0.5))));
  }
  ASSERT_EQ(m[0], "0");
  ASSERT_EQ(m[6], "1");
  TempDir dir;
  // sw4: "t0 dt N", the 7 values and five more at rest.
  const auto sw4 =
      run_export(dir.path(), with(example_source(), {"--format", "sw4", "--dt", "0.5"}));
  ASSERT_EQ(sw4.status, 0) << sw4.err;
  std::string expected = "0 0.5 12\n";
  for (const auto& v : m) expected += v + "\n";
  for (int k = 0; k < 5; ++k) expected += "1\n";
  EXPECT_EQ(sw4.out, expected);
  EXPECT_EQ(split_lines(sw4.err).at(0), "source t0=0 dfile=FILE");
  // specfem, onset 1 s = two steps: 0 at the steps up to the onset, the
  // function from there, then held at 1 to the tenth step.
  const auto sp = run_export(
      dir.path(), with(example_source(),
                       {"--format", "specfem", "--dt", "0.5", "--onset", "1", "--nstep", "10"}));
  ASSERT_EQ(sp.status, 0) << sp.err;
  expected = "0\n0\n";
  for (const auto& v : m) expected += v + "\n";
  expected += "1\n";
  EXPECT_EQ(sp.out, expected);
}

TEST(Specfem, OneValueAStepWithTheOnsetAndHeldAtOne) {
  TempDir dir;
  const auto run =
      run_export(dir.path(), with(example_source(), {"--format", "specfem", "--dt", "0.01",
                                                     "--onset", "0.5", "--nstep", "400"}));
  ASSERT_EQ(run.status, 0) << run.err;
  const auto lines = split_lines(run.out);
  ASSERT_EQ(lines.size(), 400u);
  // Steps 0..50 (t <= 0.5 s): before the onset and at it, no moment.
  for (int i = 0; i <= 50; ++i) EXPECT_EQ(lines[i], "0") << i;
  EXPECT_NE(lines[51], "0");
  // The function runs 2.8 s after the onset: 1 from step 330 (3.3 s) on at the latest.
  for (int i = 51; i < 400; ++i) {
    ASSERT_GE(std::strtod(lines[i].c_str(), nullptr), std::strtod(lines[i - 1].c_str(), nullptr));
  }
  EXPECT_NE(lines[329], "1");
  for (int i = 331; i < 400; ++i) EXPECT_EQ(lines[i], "1") << i;
  // The same moment function as on the plain grid, shifted by 50 steps.
  const auto sw4 = run_export(dir.path(), with(example_source(), {"--format", "sw4"}));
  const auto t = tokens(sw4.out);
  for (int k = 0; k < 280; ++k) {
    EXPECT_NEAR(std::strtod(lines[50 + k].c_str(), nullptr), std::strtod(t[3 + k].c_str(), nullptr),
                1e-5)
        << k;
  }
}

TEST(Params, EveryDerivedQuantityIsTheModels) {
  TempDir dir;
  const auto run = run_export(dir.path(), with(example_source(), {"--format", "params"}));
  ASSERT_EQ(run.status, 0) << run.err;
  const auto j = nlohmann::json::parse(run.out);
  const exporter::Sampled f = example(0.01f, 282);
  EXPECT_EQ(j.at("td").get<float>(), f.times.td);
  EXPECT_EQ(j.at("tr").get<float>(), f.times.tr);
  EXPECT_EQ(j.at("tb").get<float>(), f.found.tb);
  EXPECT_EQ(j.at("eps").get<float>(), f.found.last.eps);
  EXPECT_EQ(j.at("b").get<float>(), f.found.last.b);
  EXPECT_EQ(j.at("c").get<float>(), f.found.last.c);
  EXPECT_EQ(j.at("ar").get<float>(), f.found.last.ar);
  EXPECT_EQ(j.at("am").get<float>(), f.found.am);
  EXPECT_EQ(j.at("samples").get<int>(), 282);
  // The tool's grid reaches 4.6476 m of the requested 4.65 m.
  EXPECT_NEAR(j.at("slip_samples").get<double>(), 4.6476, 5e-5);
  EXPECT_NEAR(j.at("rescale").get<double>() * j.at("slip_samples").get<double>(), 4.65, 1e-6);
  EXPECT_NEAR(j.at("slip_function").get<double>(), 4.65, 0.01);
  EXPECT_EQ(j.at("samples_zeroed").get<int>(), 1);
}

TEST(Options, HelpAndVersion) {
  TempDir dir;
  const auto help = run_export(dir.path(), {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--subfaults"), std::string::npos);
  const auto version = run_export(dir.path(), {"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "sliptf-export " SLIPTF_VERSION "\n");  // the project's
  const auto verbose = run_export(dir.path(), with(example_source(), {"--verbose"}));
  EXPECT_EQ(verbose.status, 0);
  EXPECT_NE(verbose.err.find("rescale factor 1.0005"), std::string::npos) << verbose.err;
}

}  // namespace
