#include "textio/fields.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace textio {
namespace {

// Text for infinities and not-a-number values, right-aligned in the field.
void append_non_finite(std::string& out, double x, int w, bool upper) {
  std::string text = std::isnan(x) ? "nan" : "inf";
  if (upper) text = std::isnan(x) ? "NAN" : "INF";
  if (std::isinf(x) && x < 0) text = "-" + text;
  if (static_cast<int>(text.size()) > w) {
    out.append(w, '*');
  } else {
    out.append(w - text.size(), ' ');
    out += text;
  }
}

}  // namespace

void append_fixed(std::string& out, float value, int w, int d) {
  const double x = value;
  if (!std::isfinite(x)) return append_non_finite(out, x, w, false);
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
      out.append(w, '*');
      return;
    }
  }
  out.append(w - n, ' ');
  if (minus) out += '-';
  out += text;
}

void append_scientific(std::string& out, float value, int w, int d) {
  const double x = value;
  if (!std::isfinite(x)) return append_non_finite(out, x, w, true);
  const bool minus = x < 0;
  const double magnitude = std::fabs(x);

  const int room = w - (d + 5 + (minus ? 1 : 0));
  if (room < 0) {
    out.append(w, '*');
    return;
  }

  // "%#.*E" with d - 1 decimals: one digit, a point, d - 1 digits, exponent.
  char buf[64];
  const auto res =
      std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::scientific, d - 1);
  const std::string_view text(buf, res.ptr - buf);
  const auto e = text.find('e');
  const std::string_view mantissa = text.substr(0, e);
  int exponent = 0;
  std::from_chars(text.data() + e + 1 + (text[e + 1] == '+' ? 1 : 0), text.data() + text.size(),
                  exponent);
  if (magnitude != 0.0) ++exponent;

  out.append(room > 0 ? room - 1 : 0, ' ');
  if (minus) out += '-';
  if (room > 0) out += '0';
  out += '.';
  for (const char c : mantissa) {
    if (c != '.') out += c;
  }
  out += 'E';
  out += exponent < 0 ? '-' : '+';
  const int a = std::abs(exponent);
  if (a < 10) out += '0';
  char digits[8];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, a).ptr);
}

std::string fixed(float value, int w, int d) {
  std::string out;
  append_fixed(out, value, w, d);
  return out;
}

std::string scientific(float value, int w, int d) {
  std::string out;
  append_scientific(out, value, w, d);
  return out;
}

Row& Row::fixed(float value, int w, int d) {
  append_fixed(chars_, value, w, d);
  chars_ += ',';
  return *this;
}

Row& Row::scientific(float value, int w, int d) {
  append_scientific(chars_, value, w, d);
  chars_ += ',';
  return *this;
}

}  // namespace textio
