// Number texts of the exported files, written fast and byte for byte as the
// C library's printf conversions would write them.
#pragma once

#include <span>
#include <string>

namespace exporter {

// printf("%*.5e", width, value): six significant digits, at least two
// exponent digits, right-aligned in `width` characters.
void append_exp(std::string& out, double value, int width);

// The same written at p, which has room for width + 16 characters; returns
// the end.
char* put_exp(char* p, double value, int width);
// The same of a float (the text of its exact value, as of the double it
// widens to), by exact integer arithmetic: the samples of the SRF files.
char* put_exp(char* p, float value, int width);

// The values so, `per_line` to a line, each line ending in a newline (none
// for no values), written at p, which has room for 16 characters more than
// the lines take; returns the end.
char* put_exp_lines(char* p, std::span<const float> values, int width, int per_line);

// printf("%*.*f", width, precision, value) and printf("%*.*e", ...) of a
// finite value, without the C library's formatting machinery.
void append_decimal(std::string& out, double value, int width, int precision);
void append_scientific(std::string& out, double value, int width, int precision);

// The shortest text that reads back as exactly `value` (a float, a double).
void append_shortest(std::string& out, float value);
void append_shortest(std::string& out, double value);

// The time of sample k of a grid of step dt as a decimal: k times the decimal
// that dt's shortest text gives (0.005 for the float 0.005f), multiplied
// exactly in integers, with no trailing zeros ("0.05", "0.3", "12", and "0"
// for k = 0); no binary rounding enters the text. For k >= 0 and a finite dt.
void append_grid_time(std::string& out, long k, float dt);

// printf-style formatting appended to `out` (for the few header numbers).
void append_printf(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The double that a reader gets from the text of append_exp (the written value).
double written_exp(double value);

}  // namespace exporter
