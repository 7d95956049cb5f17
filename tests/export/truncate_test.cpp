// A record that ends before the function comes to rest, cut with --truncate:
// every format read back states the slip its samples carry, worked out here
// from the model's own samples (the part of the whole function's integral the
// record holds, by the format's rule), and one line on standard error gives
// the slip lost. Without a cut, --truncate changes nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "export_run.hpp"
#include "sampling/source.hpp"

namespace {
using export_test::example_source;
using export_test::read_srf;
using export_test::run_export;
using export_test::tokens;
using export_test::with;
using testing_support::read_file;
using testing_support::split_lines;
using testing_support::TempDir;
using testing_support::write_file;

// The model's samples of a function at times tm.
std::vector<float> rates(const exporter::Inputs& in, const std::vector<float>& tm) {
  exporter::Sampled f;
  exporter::sample_function(in, tm, f);
  return f.rate;
}

const exporter::Inputs kExample{6, 4.65f, 4.32f, 2.8f};

// Grid times k * dt, k = 0 .. n-1, as floats.
std::vector<float> grid(long n, float dt) {
  std::vector<float> tm;
  for (long k = 0; k < n; ++k) tm.push_back(static_cast<float>(k * static_cast<double>(dt)));
  return tm;
}

// The first n samples' trapezoid integral and plain sum (in units of dt).
double trapezoid(const std::vector<float>& v, std::size_t n) {
  double s = 0;
  for (std::size_t k = 1; k < n; ++k) s += (static_cast<double>(v[k - 1]) + v[k]) / 2;
  return s;
}
double plain_sum(const std::vector<float>& v, std::size_t n) {
  double s = 0;
  for (std::size_t k = 0; k < n; ++k) s += v[k];
  return s;
}

// The line the command gives for a record carrying `carried` of `whole` m.
std::string lost_line(double carried, double whole) {
  char buf[200];
  std::snprintf(buf, sizeof buf,
                "sliptf-export: --truncate: the record carries %.3g m of the %.3g m slip (%.3g m, "
                "%.3g %% lost)\n",
                carried, whole, whole - carried, 100 * (whole - carried) / whole);
  return buf;
}

std::vector<double> numbers(const std::vector<std::string>& text) {
  std::vector<double> v;
  for (const auto& t : text) v.push_back(std::strtod(t.c_str(), nullptr));
  return v;
}

// The example source cut at 1 s on the 0.01 s grid: 101 of the 282 samples up
// to rest (0 .. 2.81 s).
struct Cut : testing::Test {
  std::vector<float> v = rates(kExample, grid(282, 0.01f));
  double by_trapezoid = trapezoid(v, 101) / trapezoid(v, 282);
  double by_sum = plain_sum(v, 101) / plain_sum(v, 282);
  std::vector<std::string> args = with(example_source(), {"--duration", "1", "--truncate"});
  TempDir dir;
};

TEST_F(Cut, CsvSlipEndsAtWhatItsRatesCarry) {
  ASSERT_GT(by_trapezoid, 0.5);
  ASSERT_LT(by_trapezoid, 0.6);  // 2.6 of 4.65 m
  const auto run = run_export(dir.path(), args);
  ASSERT_EQ(run.status, 0) << run.err;
  const auto rows = split_lines(run.out);
  ASSERT_EQ(rows.size(), 1u + 101);
  double integral = 0, prev = 0, slip = 0;
  for (std::size_t k = 1; k < rows.size(); ++k) {
    // time,rate,slip
    char* end = nullptr;
    std::strtod(rows[k].c_str(), &end);
    ASSERT_EQ(*end, ',') << rows[k];
    const double rate = std::strtod(end + 1, &end);
    ASSERT_EQ(*end, ',') << rows[k];
    slip = std::strtod(end + 1, &end);
    ASSERT_EQ(*end, '\0') << rows[k];
    if (k > 1) integral += 0.01 * (prev + rate) / 2;
    prev = rate;
  }
  EXPECT_EQ(rows.back().substr(0, 2), "1,");
  EXPECT_NEAR(slip, integral, integral * 1e-6);
  EXPECT_NEAR(slip, 4.65 * by_trapezoid, 4.65 * 1e-6);
  EXPECT_EQ(run.err, lost_line(4.65 * by_trapezoid, 4.65));
}

TEST_F(Cut, SrfSlip1IsDtTimesTheSumOfItsRates) {
  for (const bool rescale : {true, false}) {
    SCOPED_TRACE(rescale ? "rescaled" : "--no-rescale");
    std::vector<std::string> a =
        with(args, {"--format", "srf", "--lon", "-118", "--lat", "34", "--depth", "3.5", "--strike",
                    "90", "--dip", "90", "--rake", "0", "--area", "1e6"});
    if (!rescale) a.push_back("--no-rescale");
    const auto run = run_export(dir.path(), a);
    ASSERT_EQ(run.status, 0) << run.err;
    const auto srf = read_srf(run.out);
    ASSERT_EQ(srf.points.size(), 1u);
    const auto& p = srf.points[0];
    ASSERT_EQ(p.nt1, 101);
    double sum = 0;
    for (double x : p.sr1) sum += x;
    EXPECT_NEAR(p.head[7] * sum, p.slip1, p.slip1 * 1e-5);
    // Rescaled: that share of the requested slip; raw: the samples' own slip.
    const double expected = rescale ? 465 * by_sum : 100 * 0.01 * plain_sum(v, 101);
    EXPECT_NEAR(p.slip1, expected, expected * 1e-6);
    const double whole = rescale ? 4.65 : 0.01 * plain_sum(v, 282);
    EXPECT_EQ(run.err, lost_line(whole * by_sum, whole));
  }
}

TEST_F(Cut, Sw4AndSpecfemEndAtTheFractionTheyReach) {
  const float fraction = static_cast<float>(by_trapezoid);
  const auto sw4 = run_export(dir.path(), with(args, {"--format", "sw4"}));
  ASSERT_EQ(sw4.status, 0) << sw4.err;
  const auto t = tokens(sw4.out);
  ASSERT_EQ(t.size(), 3u + 101);
  EXPECT_EQ(t[2], "101");
  EXPECT_FLOAT_EQ(std::strtof(t.back().c_str(), nullptr), fraction);
  EXPECT_LT(std::strtod(t.back().c_str(), nullptr), 1.0);
  // After the reader's lines (the source command and its warnings).
  EXPECT_EQ(split_lines(sw4.err).back() + "\n", lost_line(4.65 * by_trapezoid, 4.65));

  // specfem cut by --duration: the fraction reached, held to the last step.
  const auto held =
      run_export(dir.path(), with(args, {"--format", "specfem", "--dt", "0.01", "--nstep", "400"}));
  ASSERT_EQ(held.status, 0) << held.err;
  const auto lines = split_lines(held.out);
  ASSERT_EQ(lines.size(), 400u);
  for (std::size_t i = 100; i < lines.size(); ++i) {
    ASSERT_FLOAT_EQ(std::strtof(lines[i].c_str(), nullptr), fraction) << i;
  }
  EXPECT_EQ(split_lines(held.err).back() + "\n", lost_line(4.65 * by_trapezoid, 4.65));

  // specfem cut by --nstep: steps at t = k dt - onset, the function at rest
  // from step 331 (0.5 + 2.81 s); 300 steps reach only part of it.
  std::vector<float> steps;
  for (long k = 0; k < 332; ++k) {
    steps.push_back(static_cast<float>(static_cast<double>(exporter::grid_time(k, 0.01f)) - 0.5f));
  }
  const std::vector<float> w = rates(kExample, steps);
  const double part = trapezoid(w, 300) / trapezoid(w, 332);
  ASSERT_LT(part, 0.99);
  const auto sp = run_export(
      dir.path(), with(example_source(), {"--format", "specfem", "--dt", "0.01", "--onset", "0.5",
                                          "--nstep", "300", "--truncate"}));
  ASSERT_EQ(sp.status, 0) << sp.err;
  const auto m = numbers(split_lines(sp.out));
  ASSERT_EQ(m.size(), 300u);
  for (int i = 0; i <= 50; ++i) EXPECT_EQ(m[i], 0.0) << i;
  for (std::size_t i = 1; i < m.size(); ++i) ASSERT_GE(m[i], m[i - 1]) << i;
  EXPECT_FLOAT_EQ(static_cast<float>(m.back()), static_cast<float>(part));
  EXPECT_EQ(split_lines(sp.err).back() + "\n", lost_line(4.65 * part, 4.65));
}

TEST_F(Cut, ParamsReportsTheCarriedSlipBesideTheWholeFunctions) {
  const auto run = run_export(dir.path(), with(args, {"--format", "params"}));
  ASSERT_EQ(run.status, 0) << run.err;
  const auto j = nlohmann::json::parse(run.out);
  EXPECT_EQ(j.at("samples").get<int>(), 101);
  EXPECT_EQ(j.at("samples_at_rest").get<int>(), 282);
  EXPECT_NEAR(j.at("slip_carried").get<double>(), 4.65 * by_trapezoid, 4.65 * 1e-6);
  EXPECT_NEAR(j.at("slip_carried_srf").get<double>(), 4.65 * by_sum, 4.65 * 1e-6);
  // The whole function's samples and factors, as for a whole record.
  EXPECT_NEAR(j.at("slip_samples").get<double>(), 0.01 * trapezoid(v, 282), 1e-6);
  EXPECT_NEAR(j.at("slip_samples_srf").get<double>(), 0.01 * plain_sum(v, 282), 1e-6);
  EXPECT_EQ(run.err, lost_line(4.65 * by_trapezoid, 4.65));
  // A whole record carries the slip.
  const auto whole = run_export(dir.path(), with(example_source(), {"--format", "params"}));
  const auto w = nlohmann::json::parse(whole.out);
  EXPECT_EQ(w.at("samples_at_rest").get<int>(), 282);
  EXPECT_NEAR(w.at("slip_carried").get<double>(), 4.65, 4.65 * 1e-6);
  EXPECT_NEAR(w.at("slip_carried_srf").get<double>(), 4.65, 4.65 * 1e-6);
}

TEST(Truncate, ARecordReachingRestIsNotCutAndTruncateChangesNothing) {
  // Each just long enough: up to 2.81 s, the first sample past ts = 2.8 s
  // (sw4's default runs five more); for specfem the onset's 50 steps and the
  // function's 282, or on a 0.5 s grid 0 .. 3 s, 7 steps.
  const std::vector<std::string> point = {"--format", "srf", "--lon",    "-118", "--lat", "34",
                                          "--depth",  "3.5", "--strike", "90",   "--dip", "90",
                                          "--rake",   "0",   "--area",   "1e6"};
  const std::vector<std::string> cases[] = {
      {"--duration", "2.81"},
      with(point, {"--duration", "2.81"}),
      {"--format", "params", "--samples", "282"},
      {"--format", "sw4"},
      {"--format", "sw4", "--samples", "282"},
      {"--format", "specfem", "--dt", "0.01", "--onset", "0.5", "--nstep", "332"},
      {"--format", "specfem", "--dt", "0.5", "--nstep", "7"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    std::string what;
    for (const auto& a : c) what += a + " ";
    const auto plain = run_export(dir.path(), with(example_source(), c));
    const auto truncate = run_export(dir.path(), with(with(example_source(), c), {"--truncate"}));
    ASSERT_EQ(plain.status, 0) << what << plain.err;
    ASSERT_EQ(truncate.status, 0) << what << truncate.err;
    EXPECT_TRUE(plain.out == truncate.out) << what;
    EXPECT_EQ(plain.err, truncate.err) << what;
    EXPECT_EQ(plain.err.find("--truncate"), std::string::npos) << what << plain.err;
    if (c == cases[1]) {
      EXPECT_EQ(read_srf(plain.out).points.at(0).slip1, 465.0);
    }
  }
  // The last value of specfem's just long record is 1.
  const auto sp = run_export(dir.path(), with(example_source(), cases[5]));
  EXPECT_EQ(split_lines(sp.out).back(), "1");
  const auto help = run_export(dir.path(), {"--help"});
  EXPECT_NE(help.out.find("--truncate"), std::string::npos);
}

// A fault of six subfaults, the function at rest after 1.41 .. 3.41 s, cut
// with --duration 2 (201 samples, 0 .. 2 s): lines 2 and 3 whole, 4 to 7 cut.
constexpr float kTs[] = {1.4f, 1.8f, 2.2f, 2.6f, 3.0f, 3.4f};
constexpr long kAtRest[] = {142, 182, 222, 262, 302, 342};
constexpr float kSlip[] = {1.3f, 1.6f, 1.9f, 2.2f, 2.5f, 2.8f};
constexpr double kMu = 2700.0 * 3000 * 3000;

std::string fault_table(int copies, bool medium) {
  std::string t = "lon,lat,depth_km,strike,dip,rake,area_m2,tinit_s,slip_m,vm_m_per_s,ts_s,fmax_hz";
  t += medium ? ",vs_m_per_s,density_kg_per_m3\n" : "\n";
  char line[200];
  for (int c = 0; c < copies; ++c) {
    for (int i = 0; i < 6; ++i) {
      std::snprintf(line, sizeof line, "-118,34,3.5,90,90,0,1e6,0,%.9g,2,%.9g,3%s\n", kSlip[i],
                    kTs[i], medium ? ",3000,2700" : "");
      t += line;
    }
  }
  return t;
}

struct Summary {
  long cut = 0, of = 0, worst_line = 0;
  double pct = 0, lost = 0, all = 0, carried = 0, whole = 0, worst_lost = 0, worst_pct = 0;
};

// The one line that sums up a cut fault, read back.
Summary read_summary(const std::string& err, bool moment) {
  Summary s;
  const std::string format =
      std::string(
          "sliptf-export: --truncate: %ld of %ld subfaults cut "
          "short, %lf %% of the fault's ") +
      (moment ? "moment lost (%lf of %lf N m)" : "potency (area x slip) lost (%lf of %lf m^3)") +
      "; the worst, line %ld, carries %lf m of the %lf m slip (%lf m, %lf "
      "%% lost)\n%n";
  int end = 0;
  const std::string past = export_test::past_fault_report(err);
  const int got =
      std::sscanf(past.c_str(), format.c_str(), &s.cut, &s.of, &s.pct, &s.lost, &s.all,
                  &s.worst_line, &s.carried, &s.whole, &s.worst_lost, &s.worst_pct, &end);
  EXPECT_EQ(got, 10) << err;
  EXPECT_EQ(static_cast<std::size_t>(end), past.size()) << err;
  return s;
}

TEST(TruncateTable, WholeAndCutRowsEachStateTheirSlipAndOneLineSumsUp) {
  for (const bool medium : {true, false}) {
    SCOPED_TRACE(medium ? "with vs and density" : "without");
    TempDir dir;
    write_file(dir / "fault.csv", fault_table(1, medium));
    const std::vector<std::string> args = {"--subfaults", "fault.csv", "--duration", "2",
                                           "--truncate",  "--output",  "fault.srf"};
    const auto run = run_export(dir.path(), args);
    ASSERT_EQ(run.status, 0) << run.err;
    const auto srf = read_srf(read_file(dir / "fault.srf"));
    ASSERT_EQ(srf.points.size(), 6u);
    double all = 0, lost = 0, worst = -1;
    long worst_line = 0;
    double worst_carried = 0;
    for (int i = 0; i < 6; ++i) {
      SCOPED_TRACE("line " + std::to_string(i + 2));
      const auto& p = srf.points[i];
      EXPECT_EQ(p.nt1, 201);
      double sum = 0;
      for (double x : p.sr1) sum += x;
      EXPECT_NEAR(0.01 * sum, p.slip1, p.slip1 * 1e-5);
      const exporter::Inputs in{3, kSlip[i], 2, kTs[i]};
      const auto r = rates(in, grid(kAtRest[i], 0.01f));
      const bool cut = kAtRest[i] > 201;
      EXPECT_EQ(cut, i >= 2);
      const double carried = kSlip[i] * (cut ? plain_sum(r, 201) / plain_sum(r, r.size()) : 1.0);
      EXPECT_NEAR(p.slip1, 100 * carried, 100 * carried * 1e-6);
      const double weight = medium ? kMu * 1e6 : 1e6;
      all += weight * kSlip[i];
      lost += weight * (kSlip[i] - carried);
      if (cut && (kSlip[i] - carried) / kSlip[i] > worst) {
        worst = (kSlip[i] - carried) / kSlip[i];
        worst_line = i + 2;
        worst_carried = carried;
      }
    }
    const Summary s = read_summary(run.err, medium);
    EXPECT_EQ(s.cut, 4);
    EXPECT_EQ(s.of, 6);
    EXPECT_NEAR(s.lost, lost, lost * 5e-3);
    EXPECT_NEAR(s.all, all, all * 5e-3);
    EXPECT_NEAR(s.pct, 100 * lost / all, 100 * lost / all * 5e-3);
    EXPECT_EQ(s.worst_line, worst_line);
    EXPECT_NEAR(s.carried, worst_carried, worst_carried * 5e-3);
    EXPECT_NEAR(s.worst_pct, 100 * worst, 100 * worst * 5e-3);

    // Without --truncate, the first cut row is refused with what it needs.
    TempDir work;
    const auto refused = run_export(work.path(), {"--subfaults", (dir / "fault.csv").string(),
                                                  "--duration", "2", "--output", "out.srf"});
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("fault.csv line 4: --duration 2 s ends before the function comes "
                               "to rest at ts = 2.2 s: at least 2.21 s (222 samples at --dt "
                               "0.01) needed, or --truncate to cut it\n"),
              std::string::npos)
        << refused.err;
    EXPECT_TRUE(export_test::entries(work.path()).empty());
  }
}

TEST(TruncateTable, SameBytesAndSummaryWhateverTheThreads) {
  // Long enough for many chunks; every sixth row loses the most (line 7 first).
  TempDir dir;
  write_file(dir / "fault.csv", fault_table(500, true));
  std::string out, err;
  for (const char* threads : {"1", "3", "8"}) {
    const auto run = run_export(dir.path(), {"--subfaults", "fault.csv", "--samples", "201",
                                             "--truncate", "--threads", threads});
    ASSERT_EQ(run.status, 0) << threads << ": " << run.err;
    if (out.empty()) {
      out = run.out;
      err = run.err;
      const Summary s = read_summary(err, true);
      EXPECT_EQ(s.cut, 2000);
      EXPECT_EQ(s.of, 3000);
      EXPECT_EQ(s.worst_line, 7);
    } else {
      EXPECT_TRUE(run.out == out) << threads << " threads differ";
      EXPECT_EQ(run.err, err) << threads << " threads";
    }
  }
}

// A record cut short on a fine grid whose whole function has more samples
// than one record may (14 million at 2e-7 s up to ts = 2.8 s): the scale is
// still the whole function's. Worked out here by summing every one of the
// model's samples up to rest in long double: the trapezoid integral is the
// slip less a few parts in 10^4, so the factor is about 1.0002.
TEST(Truncate, TheScaleOfAFineGridIsTheWholeFunctionsHoweverManySamples) {
  const float dt = 2e-7f;
  long n = 0;
  while (static_cast<float>(n * static_cast<double>(dt)) <= kExample.ts) ++n;
  ++n;  // the first sample at rest past ts
  ASSERT_GT(n, exporter::max_samples);
  const std::vector<float> v = rates(kExample, grid(n, dt));
  long double halves = 0;
  for (long k = 1; k < n; ++k) halves += (static_cast<long double>(v[k - 1]) + v[k]) / 2;
  const double expected = static_cast<double>(kExample.slip / (halves * dt));
  EXPECT_NEAR(expected, 1.0002, 1e-4);

  TempDir dir;
  const auto run = run_export(
      dir.path(),
      with(example_source(), {"--dt", "2e-7", "--samples", "1000", "--truncate", "--verbose"}));
  ASSERT_EQ(run.status, 0) << run.err;
  const std::size_t at = run.err.find("rescale factor ");
  ASSERT_NE(at, std::string::npos) << run.err;
  const double factor = std::strtod(run.err.c_str() + at + 15, nullptr);
  // The factor is a float: within its rounding of the exact one.
  EXPECT_NEAR(factor, expected, 2e-7 * expected) << run.err;
  // Each sample written is the model's times that factor.
  const auto lines = split_lines(run.out);
  ASSERT_EQ(lines.size(), 1001u);
  for (long k : {1L, 500L, 999L}) {
    const std::string& line = lines[static_cast<std::size_t>(k) + 1];
    const double rate = std::strtod(line.c_str() + line.find(',') + 1, nullptr);
    EXPECT_NEAR(rate, v[static_cast<std::size_t>(k)] * expected, 1e-6 * rate + 1e-12) << line;
  }
}

}  // namespace
