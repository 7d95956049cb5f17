#include "export/point_export.hpp"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "errors/errors.hpp"
#include "export/options.hpp"
#include "formats/cmtsolution.hpp"
#include "formats/formats.hpp"
#include "layout/plane_fit.hpp"
#include "number_text/number_text.hpp"
#include "numbers/numbers.hpp"
#include "sampling/source.hpp"
#include "staged/output.hpp"

namespace exporter::command_line {

namespace {

// "a", "a and b", "a, b and c".
std::string listed(const std::vector<std::string>& names) {
  std::string s;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) s += i + 1 == names.size() ? " and " : ", ";
    s += names[i];
  }
  return s;
}

// The sample count of one function, from --samples, --duration or the default.
long sample_count(const Line& l, float dt, float ts, long extra_past_end) {
  long n = 0;
  if (const auto s = l.whole("--samples")) {
    n = *s;
  } else if (const auto d = l.number("--duration")) {
    n = samples_up_to(static_cast<float>(*d), dt);
  } else {
    n = samples_past_end(ts, dt) + extra_past_end;
  }
  if (n < 2) {
    throw InputError("--duration: " + l.text("--duration") + " s gives fewer than 2 samples");
  }
  if (n > max_samples) {
    const std::string name = l.given("--samples")    ? "--samples"
                             : l.given("--duration") ? "--duration"
                                                     : "--ts";
    throw InputError(name + ": more than the " + std::to_string(max_samples) +
                     " samples allowed at --dt " +
                     (l.given("--dt") ? l.text("--dt") : std::string("0.01")) + " s");
  }
  return n;
}

// A single source as the command line gives it.
struct Single {
  Format format = Format::csv;
  Inputs in;
  Point p;
  float dt = 0.01f;
  float onset = 0;
  std::optional<long> nstep;
  long n = 0;        // samples of the record
  bool cut = false;  // the record ends before the function comes to rest (--truncate)
  bool rescale = true;
  bool version1 = false;
};

// Reads the single source's options into its inputs, place and record.
Single read_single(const Line& l, Format format) {
  Single s;
  s.format = format;
  const bool specfem = format == Format::specfem;
  const bool sw4 = format == Format::sw4;
  // SPECFEM3D takes a name ending in .bin for a file of Fortran binary records.
  if (specfem && l.given("--output") && l.text("--output").ends_with(".bin")) {
    throw InputError("--output: " + l.text("--output") +
                     " ends in .bin, which SPECFEM3D would read as Fortran binary, not text");
  }
  // Nor a name the solver reads as its keyword for the first source's function.
  if (specfem && l.given("--output") &&
      reads_as_reuse(path_from(l.text("--output"), l.given("--solver-dir") ? l.text("--solver-dir")
                                                                           : std::string(".")))) {
    throw InputError("--output: " + l.text("--output") +
                     " is the name SPECFEM3D reads as its keyword reuse (the first source's "
                     "function again), not as a file: name the file otherwise");
  }
  s.in.fmax = l.single("--fmax", 0);
  s.in.slip = l.single("--slip", 0);
  s.in.vm = l.single("--vm", 0);
  s.in.ts = l.single("--ts", 0);
  s.dt = l.single("--dt", 0.01f);

  Point& p = s.p;
  p.lon = l.real("--lon", 0);
  p.lat = l.real("--lat", 0);
  p.depth_km = l.real("--depth", 0);
  p.strike = l.real("--strike", 0);
  p.dip = l.real("--dip", 0);
  p.rake = l.real("--rake", 0);
  p.area_m2 = l.real("--area", 0);
  p.tinit_s = l.real("--tinit", 0);
  p.vs_m_per_s = l.real("--vs", 0);
  p.density_kg_per_m3 = l.real("--density", 0);
  s.version1 = l.given("--srf-version") && l.srf_version == 1;
  s.rescale = !l.given("--no-rescale");
  s.onset = l.single("--onset", 0);
  s.nstep = l.whole("--nstep");
  if (specfem && *s.nstep > max_samples) {
    throw InputError("--nstep: more than the " + std::to_string(max_samples) + " steps allowed");
  }
  // SW4's spline keeps the end polynomial beyond the record: by default the
  // record runs six samples past ts, flat at the final value.
  s.n = sample_count(l, s.dt, s.in.ts, sw4 ? 5 : 0);
  if (sw4 && s.n < 7) {
    throw InputError(std::string(l.given("--samples") ? "--samples" : "--duration") + ": " +
                     std::to_string(s.n) + " samples, sw4 needs at least 7");
  }
  // A record that ends before the function comes to rest is refused unless
  // --truncate; then it is cut there and keeps the scale of the whole.
  const bool by_duration = l.given("--duration");
  const std::optional<float> duration =
      by_duration ? std::optional<float>(l.single("--duration", 0)) : std::nullopt;
  const std::string why = short_record(s.n, duration, s.in.ts, s.dt);
  if (!why.empty() && !l.given("--truncate")) {
    throw InputError(std::string(by_duration ? "--duration: " : "--samples: ") + why);
  }
  s.cut = !why.empty();
  if (const std::string far = unbounded_search(s.in); !far.empty()) {
    throw InputError("--fmax and --ts: " + far);
  }
  return s;
}

