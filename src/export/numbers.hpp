// Strict reading of the numbers of the command line and of the subfault
// table, the one table of the rules of the quantities they give, and the
// text of the values that messages echo.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "echo/one_line.hpp"

namespace exporter {

// The number in `text`, or an explanation of why it is none: "'x' is not a
// number", "'1e999' is out of range". The rule is the same for every number,
// real or whole: a plain decimal number as C and JSON write it, an optional
// '-', digits with an optional point, and for a real an optional exponent
// (1e6, 2.5E-3); no blanks around it and no leading '+'. Infinities and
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

// A field of a CSV line (a table's, a grid file's) without the blanks around
// it, and without a CR left by a CRLF line end.
std::string_view blank_trimmed(std::string_view field);

// A number as the messages write it: six significant digits ("%.6g").
std::string brief(double v);

// Why `value` is not acceptable, or empty: finite, and within [low, high]
// (or above `low` when `open_low`).
std::string check_range(double value, double low, double high, bool open_low = false);

// Text echoed in messages, made one line of visible characters (the one
// rule of the project's commands and readers, in echo/).
using echo::in_quotes;
using echo::one_line;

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
  double low, high;  // the range, [low, high] (low excluded when open_low)
  bool open_low;
  // The least positive value (--dt: the smallest normal float); 0 for none.
  double least = 0;
  // The SRF 2.0 field of a quantity that SRF 1.0 has no place for (VS,
  // DEN): refused with --srf-version 1.0, as an option and as a column.
  const char* srf2_only = nullptr;
};
std::span<const FieldRule> field_rules();
// The rule of an option ("--lon") or of a column ("lon"); nullptr for none.
const FieldRule* rule_of_option(std::string_view option);
const FieldRule* rule_of_column(std::string_view column);
// Reads `text` by `f`'s rule: the value, or why it is not one ("'x' is not
// a number", "0 is not positive", "91 is out of range [-90, 90]").
struct Reading {
  double value = 0;
  std::string problem;
};
Reading read_by_rule(const FieldRule& f, std::string_view text);

// The rule in words, for --help: "-90 to 90 degrees", "above 0 Hz", "0 s
// or more", "a whole number, 2 or more".
std::string rule_text(const FieldRule& f);

// The SRF 1.0 refusal of a quantity of `f`'s (VS or DEN), without the name:
// "cannot be used with --srf-version 1.0 (it has no VS)".
std::string srf1_refusal(const FieldRule& f);

}  // namespace exporter
