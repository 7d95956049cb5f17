#include "export/command.hpp"

#include <tbb/info.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "export/cmtsolution.hpp"
#include "export/errors.hpp"
#include "export/formats.hpp"
#include "export/number_text.hpp"
#include "export/numbers.hpp"
#include "export/output.hpp"
#include "export/plane_fit.hpp"
#include "export/source.hpp"
#include "export/subfaults.hpp"

namespace exporter {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// The options as given (text), read by this program's own strict rules.
struct Given {
  std::string fmax, slip, vm, ts, dt, duration, samples, format, output, onset, nstep;
  std::string srf_version, lon, lat, depth, strike, dip, rake, area, tinit, vs, density;
  std::string subfaults, fault, threads, m0, solver_dir;
  bool no_plane = false, no_rescale = false, verbose = false, truncate = false;
};

// Reads option `name` from `app`: the value, or nothing when it was not given.
class Reader {
 public:
  explicit Reader(const CLI::App& app) : app_(app) {}
  bool given(const char* name) const { return app_.count(name) > 0; }

  // A real in [low, high] (above low when open_low).
  std::optional<double> real(const char* name, const std::string& text, double low, double high,
                             bool open_low, bool as_float) const {
    if (!given(name)) return std::nullopt;
    const Parsed p = as_float ? parse_float(text) : parse_double(text);
    if (!p.problem.empty()) throw InputError(std::string(name) + ": " + p.problem);
    const std::string bad = check_range(p.value, low, high, open_low);
    if (!bad.empty()) throw InputError(std::string(name) + ": " + bad);
    return p.value;
  }
  std::optional<float> positive(const char* name, const std::string& text) const {
    const auto v = real(name, text, 0, kInf, true, true);
    if (!v) return std::nullopt;
    return static_cast<float>(*v);
  }
  std::optional<long> integer(const char* name, const std::string& text, long low) const {
    if (!given(name)) return std::nullopt;
    long v = 0;
    const char* b = text.data();
    const char* e = b + text.size();
    const auto r = std::from_chars(b, e, v);
    if (text.empty() || r.ptr != e || r.ec != std::errc()) {
      throw InputError(std::string(name) + ": '" + text + "' is not a whole number");
    }
    if (v < low) {
      throw InputError(std::string(name) + ": " + text + " is below " + std::to_string(low));
    }
    return v;
  }
  void required(const char* name, const char* why) const {
    if (!given(name)) throw InputError(std::string(name) + " is required" + why);
  }
  void refused(const char* name, const char* why) const {
    if (given(name)) throw InputError(std::string(name) + " cannot be used " + why);
  }

