#include "textio/fields.hpp"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "digits/decimal_digits.hpp"
#include "textio/fast_path_test_hook.hpp"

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

// The text of |value| with d decimals, as "%#.*f" writes it, for the values
// of the files: written to end just before `end`, returning its start, or
// nullptr when the value or d lies outside the range handled here (values of
// 2^40 and above, and d outside 1..5, take the general conversion instead).
// `zero` tells whether every digit is 0. `end` has room for 24 characters
// before it.
//
// A float is m 2^e exactly, with m below 2^24. The text is the integer
// N = m 10^d 2^e rounded to nearest, ties to even, with the point placed
// before its last d digits. For e < 0, m 10^d (below 2^41) is split into the
// quotient and the remainder of 2^-e; for e >= 0 nothing is to be rounded,
// and N = m 10^d 2^e is below 2^40 10^5 < 2^57.
char* fixed_digits(char* end, float value, int d, bool& zero) {
  if (d < 1 || d > 5) return nullptr;
  const auto bits = std::bit_cast<std::uint32_t>(value);
  const int biased = static_cast<int>((bits >> 23) & 0xff);
  std::uint64_t m = bits & 0x7fffff;
  int e = -149;  // subnormal
  if (biased != 0) {
    m |= 0x800000;
    e = biased - 150;
  }
  if (e > 16) return nullptr;  // 2^40 and above: leave to the general conversion
  static constexpr std::uint64_t ten[] = {1, 10, 100, 1000, 10000, 100000};
  const std::uint64_t p = m * ten[d];
  std::uint64_t n;
  if (e >= 0) {
    n = p << e;
  } else if (-e >= 64) {
    n = 0;  // below 2^41 / 2^64: far below one half
  } else {
    const int s = -e;
    n = p >> s;
    const std::uint64_t rest = p & ((std::uint64_t{1} << s) - 1);
    const std::uint64_t half = std::uint64_t{1} << (s - 1);
    if (rest > half || (rest == half && (n & 1) != 0)) ++n;
  }
  zero = n == 0;
  // The d decimals, the point, then the whole part: at least one digit.
  char* q = end;
  for (int k = 0; k < d; ++k) {
    *--q = static_cast<char>('0' + n % 10);
    n /= 10;
  }
  *--q = '.';
  do {
    *--q = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n != 0);
  return q;
}

}  // namespace

void append_fixed(std::string& out, float value, int w, int d) {
  const double x = value;
  if (!std::isfinite(x)) return append_non_finite(out, x, w, false);
  bool minus = x < 0;
  const double magnitude = std::fabs(x);

  // "%#.*f": at least one digit before the point, which is always present.
  // The fast path writes the text at the end of buf, leaving room before it
  // for the whole field; the general conversion writes it at the start (a
  // float's magnitude is below 2^128, so 39 digits plus decimals fit).
  char buf[96];
  char* const end = buf + sizeof buf;
  bool zero = false;
  char* start = w <= 64 ? fixed_digits(end, value, d, zero) : nullptr;
  std::string_view text;
  if (start != nullptr) {
    text = std::string_view(start, static_cast<std::size_t>(end - start));
    if (zero) minus = false;
  } else {
    text = std::string_view(
        buf, std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::fixed, d).ptr);
    if (minus && text.find_first_of("123456789") == std::string_view::npos) minus = false;
  }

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
  if (start != nullptr) {
    // The whole field in place, appended at once.
    char* field = end - text.size();
    if (minus) *--field = '-';
    const auto blanks = static_cast<std::size_t>(w - (end - field));
    field -= blanks;
    std::memset(field, ' ', blanks);
    out.append(field, static_cast<std::size_t>(w));
    return;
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

  // The digits and exponent of "%#.*E" with d - 1 decimals (one digit, a
  // point, d - 1 digits); the exponent of the field is one higher.
  char digits[64];
  std::size_t count = static_cast<std::size_t>(d);
  int exponent = 0;
  if (!digits::significant_digits(magnitude, d, digits, exponent)) {
    char buf[64];
    const auto res =
        std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::scientific, d - 1);
    const std::string_view text(buf, res.ptr - buf);
    const auto e = text.find('e');
    count = 0;
    for (const char c : text.substr(0, e)) {
      if (c != '.') digits[count++] = c;
    }
    std::from_chars(text.data() + e + 1 + (text[e + 1] == '+' ? 1 : 0), text.data() + text.size(),
                    exponent);
  }
  if (magnitude != 0.0) ++exponent;

  // The leading blanks, then the rest built here and appended at once.
  if (room > 1) out.append(static_cast<std::size_t>(room - 1), ' ');
  char tail[96];
  char* t = tail;
  if (minus) *t++ = '-';
  if (room > 0) *t++ = '0';
  *t++ = '.';
  for (std::size_t i = 0; i < count; ++i) *t++ = digits[i];
  *t++ = 'E';
  *t++ = exponent < 0 ? '-' : '+';
  const int a = std::abs(exponent);
  if (a < 10) *t++ = '0';
  t = std::to_chars(t, tail + sizeof tail, a).ptr;
  out.append(tail, static_cast<std::size_t>(t - tail));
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

namespace test_hook {

bool fixed_fast_path(float value, int d) {
  char buf[32];
  bool zero = false;
  return std::isfinite(value) && fixed_digits(buf + sizeof buf, value, d, zero) != nullptr;
}

bool scientific_fast_path(float value, int d) {
  char digits[64];
  int k = 0;
  const double magnitude = std::fabs(static_cast<double>(value));
  return digits::significant_digits(magnitude, d, digits, k);
}

}  // namespace test_hook

}  // namespace textio
