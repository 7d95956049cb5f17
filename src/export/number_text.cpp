#include "export/number_text.hpp"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace exporter {
namespace {

// Powers of ten that are exact in double.
constexpr double kPow10[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                               1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                               1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

constexpr char kPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

void put_pair(char* p, unsigned v) {
  p[0] = kPairs[2 * v];
  p[1] = kPairs[2 * v + 1];
}

// The exact conversion of the library, for the values the fast path leaves.
int exp_text_slow(char* buf, double value) {
  if (!std::isfinite(value)) return std::snprintf(buf, 32, "%.5e", value);
  const auto r = std::to_chars(buf, buf + 32, value, std::chars_format::scientific, 5);
  return static_cast<int>(r.ptr - buf);
}

// value * 10^k with one rounding, for |k| <= 22.
double scaled(double x, int k) {
  return k >= 0 ? x * kPow10[k] : x / kPow10[-k];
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
// exact conversion. p needs room for width + 16 characters.
//
// The six digits are the scaled magnitude q = x * 10^(5 - E) rounded to an
// integer, with 10^5 <= q < 10^6. The power of ten is exact and the product
// rounded once, so q is within 2^-53 relative of the exact value: rounding
// it half up is the exact rounding unless q lies within 1e-7 of a half (the
// case of a tie, rounded to even by the library), which is left to the exact
// conversion, as are magnitudes whose power of ten is not exact in double.
inline char* exp_fast(char* p, double value, int width) {
  const auto bits = std::bit_cast<std::uint64_t>(value);
  const bool minus = (bits >> 63) != 0;
  const int e2 = static_cast<int>((bits >> 52) & 0x7ff) - 1023;
  if (e2 == -1023 || e2 == 1024) return nullptr;  // zero, subnormal, infinite, NaN
  const double x = std::bit_cast<double>(bits & ~(std::uint64_t{1} << 63));
  // x lies in [2^e2, 2^(e2+1)): its decimal exponent is floor(e2 log10 2)
  // (78913 / 2^18 is log10 2 closely enough for every double exponent) or one more.
  int e10 = (e2 * 78913) >> 18;
  int k = 5 - e10;
  if (k < -21 || k > 22) return nullptr;
  double q = scaled(x, k);
  if (q >= 1e6) {
    ++e10;
    q = scaled(x, k - 1);
  }
  if (!(q >= 1e5 && q < 1e6)) return nullptr;
  const double frac = q - static_cast<double>(static_cast<unsigned>(q));
  if (std::fabs(frac - 0.5) < 1e-7) return nullptr;
  auto digits = static_cast<unsigned>(q + 0.5);  // q + 0.5 is exact below 2^52
  if (digits == 1000000u) {
    digits = 100000u;
    ++e10;
  }
  // Blanks, then the 11 or 12 characters of the text.
  const int pad = width - (minus ? 12 : 11);
  std::memcpy(p, "                ", 16);
  if (pad > 0) p += pad;
  if (minus) *p++ = '-';
  p[0] = static_cast<char>('0' + digits / 100000u);
  p[1] = '.';
  const unsigned rest = digits % 100000u;
  p[2] = static_cast<char>('0' + rest / 10000u);
  put_pair(p + 3, rest / 100u % 100u);
  put_pair(p + 5, rest % 100u);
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

void append_shortest(std::string& out, float value) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, r.ptr);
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