// The times of n samples: the grid, or for specfem the solver's steps from
// the start up to the first at or past the record's end, the function
// starting at the onset (the rule of step_record).
std::vector<float> sample_times(const Single& s, long n, StepRecord& steps) {
  std::vector<float> tm;
  if (s.format != Format::specfem) {
    tm.resize(static_cast<std::size_t>(n));
    for (long k = 0; k < n; ++k) tm[static_cast<std::size_t>(k)] = grid_time(k, s.dt);
    return tm;
  }
  steps = step_record(s.in.ts, s.dt, s.onset, n);
  if (steps.through > max_samples) {
    throw InputError("--onset: more than the " + std::to_string(max_samples) + " steps allowed");
  }
  tm.resize(static_cast<std::size_t>(steps.through));
  for (long k = 0; k < steps.through; ++k) {
    tm[static_cast<std::size_t>(k)] = step_time(k, s.dt, s.onset);
  }
  return tm;
}

// Samples the single source's function over its record (for specfem the
// solver's steps, checked against --nstep); a record cut short keeps the
// sums of the whole function for its scale.
void sample_single(const Line& l, Single& s, Sampled& f) {
  StepRecord steps;
  std::vector<float> tm = sample_times(s, s.n, steps);
  if (s.format == Format::specfem && *s.nstep < static_cast<long>(tm.size())) {
    // The solver reads nstep steps: enough when they reach the first step
    // past ts after the onset.
    const long needed = steps.needed;
    if (!s.cut && *s.nstep < needed) {
      if (!l.given("--truncate")) {
        const auto text = [](float v) {
          std::string t;
          append_shortest(t, v);
          return t;
        };
        throw InputError(
            "--nstep: " + std::to_string(*s.nstep) +
            " steps end before the function comes to rest at ts = " + text(s.in.ts) + " s" +
            (l.given("--onset") ? " after the onset " + text(s.onset) + " s" : std::string()) +
            ": at least " + std::to_string(needed) + " steps (" +
            text(grid_time(needed - 1, s.dt)) + " s at --dt " + text(s.dt) +
            ") needed, or --truncate to cut it");
      }
      s.cut = true;
    }
    tm.resize(static_cast<std::size_t>(*s.nstep));
  }
  sample_function(s.in, tm, f);
  if (s.cut && s.format == Format::specfem) {
    sample_whole_steps(s.in, s.dt, s.onset, f);
  } else if (s.cut) {
    sample_whole(s.in, s.dt, f);
  }
}

std::string shortest(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.10g", v);
  return buf;
}

