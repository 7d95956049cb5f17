#include "export/command.hpp"

#include <tbb/info.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "errors/errors.hpp"
#include "export/fault_export.hpp"
#include "formats/cmtsolution.hpp"
#include "formats/formats.hpp"
#include "layout/plane_fit.hpp"
#include "number_text/number_text.hpp"
#include "numbers/numbers.hpp"
#include "sampling/source.hpp"
#include "staged/output.hpp"

namespace exporter {
namespace {

// What a run writes: one source in one of five formats, or a whole fault
// from a table of subfaults (an SRF) or from a description (an SRF, its
// subfaults as a table, or its summary).
enum class Format { csv, sw4, specfem, srf, params, csv_table };
enum class Source { point, table, fault };

struct Target {
  Source source;
  Format format;
};
constexpr Target kTargets[] = {
    {Source::point, Format::csv},     {Source::point, Format::sw4},
    {Source::point, Format::specfem}, {Source::point, Format::srf},
    {Source::point, Format::params},  {Source::table, Format::srf},
    {Source::fault, Format::srf},     {Source::fault, Format::csv_table},
    {Source::fault, Format::params},
};
constexpr std::size_t kTargetCount = std::size(kTargets);

// A set of targets, one bit each in the order of kTargets.
using Targets = unsigned;
constexpr Targets on(Source s, Format f) {
  for (std::size_t i = 0; i < kTargetCount; ++i) {
    if (kTargets[i].source == s && kTargets[i].format == f) return 1u << i;
  }
  return 0;
}
constexpr Targets kAll = (1u << kTargetCount) - 1;
constexpr Targets kPoint = on(Source::point, Format::csv) | on(Source::point, Format::sw4) |
                           on(Source::point, Format::specfem) | on(Source::point, Format::srf) |
                           on(Source::point, Format::params);
constexpr Targets kSw4 = on(Source::point, Format::sw4);
constexpr Targets kSpecfem = on(Source::point, Format::specfem);
constexpr Targets kPointSrf = on(Source::point, Format::srf);
constexpr Targets kPlaced = kPointSrf | kSw4 | kSpecfem;  // a point with a place on the Earth
constexpr Targets kTable = on(Source::table, Format::srf);
constexpr Targets kFault = on(Source::fault, Format::srf) | on(Source::fault, Format::csv_table) |
                           on(Source::fault, Format::params);
constexpr Targets kSrf = kPointSrf | kTable | on(Source::fault, Format::srf);
// The targets that sample functions: every point, and the SRF of a fault.
constexpr Targets kSampled = kPoint | kTable | on(Source::fault, Format::srf);

// The names of the formats (--format), and of the SRF versions.
const std::map<std::string, Format> kFormatNames = {
    {"csv", Format::csv}, {"sw4", Format::sw4},       {"specfem", Format::specfem},
    {"srf", Format::srf}, {"params", Format::params}, {"csv-table", Format::csv_table}};
const char* name_of(Format f) {
  for (const auto& [name, format] : kFormatNames) {
    if (format == f) return name.c_str();
  }
  return "";
}
const std::map<std::string, int> kSrfVersions = {{"1.0", 1}, {"2.0", 2}};

// Every option, declared once: its value's name in --help (none for a
// flag), its help, the targets it goes with, and those that need it. Each
// refusal of an option that does not apply, and each "is required", follows
// from this table; its numbers are read by the rules of numbers.hpp.
struct Declared {
  const char* name;
  const char* value;  // nullptr: a flag
  const char* help;
  Targets usable;
  Targets required = 0;
  const char* required_why = "";  // the end of the "is required" message
};
constexpr Declared kOptions[] = {
    {"--fmax", "HZ", "highest frequency (fmax x ts at most 10000)", kPoint, kPoint},
    {"--slip", "M", "final slip", kPoint, kPoint},
    {"--vm", "M/S", "maximum slip velocity", kPoint, kPoint},
    {"--ts", "S", "duration of slipping (fmax x ts at most 10000)", kPoint, kPoint},
    {"--dt", "S", "sample interval, default 0.01, the tool's grid", kAll, kSpecfem,
     " with --format specfem (the solver's time step)"},
    {"--duration", "S",
     "length of the function, by default up to ts and one zero sample past it (sw4: six), or "
     "for a table each subfault's own; shorter needs --truncate",
     kSampled},
    {"--samples", "N", "number of samples instead of --duration", kSampled},
    {"--format", "FORMAT",
     "csv (default), sw4, specfem, srf or params; a table: srf; a described fault: srf "
     "(default), csv-table or params",
     kAll},
    {"--output", "FILE", "file to write (default: standard output)", kAll},
    {"--onset", "S", "sw4: t0 of the file and source, specfem: onset delay", kSw4 | kSpecfem},
    {"--nstep", "N", "specfem: the solver's number of steps", kSpecfem, kSpecfem,
     " with --format specfem (the solver's step count)"},
    {"--srf-version", "VERSION", "srf: 2.0 (default) or 1.0", kSrf},
    {"--no-plane", nullptr, "srf: points only, no PLANE block", kSrf},
    {"--lon", "DEG", "srf, sw4, specfem: longitude", kPlaced, kPointSrf, " with --format srf"},
    {"--lat", "DEG", "srf, sw4, specfem: latitude", kPlaced, kPointSrf, " with --format srf"},
    {"--depth", "KM", "srf, sw4, specfem: depth", kPlaced, kPointSrf, " with --format srf"},
    {"--strike", "DEG", "srf, sw4, specfem: strike", kPlaced, kPointSrf, " with --format srf"},
    {"--dip", "DEG", "srf, sw4, specfem: dip", kPlaced, kPointSrf, " with --format srf"},
    {"--rake", "DEG", "srf, sw4, specfem: rake", kPlaced, kPointSrf, " with --format srf"},
    {"--area", "M2", "srf, sw4, specfem: area", kPlaced, kPointSrf, " with --format srf"},
    {"--tinit", "S", "srf: rupture time of the point, default 0", kPointSrf},
    {"--vs", "M/S", "srf 2.0, sw4, specfem: shear wave speed, default 0 (unknown)", kPlaced},
    {"--density", "KG/M3", "srf 2.0, sw4, specfem: density, default 0 (unknown)", kPlaced},
    {"--m0", "NM", "sw4, specfem: seismic moment instead of --area, --vs and --density",
     kSw4 | kSpecfem},
    {"--solver-dir", "DIR",
     "specfem: the directory the solver runs in, the CMTSOLUTION block's file name relative to "
     "it (default: the working directory)",
     kSpecfem},
    {"--subfaults", "TABLE",
     "table of subfaults (CSV with the header lon,lat,depth_km,strike,dip,rake,area_m2,tinit_s,"
     "slip_m,vm_m_per_s,ts_s,fmax_hz[,vs_m_per_s,density_kg_per_m3,segment])",
     kTable},
    {"--fault", "FAULT.json",
     "a fault's description (JSON: segments, hypocentre, rupture velocity, medium, function), "
     "written as srf (default), csv-table (its subfaults as a --subfaults table) or params (its "
     "summary)",
     kFault},
    {"--threads", "N", "threads for --subfaults and --fault (default: every core it may run on)",
     kTable | kFault},
    {"--truncate", nullptr,
     "cut the function where a shorter --duration, --samples or --nstep ends (refused without "
     "it), each format stating the slip its samples carry",
     kSampled},
    {"--no-rescale", nullptr, "write the raw samples, not rescaled to the slip", kSampled},
    {"--verbose", nullptr, "report the rescale factor on standard error (a single source)", kPoint},
};

// Options that exclude each other: `option` cannot be used with `with`.
struct Excluded {
  const char* option;
  const char* with;
  const char* why;
};
constexpr Excluded kExcluded[] = {
    {"--fault", "--subfaults", " (a fault is given by its description or by a table, not both)"},
    {"--samples", "--duration", " (give the record's length once)"},
    {"--area", "--m0", " (they give the moment)"},
    {"--vs", "--m0", " (they give the moment)"},
    {"--density", "--m0", " (they give the moment)"},
};

// The most threads a run may ask for: four for each hardware thread, at
// least 256, so that more threads than cores (8 on 2) stay the user's choice
// while a number no machine can run is refused before any is made.
long thread_limit() {
  const long hardware = static_cast<long>(std::thread::hardware_concurrency());
  return std::max(256L, 4 * hardware);
}

// "a", "a or b", "a, b or c".
std::string alternatives(const std::vector<std::string>& names) {
  std::string s;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) s += i + 1 == names.size() ? " or " : ", ";
    s += names[i];
  }
  return s;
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

// A validator of a number option by its rule.
CLI::Validator by_rule(const FieldRule& f) {
  return CLI::Validator([&f](std::string& text) { return read_by_rule(f, text).problem; }, "");
}

// --threads: its rule, up to the machine's limit.
CLI::Validator threads_rule() {
  return CLI::Validator(
      [](std::string& text) {
        static const FieldRule rule = [] {
          FieldRule f = *rule_of_option("--threads");
          f.high = static_cast<double>(thread_limit());
          return f;
        }();
        std::string problem = read_by_rule(rule, text).problem;
        if (problem.ends_with(" is more than " + std::to_string(thread_limit()))) {
          problem += ", the most this machine allows (4 for each of its " +
                     std::to_string(std::thread::hardware_concurrency()) +
                     " hardware threads, at least 256)";
        }
        return problem;
      },
      "");
}

// A transformer of a name into its value (CLI11's transformer, the value
// then read into the option's variable), refusing any other name with the
// list of those it knows.
template <typename T>
CLI::Validator named(const std::map<std::string, T>& names, std::vector<std::string> order) {
  const CLI::Validator to_value = CLI::Transformer(names);
  return CLI::Validator(
      [names, to_value, order](std::string& text) {
        if (!names.contains(text)) return in_quotes(text) + " is not one of " + alternatives(order);
        return to_value(text);
      },
      "");
}

CLI::Validator non_empty(const char* what) {
  return CLI::Validator(
      [what](std::string& text) { return text.empty() ? std::string("empty ") + what : ""; }, "");
}

// The command line as parsed: which options were given, their text, and
// their numbers read by their rules (checked already by the validators).
class Line {
 public:
  explicit Line(const CLI::App& app) : app_(app) {}
  std::map<std::string, std::string>& texts() { return texts_; }
  bool given(std::string_view name) const { return app_.count(std::string(name)) > 0; }
  const std::string& text(std::string_view name) const { return texts_.at(std::string(name)); }
  std::optional<double> number(std::string_view name) const {
    if (!given(name)) return std::nullopt;
    return read_by_rule(*rule_of_option(name), text(name)).value;
  }
  double real(std::string_view name, double fallback) const {
    return number(name).value_or(fallback);
  }
  float single(std::string_view name, float fallback) const {
    return static_cast<float>(number(name).value_or(fallback));
  }
  std::optional<long long> whole(std::string_view name) const {
    if (!given(name)) return std::nullopt;
    return parse_whole(text(name)).value;
  }
  Format format = Format::csv;
  int srf_version = 2;

