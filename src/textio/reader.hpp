// Free-form (list-directed) number input from the console or a file.
#pragma once

#include <string>
#include <vector>

namespace textio {

// Reads lists of reals. A read is begin(), one read() per variable, end().
// Before each value blanks, tabs and line ends are skipped; a comma gives a
// null value (the variable is left as it is), a slash ends the read leaving
// the remaining variables as they are; "r*value" supplies a value r times.
// end() discards the rest of the current line. Malformed input and end of
// input throw IoFailure naming the unit and file of this reader.
class ListReader {
 public:
  // Reads from a file descriptor (not owned).
  ListReader(int fd, int unit, std::string name);
  // Reads from bytes in memory; their end is the end of input.
  ListReader(std::string bytes, int unit, std::string name);

  void begin();
  void read(float& variable);
  void end();

 private:
  int peek();  // next byte, or -1 at end of input
  void advance() { ++next_; }
  bool fill();
  void skip_blanks(bool line_ends);
  // Sign, digits and at most one point of a number at the current position;
  // `digits` tells whether a digit was seen, `plain` whether digits only.
  void scan_mantissa(std::string& text, bool& digits, bool& plain);
  // The optional exponent after a mantissa, then the value of the whole text.
  double scan_exponent(std::string& text);
  [[noreturn]] void fail(const char* context, const char* reason) const;

  int fd_;
  int unit_;
  std::string name_;
  std::vector<char> buffer_;
  std::size_t next_ = 0;
  std::size_t size_ = 0;
  bool at_end_ = false;  // end of input seen: remembered for good

  // State of the current read.
  bool stopped_ = false;  // a slash ended it
  long repeats_ = 0;      // further copies of `repeated_` still to supply
  float repeated_ = 0.0f;
};

}  // namespace textio
