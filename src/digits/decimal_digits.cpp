/*
 * Maps a run-time digit count onto the header's template, whose tie window, scaling and digit loop
 * are fixed at compile time for each d. On false, digits is unwritten but k may have changed.
 */
#include "digits/decimal_digits.hpp"

namespace digits {

bool significant_digits(double x, int d, char* digits, int& k) {
  switch (d) {
    case 1:
      return significant_digits<1>(x, digits, k);
    case 2:
      return significant_digits<2>(x, digits, k);
    case 3:
      return significant_digits<3>(x, digits, k);
    case 4:
      return significant_digits<4>(x, digits, k);
    case 5:
      return significant_digits<5>(x, digits, k);
    case 6:
      return significant_digits<6>(x, digits, k);
    case 7:
      return significant_digits<7>(x, digits, k);
    case 8:
      return significant_digits<8>(x, digits, k);
    case 9:
      return significant_digits<9>(x, digits, k);
    default:
      // An unsupported d leaves both digits and k untouched.
      return false;
  }
}

}  // namespace digits
