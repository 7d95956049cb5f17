#include "textio/decimal_digits.hpp"

#include <bit>
#include <cstdint>

namespace textio {

// y = x 10^(d - 1 - k), formed in one correctly rounded operation with a
// power of ten that is exact in double (up to 10^22), lies below 10^d. For
// d <= 5 that is below 2^17, so y is within 2^-37 of the exact product; for
// d <= 9 below 2^30, within 2^-23. Its nearest integer is the digits, unless
// y lies within 2^-30 (d <= 5) or 2^-20 (d <= 9) of a half-integer, where the
// exact product might be on the other side or be a tie: those take the
// general conversion too. Near an integer the computed y may fall on the
// other side of it, but rounds to the same nearest integer.
bool significant_digits(double x, int d, char* digits, int& k) {
  if (d < 1 || d > 9 || !(x > 0)) return false;
  static constexpr double ten[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                   1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                   1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  const auto biased = static_cast<int>((std::bit_cast<std::uint64_t>(x) >> 52) & 0x7ff);
  if (biased == 0 || biased == 0x7ff) return false;  // subnormal, infinite or not a number
  const int e = biased - 1023;                       // 2^e <= x < 2^(e + 1)
  // floor(e log10 2), exact for |e| < 1650; floor(log10 x) is this or one more.
  k = (e * 78913) >> 18;
  const double window = d <= 5 ? 0x1p-30 : 0x1p-20;
  for (int attempt = 0; attempt < 3; ++attempt) {
    const int p = d - 1 - k;
    if (p > 22 || p < -22) return false;
    const double y = p >= 0 ? x * ten[p] : x / ten[-p];
    if (y >= ten[d]) {
      ++k;
      continue;
    }
    if (y < ten[d - 1]) {
      --k;
      continue;
    }
    auto n = static_cast<std::uint64_t>(y);  // floor: 0 < y < 2^30
    const double part = y - static_cast<double>(n);
    if (part - 0.5 <= window && 0.5 - part <= window) return false;
    if (part > 0.5) ++n;
    if (n == static_cast<std::uint64_t>(ten[d])) {  // rounded up to the next power
      n /= 10;
      ++k;
    }
    for (int i = d - 1; i >= 0; --i) {
      digits[i] = static_cast<char>('0' + n % 10);
      n /= 10;
    }
    return true;
  }
  return false;
}

}  // namespace textio
