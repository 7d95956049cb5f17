// The leading decimal digits of a positive double, correctly rounded, by one
// exact power-of-ten scaling: the fast path of the scientific fields, of the
// real items of free-form records and of the export command's numbers. And
// the one table of digit pairs that every conversion here writes from.
#pragma once

#include <bit>
#include <cstdint>

namespace digits {

namespace detail {
inline constexpr double ten[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                 1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
}  // namespace detail

// The two digits of every v < 100: pairs[2 v] and pairs[2 v + 1].
inline constexpr char pairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes the two digits of v < 100 at p[0] and p[1].
inline void put_pair(char* p, unsigned v) {
  p[0] = pairs[2 * v];
  p[1] = pairs[2 * v + 1];
}

// The d significant digits of x > 0, rounded to nearest, ties to even, and
// the decimal exponent k of the first (x is about d1.d2... 10^k), as "%.*e"
// with d - 1 decimals gives them: written at digits[0..d), or false when x
// lies outside the range handled here or too near a tie (those take the
// general conversion instead).
//
// y = x 10^(d - 1 - k), formed in one correctly rounded operation with a
// power of ten that is exact in double (up to 10^22), lies below 10^d. For
// d <= 5 that is below 2^17, so y is within 2^-37 of the exact product; for
// d <= 9 below 2^30, within 2^-23. Its nearest integer is the digits, unless
// y lies within 2^-30 (d <= 5) or 2^-20 (d <= 9) of a half-integer, where the
// exact product might be on the other side or be a tie: those take the
// general conversion too. Near an integer the computed y may fall on the
// other side of it, but rounds to the same nearest integer.
template <int d>
inline bool significant_digits(double x, char* digits, int& k) {
  static_assert(d >= 1 && d <= 9);
  using detail::ten;
  if (!(x > 0)) return false;
  const auto biased = static_cast<int>((std::bit_cast<std::uint64_t>(x) >> 52) & 0x7ff);
  if (biased == 0 || biased == 0x7ff) return false;  // subnormal, infinite or not a number
  const int e = biased - 1023;                       // 2^e <= x < 2^(e + 1)
  // floor(e log10 2), exact for |e| < 1650; floor(log10 x) is this or one more.
  k = (e * 78913) >> 18;
  constexpr double window = d <= 5 ? 0x1p-30 : 0x1p-20;
  // 10^k <= x < 10^(k + 2): one step up at most. A product that only its
  // rounding put on the other side of a power of ten takes the general
  // conversion.
  const auto scaled = [&] {
    const int p = d - 1 - k;
    return p >= 0 ? x * ten[p] : x / ten[-p];
  };
  if (d - 1 - k > 22 || d - 1 - k < -21) return false;
  double y = scaled();
  if (y >= ten[d]) {
    ++k;
    y = scaled();
  }
  if (y < ten[d - 1] || y >= ten[d]) return false;
  // y + 1/2 is exact (y < 10^9 < 2^30 - 1/2), so its floor is y rounded
  // half up; a fraction of it within the window of 0 or 1 is y within the
  // window of a half-integer.
  const double r = y + 0.5;
  auto n = static_cast<std::uint32_t>(r);
  const double part = r - static_cast<double>(n);
  if (part <= window || 1 - part <= window) return false;
  if (n == static_cast<std::uint32_t>(ten[d])) {  // rounded up to the next power
    n /= 10;
    ++k;
  }
  // Two digits at a time from the right.
  int i = d;
  for (; i >= 2; i -= 2) {
    put_pair(digits + i - 2, n % 100);
    n /= 100;
  }
  if (i == 1) digits[0] = static_cast<char>('0' + n);
  return true;
}

// The same for a digit count known only at run time, 1 <= d <= 9 (false
// for any other).
bool significant_digits(double x, int d, char* digits, int& k);

}  // namespace digits
