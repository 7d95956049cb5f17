// Fixed-point and scientific number fields of a declared width and precision,
// and the data rows built from them.
#pragma once

#include <string>

namespace textio {

// fixed(w, d): the value with d decimals, right-aligned in w characters; no
// plus sign and never a minus sign on a value that rounds to zero. When the
// text is one character too wide and starts with "0", that zero is dropped;
// otherwise a text too wide gives w asterisks.
std::string fixed(float value, int w, int d);

// scientific(w, d): a mantissa of d significant digits between 0.1 and 1 and a
// two-digit exponent, e.g. scientific(1.5, 15, 5) is "    0.15000E+01".
std::string scientific(float value, int w, int d);

// The same, appended to `out`.
void append_fixed(std::string& out, float value, int w, int d);
void append_scientific(std::string& out, float value, int w, int d);

// A data row of a file: fields, each followed by a comma.
class Row {
 public:
  Row() { chars_.reserve(128); }  // room for the widest row of the files
  Row& fixed(float value, int w, int d);
  Row& scientific(float value, int w, int d);
  const std::string& chars() const { return chars_; }

 private:
  std::string chars_;
};

}  // namespace textio
