#include "number_text/number_text.hpp"

#include <algorithm>
#include <array>
#include <bit>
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
// powers of ten that are exact in double) and for widths beyond 16 blanks.
// The six digits come from the same exact scaling as the tool's scientific
// fields. p needs room for width + 16 characters.
inline char* exp_fast(char* p, double value, int width) {
  const bool minus = std::signbit(value);
  // Blanks, then the 11 or 12 characters of the text; the exponent of a
  // value handled here has two digits. The digits go straight into place,
  // one character to the right, and the first moves left of the point.
  const int pad = width - (minus ? 12 : 11);
  if (pad > 16) return nullptr;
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

// The floats that the float conversion below takes by itself: zero, and
// those whose decimal exponent k lies in [-12, 5], 10^-12 <= |x| < 10^6.
// Their six digits are the nearest integer to y = x 10^(5 - k) =
// m 5^p 2^(e + p) for x = m 2^e (2^23 <= m < 2^24, the significand as an
// integer) and p = 5 - k in [0, 17]: N = m 5^p < 2^24 5^17 < 2^64 is exact
// in 64 bits, and y is N shifted right by s = -(e + p) bits, rounded on the
// bits shifted out, ties to even. As 10^5 <= y < 10^6 < 2^20 <= N / 8, s
// lies in [4, 47].
constexpr int kLowBinade = 127 - 40;   // 2^-40 < 10^-12 < 2^-39
constexpr int kHighBinade = 127 + 19;  // 2^19 < 10^6 < 2^20
constexpr int kLowK = -12, kHighK = 5;

// The scaling of a float of binade b (biased exponent b, 2^(b - 127) <= x <
// 2^(b - 126)): a binade spans at most two decades, k below the significand
// `next` and k + 1 from it on (next = 2^24 where the binade holds no power
// of ten). For each decade: 5^p, s, and the text of the exponent, or
// 5^p = 0 for a decade outside [-12, 5]. Worked out exactly in integers.
struct Scaling {
  std::uint64_t five = 0;  // 5^p
  std::uint64_t half = 0;  // 2^(s - 1) - 1: half a unit of the digits, less one
  std::uint32_t shift = 0;
  std::uint32_t exponent = 0;  // "e+kk" as bytes, the 'e' lowest
};
struct Binade {
  Scaling decade[2];  // for m < next, m >= next
  std::uint32_t next = 0;
};

constexpr unsigned __int128 power(unsigned base, int n) {
  unsigned __int128 r = 1;
  for (int i = 0; i < n; ++i) r *= base;
  return r;
}

// "e+kk" or "e-kk" of |k| < 100 as four bytes, the 'e' lowest.
constexpr std::uint32_t exponent_text(int k) {
  const auto a = static_cast<std::uint32_t>(k < 0 ? -k : k);
  return 'e' | static_cast<std::uint32_t>(k < 0 ? '-' : '+') << 8 | ('0' + a / 10) << 16 |
         ('0' + a % 10) << 24;
}

constexpr std::array<Binade, kHighBinade - kLowBinade + 1> binades() {
  std::array<Binade, kHighBinade - kLowBinade + 1> table{};
  for (int b = kLowBinade; b <= kHighBinade; ++b) {
    const int e = b - 150;  // x = m 2^e, here -63 <= e <= -4
    // 10^j <= m 2^e  <=>  m >= 10^j 2^-e (j >= 0), m 10^-j >= 2^-e (j < 0):
    // the least such m, which may lie outside the binade.
    const auto least = [&](int j) -> unsigned __int128 {
      const unsigned __int128 two = static_cast<unsigned __int128>(1) << -e;
      if (j >= 0) return power(10, j) * two;
      const unsigned __int128 ten = power(10, -j);
      return (two + ten - 1) / ten;
    };
    int k = kLowK - 2;  // below the decade of the least float, 10^-13
    while (least(k + 1) <= (1u << 23)) ++k;
    const auto scaling = [&](int decade) {
      if (decade < kLowK || decade > kHighK) return Scaling{};
      const int p = 5 - decade;
      const int shift = -(e + p);
      return Scaling{static_cast<std::uint64_t>(power(5, p)), (std::uint64_t{1} << (shift - 1)) - 1,
                     static_cast<std::uint32_t>(shift), exponent_text(decade)};
    };
    const unsigned __int128 next = least(k + 1);
    table[static_cast<std::size_t>(b - kLowBinade)] = {
        {scaling(k), scaling(k + 1)},
        next < (1u << 24) ? static_cast<std::uint32_t>(next) : (1u << 24)};
  }
  return table;
}

constexpr auto kBinades = binades();

// The three decimal digits of each n < 1000 as characters, the first in the
// lowest byte: "ddd", and "d.dd" with the point after the first.
struct ThreeDigits {
  std::uint32_t plain[1000];
  std::uint32_t pointed[1000];
};
constexpr ThreeDigits three_digits() {
  ThreeDigits t{};
  for (std::uint32_t n = 0; n < 1000; ++n) {
    const std::uint32_t a = '0' + n / 100, b = '0' + n / 10 % 10, c = '0' + n % 10;
    t.plain[n] = a | b << 8 | c << 16;
    t.pointed[n] = a | std::uint32_t{'.'} << 8 | b << 16 | c << 24;
  }
  return t;
}
constexpr ThreeDigits kThreeDigits = three_digits();

// "%*.5e" of a float written at p, or nullptr for the floats it leaves to
// the general conversion (those outside the decades above, subnormal or
// non-finite, and those that round up to the next power of ten) and for
// widths beyond 16 blanks. p needs room for width + 16 characters.
inline char* exp_fast(char* p, float value, int width) {
  const auto bits = std::bit_cast<std::uint32_t>(value);
  const std::uint32_t magnitude = bits & 0x7fffffff;
  const std::uint32_t b = magnitude >> 23;
  std::uint32_t digits = 0;  // the six digits as an integer
  std::uint32_t exponent = exponent_text(0);
  if (b - kLowBinade <= std::uint32_t{kHighBinade - kLowBinade}) {
    const std::uint32_t m = (magnitude & 0x7fffff) | 0x800000;
    const Binade& binade = kBinades[b - kLowBinade];
    const Scaling& sc = binade.decade[m >= binade.next ? 1 : 0];
    const std::uint64_t n = m * sc.five;
    // Rounded to nearest, ties to the even one: adding half a unit less
    // one, and one more when the digits are odd, carries exactly when it
    // should.
    digits = static_cast<std::uint32_t>((n + sc.half + ((n >> sc.shift) & 1)) >> sc.shift);
    exponent = sc.exponent;
    if (sc.five == 0 || digits == 1000000) return nullptr;
  } else if (magnitude != 0) {
    return nullptr;
  }
  const bool minus = bits >> 31;
  const int pad = width - (minus ? 12 : 11);
  if (pad > 16) return nullptr;
  std::memcpy(p, "                ", 16);
  if (pad > 0) p += pad;
  if (minus) *p++ = '-';
  // d.ddddde+kk from the digits in two groups of three and the exponent's
  // text, in 8 and 4 bytes.
  const std::uint32_t high = digits / 1000;
  const std::uint64_t head = kThreeDigits.pointed[high] |
                             std::uint64_t{kThreeDigits.plain[digits - 1000 * high]} << 32 |
                             static_cast<std::uint64_t>(exponent & 0xff) << 56;
  const std::uint32_t tail = exponent >> 8;
  std::memcpy(p, &head, 8);
  std::memcpy(p + 8, &tail, 4);
  return p + 11;
}

}  // namespace

char* put_exp(char* p, float value, int width) {
  if (char* end = exp_fast(p, value, width)) return end;
  return put_exp(p, static_cast<double>(value), width);
}

char* put_exp_lines(char* p, std::span<const float> values, int width, int per_line) {
  std::size_t on_line = 0;
  for (const float v : values) {
    char* end = exp_fast(p, v, width);
    p = end ? end : put_exp(p, static_cast<double>(v), width);
    if (++on_line == static_cast<std::size_t>(per_line)) {
      *p++ = '\n';
      on_line = 0;
    }
  }
  if (on_line > 0) *p++ = '\n';
  return p;
}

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

void append_decimal(std::string& out, double value, int width, int precision) {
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
