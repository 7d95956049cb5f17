// Free-form records: a line built from texts, integers and reals laid out by
// fixed rules (one leading blank, reals with a sign position, a record that
// would reach 80 characters continued on a new line).
#pragma once

#include <string>
#include <string_view>

namespace textio {

// Text of a real item: a blank, a sign position ('-' or ' '), then the
// magnitude: "0." for zero, else nine significant digits in the shorter of
// fixed and exponential notation with a decimal point always present.
std::string real_text(float value);

class Record {
 public:
  static constexpr std::size_t limit = 80;

  Record& text(std::string_view item);
  Record& integer(long item);
  Record& real(float item);

  // The record's characters; when items wrapped, earlier lines are included
  // with their terminators. The final line terminator is added on output.
  const std::string& chars() const { return chars_; }

 private:
  // Starts a new line when an item of `length` characters would reach the limit.
  void wrap_for(std::size_t length);
  void place(std::string_view s);

  std::string chars_;
  std::size_t position_ = 0;  // characters placed on the current line
};

}  // namespace textio
