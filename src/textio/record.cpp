#include "textio/record.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "digits/decimal_digits.hpp"
#include "textio/fast_path_test_hook.hpp"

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
  char digits9[9];
  int k = 0;
  if (digits::significant_digits<9>(magnitude, digits9, k)) {
    // The C rules for %G with precision 9: exponential notation when the
    // exponent k is below -4 or not below 9, else fixed with 8 - k decimals;
    // then the trailing zeros of the fraction go, and so does a point with
    // nothing after it, which this text puts back (at the end or before E).
    int used = 9;
    while (used > 1 && digits9[used - 1] == '0') --used;
    if (k < -4 || k >= 9) {
      out.push_back(digits9[0]);
      out.push_back('.');
      out.append(digits9 + 1, static_cast<std::size_t>(used - 1));
      out.push_back('E');
      out.push_back(k < 0 ? '-' : '+');
      const int a = k < 0 ? -k : k;
      if (a >= 10)
        out.push_back(static_cast<char>('0' + a / 10));
      else
        out.push_back('0');
      out.push_back(static_cast<char>('0' + a % 10));
    } else if (k >= 0) {
      const int whole = k + 1;
      out.append(digits9, static_cast<std::size_t>(whole));
      out.push_back('.');
      if (used > whole) out.append(digits9 + whole, static_cast<std::size_t>(used - whole));
    } else {
      out += "0.";
      out.append(static_cast<std::size_t>(-k - 1), '0');
      out.append(digits9, static_cast<std::size_t>(used));
    }
    return out;
  }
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

namespace test_hook {

bool real_fast_path(float value) {
  char digits[9];
  int k = 0;
  return digits::significant_digits<9>(std::fabs(static_cast<double>(value)), digits, k);
}

}  // namespace test_hook

}  // namespace textio