 private:
  const CLI::App& app_;
  std::map<std::string, std::string> texts_;
};

// The target of the run, and every option checked against it: each given
// option goes with it, excludes no other given one, and those it needs are
// given. Throws InputError naming the option.
Target check_target(const Line& line) {
  for (const Excluded& x : kExcluded) {
    if (line.given(x.option) && line.given(x.with)) {
      throw InputError(std::string(x.option) + " cannot be used with " + x.with + x.why);
    }
  }
  const Source source = line.given("--fault")       ? Source::fault
                        : line.given("--subfaults") ? Source::table
                                                    : Source::point;
  const auto sources = [](Targets t) {
    std::vector<Source> s;
    for (std::size_t i = 0; i < kTargetCount; ++i) {
      if ((t >> i & 1u) && std::find(s.begin(), s.end(), kTargets[i].source) == s.end()) {
        s.push_back(kTargets[i].source);
      }
    }
    return s;
  };
  const auto formats = [](Targets t, Source s) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < kTargetCount; ++i) {
      if ((t >> i & 1u) && kTargets[i].source == s) names.emplace_back(name_of(kTargets[i].format));
    }
    return names;
  };
  const char* source_name[] = {"a single source", "a table of subfaults", "a described fault"};
  const char* source_option[] = {"", "--subfaults", "--fault"};

  Format format = source == Source::point ? Format::csv : Format::srf;
  if (line.given("--format")) format = line.format;
  const Targets target = on(source, format);
  if (target == 0) {
    const auto names = formats(kAll, source);
    throw InputError(std::string("--format: ") + source_name[static_cast<int>(source)] +
                     " is written as " + alternatives(names) + (names.size() == 1 ? " only" : ""));
  }

  for (const Declared& o : kOptions) {
    if (!line.given(o.name) || (o.usable & target)) continue;
    std::string why = std::string(o.name) + " cannot be used ";
    const auto where = sources(o.usable);
    if (std::find(where.begin(), where.end(), source) != where.end()) {
      why += "without --format " + alternatives(formats(o.usable, source));
    } else if (source == Source::point) {
      std::vector<std::string> with;
      for (Source s : where) with.emplace_back(source_option[static_cast<int>(s)]);
      why += "without " + alternatives(with);
    } else {
      why += std::string("with ") + source_option[static_cast<int>(source)];
      const FieldRule* f = rule_of_option(o.name);
      if (f && f->column) {
        why += source == Source::table ? " (the table gives it for each subfault)"
                                       : " (the description gives it for each subfault)";
      } else {
        why += " (it is for a single source)";
      }
    }
    throw InputError(why);
  }
  // SRF 1.0 has no VS and DEN (a table's columns are refused the same way).
  if (line.srf_version == 1 && line.given("--srf-version")) {
    for (const FieldRule& f : field_rules()) {
      if (f.srf2_only && line.given(f.option)) {
        throw InputError(std::string(f.option) + " " + srf1_refusal(f));
      }
    }
  }
  for (const Declared& o : kOptions) {
    if ((o.required & target) && !line.given(o.name)) {
      throw InputError(std::string(o.name) + " is required" + o.required_why);
    }
  }
  return {source, format};
}

