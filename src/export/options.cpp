/*
 * Declares the program's options on a CLI11 app from one table and decides which combination of
 * source and format a run has. Each combination is one bit, and each option carries the sets of
 * bits it may go with and must go with, so applicability tests are bitwise ANDs. declare() comes
 * first, since the name checks ask the app for its options; check_target() needs a parsed line,
 * since it asks which options were given. Values stay text, except the format and the SRF version,
 * and are read again where they are used. Refusals after declaration are thrown as InputError.
 */
#include "export/options.hpp"

#include <algorithm>
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "errors/errors.hpp"
#include "numbers/numbers.hpp"

namespace exporter::command_line {

namespace {

// An entry's position is its bit: point with csv is bit 0, table with srf bit 5. The masks below
// are computed through on(), so entries may move without breaking them, but the order also sets
// the order in which messages list formats and sources.
constexpr Target kTargets[] = {
    {Source::point, Format::csv},       {Source::point, Format::sw4},
    {Source::point, Format::specfem},   {Source::point, Format::srf},
    {Source::point, Format::params},    {Source::table, Format::srf},
    {Source::table, Format::params},    {Source::fault, Format::srf},
    {Source::fault, Format::csv_table}, {Source::fault, Format::params},
    {Source::table, Format::specfem},   {Source::fault, Format::specfem},
    {Source::srf, Format::srf},         {Source::srf, Format::params},
    {Source::srf, Format::specfem},
};
// Must stay below the number of bits in Targets, because kAll shifts 1u by this count. The 15
// entries give kAll = 32767.
constexpr std::size_t kTargetCount = std::size(kTargets);

// A set of targets, one bit each in the order of kTargets.
using Targets = unsigned;
// Gives 0 for a pair that kTargets does not list, such as a point written as csv_table.
// check_target relies on that zero to refuse the pair; in a mask a pair not listed would add
// nothing, without any error.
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
constexpr Targets kTableSrf = on(Source::table, Format::srf);
// A fault to SPECFEM3D: a CMTSOLUTION and time function files in a directory.
constexpr Targets kSrfSpecfem = on(Source::srf, Format::specfem);
constexpr Targets kFaultSpecfem =
    on(Source::table, Format::specfem) | on(Source::fault, Format::specfem) | kSrfSpecfem;
// A new SPECFEM3D source has to join this set, directly or through kFaultSpecfem, or the solver
// options that use it, --nstep and --dt among them, would not be demanded for it.
constexpr Targets kSpecfemAll = kSpecfem | kFaultSpecfem;
constexpr Targets kTable =
    kTableSrf | on(Source::table, Format::params) | on(Source::table, Format::specfem);
constexpr Targets kFault = on(Source::fault, Format::srf) | on(Source::fault, Format::csv_table) |
                           on(Source::fault, Format::params) | on(Source::fault, Format::specfem);
// A campaign's files: one a realisation, each a file of its folder.
constexpr Targets kCampaign = on(Source::fault, Format::srf) |
                              on(Source::fault, Format::csv_table) |
                              on(Source::fault, Format::params);
// An SRF read, written again, summed up or to SPECFEM3D.
constexpr Targets kSrfIn =
    on(Source::srf, Format::srf) | on(Source::srf, Format::params) | kSrfSpecfem;
constexpr Targets kSrf =
    kPointSrf | kTableSrf | on(Source::fault, Format::srf) | on(Source::srf, Format::srf);
// The targets that sample functions: every point, and the SRF of a fault.
constexpr Targets kSampled = kPoint | kTableSrf | on(Source::fault, Format::srf);

// The names of the formats (--format), and of the SRF versions.
const std::map<std::string, Format> kFormatNames = {
    {"csv", Format::csv}, {"sw4", Format::sw4},       {"specfem", Format::specfem},
    {"srf", Format::srf}, {"params", Format::params}, {"csv-table", Format::csv_table}};
// The pointer refers to a key of the constant map, so it stays valid for as long as the map
// exists. A format without a name gives an empty string.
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
// from this table; its numbers are read by the rules of numbers/numbers.hpp.
struct Declared {
  // Also the key by which declare() and check_target() find the number rule. A numeric option
  // spelled differently in the rule table would get no range check and would be treated as a file
  // name.
  const char* name;
  const char* value;  // nullptr: a flag
  const char* help;
  Targets usable;
  // Has to be a subset of `usable`: check_target tests both against the same target, so a bit set
  // only here would have the option refused when given and demanded when left out.
  Targets required = 0;
  const char* required_why = "";  // the end of the "is required" message
};
// The order matters to messages too: check_target walks this table and stops at the first option
// that fails, so among several misplaced or lacking options the earliest entry is the one
// reported.
constexpr Declared kOptions[] = {
    {"--fmax", "HZ", "highest frequency (fmax x ts at most 10000)", kPoint, kPoint},
    {"--slip", "M", "final slip", kPoint, kPoint},
    {"--vm", "M/S", "maximum slip velocity", kPoint, kPoint},
    {"--ts", "S", "duration of slipping (fmax x ts at most 10000)", kPoint, kPoint},
    {"--dt", "S",
     "sample interval, default 0.01, the tool's grid; with --srf, the interval every point's "
     "samples are resampled at (slip kept), else copied, or with --format specfem the solver's "
     "step",
     kAll & ~on(Source::srf, Format::params), kSpecfemAll,
     " with --format specfem (the solver's time step)"},
    {"--duration", "S",
     "length of the function, by default up to ts and one zero sample past it (sw4: six), or "
     "for a table each subfault's own; shorter needs --truncate",
     kSampled},
    {"--samples", "N", "number of samples instead of --duration", kSampled},
    {"--format", "FORMAT",
     "csv (default), sw4, specfem, srf or params; a table: srf (default), params or specfem; a "
     "described fault: srf (default), csv-table, params or specfem; an SRF read: srf "
     "(default), params or specfem",
     kAll},
    {"--output", "FILE",
     "file to write (default: standard output); for a fault to specfem the directory of its "
     "CMTSOLUTION and stf/ files",
     kAll, kFaultSpecfem,
     " with --format specfem for a fault (the directory of CMTSOLUTION and the time function "
     "files)"},
    {"--onset", "S",
     "sw4: t0 of the file and source, specfem: onset delay (a fault's: added to each rupture "
     "time)",
     kSw4 | kSpecfemAll},
    {"--nstep", "N", "specfem: the solver's number of steps", kSpecfemAll, kSpecfemAll,
     " with --format specfem (the solver's step count)"},
    {"--utm-zone", "ZONE",
     "specfem: latorUTM and longorUTM as UTM northing and easting (m) in this zone, 1 to 60 "
     "with N or S (11N; 11 alone is northern)",
     kSpecfemAll},
    {"--local-origin", "LON,LAT",
     "specfem: latorUTM and longorUTM as northing and easting (m) of a transverse Mercator "
     "centred at LON,LAT (WGS84, scale 1), for SUPPRESS_UTM_PROJECTION meshes",
     kSpecfemAll},
    {"--srf-version", "VERSION", "srf: 2.0 (default; with --srf, the input's) or 1.0", kSrf},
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
     kSpecfemAll},
    {"--subfaults", "TABLE",
     "table of subfaults (CSV with the header",  // and its columns (declare())
     kTable},
    {"--fault", "FAULT.json",
     "a fault's description (JSON: segments, hypocentre, rupture velocity, medium, function), "
     "written as srf (default), csv-table (its subfaults as a --subfaults table) or params (its "
     "summary)",
     kFault},
    {"--srf", "IN.srf",
     "an SRF (1.0 or 2.0, any writer's) read whole and written again as srf (default: its "
     "PLANE, kept or fitted, and one POINTS block of every point) or params (its summary)",
     kSrfIn},
    {"--threads", "N", "threads for --subfaults and --fault (default: every core it may run on)",
     kTable | kFault},
    {"--realisations", "N",
     "a campaign: realisations 1 to N of the description (its seed), written into the folder "
     "--output names as realisation-0001.srf (.csv, .json) ... with its manifest.csv; run "
     "again, it resumes",
     kCampaign},
    {"--realisation", "K",
     "realisation K of the description (its seed) alone, byte for byte the campaign's K-th "
     "file (default: 1)",
     kFault},
    {"--truncate", nullptr,
     "cut the function where a shorter --duration, --samples or --nstep ends (refused without "
     "it), each format stating the slip its samples carry",
     kSampled | kFaultSpecfem},
    {"--no-rescale", nullptr, "write the raw samples, not rescaled to the slip",
     kSampled | kFaultSpecfem},
    {"--verbose", nullptr, "report the rescale factor on standard error (a single source)", kPoint},
};

// Options that exclude each other: `option` cannot be used with `with`.
struct Excluded {
  // The test is symmetric, so one entry covers both orders on the command line. Which name stands
  // here only decides which one the message puts first.
  const char* option;
  const char* with;
  const char* why;
};
constexpr Excluded kExcluded[] = {
    {"--fault", "--subfaults", " (a fault is given by its description or by a table, not both)"},
    {"--srf", "--fault", " (a fault is given by its SRF or by its description, not both)"},
    {"--srf", "--subfaults", " (a fault is given by its SRF or by a table, not both)"},
    {"--samples", "--duration", " (give the record's length once)"},
    {"--realisations", "--realisation", " (a campaign writes every realisation up to N)"},
    {"--area", "--m0", " (they give the moment)"},
    {"--vs", "--m0", " (they give the moment)"},
    {"--density", "--m0", " (they give the moment)"},
    {"--utm-zone", "--local-origin", " (the blocks' coordinates are of one projection)"},
};

// The most threads a run may ask for: four for each hardware thread, at
// least 256, so that more threads than cores (8 on 2) stay the user's choice
// while a number no machine can run is refused before any is made.
long thread_limit() {
  // hardware_concurrency() may return 0 when the count is not known; the maximum then still gives
  // 256. With 8 hardware threads 4 * 8 = 32 also gives 256, and with 128 the limit is 512.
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

// A validator of a number option by its rule.
CLI::Validator by_rule(const FieldRule& f) {
  // The lambda keeps a reference to the rule, so `f` must outlive the validator; the rules
  // declare() passes live in a static table. CLI11 takes an empty string as acceptance. The number
  // read is dropped here and `text` is left as the user wrote it.
  return CLI::Validator([&f](std::string& text) { return read_by_rule(f, text).problem; }, "");
}

// --threads: its rule, up to the machine's limit.
CLI::Validator threads_rule() {
  return CLI::Validator(
      [](std::string& text) {
        // A copy of the shared rule with its infinite upper end replaced, made once at the first
        // check. The shared rule itself stays without a limit, which is why the help adds the
        // limit separately.
        static const FieldRule rule = [] {
          FieldRule f = *rule_of_option("--threads");
          f.high = static_cast<double>(thread_limit());
          return f;
        }();
        std::string problem = read_by_rule(rule, text).problem;
        // Recognises the refusal by the ending that read_by_rule gives it, so a change of that
        // wording would lose the explanation. A number too large for a long long gets another
        // message and no explanation.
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
  // `order` must hold the same names as the map. It is passed separately because the map sorts
  // them, which would put csv-table before srf in the message, while the list should follow the
  // caller's order.
  const CLI::Validator to_value = CLI::Transformer(names);
  return CLI::Validator(
      [names, to_value, order](std::string& text) {
        // Checked before the transformer runs, so that an unknown name gets this message instead
        // of CLI11's own. For a known name the transformer replaces `text` by the mapped value.
        if (!names.contains(text)) return in_quotes(text) + " is not one of " + alternatives(order);
        return to_value(text);
      },
      "");
}

// Runs the full reader only for its refusal and drops the result; projection_of reads the same
// text again later. CLI11 expects a message as the return value, so the InputError is caught and
// turned into one.
CLI::Validator projection_rule(bool utm) {
  return CLI::Validator(
      [utm](std::string& text) {
        try {
          if (utm) {
            utm_zone_of(text);
          } else {
            local_origin_of(text);
          }
        } catch (const InputError& e) {
          return std::string(e.what());
        }
        return std::string();
      },
      "");
}

// The lambda keeps the pointer, not a copy of the words, so `what` must be a string that lasts,
// such as a literal.
CLI::Validator non_empty(const char* what) {
  return CLI::Validator(
      [what](std::string& text) { return text.empty() ? std::string("empty ") + what : ""; }, "");
}

}  // namespace

// Splits off one optional hemisphere letter and reads the rest as the zone: "11S" gives {11,
// false}, and "11" or "11n" gives {11, true}. Throws InputError for anything else, the empty text
// included.
std::pair<int, bool> utm_zone_of(const std::string& text) {
  std::string digits = text;
  bool north = true;
  if (!digits.empty() && std::string_view("NnSs").find(digits.back()) != std::string_view::npos) {
    north = digits.back() == 'N' || digits.back() == 'n';
    digits.pop_back();
  }
  // Digits alone are let through, so signs and blanks are refused, and at most two of them, so
  // stoi can neither fail nor overflow. Text that does not qualify becomes zone 0, which the range
  // test below refuses with the same message.
  const bool whole = !digits.empty() && digits.size() <= 2 &&
                     digits.find_first_not_of("0123456789") == std::string::npos;
  const int zone = whole ? std::stoi(digits) : 0;
  if (zone < 1 || zone > 60) {
    throw InputError(in_quotes(text) +
                     " is not a UTM zone (expected: 1 to 60, then N or S; 11N, 11S, 11 for 11N)");
  }
  return {zone, north};
}

// Requires exactly one comma, then reads each side by the rule of --lon or --lat, so the origin
// accepts the same ranges as a point. "-118.5,34" gives {-118.5, 34}.
std::pair<double, double> local_origin_of(const std::string& text) {
  const std::size_t comma = text.find(',');
  if (comma == std::string::npos || text.find(',', comma + 1) != std::string::npos) {
    throw InputError(in_quotes(text) + " is not LON,LAT (two numbers and a comma between)");
  }
  const auto part = [&](const char* option, const std::string& value) {
    const Reading r = read_by_rule(*rule_of_option(option), value);
    // Skips the two dashes to name the part at fault: "10,95" is refused as "lat 95 is out of
    // range [-90, 90]".
    if (!r.problem.empty()) throw InputError(std::string(option + 2) + " " + r.problem);
    return r.value;
  };
  return {part("--lon", text.substr(0, comma)), part("--lat", text.substr(comma + 1))};
}

// Gives no projection when neither option is present. The order of the two tests does not matter
// after check_target, which refuses a line with both.
std::optional<fault::MapProjection> projection_of(const Line& line) {
  if (line.given("--utm-zone")) {
    const auto [zone, north] = utm_zone_of(line.text("--utm-zone"));
    return fault::MapProjection::utm(zone, north);
  }
  if (line.given("--local-origin")) {
    const auto [lon, lat] = local_origin_of(line.text("--local-origin"));
    return fault::MapProjection::local(lon, lat);
  }
  return std::nullopt;
}

// The target of the run, and every option checked against it: each given
// option goes with it, excludes no other given one, and those it needs are
// given. Throws InputError naming the option.
Target check_target(const Line& line) {
  // Has to come before the source is chosen: the choice below takes the first of --fault,
  // --subfaults and --srf that it finds, and would otherwise ignore a second one silently.
  for (const Excluded& x : kExcluded) {
    if (line.given(x.option) && line.given(x.with)) {
      throw InputError(std::string(x.option) + " cannot be used with " + x.with + x.why);
    }
  }
  const Source source = line.given("--fault")       ? Source::fault
                        : line.given("--subfaults") ? Source::table
                        : line.given("--srf")       ? Source::srf
                                                    : Source::point;
  // The distinct sources in a set, in the order of kTargets. A source with several formats in the
  // set is listed once.
  const auto sources = [](Targets t) {
    std::vector<Source> s;
    for (std::size_t i = 0; i < kTargetCount; ++i) {
      if ((t >> i & 1u) && std::find(s.begin(), s.end(), kTargets[i].source) == s.end()) {
        s.push_back(kTargets[i].source);
      }
    }
    return s;
  };
  // The names of the formats that a set has for one source. For kAll and a table these are srf,
  // params and specfem, in the order of kTargets.
  const auto formats = [](Targets t, Source s) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < kTargetCount; ++i) {
      if ((t >> i & 1u) && kTargets[i].source == s) names.emplace_back(name_of(kTargets[i].format));
    }
    return names;
  };
  // This array and the next are indexed by the integer value of a Source, so their entries must
  // follow the order of that enum.
  const char* source_name[] = {"a single source", "a table of subfaults", "a described fault",
                               "an SRF read"};
  const char* source_option[] = {"", "--subfaults", "--fault", "--srf"};

  // Without --format a point is written as csv and the other sources as srf. `line.format` is
  // consulted only when the option was given, so its initial value has no effect here.
  Format format = source == Source::point ? Format::csv : Format::srf;
  if (line.given("--format")) format = line.format;
  const Targets target = on(source, format);
  // The pair is not in kTargets. For --fault with --format sw4 the message reads "--format: a
  // described fault is written as srf, csv-table, params or specfem".
  if (target == 0) {
    const auto names = formats(kAll, source);
    throw InputError(std::string("--format: ") + source_name[static_cast<int>(source)] +
                     " is written as " + alternatives(names) + (names.size() == 1 ? " only" : ""));
  }

  // Refuses the first given option whose set lacks the target. The wording depends on what the
  // user could change: the format, the source, or the option itself.
  for (const Declared& o : kOptions) {
    if (!line.given(o.name) || (o.usable & target)) continue;
    std::string why = std::string(o.name) + " cannot be used ";
    const auto where = sources(o.usable);
    // The option fits this source in another format, so the message names those formats: --lon
    // with a point as csv "cannot be used without --format sw4, specfem or srf".
    if (std::find(where.begin(), where.end(), source) != where.end()) {
      why += "without --format " + alternatives(formats(o.usable, source));
    } else if (source == Source::point) {
      // The point was not found in `where`, so each source here has an option to name: --threads
      // alone "cannot be used without --subfaults or --fault".
      std::vector<std::string> with;
      for (Source s : where) with.emplace_back(source_option[static_cast<int>(s)]);
      why += "without " + alternatives(with);
    } else {
      why += std::string("with ") + source_option[static_cast<int>(source)];
      // Null for options that are not numbers, such as --verbose, hence the test of `f` before its
      // column is read.
      const FieldRule* f = rule_of_option(o.name);
      if ((o.usable & ~kFault) == 0) {
        why += " (realisations are drawn from a described fault, --fault)";
      } else if (f && f->column) {
        // A rule with a column means the source itself carries the quantity, so --slip with
        // --subfaults is told that the table gives it. --m0 has a rule but no column and falls to
        // the last case, "(it is for a single source)".
        why += source == Source::table   ? " (the table gives it for each subfault)"
               : source == Source::fault ? " (the description gives it for each subfault)"
                                         : " (the SRF gives it for each point)";
      } else {
        std::vector<std::string> with;
        for (Source s : where) {
          with.emplace_back(s == Source::point ? "a single source"
                                               : source_option[static_cast<int>(s)]);
        }
        why += " (it is for " + alternatives(with) + ")";
      }
    }
    throw InputError(why);
  }
  // SRF 1.0 has no VS and DEN (a table's columns are refused the same way).
  if (line.srf_version == 1 && line.given("--srf-version")) {
    // Some rules have no option name. None of them sets srf2_only, and testing that first keeps a
    // null name from reaching given().
    for (const FieldRule& f : field_rules()) {
      if (f.srf2_only && line.given(f.option)) {
        throw InputError(std::string(f.option) + " " + srf1_refusal(f));
      }
    }
  }
  // Runs last, so an option that does not belong is reported before one that is lacking. A plain
  // point without --fmax gets "--fmax is required", since its `required_why` is empty.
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
  // Finds the option an argument names, with any "=value" cut off, or null. A negative number such
  // as -118.5 also starts with a dash but matches none of the declared names, so it still passes
  // as a value.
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
    // Flags take no value, and the "=" form already holds its own, so in both cases the next
    // argument is free to be an option.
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
  // One row of the usual table is enough: before step i, row[j] is the distance between the first
  // i - 1 characters of `a` and the first j of `b`. For "tss" and "ts" the row goes 0 1 2, 1 0 1,
  // 2 1 0, 3 2 1, and the last entry gives 1.
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      // Overwriting row[j] would lose the previous row's value, which the next column needs as its
      // diagonal, so it is saved first.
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
  // For an argument made only of dashes the search finds nothing and returns npos; the minimum
  // turns that into the length, so substr yields an empty name instead of throwing.
  const std::size_t dashes = std::min(name.find_first_not_of('-'), name.size());
  std::string nearest;
  std::size_t best = std::string::npos;
  for (const CLI::Option* o : app.get_options()) {
    for (const std::string& n : o->get_lnames()) {
      // The names from get_lnames() carry no dashes, so the argument's leading ones are dropped
      // before comparing; otherwise they would count as edits.
      const std::size_t d = distance(std::string_view(name).substr(dashes), n);
      // Strictly less, so among equally close names the one declared first is suggested.
      if (d < best) {
        best = d;
        nearest = "--" + n;
      }
    }
  }
  // The length counts the dashes: "--tss" has 5 characters and may differ by one edit, "--durtion"
  // has 9 and may differ by two. Short names are held tighter because two edits would turn many of
  // them into one another.
  const std::size_t allowed = name.size() >= 8 ? 2 : 1;
  std::string s = one_line(name) + ": no such option";
  if (best <= allowed) s += "; did you mean " + nearest + "?";
  return s;
}

// Declares every option of kOptions on `app`, its value kept as text in
// `line` and checked by its rule.
void declare(CLI::App& app, Line& line) {
  // Each entry with a value ends in one of three ways: a name transformed into a typed variable, a
  // number checked by its rule, or other text checked by its own validator.
  for (const Declared& o : kOptions) {
    if (!o.value) {
      app.add_flag(o.name, o.help);
      continue;
    }
    const std::string_view name = o.name;
    const FieldRule* rule = rule_of_option(name);
    // The help of a number ends with its rule: "; -90 to 90 degrees".
    std::string help = o.help;
    // Completes the parenthesis that the table's help text leaves open, with the optional columns
    // in square brackets. Taking the names from the shared column list keeps the help in step with
    // it.
    if (name == "--subfaults") {
      help += " " + joined_column_names(0, required_column_count) + "[," +
              joined_column_names(required_column_count, column_count) + "])";
    }
    if (rule) {
      help += "; " + rule_text(*rule);
      // The rule text alone says only "a whole number, 1 or more"; the upper end depends on the
      // machine and is added here.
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
    // CLI11 keeps a reference to this entry and writes the text into it during parsing, so `line`
    // must outlive the parse and the entry must stay in place while later options are added.
    CLI::Option* opt = app.add_option(o.name, line.texts()[o.name], help)->type_name(o.value);
    // Tested before the general case, because --threads has a shared rule too and by_rule would
    // check it without the machine's limit.
    if (name == "--threads") {
      opt->check(threads_rule());
    } else if (rule) {
      opt->check(by_rule(*rule));
    } else if (name == "--utm-zone" || name == "--local-origin") {
      opt->check(projection_rule(name == "--utm-zone"));
    } else if (name == "--solver-dir") {
      opt->check(non_empty("directory name"));
    } else {
      // Reached by --output, --subfaults, --fault and --srf. Only an empty name is refused here;
      // whether the file exists is not checked.
      opt->check(non_empty("file name"));
    }
  }
}

}  // namespace exporter::command_line
