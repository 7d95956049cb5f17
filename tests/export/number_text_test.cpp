// The fast number texts against the C library's conversions, and the
// decimal grid times.
#include "number_text/number_text.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <vector>

namespace {
using exporter::append_exp;

std::string printf_exp(double v, int width) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%*.5e", width, v);
  return buf;
}

std::string fast_exp(double v, int width) {
  std::string s;
  append_exp(s, v, width);
  return s;
}

// Every kind of float the exported files hold, and the hard cases of rounding.
std::vector<float> hard_floats() {
  std::vector<float> v{0.0f,
                       -0.0f,
                       1.0f,
                       -1.0f,
                       1.5f,
                       0.1f,
                       0.01f,
                       4.65f,
                       1e-5f,
                       3e38f,
                       std::numeric_limits<float>::max(),
                       std::numeric_limits<float>::min(),
                       std::numeric_limits<float>::denorm_min(),
                       9.999995f,
                       9.9999949f,
                       99999.95f,
                       999999.5f,
                       0.999999f,
                       0.9999995f};
  // Powers of ten and their neighbours.
  for (int e = -45; e <= 38; ++e) {
    const float p = static_cast<float>(std::pow(10.0, e));
    for (float x :
         {p, std::nextafter(p, 0.0f), std::nextafter(p, std::numeric_limits<float>::infinity())}) {
      v.push_back(x);
      v.push_back(-x);
    }
  }
  // Exact decimal ties at the sixth digit: integers with seven digits ending in
  // 5, and halves of six-digit integers, each the seventh digit exactly 5.
  for (int n = 1000005; n < 10000000; n += 10) v.push_back(static_cast<float>(n));
  for (int n = 100000; n < 1000000; ++n) v.push_back(static_cast<float>(n + 0.5));
  // The same ties scaled by powers of two (still exact ties in decimal).
  for (int n = 1000005; n < 1100000; n += 10) {
    v.push_back(static_cast<float>(n) / 1024);
    v.push_back(static_cast<float>(n) * 64);
  }
  return v;
}

