// Strict reading of the numbers of the command line and of the subfault table.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace exporter {

// The number in `text` (surrounding blanks allowed, a leading + or -, decimal
// or exponent notation), or an explanation of why it is none: "'x' is not a
// number", "'1e999' is out of range". Infinities and not-a-number read as
// such; the caller decides what is acceptable.
struct Parsed {
  double value = 0;
  std::string problem;  // empty when value holds
};
Parsed parse_double(std::string_view text);
Parsed parse_float(std::string_view text);  // value rounded to float

// A number as the messages write it: six significant digits ("%.6g").
std::string brief(double v);

// Why `value` is not acceptable, or empty: finite, and within [low, high]
// (or above `low` when `open_low`).
std::string check_range(double value, double low, double high, bool open_low = false);

}  // namespace exporter
