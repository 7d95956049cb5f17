#include "export/number_text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "digits/decimal_digits.hpp"

namespace exporter {
namespace {

using digits::put_pair;

// The exact conversion of the library, for the values the fast path leaves.
int exp_text_slow(char* buf, double value) {
  if (!std::isfinite(value)) return std::snprintf(buf, 32, "%.5e", value);
  const auto r = std::to_chars(buf, buf + 32, value, std::chars_format::scientific, 5);
  return static_cast<int>(r.ptr - buf);
}

// "%.5e" of a value that the fast path below does not take; returns the length.
int exp_text(char* buf, double value) {
  if (!std::isfinite(value)) return exp_text_slow(buf, value);
  if (value == 0) {
    const char* zero = std::signbit(value) ? "-0.00000e+00" : "0.00000e+00";
    const int n = static_cast<int>(std::strlen(zero));
    std::memcpy(buf, zero, static_cast<std::size_t>(n));
    return n;
  }
  return exp_text_slow(buf, value);
}

// "%*.5e" of value written at p, or nullptr for the values it leaves to the
// exact conversion (zero, subnormal, non-finite, near a tie, or beyond the
// powers of ten that are exact in double). The six digits come from the same
// exact scaling as the tool's scientific fields. p needs room for width + 16
// characters.
inline char* exp_fast(char* p, double value, int width) {
  const bool minus = std::signbit(value);
  // Blanks, then the 11 or 12 characters of the text; the exponent of a
  // value handled here has two digits. The digits go straight into place,
  // one character to the right, and the first moves left of the point.
  const int pad = width - (minus ? 12 : 11);
  std::memcpy(p, "                ", 16);
  if (pad > 0) p += pad;
  if (minus) *p++ = '-';
  int e10 = 0;
  if (!digits::significant_digits<6>(std::fabs(value), p + 1, e10)) return nullptr;
  p[0] = p[1];
  p[1] = '.';
  p[7] = 'e';
  p[8] = e10 < 0 ? '-' : '+';
  put_pair(p + 9, static_cast<unsigned>(e10 < 0 ? -e10 : e10));
  return p + 11;
}

}  // namespace

char* put_exp(char* p, double value, int width) {
  if (char* end = exp_fast(p, value, width)) return end;
  char buf[32];
  const int n = exp_text(buf, value);
  for (int i = n; i < width; ++i) *p++ = ' ';
  std::memcpy(p, buf, static_cast<std::size_t>(n));
  return p + n;
}

void append_exp(std::string& out, double value, int width) {
  char buf[64];
  const auto n = static_cast<int>(put_exp(buf, value, 0) - buf);
  if (n < width) out.append(static_cast<std::size_t>(width - n), ' ');
  out.append(buf, static_cast<std::size_t>(n));
}

double written_exp(double value) {
  char buf[64];
  *put_exp(buf, value, 0) = '\0';
  return std::strtod(buf, nullptr);
}

namespace {

void append_chars(std::string& out, double value, int width, std::chars_format format,
                  int precision) {
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, value, format, precision);
  const auto n = static_cast<int>(r.ptr - buf);
  if (n < width) out.append(static_cast<std::size_t>(width - n), ' ');
  out.append(buf, r.ptr);
}

}  // namespace

void append_fixed(std::string& out, double value, int width, int precision) {
  append_chars(out, value, width, std::chars_format::fixed, precision);
}

void append_scientific(std::string& out, double value, int width, int precision) {
  append_chars(out, value, width, std::chars_format::scientific, precision);
}

void append_shortest(std::string& out, float value) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, r.ptr);
}

void append_shortest(std::string& out, double value) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, r.ptr);
}

void append_grid_time(std::string& out, long k, float dt) {
  if (!std::isfinite(dt) || k < 0) {  // outside the grids it is meant for
    append_shortest(out, static_cast<float>(k * static_cast<double>(dt)));
    return;
  }
  // dt's text, [-]digits[.digits][e[+-]digits], as the integer m times 10^e10
  // (at most nine significant digits, so m < 10^9).
  char text[32];
  const auto r = std::to_chars(text, text + sizeof text, dt);
  const char* p = text;
  const bool minus = *p == '-';
  if (minus) ++p;
  std::uint64_t m = 0;
  int e10 = 0;
  bool fraction = false;
  for (; p < r.ptr && *p != 'e'; ++p) {
    if (*p == '.') {
      fraction = true;
      continue;
    }
    m = m * 10 + static_cast<unsigned>(*p - '0');
    if (fraction) --e10;
  }
  if (p < r.ptr) {  // the exponent
    int e = 0;
    std::from_chars(p + (p[1] == '+' ? 2 : 1), r.ptr, e);
    e10 += e;
  }
  // k m < 2^63 10^9 < 2^128: exact.
  unsigned __int128 product = static_cast<unsigned __int128>(k) * m;
  if (product == 0) {
    out += '0';
    return;
  }
  char digits[48];
  std::size_t n = 0;
  for (; product != 0; product /= 10) digits[n++] = static_cast<char>('0' + product % 10);
  std::reverse(digits, digits + n);
  // The point goes before the last `decimals` digits; trailing zeros there go.
  std::size_t decimals = e10 < 0 ? static_cast<std::size_t>(-e10) : 0;
  while (decimals > 0 && digits[n - 1] == '0') {
    --n;
    --decimals;
  }
  if (minus) out += '-';
  if (decimals >= n) {  // below 1
    out += "0.";
    out.append(decimals - n, '0');
    out.append(digits, n);
  } else {
    out.append(digits, n - decimals);
    if (decimals > 0) {
      out += '.';
      out.append(digits + n - decimals, decimals);
    }
  }
  if (e10 > 0) out.append(static_cast<std::size_t>(e10), '0');
}

void append_printf(std::string& out, const char* format, ...) {
  char buf[256];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  if (n < 0) return;
  if (static_cast<std::size_t>(n) < sizeof buf) {
    out.append(buf, static_cast<std::size_t>(n));
    return;
  }
  std::string big(static_cast<std::size_t>(n) + 1, '\0');
  va_start(args, format);
  std::vsnprintf(big.data(), big.size(), format, args);
  va_end(args);
  big.pop_back();
  out += big;
}

}  // namespace exporter
