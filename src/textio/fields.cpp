#include "textio/fields.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace textio {
namespace {

// Text for infinities and not-a-number values, right-aligned in the field.
std::string non_finite(double x, int w, bool upper) {
  std::string text = std::isnan(x) ? "nan" : "inf";
  if (upper) text = std::isnan(x) ? "NAN" : "INF";
  if (std::isinf(x) && x < 0) text = "-" + text;
  if (static_cast<int>(text.size()) > w) return std::string(w, '*');
  return std::string(w - text.size(), ' ') + text;
}

}  // namespace

std::string fixed(float value, int w, int d) {
  const double x = value;
  if (!std::isfinite(x)) return non_finite(x, w, false);
  bool minus = x < 0;
  const double magnitude = std::fabs(x);

  // "%#.*f": at least one digit before the point, which is always present.
  // A float's magnitude is below 2^128, so 39 digits plus decimals fit.
  char buf[80];
  const auto res = std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::fixed, d);
  std::string_view text(buf, res.ptr - buf);
  if (minus && text.find_first_of("123456789") == std::string_view::npos) minus = false;

  int n = static_cast<int>(text.size()) + (minus ? 1 : 0);
  if (n > w) {
    if (text.front() == '0' && n - 1 == w) {
      text.remove_prefix(1);
      --n;
    } else {
      return std::string(w, '*');
    }
  }
  std::string out(w - n, ' ');
  if (minus) out += '-';
  out += text;
  return out;
}

std::string scientific(float value, int w, int d) {
  const double x = value;
  if (!std::isfinite(x)) return non_finite(x, w, true);
  const bool minus = x < 0;
  const double magnitude = std::fabs(x);

  const int room = w - (d + 5 + (minus ? 1 : 0));
  if (room < 0) return std::string(w, '*');

  // "%#.*E" with d - 1 decimals: one digit, a point, d - 1 digits, exponent.
  char buf[64];
  const auto res =
      std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::scientific, d - 1);
  const std::string_view text(buf, res.ptr - buf);
  const auto e = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  std::from_chars(text.data() + e + 1 + (text[e + 1] == '+' ? 1 : 0), text.data() + text.size(),
                  exponent);
  if (magnitude != 0.0) ++exponent;

  std::string out(room > 0 ? room - 1 : 0, ' ');
  if (minus) out += '-';
  if (room > 0) out += '0';
  out += '.';
  out += digits;
  out += 'E';
  out += exponent < 0 ? '-' : '+';
  const int a = std::abs(exponent);
  if (a < 10) out += '0';
  out += std::to_string(a);
  return out;
}

Row& Row::fixed(float value, int w, int d) {
  chars_ += textio::fixed(value, w, d);
  chars_ += ',';
  return *this;
}

Row& Row::scientific(float value, int w, int d) {
  chars_ += textio::scientific(value, w, d);
  chars_ += ',';
  return *this;
}

}  // namespace textio
