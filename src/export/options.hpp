// The command line of sliptf-export: what a run writes (its target), the
// one table of options (options.cpp) that every refusal of an option and
// every "is required" follows from, and the line as parsed.
#pragma once

#include <CLI/CLI.hpp>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fault/projection.hpp"
#include "numbers/numbers.hpp"

namespace exporter::command_line {

// What a run writes: one source in one of five formats, or a whole fault
// from a table of subfaults (an SRF, its summary, SPECFEM3D's directory) or
// from a description (the same, or its subfaults as a table), or an SRF
// read (an SRF again, its summary, SPECFEM3D's directory).
enum class Format { csv, sw4, specfem, srf, params, csv_table };
enum class Source { point, table, fault, srf };

struct Target {
  Source source;
  Format format;
};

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
Target check_target(const Line& line);

// --utm-zone's zone and hemisphere ("11N", "11S", "11" northern) and
// --local-origin's LON,LAT (by the rules of --lon and --lat): InputError for
// any other text. The projection the line gives the blocks, if any.
std::pair<int, bool> utm_zone_of(const std::string& text);
std::pair<double, double> local_origin_of(const std::string& text);
std::optional<fault::MapProjection> projection_of(const Line& line);

// A value that is an option's name (--output --fmax): the option before it
// lacks its value. Refused before parsing; --output=--fmax names such a file.
void refuse_names_as_values(const CLI::App& app, const std::vector<std::string>& args);

// The message for an argument that is no option: the nearest option's name
// when it is close ("--tss: no such option; did you mean --ts?").
std::string not_an_option(const CLI::App& app, const std::string& arg);

// Declares every option of kOptions on `app`, its value kept as text in
// `line` and checked by its rule.
void declare(CLI::App& app, Line& line);

}  // namespace exporter::command_line
