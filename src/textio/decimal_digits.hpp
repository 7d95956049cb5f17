// The leading decimal digits of a positive double, correctly rounded, by one
// exact power-of-ten scaling: the fast path of the scientific fields and of
// the real items of free-form records.
#pragma once

namespace textio {

// The d significant digits of x > 0, rounded to nearest, ties to even, and
// the decimal exponent k of the first (x is about d1.d2... 10^k), as "%.*e"
// with d - 1 decimals gives them: written at digits[0..d), or false when x or
// d lies outside the range handled here or x lies too near a tie (those take
// the general conversion instead). 1 <= d <= 9.
bool significant_digits(double x, int d, char* digits, int& k);

}  // namespace textio