// A value that is an option's name (--output --fmax): the option before it
// lacks its value. Refused before parsing; --output=--fmax names such a file.
void refuse_names_as_values(const CLI::App& app, const std::vector<std::string>& args) {
  const auto option = [&](const std::string& a) -> const CLI::Option* {
    if (!a.starts_with("-")) return nullptr;
    const std::string name = a.substr(0, a.find('='));
    for (const CLI::Option* o : app.get_options()) {
      if (o->check_name(name)) return o;
    }
    return nullptr;
  };
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    const CLI::Option* o = option(args[i]);
    if (!o || o->get_items_expected_max() == 0 || args[i].find('=') != std::string::npos) continue;
    if (option(args[i + 1])) {
      throw InputError(args[i] + ": " + in_quotes(args[i + 1]) + " is an option, not " + args[i] +
                       "'s value (give the value after " + args[i] + ", or " + args[i] + "=" +
                       args[i + 1] + " for that very text)");
    }
    ++i;  // the value
  }
}

// The edit distance of two names (insertions, deletions, substitutions).
std::size_t distance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
      diagonal = up;
    }
  }
  return row[b.size()];
}

// The message for an argument that is no option: the nearest option's name
// when it is close ("--tss: no such option; did you mean --ts?").
std::string not_an_option(const CLI::App& app, const std::string& arg) {
  if (!arg.starts_with("-")) {
    return in_quotes(arg) + ": an argument that is no option's value";
  }
  const std::string name = arg.substr(0, arg.find('='));
  const std::size_t dashes = std::min(name.find_first_not_of('-'), name.size());
  std::string nearest;
  std::size_t best = std::string::npos;
  for (const CLI::Option* o : app.get_options()) {
    for (const std::string& n : o->get_lnames()) {
      const std::size_t d = distance(std::string_view(name).substr(dashes), n);
      if (d < best) {
        best = d;
        nearest = "--" + n;
      }
    }
  }
  const std::size_t allowed = name.size() >= 8 ? 2 : 1;
  std::string s = one_line(name) + ": no such option";
  if (best <= allowed) s += "; did you mean " + nearest + "?";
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

// A whole fault: a table of subfaults, or a fault's description.
int run_fault(const Line& l, const Target& target, bool interactive_err) {
  FaultJob job;
  if (target.source == Source::fault) {
    job.description = l.text("--fault");
    job.format = target.format == Format::csv_table ? FaultFormat::table
                 : target.format == Format::params  ? FaultFormat::params
                                                    : FaultFormat::srf;
  } else {
    job.table = l.text("--subfaults");
  }
  job.dt = l.single("--dt", 0.01f);
  job.samples = l.whole("--samples");
  if (const auto d = l.number("--duration")) job.duration = static_cast<float>(*d);
  if (job.duration && samples_up_to(*job.duration, job.dt) < 2) {
    throw InputError("--duration: " + l.text("--duration") + " s gives fewer than 2 samples");
  }
  job.version1 = l.given("--srf-version") && l.srf_version == 1;
  job.plane = !l.given("--no-plane");
  job.rescale = !l.given("--no-rescale");
  job.truncate = l.given("--truncate");
  // By default, the cores this process may run on (its affinity mask).
  const int cores = std::max(1, tbb::info::default_concurrency());
  job.threads = static_cast<int>(l.whole("--threads").value_or(cores));
  job.progress = interactive_err;

  const auto output =
      l.given("--output") ? std::optional<std::filesystem::path>(l.text("--output")) : std::nullopt;
  const bool described = target.source == Source::fault;
  refuse_same_file(output, described ? job.description : job.table,
                   described ? "--fault" : "--subfaults");
  job.output = output;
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
// the start, the function starting at the onset.
std::vector<float> sample_times(const Single& s, long n) {
  std::vector<float> tm;
  if (s.format != Format::specfem) {
    tm.resize(static_cast<std::size_t>(n));
    for (long k = 0; k < n; ++k) tm[static_cast<std::size_t>(k)] = grid_time(k, s.dt);
    return tm;
  }
  const float end = grid_time(n - 1, s.dt);
  for (long i = 0;; ++i) {
    const float t = static_cast<float>(static_cast<double>(grid_time(i, s.dt)) - s.onset);
    tm.push_back(t);
    if (t >= end) break;
    if (static_cast<long>(tm.size()) > max_samples) {
      throw InputError("--onset: more than the " + std::to_string(max_samples) + " steps allowed");
    }
  }
  return tm;
}

// Samples the single source's function over its record (for specfem the
// solver's steps, checked against --nstep); a record cut short keeps the
// sums of the whole function for its scale.
void sample_single(const Line& l, Single& s, Sampled& f) {
  std::vector<float> tm = sample_times(s, s.n);
  if (s.format == Format::specfem && *s.nstep < static_cast<long>(tm.size())) {
    // The solver reads nstep steps: enough when they reach the first step
    // past ts after the onset.
    const long needed = std::upper_bound(tm.begin(), tm.end(), s.in.ts) - tm.begin() + 1;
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
  sample(s.in, tm, f);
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
    m0 = seismic_moment(p.density_kg_per_m3, p.vs_m_per_s, p.area_m2, s.in.slip);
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
      const Plane plane = point_plane(s.p);
      write_srf_head(text, s.version1,
                     l.given("--no-plane") ? std::span<const Plane>() : std::span(&plane, 1), 1);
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
    std::fprintf(stderr, "sliptf-export: --truncate: the record carries %s\n", describe(c).c_str());
  }
  if (l.given("--verbose")) {
    std::fprintf(stderr, "sliptf-export: rescale factor %.9g%s\n", factor,
                 s.rescale ? "" : " (not rescaled)");
  }
}

int run_single(const Line& l, Format format) {
  Single s = read_single(l, format);
  Sampled f;
  sample_single(l, s, f);
  write_single(l, s, f);
  return 0;
}

// Declares every option of kOptions on `app`, its value kept as text in
// `line` and checked by its rule.
void declare(CLI::App& app, Line& line) {
  for (const Declared& o : kOptions) {
    if (!o.value) {
      app.add_flag(o.name, o.help);
      continue;
    }
    const std::string_view name = o.name;
    const FieldRule* rule = rule_of_option(name);
    // The help of a number ends with its rule: "; -90 to 90 degrees".
    std::string help = o.help;
    if (rule) {
      help += "; " + rule_text(*rule);
      if (name == "--threads") help += ", up to " + std::to_string(thread_limit()) + " here";
    }
    if (name == "--format") {
      app.add_option(o.name, line.format, o.help)
          ->type_name(o.value)
          ->transform(named(kFormatNames, {"csv", "sw4", "specfem", "srf", "params", "csv-table"}));
      continue;
    }
    if (name == "--srf-version") {
      app.add_option(o.name, line.srf_version, o.help)
          ->type_name(o.value)
          ->transform(named(kSrfVersions, {"1.0", "2.0"}));
      continue;
    }
    CLI::Option* opt = app.add_option(o.name, line.texts()[o.name], help)->type_name(o.value);
    if (name == "--threads") {
      opt->check(threads_rule());
    } else if (rule) {
      opt->check(by_rule(*rule));
    } else if (name == "--solver-dir") {
      opt->check(non_empty("directory name"));
    } else {
      opt->check(non_empty("file name"));
    }
  }
}

// Prints a refusal or failure: "sliptf-export: <one line>".
int report(const std::string& what, int status) {
  std::fprintf(stderr, "sliptf-export: %s\n", one_line(what).c_str());
  return status;
}

}  // namespace

int run(int argc, char** argv) {
  CLI::App app{
      "Writes the slip velocity function of sliptf (the same model: fmax, slip, vm, ts), "
      "sampled at --dt, for wave-propagation codes: one source, or a whole fault from a table "
      "of subfaults (--subfaults) as one SRF.",
      "sliptf-export"};
  app.set_version_flag("--version", "sliptf-export " SLIPTF_VERSION);
  Line line(app);
  declare(app, line);

  try {
    refuse_names_as_values(app, std::vector<std::string>(argv + std::min(argc, 1), argv + argc));
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ExtrasError& e) {
    const std::vector<std::string> extras = app.remaining();
    return report(extras.empty() ? e.what() : not_an_option(app, extras.front()), 2);
  } catch (const CLI::ParseError& e) {
    return report(e.what(), 2);
  } catch (const InputError& e) {
    return report(e.what(), 2);
  }

  try {
    const Target target = check_target(line);
    if (target.source != Source::point) {
      return run_fault(line, target, ::isatty(STDERR_FILENO) == 1);
    }
    return run_single(line, target.format);
  } catch (const InputError& e) {
    return report(e.what(), 2);
  } catch (const WorkError& e) {
    return report(e.what(), 1);
  } catch (const std::bad_alloc&) {
    return report("out of memory", 1);
  } catch (const std::exception& e) {
    return report(e.what(), 1);
  }
}

}  // namespace exporter
