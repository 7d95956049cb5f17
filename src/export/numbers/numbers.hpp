// Strict reading of the numbers of the command line and of the subfault
// table, the one table of the rules of the quantities they give, and the
// text of the values that messages echo.
#pragma once

#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "echo/one_line.hpp"

namespace exporter {

// The number in `text`, or an explanation of why it is none: "'x' is not a
// number", "'1e999' is beyond the range of a double" (of a float, read as
// one). The rule is the same for every number, real or whole: a plain
// decimal number as C and JSON write it, an optional '-', digits with an
// optional point, and for a real an optional exponent (1e6, 2.5E-3); no
// blanks around it and no leading '+'. Infinities and
// not-a-number ("inf", "nan") read as such; the caller decides what is
// acceptable.
struct Parsed {
  double value = 0;
  std::string problem;  // empty when value holds
};
Parsed parse_double(std::string_view text);
Parsed parse_float(std::string_view text);  // value rounded to float
// A whole number (digits, an optional '-'): "'6.5' is not a whole number".
struct ParsedWhole {
  long long value = 0;
  std::string problem;
};
ParsedWhole parse_whole(std::string_view text);

// The refusal of a number's text beyond the range of a double (or of a
// float, when `single`): "'1e400' is beyond the range of a double", a text
// longer than 40 bytes shown by its first and last 18.
std::string beyond_range(std::string_view text, bool single = false);

// A field of a CSV line (a table's, a grid file's) without the blanks around
// it, and without a CR left by a CRLF line end.
std::string_view blank_trimmed(std::string_view field);

// A number as the messages write it: six significant digits ("%.6g").
std::string brief(double v);

// A value as a refusal shows it beside an end of its range: six significant
// digits, or, where those would read as one of the `ends` ("90" for
// 90.0000001 beside 90), the shortest text that reads back as the value (as
// a float when `single`), so that a value refused never looks allowed.
std::string brief_beside(double v, std::initializer_list<double> ends, bool single = false);

// Text echoed in messages, made one line of visible characters (the one
// rule of the project's commands and readers, in echo/).
using echo::in_quotes;
using echo::one_line;

// The columns of a table of subfaults, each named once (column_names): the
// twelve every row has, then the three it may have.
enum class Column {
  lon,
  lat,
  depth_km,
  strike,
  dip,
  rake,
  area_m2,
  tinit_s,
  slip_m,
  vm_m_per_s,
  ts_s,
  fmax_hz,
  vs_m_per_s,
  density_kg_per_m3,
  segment,
};
inline constexpr int column_count = 15;
inline constexpr int required_column_count = 12;
inline constexpr const char* column_names[column_count] = {
    "lon",     "lat",    "depth_km",   "strike", "dip",     "rake",       "area_m2",
    "tinit_s", "slip_m", "vm_m_per_s", "ts_s",   "fmax_hz", "vs_m_per_s", "density_kg_per_m3",
    "segment"};
constexpr int index_of(Column c) {
  return static_cast<int>(c);
}
constexpr const char* column_name(Column c) {
  return column_names[index_of(c)];
}
// The names of columns [from, to) joined by commas: "lon,lat,depth_km".
std::string joined_column_names(int from, int to);

// The rules of the quantities given on the command line, for a single point
// (--lon ...) and, where a table has the same quantity, as a table's column
// (lon ...): one table, so that a point and a table accept the same values.
enum class ValueKind {
  real,    // a double
  single,  // a float, as the tool reads its inputs
  whole,   // a whole number
};
struct FieldRule {
  const char* option;  // "--lon"
  const char* column;  // the table's column ("lon"), or nullptr
  const char* unit;    // "degrees", "" for a count
  ValueKind kind;
  // The range, [low, high] (low excluded when open_low). A float's ends are
  // the floats their values round to, as its text is read: --dt 1e30 is the
  // float nearest to 1e30, within the range.
  double low, high;
  bool open_low;
  // The least positive value (--dt: the smallest normal float); 0 for none.
  double least = 0;
  // The SRF 2.0 field of a quantity that SRF 1.0 has no place for (VS,
  // DEN): refused with --srf-version 1.0, as an option and as a column.
  const char* srf2_only = nullptr;
  // As a table's column and in a grid file, the quantity also takes `low`
  // itself (slip: a subfault without slip), though the option excludes it.
  bool column_takes_low = false;
  // The key of a fault description that this rule reads, where the
  // description's rule for the quantity is its own (its medium's vs_m_per_s
  // and density_kg_per_m3: above 0); nullptr for the others. The
  // description reads the quantities a table has too by the rules of the
  // table's columns.
  const char* key = nullptr;
};
std::span<const FieldRule> field_rules();
// The rule of an option ("--lon") or of a column ("lon"); nullptr for none.
// A column's is its option's, closed at its low end where the column takes
// it (column_takes_low).
const FieldRule* rule_of_option(std::string_view option);
const FieldRule* rule_of_column(std::string_view column);
const FieldRule& rule_of(Column c);  // a column with a rule (all but segment)
const FieldRule* rule_of_key(std::string_view key);
// Reads `text` by `f`'s rule: the value, or why it is not one ("'x' is not
// a number", "0 is not positive", "91 is out of range [-90, 90]", "2e+30 is
// out of range [1.17549e-38, 1e+30]", "1e+31 is out of range (0, 1e+30]":
// the range as it is, a bracket for an end allowed, a parenthesis for one
// excluded; "'8.5' is not a whole number (expected: digits only, 2 or
// more)").
struct Reading {
  double value = 0;
  std::string problem;
};
Reading read_by_rule(const FieldRule& f, std::string_view text);
// Reads a number already read as a double (a fault description's, from its
// JSON) by `f`'s rule, in the words read_by_rule has for its shortest text,
// which is the text the value is taken from: a float is the one that text
// reads as. A whole number may be written with a point (6.0): one that is
// not whole is "6.5 is not a whole number (expected: a whole number, 1 to
// 100000)".
Reading check_by_rule(const FieldRule& f, double value);

// The rule in words, for --help: "-90 to 90 degrees", "above 0 Hz", "0 s
// or more", "a whole number, 2 or more".
std::string rule_text(const FieldRule& f);

// The SRF 1.0 refusal of a quantity of `f`'s (VS or DEN), without the name:
// "cannot be used with --srf-version 1.0 (it has no VS)".
std::string srf1_refusal(const FieldRule& f);

}  // namespace exporter