 private:
  const CLI::App& app_;
};

enum class Format { csv, sw4, specfem, srf, params };

std::string shortest(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.10g", v);
  return buf;
}

// The sample count of one function, from --samples, --duration or the default.
long sample_count(const Reader& r, const Given& g, float dt, float ts, long extra_past_end) {
  long n = 0;
  if (const auto s = r.integer("--samples", g.samples, 2)) {
    n = *s;
  } else if (const auto d = r.positive("--duration", g.duration)) {
    n = samples_up_to(*d, dt);
  } else {
    n = samples_past_end(ts, dt) + extra_past_end;
  }
  if (n < 2) throw InputError("--duration: " + g.duration + " s gives fewer than 2 samples");
  if (n > max_samples) {
    const std::string name = r.given("--samples")    ? "--samples"
                             : r.given("--duration") ? "--duration"
                                                     : "--ts";
    throw InputError(name + ": more than the " + std::to_string(max_samples) +
                     " samples allowed at --dt " + g.dt + (g.dt.empty() ? "0.01" : "") + " s");
  }

  return n;
}

// A whole fault: a table of subfaults, or a fault's description.
int run_fault(const Reader& r, const Given& g, bool interactive_err) {
  const bool described = r.given("--fault");
  if (described && r.given("--subfaults")) {
    throw InputError("--fault: give a fault's description or a table (--subfaults), not both");
  }
  const char* gives = described ? "with --fault (the description gives it for each subfault)"
                                : "with --subfaults (the table gives it for each subfault)";
  for (const char* name : {"--fmax", "--slip", "--vm", "--ts", "--lon", "--lat", "--depth",
                           "--strike", "--dip", "--rake", "--area", "--tinit", "--vs", "--density",
                           "--m0", "--onset", "--nstep", "--solver-dir"}) {
    r.refused(name, gives);
  }
  FaultJob job;
  if (described) {
    job.description = g.fault;
    if (!r.given("--format") || g.format == "srf")
      job.format = FaultFormat::srf;
    else if (g.format == "csv-table")
      job.format = FaultFormat::table;
    else if (g.format == "params")
      job.format = FaultFormat::params;
    else
      throw InputError("--format: a described fault is written as srf, csv-table or params");
  } else {
    job.table = g.subfaults;
    if (r.given("--format") && g.format != "srf") {
      throw InputError("--format: a table of subfaults is written as srf only");
    }
  }
  if (job.format != FaultFormat::srf) {
    for (const char* name :
         {"--srf-version", "--no-plane", "--no-rescale", "--duration", "--samples", "--truncate"}) {
      r.refused(name, "without --format srf");
    }
  }
  job.dt = r.positive("--dt", g.dt).value_or(0.01f);
  job.samples = r.integer("--samples", g.samples, 2);
  job.duration = r.positive("--duration", g.duration);
  if (job.duration && samples_up_to(*job.duration, job.dt) < 2) {
    throw InputError("--duration: " + g.duration + " s gives fewer than 2 samples");
  }
  job.version1 = r.given("--srf-version") && g.srf_version != "2.0";
  job.plane = !g.no_plane;
  job.rescale = !g.no_rescale;
  job.truncate = g.truncate;
  // By default, the cores this process may run on (its affinity mask).
  const int cores = std::max(1, tbb::info::default_concurrency());
  job.threads = static_cast<int>(r.integer("--threads", g.threads, 1).value_or(cores));
  job.progress = interactive_err;

  const auto output =
      r.given("--output") ? std::optional<std::filesystem::path>(g.output) : std::nullopt;
  refuse_same_file(output, described ? job.description : job.table,
                   described ? "--fault" : "--subfaults");
  // Opened at the first byte written, once every subfault has been checked.
  Output out(output);
  const Exported done = export_fault(job, out);
  out.commit();
  std::fputs(done.report.c_str(), stderr);
  if (done.cut.cut > 0) {
    std::fprintf(stderr, "sliptf-export: --truncate: %s\n", describe(done.cut).c_str());
  }
  return 0;
}

// "a", "a and b", "a, b and c".
std::string listed(const std::vector<std::string>& names) {
  std::string s;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) s += i + 1 == names.size() ? " and " : ", ";
    s += names[i];
  }
  return s;
}

