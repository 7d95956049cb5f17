// The fast number texts against the C library's conversions.
#include "export/number_text.hpp"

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

}  // namespace