// What standard error tells after the file is written, for the formats whose
// reader needs more than the file: SW4's source command, SPECFEM3D's
// CMTSOLUTION block, and a warning line for each thing they lack.
std::string reader_lines(const Line& l, const Single& s) {
  if (s.format != Format::sw4 && s.format != Format::specfem) return {};
  const Point& p = s.p;
  std::optional<double> m0 = l.number("--m0");
  if (!m0 && l.given("--area") && p.vs_m_per_s > 0 && p.density_kg_per_m3 > 0) {
    m0 = seismic_moment(p, s.in.slip);
  }
  const char* moment_options = "--m0, or --area, --vs and --density";
  std::string text;
  const auto warn = [&text](const std::string& what) {
    text += "sliptf-export: warning: " + what + "\n";
  };
  const std::string output = l.given("--output") ? l.text("--output") : std::string();

  if (s.format == Format::sw4) {
    std::string words = "source";
    if (l.given("--lat")) words += " lat=" + shortest(p.lat);
    if (l.given("--lon")) words += " lon=" + shortest(p.lon);
    if (l.given("--depth")) words += " depth=" + shortest(p.depth_km * 1000);
    if (m0) words += " m0=" + shortest(*m0);
    if (l.given("--strike")) words += " strike=" + shortest(p.strike);
    if (l.given("--dip")) words += " dip=" + shortest(p.dip);
    if (l.given("--rake")) words += " rake=" + shortest(p.rake);
    std::string t0;
    append_shortest(t0, s.onset);
    words += " t0=" + t0 + " dfile=" + (l.given("--output") ? output : std::string("FILE"));
    text = words + "\n";
    if (!m0)
      warn(std::string("the source line has no m0, so SW4 takes 1 N m: give ") + moment_options);
    if (!l.given("--output")) {
      warn("the source line says dfile=FILE: give --output to name the file");
    }
    return text;
  }

  CmtSolution cmt;
  if (l.given("--lat")) cmt.lat = p.lat;
  if (l.given("--lon")) cmt.lon = p.lon;
  if (l.given("--depth")) cmt.depth_km = p.depth_km;
  if (const auto projection = projection_of(l); projection && cmt.lat && cmt.lon) {
    const std::optional<fault::MapPoint> xy = projection->forward(p.lon, p.lat);
    if (!xy) {
      throw InputError(std::string(l.given("--utm-zone") ? "--utm-zone" : "--local-origin") +
                       ": --lon " + l.text("--lon") + " --lat " + l.text("--lat") +
                       " lies beyond what " + projection->name() + " projects");
    }
    cmt.north_m = xy->northing_m;
    cmt.east_m = xy->easting_m;
  }
  cmt.m0_n_m = m0;
  std::vector<std::string> lacking;
  for (const char* name : {"--strike", "--dip", "--rake"}) {
    if (!l.given(name)) lacking.push_back(name);
  }
  if (lacking.empty() && m0) cmt.tensor_n_m = double_couple(p.strike, p.dip, p.rake, *m0);
  if (l.given("--output")) {
    cmt.file = path_from(output, l.given("--solver-dir") ? l.text("--solver-dir") : ".");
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
    if (!l.given(name)) position.push_back(name);
  }
  if (!position.empty()) {
    warn("the CMTSOLUTION block has no position (? in its lines): give " + listed(position));
  }
  if (!l.given("--output")) {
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

// Writes the sampled function in its format, then tells standard error what
// the reader needs and, as asked, the slip a cut record carries and the
// rescale factor.
void write_single(const Line& l, const Single& s, const Sampled& f) {
  std::string text;
  double factor = 1;
  switch (s.format) {
    case Format::csv:
      factor = write_csv(text, f, s.dt, s.rescale);
      break;
    case Format::sw4:
      factor = write_sw4(text, f, s.dt, s.onset, s.rescale);
      break;
    case Format::specfem:
      factor = write_specfem(text, f, s.dt, *s.nstep, s.rescale);
      break;
    case Format::srf: {
      const SrfPlane plane = point_plane(s.p);
      write_srf_head(text, s.version1,
                     l.given("--no-plane") ? std::span<const SrfPlane>() : std::span(&plane, 1), 1);
      SrfFunction fn;
      srf_function(f, s.dt, s.rescale, fn);
      append_srf_point(text, s.p, fn, s.version1);
      factor = fn.factor;
      break;
    }
    case Format::params:
    case Format::csv_table:
      write_params(text, f, s.dt, s.rescale);
      break;
  }

  const std::string told = reader_lines(l, s);
  Output out(l.given("--output") ? std::optional<std::filesystem::path>(l.text("--output"))
                                 : std::nullopt);
  out.write(text);
  out.commit();

  std::fputs(told.c_str(), stderr);
  if (s.cut) {
    const Rule rule = s.format == Format::srf ? Rule::dt_sum : Rule::trapezoid;
    const Carried c = carried_slip(f, s.dt, s.rescale, rule);
    std::fprintf(stderr, "sliptf-export: --truncate: the record carries %s\n",
                 carried_text(c).c_str());
  }
  if (l.given("--verbose")) {
    std::fprintf(stderr, "sliptf-export: rescale factor %.9g%s\n", factor,
                 s.rescale ? "" : " (not rescaled)");
  }
}

}  // namespace

int run_single(const Line& l, Format format) {
  Single s = read_single(l, format);
  Sampled f;
  sample_single(l, s, f);
  write_single(l, s, f);
  return 0;
}

}  // namespace exporter::command_line