// What standard error tells after the file is written, for the formats whose
// reader needs more than the file: SW4's source command, SPECFEM3D's
// CMTSOLUTION block, and a warning line for each thing they lack.
std::string reader_lines(const Reader& r, const Given& g, Format format, const Point& p, float slip,
                         float onset) {
  if (format != Format::sw4 && format != Format::specfem) return {};
  std::optional<double> m0 = r.real("--m0", g.m0, 0, kInf, true, false);
  if (!m0 && r.given("--area") && p.vs_m_per_s > 0 && p.density_kg_per_m3 > 0) {
    m0 = seismic_moment(p.density_kg_per_m3, p.vs_m_per_s, p.area_m2, slip);
  }
  const char* moment_options = "--m0, or --area, --vs and --density";
  std::string text;
  const auto warn = [&text](const std::string& what) {
    text += "sliptf-export: warning: " + what + "\n";
  };

  if (format == Format::sw4) {
    std::string words = "source";
    if (r.given("--lat")) words += " lat=" + shortest(p.lat);
    if (r.given("--lon")) words += " lon=" + shortest(p.lon);
    if (r.given("--depth")) words += " depth=" + shortest(p.depth_km * 1000);
    if (m0) words += " m0=" + shortest(*m0);
    if (r.given("--strike")) words += " strike=" + shortest(p.strike);
    if (r.given("--dip")) words += " dip=" + shortest(p.dip);
    if (r.given("--rake")) words += " rake=" + shortest(p.rake);
    std::string t0;
    append_shortest(t0, onset);
    words += " t0=" + t0 + " dfile=" + (r.given("--output") ? g.output : std::string("FILE"));
    text = words + "\n";
    if (!m0)
      warn(std::string("the source line has no m0, so SW4 takes 1 N m: give ") + moment_options);
    if (!r.given("--output")) {
      warn("the source line says dfile=FILE: give --output to name the file");
    }
    return text;
  }

  CmtSolution cmt;
  if (r.given("--lat")) cmt.lat = p.lat;
  if (r.given("--lon")) cmt.lon = p.lon;
  if (r.given("--depth")) cmt.depth_km = p.depth_km;
  cmt.m0_n_m = m0;
  std::vector<std::string> lacking;
  for (const char* name : {"--strike", "--dip", "--rake"}) {
    if (!r.given(name)) lacking.push_back(name);
  }
  if (lacking.empty() && m0) cmt.tensor_n_m = double_couple(p.strike, p.dip, p.rake, *m0);
  if (r.given("--output")) {
    cmt.file = path_from(g.output, r.given("--solver-dir") ? g.solver_dir : ".");
  } else {
    cmt.file = "FILE";
  }
  text = cmtsolution_block(cmt);

  if (!m0) lacking.push_back(std::string("M0 (") + moment_options + ")");
  if (!cmt.tensor_n_m) {
    warn("the CMTSOLUTION block has no moment tensor (Mrr to Mtp are ?): give " + listed(lacking));
  }
  std::vector<std::string> position;
  for (const char* name : {"--lat", "--lon", "--depth"}) {
    if (!r.given(name)) position.push_back(name);
  }
  if (!position.empty()) {
    warn("the CMTSOLUTION block has no position (? in its lines): give " + listed(position));
  }
  if (!r.given("--output")) {
    warn(
        "the CMTSOLUTION block names the file FILE: give --output (written relative to "
        "--solver-dir, the directory the solver runs in)");
  } else if (cmt.file.size() > 256) {
    // The line is read into 256 characters.
    warn("the file name line has " + std::to_string(cmt.file.size()) +
         " characters, of which SPECFEM3D reads the first 256");
  }
  return text;
}

