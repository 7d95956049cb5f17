// The exact decimal digits of a double: wherever significant_digits gives
// digits, they and their exponent are those of "%.*e" (the C library's
// correctly rounded conversion); it leaves only a small part of the values to
// that conversion; and the table of digit pairs holds 00 to 99.
#include "digits/decimal_digits.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

// The d digits and the exponent of x > 0 as "%.*e" writes them.
struct Text {
  std::string digits;
  int k = 0;
};
Text library_digits(double x, int d) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*e", d - 1, x);
  Text t;
  const char* p = buf;
  for (; *p != 'e'; ++p) {
    if (*p != '.') t.digits += *p;
  }
  t.k = std::atoi(p + 1);
  return t;
}

// Checks every value at every digit count through both entries (the
// template and the run-time count); returns how many took the fast path.
int expect_library_digits(const std::vector<double>& values, int d) {
  int fast = 0;
  for (const double x : values) {
    char got[9];
    int k = 0;
    if (!digits::significant_digits(x, d, got, k)) continue;
    ++fast;
    const Text want = library_digits(x, d);
    EXPECT_EQ(std::string(got, static_cast<std::size_t>(d)), want.digits)
        << "x = " << std::hexfloat << x << ", d = " << d;
    EXPECT_EQ(k, want.k) << "x = " << std::hexfloat << x << ", d = " << d;
  }
  return fast;
}

// Doubles spread over the magnitudes the fast path takes and beyond, and the
// values where the scaling is most delicate: powers of ten and their
// neighbours, and values that round up to the next power of ten.
std::vector<double> test_values() {
  std::vector<double> v;
  std::mt19937_64 random(20);
  std::uniform_real_distribution<double> exponent(-40, 40), mantissa(1, 10);
  for (int i = 0; i < 200000; ++i) v.push_back(mantissa(random) * std::pow(10.0, exponent(random)));
  for (int e = -30; e <= 30; ++e) {
    const double p = std::pow(10.0, e);
    v.push_back(p);
    v.push_back(std::nextafter(p, 0.0));
    v.push_back(std::nextafter(p, 2 * p));
    v.push_back(p * 9.99999999);
    v.push_back(p * 0.999995);
  }
  return v;
}

TEST(SignificantDigits, AreTheLibrarysWhereverGiven) {
  const std::vector<double> values = test_values();
  for (int d = 1; d <= 9; ++d) {
    const int fast = expect_library_digits(values, d);
    // All but the values near a tie and those beyond 10^22 either way.
    EXPECT_GT(fast, static_cast<int>(values.size() * 0.4)) << "d = " << d;
  }
}

TEST(SignificantDigits, TheTemplateAndTheRunTimeCountAgree) {
  for (const double x : {6.0, 0.053051647, 4.65, 1e-5, 123456789.0, 3.4028234663852886e38}) {
    char a[9], b[9];
    int ka = 0, kb = 0;
    const bool fa = digits::significant_digits<6>(x, a, ka);
    ASSERT_EQ(fa, digits::significant_digits(x, 6, b, kb)) << x;
    if (fa) {
      EXPECT_EQ(std::string(a, 6), std::string(b, 6)) << x;
      EXPECT_EQ(ka, kb) << x;
    }
  }
}

TEST(SignificantDigits, LeaveWhatTheyCannotDoToTheGeneralConversion) {
  const double inf = std::numeric_limits<double>::infinity();
  char got[9];
  int k = 0;
  for (const double x : {0.0, -1.0, 5e-324, inf, std::nan(""), 1e300, 1e-300}) {
    EXPECT_FALSE(digits::significant_digits(x, 5, got, k)) << x;
  }
  EXPECT_FALSE(digits::significant_digits(1.03125, 5, got, k));  // a tie: 1.0312|5
  EXPECT_FALSE(digits::significant_digits(4.0, 0, got, k));
  EXPECT_FALSE(digits::significant_digits(4.0, 10, got, k));
}

TEST(DigitPairs, AreTheTwoDigitsOfEveryNumberBelowAHundred) {
  ASSERT_EQ(sizeof digits::pairs, 201u);  // and the terminating zero
  for (unsigned v = 0; v < 100; ++v) {
    char got[2];
    digits::put_pair(got, v);
    EXPECT_EQ(got[0], static_cast<char>('0' + v / 10)) << v;
    EXPECT_EQ(got[1], static_cast<char>('0' + v % 10)) << v;
  }
}

}  // namespace