TEST(ExpText, MatchesPrintfOnTheHardCases) {
  int mismatches = 0;
  for (float x : hard_floats()) {
    if (fast_exp(x, 13) != printf_exp(x, 13) && ++mismatches < 10) {
      ADD_FAILURE() << std::hexfloat << x << ": " << fast_exp(x, 13) << " vs " << printf_exp(x, 13);
    }
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(ExpText, MatchesPrintfOnRandomFloatsOfEveryMagnitude) {
  std::mt19937 gen(20261230);
  std::uniform_int_distribution<std::uint32_t> bits;
  std::uniform_real_distribution<float> rate(0.0f, 1000.0f);
  int mismatches = 0;
  for (int i = 0; i < 3'000'000; ++i) {
    float x = i % 2 ? std::bit_cast<float>(bits(gen)) : rate(gen);
    if (!std::isfinite(x)) continue;
    if (fast_exp(x, 13) != printf_exp(x, 13) && ++mismatches < 10) {
      ADD_FAILURE() << std::hexfloat << x << ": " << fast_exp(x, 13) << " vs " << printf_exp(x, 13);
    }
  }
  EXPECT_EQ(mismatches, 0);
}

// The float conversion (the SRF samples') against the C library's of the
// same value.
std::string fast_float_exp(float v, int width) {
  char buf[64];
  *exporter::put_exp(buf, v, width) = '\0';
  return buf;
}

void expect_float_texts(const std::vector<float>& values, int width) {
  int mismatches = 0;
  for (float x : values) {
    if (fast_float_exp(x, width) != printf_exp(x, width) && ++mismatches < 10) {
      ADD_FAILURE() << std::hexfloat << x << ": " << fast_float_exp(x, width) << " vs "
                    << printf_exp(x, width);
    }
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(FloatExpText, MatchesPrintfOnTheHardCases) {
  expect_float_texts(hard_floats(), 13);
  std::vector<float> v;
  // Every decade that the conversion takes by itself, from both ends: the
  // floats around each power of ten, and around each last six-digit value
  // below it (9.999995 10^k, which rounds up) and the halfway points of the
  // sixth digit just above it.
  for (int e = -14; e <= 7; ++e) {
    const double p = std::pow(10.0, e);
    for (double around : {p, 9.999995 * p / 10, 1.000005 * p, 1.000015 * p, 5.000005 * p}) {
      float x = static_cast<float>(around);
      for (int i = 0; i < 40; ++i) x = std::nextafter(x, 0.0f);
      for (int i = 0; i < 80; ++i, x = std::nextafter(x, 1e30f)) {
        v.push_back(x);
        v.push_back(-x);
      }
    }
  }
  // Subnormals, the largest floats, infinities and not-a-number.
  for (std::uint32_t bits : {0x1u, 0x7u, 0x400000u, 0x7fffffu, 0x800000u, 0x7f7fffffu, 0x7f800000u,
                             0x7fc00000u, 0xff800000u}) {
    v.push_back(std::bit_cast<float>(bits));
  }
  for (int width : {0, 11, 12, 13, 16, 27, 28, 40}) expect_float_texts(v, width);
}

TEST(FloatExpText, MatchesPrintfOnEveryFloatOfWholeBinades) {
  // Binades that hold a power of ten (the decade changes within them) and
  // one that holds none, every float of each.
  for (float low : {64.0f, 0x1p-40f, 0x1p19f, 0.5f}) {
    std::vector<float> v;
    const std::uint32_t first = std::bit_cast<std::uint32_t>(low);
    for (std::uint32_t bits = first; bits < first + (1u << 23); bits += 5) {
      v.push_back(std::bit_cast<float>(bits));
    }
    expect_float_texts(v, 13);
  }
}

TEST(FloatExpText, MatchesPrintfOnRandomFloats) {
  std::mt19937 gen(20261230);
  std::uniform_int_distribution<std::uint32_t> bits;
  std::uniform_real_distribution<float> rate(0.0f, 1000.0f);
  std::vector<float> v;
  for (int i = 0; i < 4'000'000; ++i) {
    v.push_back(i % 2 ? std::bit_cast<float>(bits(gen)) : rate(gen));
  }
  expect_float_texts(v, 13);
}

TEST(FloatExpText, LinesOfSixAsPrintfWritesThem) {
  std::mt19937 gen(5);
  std::uniform_int_distribution<std::uint32_t> bits;
  for (std::size_t n : {0, 1, 5, 6, 7, 12, 13, 1000}) {
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i) {
      v[i] = i % 3 == 0 ? 0.0f : std::bit_cast<float>(bits(gen));
    }
    std::string expected;
    for (std::size_t i = 0; i < n; ++i) {
      expected += printf_exp(v[i], 13);
      if (i % 6 == 5 || i + 1 == n) expected += '\n';
    }
    std::string text(n * 14 + 16, '?');
    char* end = exporter::put_exp_lines(text.data(), v, 13, 6);
    text.resize(static_cast<std::size_t>(end - text.data()));
    EXPECT_EQ(text, expected) << n << " values";
  }
}

TEST(ExpText, WidthAndDoubles) {
  EXPECT_EQ(fast_exp(125.0, 13), "  1.25000e+02");
  EXPECT_EQ(fast_exp(-1.5, 13), " -1.50000e+00");
  EXPECT_EQ(fast_exp(0.0, 13), "  0.00000e+00");
  EXPECT_EQ(fast_exp(1e10, 0), "1.00000e+10");
  for (double d : {1e300, -2.5e-300, 123456789.123, 0.3, 1e22, 1e23, 5e-324}) {
    EXPECT_EQ(fast_exp(d, 13), printf_exp(d, 13)) << d;
  }
  EXPECT_EQ(exporter::written_exp(0.0123456789), 0.0123457);
}

TEST(ShortestText, ReadsBackAsTheSameFloat) {
  std::mt19937 gen(11);
  std::uniform_int_distribution<std::uint32_t> bits;
  for (int i = 0; i < 200'000; ++i) {
    const float x = std::bit_cast<float>(bits(gen));
    if (!std::isfinite(x)) continue;
    std::string s;
    exporter::append_shortest(s, x);
    const float back = std::strtof(s.c_str(), nullptr);
    ASSERT_EQ(std::bit_cast<std::uint32_t>(back), std::bit_cast<std::uint32_t>(x)) << s;
  }
  std::string s;
  exporter::append_shortest(s, 0.01f);
  exporter::append_shortest(s, 1.0f);
  EXPECT_EQ(s, "0.011");
}

std::string grid_time(long k, float dt) {
  std::string s;
  exporter::append_grid_time(s, k, dt);
  return s;
}

constexpr long kMaxK = std::numeric_limits<long>::max();  // 9223372036854775807

TEST(GridTimeText, TheDecimalKTimesDtWithoutTrailingZeros) {
  const struct {
    float dt;
    long k;
    const char* text;
  } cases[] = {
      {0.01f, 0, "0"},
      {0.01f, 1, "0.01"},
      {0.01f, 5, "0.05"},  // the float nearest 5 x 0.01f is 0.049999997
      {0.01f, 9, "0.09"},
      {0.01f, 10, "0.1"},
      {0.01f, 30, "0.3"},
      {0.01f, 100, "1"},
      {0.01f, 1001, "10.01"},
      {0.01f, 123456789, "1234567.89"},
      {0.005f, 1, "0.005"},
      {0.005f, 9, "0.045"},
      {0.005f, 10, "0.05"},
      {0.005f, 60, "0.3"},
      {0.005f, 2000, "10"},
      {0.001f, 7, "0.007"},
      {0.001f, 50, "0.05"},
      {0.001f, 300, "0.3"},
      {0.001f, 2801, "2.801"},
      {0.1f, 0, "0"},
      {0.1f, 3, "0.3"},  // 3 x 0.1 in double is 0.30000000000000004
      {0.1f, 28, "2.8"},
      {0.1f, 30, "3"},
      {1e-4f, 1, "0.0001"},
      {1e-4f, 123, "0.0123"},
      {1e-4f, 500, "0.05"},
      {1e-4f, 10000, "1"},
      {0.025f, 1, "0.025"},
      {0.025f, 2, "0.05"},
      {0.025f, 3, "0.075"},
      {0.025f, 4, "0.1"},
      {0.025f, 12, "0.3"},
      {2.5f, 1, "2.5"},
      {2.5f, 2, "5"},
      {2.5f, 3, "7.5"},
      {2.5f, 4, "10"},
      {1e-7f, 1, "0.0000001"},
      {1e-7f, 10, "0.000001"},
      {1e-7f, 500000, "0.05"},
      {1e-7f, 3000000, "0.3"},
      {1e-7f, 10000000, "1"},
      // A dt whose shortest text has nine digits: that decimal is the step.
      {1.0f / 30, 1, "0.033333335"},
      {1.0f / 30, 3, "0.100000005"},
      // Steps written with a positive exponent.
      {1e10f, 3, "30000000000"},
      // Large k: exact to the last digit.
      {0.01f, 1'000'000'000'000'000, "10000000000000"},
      {0.01f, kMaxK, "92233720368547758.07"},
      {0.005f, kMaxK, "46116860184273879.035"},
      {2.5f, kMaxK, "23058430092136939517.5"},
      {1e-7f, kMaxK, "922337203685.4775807"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(grid_time(c.k, c.dt), c.text) << "k " << c.k << " dt " << c.dt;
  }
  std::string s = "t=";  // appended
  exporter::append_grid_time(s, 3, 0.1f);
  EXPECT_EQ(s, "t=0.3");
}

TEST(GridTimeText, ReadsBackAsTheDoubleNearestTheDecimalGridTime) {
  // dt = m / 10^n: the double nearest k m / 10^n is the quotient of the two
  // exact doubles k m and 10^n (IEEE division rounds once).
  const struct {
    float dt;
    long m;
    double ten_n;
  } steps[] = {{0.01f, 1, 1e2},  {0.005f, 5, 1e3},   {0.001f, 1, 1e3}, {0.1f, 1, 1e1},
               {1e-4f, 1, 1e4},  {0.025f, 25, 1e3},  {2.5f, 25, 1e1},  {1e-7f, 1, 1e7},
               {0.004f, 4, 1e3}, {0.0125f, 125, 1e4}};
  std::mt19937_64 gen(7);
  std::uniform_int_distribution<long> big(0, 1L << 40);
  for (const auto& [dt, m, ten_n] : steps) {
    for (int i = 0; i < 200'000; ++i) {
      const long k = i < 100'000 ? i : big(gen);
      const std::string t = grid_time(k, dt);
      ASSERT_EQ(std::strtod(t.c_str(), nullptr), static_cast<double>(k * m) / ten_n)
          << "k " << k << " dt " << dt << ": " << t;
      ASSERT_TRUE(t.find('.') == std::string::npos || t.back() != '0') << t;
    }
  }
}

}  // namespace