int run_single(const Reader& r, const Given& g) {
  r.refused("--threads", "without --subfaults or --fault");
  Format format = Format::csv;
  if (r.given("--format")) {
    if (g.format == "csv")
      format = Format::csv;
    else if (g.format == "sw4")
      format = Format::sw4;
    else if (g.format == "specfem")
      format = Format::specfem;
    else if (g.format == "srf")
      format = Format::srf;
    else if (g.format == "params")
      format = Format::params;
    else
      throw InputError("--format: '" + g.format + "' is not one of csv, sw4, specfem, srf, params");
  }
  const bool srf = format == Format::srf;
  const bool sw4 = format == Format::sw4;
  const bool specfem = format == Format::specfem;
  if (!srf) {
    r.refused("--srf-version", "without --format srf");
    r.refused("--no-plane", "without --format srf");
    r.refused("--tinit", "without --format srf");
  }
  if (!srf && !sw4 && !specfem) {
    for (const char* name : {"--lon", "--lat", "--depth", "--strike", "--dip", "--rake", "--area",
                             "--vs", "--density"}) {
      r.refused(name, "without --format srf, sw4 or specfem");
    }
  }
  if (!sw4 && !specfem) r.refused("--onset", "without --format sw4 or specfem");
  if (!sw4 && !specfem) r.refused("--m0", "without --format sw4 or specfem");
  if (r.given("--m0")) {
    for (const char* name : {"--area", "--vs", "--density"}) {
      r.refused(name, "with --m0 (they give the moment)");
    }
  }
  if (!specfem) r.refused("--nstep", "without --format specfem");
  if (!specfem) r.refused("--solver-dir", "without --format specfem");
  if (r.given("--solver-dir") && g.solver_dir.empty()) {
    throw InputError("--solver-dir: empty directory name");
  }
  // SPECFEM3D takes a name ending in .bin for a file of Fortran binary records.
  if (specfem && r.given("--output") && g.output.ends_with(".bin")) {
    throw InputError("--output: " + g.output +
                     " ends in .bin, which SPECFEM3D would read as Fortran binary, not text");
  }

  const auto input = [&](const char* name, const std::string& text) {
    r.required(name, "");
    return *r.positive(name, text);
  };
  Inputs in;
  in.fmax = input("--fmax", g.fmax);
  in.slip = input("--slip", g.slip);
  in.vm = input("--vm", g.vm);
  in.ts = input("--ts", g.ts);
  if (specfem) r.required("--dt", " with --format specfem (the solver's time step)");
  const float dt = r.positive("--dt", g.dt).value_or(0.01f);

  Point p;
  if (srf) {
    for (const char* name :
         {"--lon", "--lat", "--depth", "--strike", "--dip", "--rake", "--area"}) {
      r.required(name, " with --format srf");
    }
  }
  p.lon = r.real("--lon", g.lon, -360, 360, false, false).value_or(0);
  p.lat = r.real("--lat", g.lat, -90, 90, false, false).value_or(0);
  p.depth_km = r.real("--depth", g.depth, 0, 6371, false, false).value_or(0);
  p.strike = r.real("--strike", g.strike, -360, 360, false, false).value_or(0);
  p.dip = r.real("--dip", g.dip, 0, 90, false, false).value_or(0);
  p.rake = r.real("--rake", g.rake, -360, 360, false, false).value_or(0);
  p.area_m2 = r.real("--area", g.area, 0, 1e30, true, false).value_or(0);
  p.tinit_s = r.real("--tinit", g.tinit, 0, kInf, false, false).value_or(0);
  p.vs_m_per_s = r.real("--vs", g.vs, 0, kInf, false, false).value_or(0);
  p.density_kg_per_m3 = r.real("--density", g.density, 0, kInf, false, false).value_or(0);
  const bool version1 = r.given("--srf-version") && g.srf_version != "2.0";
  if (version1) {
    r.refused("--vs", "with --srf-version 1.0 (it has no VS)");
    r.refused("--density", "with --srf-version 1.0 (it has no DEN)");
  }
  const float onset =
      static_cast<float>(r.real("--onset", g.onset, 0, kInf, false, true).value_or(0));
  const auto nstep = r.integer("--nstep", g.nstep, 1);
  if (specfem && !nstep) r.required("--nstep", " with --format specfem (the solver's step count)");
  if (specfem && *nstep > max_samples) {
    throw InputError("--nstep: more than the " + std::to_string(max_samples) + " steps allowed");
  }
  // SW4's spline keeps the end polynomial beyond the record: by default the
  // record runs six samples past ts, flat at the final value.
  const long n = sample_count(r, g, dt, in.ts, sw4 ? 5 : 0);
  if (sw4 && n < 7) {
    throw InputError(std::string(r.given("--samples") ? "--samples" : "--duration") + ": " +
                     std::to_string(n) + " samples, sw4 needs at least 7");
  }

  // The times of n samples: the grid, or for specfem the solver's steps from
  // the start, the function starting at the onset.
  const auto times = [&](long n_samples) {
    std::vector<float> tm;
    if (!specfem) {
      tm.resize(static_cast<std::size_t>(n_samples));
      for (long k = 0; k < n_samples; ++k) tm[k] = grid_time(k, dt);
      return tm;
    }
    const float end = grid_time(n_samples - 1, dt);
    for (long i = 0;; ++i) {
      const float t = static_cast<float>(static_cast<double>(grid_time(i, dt)) - onset);
      tm.push_back(t);
      if (t >= end) break;
      if (static_cast<long>(tm.size()) > max_samples) {
        throw InputError("--onset: more than the " + std::to_string(max_samples) +
                         " steps allowed");
      }
    }
    return tm;
  };
  // A record that ends before the function comes to rest is refused unless
  // --truncate; then it is cut there and keeps the scale of the whole.
  const long whole = samples_past_end(in.ts, dt);
  const bool by_duration = r.given("--duration");
  const std::string why =
      short_record(n, by_duration ? r.positive("--duration", g.duration) : std::nullopt, in.ts, dt);
  if (!why.empty() && !g.truncate) {
    throw InputError(std::string(by_duration ? "--duration: " : "--samples: ") + why);
  }
  bool cut = !why.empty();
  std::vector<float> tm = times(n);
  if (specfem && *nstep < static_cast<long>(tm.size())) {
    // The solver reads nstep steps: enough when they reach the first step
    // past ts after the onset.
    const long needed = std::upper_bound(tm.begin(), tm.end(), in.ts) - tm.begin() + 1;
    if (!cut && *nstep < needed) {
      if (!g.truncate) {
        const auto text = [](float v) {
          std::string t;
          append_shortest(t, v);
          return t;
        };
        throw InputError(
            "--nstep: " + std::to_string(*nstep) +
            " steps end before the function comes to rest at ts = " + text(in.ts) + " s" +
            (r.given("--onset") ? " after the onset " + text(onset) + " s" : std::string()) +
            ": at least " + std::to_string(needed) + " steps (" + text(grid_time(needed - 1, dt)) +
            " s at --dt " + text(dt) + ") needed, or --truncate to cut it");
      }
      cut = true;
    }
    tm.resize(static_cast<std::size_t>(*nstep));
  }
  Sampled f;
  sample(in, tm, f);
  if (cut) {
    Sampled all;
    sample(in, times(whole), all);
    f.whole = std::move(all.rate);
  }

  std::string text;
  double factor = 1;
  switch (format) {
    case Format::csv:
      factor = write_csv(text, f, dt, !g.no_rescale);
      break;
    case Format::sw4:
      factor = write_sw4(text, f, dt, onset, !g.no_rescale);
      break;
    case Format::specfem:
      factor = write_specfem(text, f, dt, *nstep, !g.no_rescale);
      break;
    case Format::srf: {
      const Plane plane = point_plane(p);
      write_srf_head(text, version1, g.no_plane ? std::span<const Plane>() : std::span(&plane, 1),
                     1);
      SrfFunction fn;
      srf_function(f, dt, !g.no_rescale, fn);
      append_srf_point(text, p, fn, version1);
      factor = fn.factor;
      break;
    }
    case Format::params:
      write_params(text, f, dt, !g.no_rescale);
      break;
  }

  const std::string told = reader_lines(r, g, format, p, in.slip, onset);
  Output out(r.given("--output") ? std::optional<std::filesystem::path>(g.output) : std::nullopt);
  out.write(text);
  out.commit();

  std::fputs(told.c_str(), stderr);
  if (cut) {
    const Carried c = carried_slip(f, dt, !g.no_rescale, srf ? Rule::dt_sum : Rule::trapezoid);
    std::fprintf(stderr, "sliptf-export: --truncate: the record carries %s\n", describe(c).c_str());
  }
  if (g.verbose) {
    std::fprintf(stderr, "sliptf-export: rescale factor %.9g%s\n", factor,
                 g.no_rescale ? " (not rescaled)" : "");
  }
  return 0;
}

}  // namespace

