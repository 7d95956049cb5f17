#include "textio/record.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace textio {

std::string real_text(float value) {
  const double x = value;
  std::string out = " ";
  out += std::signbit(x) && !std::isnan(x) && x != 0.0 ? '-' : ' ';
  const double magnitude = std::fabs(x);
  if (magnitude == 0.0) return out + "0.";
  if (std::isinf(magnitude)) return out + "INF";
  if (std::isnan(magnitude)) return out + "NAN";

  // "%.9G": the shortest of fixed and exponential notation at nine significant
  // digits, trailing zeros removed.
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::general, 9);
  std::string digits(buf, res.ptr);
  const auto e = digits.find('e');
  if (e != std::string::npos) digits[e] = 'E';
  if (digits.find('.') == std::string::npos) {
    digits.insert(e == std::string::npos ? digits.size() : e, 1, '.');
  }
  return out + digits;
}

void Record::wrap_for(std::size_t length) {
  if (position_ + length >= limit && position_ > 0) {
    chars_ += '\n';
    position_ = 0;
  }
}

void Record::place(std::string_view s) {
  chars_ += s;
  position_ += s.size();
}

Record& Record::text(std::string_view item) {
  wrap_for(item.size());
  if (position_ == 0) place(" ");
  place(item);
  return *this;
}

Record& Record::integer(long item) {
  const unsigned long magnitude =
      item < 0 ? 0UL - static_cast<unsigned long>(item) : static_cast<unsigned long>(item);
  const std::string digits = std::to_string(magnitude);
  wrap_for(digits.size());
  place(item < 0 ? " -" : " ");
  place(digits);
  return *this;
}

Record& Record::real(float item) {
  const std::string s = real_text(item);
  wrap_for(s.size());
  place(s);
  return *this;
}

}  // namespace textio