int run(int argc, char** argv) {
  CLI::App app{
      "Writes the slip velocity function of sliptf (the same model: fmax, slip, vm, ts), "
      "sampled at --dt, for wave-propagation codes: one source, or a whole fault from a table "
      "of subfaults (--subfaults) as one SRF.",
      "sliptf-export"};
  app.set_version_flag("--version", "sliptf-export " SLIPTF_VERSION);
  Given g;
  app.add_option("--fmax", g.fmax, "highest frequency (Hz)")->type_name("HZ");
  app.add_option("--slip", g.slip, "final slip (m)")->type_name("M");
  app.add_option("--vm", g.vm, "maximum slip velocity (m/s)")->type_name("M/S");
  app.add_option("--ts", g.ts, "duration of slipping (s)")->type_name("S");
  app.add_option("--dt", g.dt, "sample interval (s); default 0.01, the tool's grid")
      ->type_name("S");
  auto* duration =
      app.add_option("--duration", g.duration,
                     "length of the function (s); default: up to ts and one zero sample past it "
                     "(sw4: six), or for a table each subfault's own; shorter needs --truncate")
          ->type_name("S");
  auto* samples = app.add_option("--samples", g.samples, "number of samples instead of --duration")
                      ->type_name("N");
  duration->excludes(samples);
  app.add_option("--format", g.format, "csv (default), sw4, specfem, srf or params")
      ->type_name("FORMAT");
  app.add_option("--output", g.output, "file to write (default: standard output)")
      ->type_name("FILE");
  app.add_option("--onset", g.onset, "sw4: t0 of the file and source (s); specfem: onset delay (s)")
      ->type_name("S");
  app.add_option("--nstep", g.nstep, "specfem: the solver's number of steps")->type_name("N");
  app.add_option("--srf-version", g.srf_version, "srf: 2.0 (default) or 1.0")
      ->type_name("VERSION")
      ->check(CLI::IsMember({"1.0", "2.0"}));
  app.add_flag("--no-plane", g.no_plane, "srf: points only, no PLANE block");
  app.add_option("--lon", g.lon, "srf, sw4, specfem: longitude (degrees)")->type_name("DEG");
  app.add_option("--lat", g.lat, "srf, sw4, specfem: latitude (degrees)")->type_name("DEG");
  app.add_option("--depth", g.depth, "srf, sw4, specfem: depth (km)")->type_name("KM");
  app.add_option("--strike", g.strike, "srf, sw4, specfem: strike (degrees)")->type_name("DEG");
  app.add_option("--dip", g.dip, "srf, sw4, specfem: dip (degrees)")->type_name("DEG");
  app.add_option("--rake", g.rake, "srf, sw4, specfem: rake (degrees)")->type_name("DEG");
  app.add_option("--area", g.area, "srf, sw4, specfem: area (m^2)")->type_name("M2");
  app.add_option("--tinit", g.tinit, "srf: rupture time of the point (s), default 0")
      ->type_name("S");
  app.add_option("--vs", g.vs, "srf 2.0, sw4, specfem: shear wave speed (m/s), default 0 (unknown)")
      ->type_name("M/S");
  app.add_option("--density", g.density,
                 "srf 2.0, sw4, specfem: density (kg/m^3), default 0 (unknown)")
      ->type_name("KG/M3");
  app.add_option("--m0", g.m0,
                 "sw4, specfem: seismic moment (N m) instead of --area, --vs and --density")
      ->type_name("NM");
  app.add_option("--solver-dir", g.solver_dir,
                 "specfem: the directory the solver runs in, the CMTSOLUTION block's file name "
                 "relative to it (default: the working directory)")
      ->type_name("DIR");
  app.add_option("--subfaults", g.subfaults,
                 "table of subfaults (CSV with the header lon,lat,depth_km,strike,dip,rake,"
                 "area_m2,tinit_s,slip_m,vm_m_per_s,ts_s,fmax_hz[,vs_m_per_s,density_kg_per_m3,"
                 "segment])")
      ->type_name("TABLE");
  app.add_option("--fault", g.fault,
                 "a fault's description (JSON: segments, hypocentre, rupture velocity, medium, "
                 "function), written as srf (default), csv-table (its subfaults as a --subfaults "
                 "table) or params (its summary)")
      ->type_name("FAULT.json");
  app.add_option("--threads", g.threads,
                 "threads for --subfaults and --fault (default: every core it may run on)")
      ->type_name("N");
  app.add_flag("--truncate", g.truncate,
               "cut the function where a shorter --duration, --samples or --nstep ends "
               "(refused without it), each format stating the slip its samples carry");
  app.add_flag("--no-rescale", g.no_rescale, "write the raw samples, not rescaled to the slip");
  app.add_flag("--verbose", g.verbose, "report the rescale factor on standard error");

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::fprintf(stderr, "sliptf-export: %s\n", e.what());
    return 2;
  }

  try {
    const Reader r(app);
    if (r.given("--output") && g.output.empty()) throw InputError("--output: empty file name");
    if (r.given("--subfaults") || r.given("--fault")) {
      return run_fault(r, g, ::isatty(STDERR_FILENO) == 1);
    }
    return run_single(r, g);
  } catch (const InputError& e) {
    std::fprintf(stderr, "sliptf-export: %s\n", e.what());
    return 2;
  } catch (const WorkError& e) {
    std::fprintf(stderr, "sliptf-export: %s\n", e.what());
    return 1;
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "sliptf-export: out of memory\n");
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "sliptf-export: %s\n", e.what());
    return 1;
  }
}

}  // namespace exporter
