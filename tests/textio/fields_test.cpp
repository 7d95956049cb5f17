// Fixed and scientific number fields and the data rows made of them.
#include "textio/fields.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "textio/fast_path_test_hook.hpp"

namespace {

struct FieldCase {
  const char* name;
  float value;
  int w;
  int d;
  const char* text;
};

std::string case_name(const testing::TestParamInfo<FieldCase>& info) {
  return info.param.name;
}

// Cases print as their names in test listings and failure messages.
void PrintTo(const FieldCase& c, std::ostream* os) {
  *os << c.name;
}

class FixedField : public testing::TestWithParam<FieldCase> {};

TEST_P(FixedField, Text) {
  const FieldCase& c = GetParam();
  EXPECT_EQ(textio::fixed(c.value, c.w, c.d), c.text);
}

// "%#.*f" of the widened float (exact binary value, ties to even), no minus on
// a value that rounds to zero, the leading 0 dropped when one character too
// wide, otherwise asterisks.
INSTANTIATE_TEST_SUITE_P(
    Cases, FixedField,
    testing::Values(
        // fixed(8,2): the time column.
        FieldCase{"f82_one_and_half", 1.5f, 8, 2, "    1.50"},
        FieldCase{"f82_ten", 10.0f, 8, 2, "   10.00"},
        FieldCase{"f82_zero", 0.0f, 8, 2, "    0.00"},
        FieldCase{"f82_negative_zero", -0.0f, 8, 2, "    0.00"},
        FieldCase{"f82_float_below_decimal_tie", 0.005f, 8, 2, "    0.00"},
        FieldCase{"f82_float_above_decimal_tie", 0.135f, 8, 2, "    0.14"},
        FieldCase{"f82_rounds_up", 10.005f, 8, 2, "   10.01"},
        FieldCase{"f82_exact_tie_to_even_down", 0.125f, 8, 2, "    0.12"},
        FieldCase{"f82_exact_tie_to_even_up", 0.375f, 8, 2, "    0.38"},
        FieldCase{"f82_negative", -0.5f, 8, 2, "   -0.50"},
        FieldCase{"f82_negative_rounds_to_zero", -0.004f, 8, 2, "    0.00"},
        FieldCase{"f82_negative_float_below_tie", -0.005f, 8, 2, "    0.00"},
        FieldCase{"f82_full_width", 99999.99f, 8, 2, "99999.99"},
        FieldCase{"f82_too_wide", 100000.0f, 8, 2, "********"},
        FieldCase{"f82_negative_full_width", -9999.99f, 8, 2, "-9999.99"},
        FieldCase{"f82_negative_too_wide", -10000.0f, 8, 2, "********"},
        // fixed(15,5): slip, velocity and acceleration columns.
        FieldCase{"f155_float_of_4_65", 4.65f, 15, 5, "        4.65000"},
        FieldCase{"f155_rounds", 123.456789f, 15, 5, "      123.45679"},
        FieldCase{"f155_negative_zero", -0.0f, 15, 5, "        0.00000"},
        FieldCase{"f155_small_negative_to_zero", -1e-6f, 15, 5, "        0.00000"},
        FieldCase{"f155_negative_below_half_unit", -5e-6f, 15, 5, "        0.00000"},
        FieldCase{"f155_negative_one_unit", -1e-5f, 15, 5, "       -0.00001"},
        FieldCase{"f155_above_half_unit", 6e-6f, 15, 5, "        0.00001"},
        FieldCase{"f155_exact_tie_to_even_down", 0.015625f, 15, 5, "        0.01562"},
        FieldCase{"f155_exact_tie_to_even_up", 0.046875f, 15, 5, "        0.04688"},
        FieldCase{"f155_negative_exact_tie", -0.015625f, 15, 5, "       -0.01562"},
        FieldCase{"f155_ten_to_nine_too_wide", 1e9f, 15, 5, "***************"},
        FieldCase{"f155_below_ten_to_nine_fits", 999999936.0f, 15, 5, "999999936.00000"},
        FieldCase{"f155_minus_ten_to_eight_too_wide", -1e8f, 15, 5, "***************"},
        FieldCase{"f155_above_minus_ten_to_eight_fits", -99999992.0f, 15, 5, "-99999992.00000"},
        // fixed(8,4): the frequency column.
        FieldCase{"f84_lowest_frequency", 0x1.04c26cp-6f, 8, 4, "  0.0159"},
        FieldCase{"f84_highest_frequency", 39.979721f, 8, 4, " 39.9797"},
        FieldCase{"f84_full_width", 999.99994f, 8, 4, "999.9999"},
        FieldCase{"f84_too_wide", 1000.0f, 8, 4, "********"},
        FieldCase{"f84_float_below_decimal_tie", 5e-5f, 8, 4, "  0.0000"},
        FieldCase{"f84_exact_tie_to_even_down", 0.03125f, 8, 4, "  0.0312"},
        FieldCase{"f84_exact_tie_to_even_up", 0.09375f, 8, 4, "  0.0938"},
        FieldCase{"f84_negative", -0.5f, 8, 4, " -0.5000"},
        FieldCase{"f84_negative_too_wide", -100.5f, 8, 4, "********"},
        FieldCase{"f84_negative_rounds_up_too_wide", -99.99999f, 8, 4, "********"},
        // fixed(5,3): the parameter row.
        FieldCase{"f53_float_of_4_65", 4.65f, 5, 3, "4.650"},
        FieldCase{"f53_float_of_2_8", 2.8f, 5, 3, "2.800"},
        FieldCase{"f53_td", 0x1.b2995ep-5f, 5, 3, "0.053"},
        FieldCase{"f53_tr", 0x1.dddddep+0f, 5, 3, "1.867"},
        FieldCase{"f53_negative_drops_zero", -0.5f, 5, 3, "-.500"},
        FieldCase{"f53_negative_rounds_down_drops_zero", -0.9995f, 5, 3, "-.999"},
        FieldCase{"f53_negative_smallest_drops_zero", -0.0005f, 5, 3, "-.001"},
        FieldCase{"f53_negative_rounds_to_zero", -0.0004f, 5, 3, "0.000"},
        FieldCase{"f53_negative_zero", -0.0f, 5, 3, "0.000"},
        FieldCase{"f53_negative_one_too_wide", -1.5f, 5, 3, "*****"},
        FieldCase{"f53_full_width", 9.9994f, 5, 3, "9.999"},
        FieldCase{"f53_rounds_to_ten", 9.9995f, 5, 3, "*****"},
        FieldCase{"f53_ten", 10.0f, 5, 3, "*****"},
        FieldCase{"f53_twelve_and_half", 12.5f, 5, 3, "*****"},
        FieldCase{"f53_exact_tie_to_even_down", 0.0625f, 5, 3, "0.062"},
        FieldCase{"f53_exact_tie_to_even_up", 0.1875f, 5, 3, "0.188"},
        FieldCase{"f53_negative_exact_tie", -0.0625f, 5, 3, "-.062"}),
    case_name);

class ScientificField : public testing::TestWithParam<FieldCase> {};

TEST_P(ScientificField, Text) {
  const FieldCase& c = GetParam();
  EXPECT_EQ(textio::scientific(c.value, c.w, c.d), c.text);
}

// Digits of "%#.4E" of the widened float after "0.", exponent one higher.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScientificField,
    testing::Values(FieldCase{"zero", 0.0f, 15, 5, "    0.00000E+00"},
                    FieldCase{"negative_zero", -0.0f, 15, 5, "    0.00000E+00"},
                    FieldCase{"one_and_half", 1.5f, 15, 5, "    0.15000E+01"},
                    FieldCase{"negative", -1.5f, 15, 5, "   -0.15000E+01"},
                    FieldCase{"one", 1.0f, 15, 5, "    0.10000E+01"},
                    FieldCase{"float_of_4_32", 4.32f, 15, 5, "    0.43200E+01"},
                    FieldCase{"rounds", 123456.7f, 15, 5, "    0.12346E+06"},
                    FieldCase{"exact_tie_to_even", 1.03125f, 15, 5, "    0.10312E+01"},
                    FieldCase{"exponent_zero", 0.5f, 15, 5, "    0.50000E+00"},
                    FieldCase{"tenth_exponent_zero", 0.1f, 15, 5, "    0.10000E+00"},
                    FieldCase{"exponent_negative", 0.05f, 15, 5, "    0.50000E-01"},
                    FieldCase{"negative_small", -2.5e-3f, 15, 5, "   -0.25000E-02"},
                    FieldCase{"below_tenth_stays", 0.099999f, 15, 5, "    0.99999E-01"},
                    FieldCase{"carry_to_exponent_zero", 0.0999996f, 15, 5, "    0.10000E+00"},
                    FieldCase{"carry_to_exponent_seven", 999999.0f, 15, 5, "    0.10000E+07"},
                    FieldCase{"negative_carry", -999999.9f, 15, 5, "   -0.10000E+07"},
                    FieldCase{"largest", 3.40282347e38f, 15, 5, "    0.34028E+39"},
                    FieldCase{"tiny", 1e-30f, 15, 5, "    0.10000E-29"},
                    FieldCase{"smallest_subnormal", 1.4e-45f, 15, 5, "    0.14013E-44"}),
    case_name);

// Floats for comparisons with the C library: finite ones drawn from all bit
// patterns, and ones from the ranges that the files hold (-100 to 100, and
// magnitudes from 1e-9 to 1e6 of either sign).
std::vector<float> many_floats(unsigned seed) {
  std::mt19937 random(seed);
  std::vector<float> values;
  for (int k = 0; k < 100000; ++k) {
    const float any = std::bit_cast<float>(static_cast<std::uint32_t>(random()));
    if (std::isfinite(any)) values.push_back(any);
    values.push_back(std::uniform_real_distribution<float>(-100, 100)(random));
    const float magnitude = std::pow(10.0f, std::uniform_real_distribution<float>(-9, 6)(random));
    values.push_back(k % 2 == 0 ? magnitude : -magnitude);
  }
  return values;
}

// fixed(w, d) by the rules, from the C library's "%#.*f" of the widened
// value.
std::string fixed_by_printf(float value, int w, int d) {
  char buf[128];
  std::snprintf(buf, sizeof buf, "%#.*f", d, std::fabs(static_cast<double>(value)));
  std::string text = buf;
  const bool minus = std::signbit(value) && text.find_first_of("123456789") != std::string::npos;
  std::size_t n = text.size() + (minus ? 1 : 0);
  if (n == static_cast<std::size_t>(w) + 1 && text[0] == '0') {
    text.erase(0, 1);
    --n;
  }
  if (n > static_cast<std::size_t>(w)) return std::string(w, '*');
  return std::string(w - n, ' ') + (minus ? "-" : "") + text;
}

// Every field width and precision of the files, on floats drawn from the
// whole finite range, from the ranges that the files hold, and on ties.
TEST(FixedField, AgreesWithTheCLibraryOnManyFloats) {
  std::vector<float> values = many_floats(20261230);
  // Exact ties of every precision: k / 2^s for small k, s.
  for (int s = 1; s <= 12; ++s) {
    for (int k = -64; k <= 64; ++k) values.push_back(std::ldexp(static_cast<float>(k), -s));
  }
  for (const float v : {0x1p40f, 0x1.fffffep39f, 1e12f, 9.99999e11f, 1e-45f, -0.0f}) {
    values.push_back(v);
  }
  const int layouts[][2] = {{8, 2}, {15, 5}, {8, 4}, {5, 3}, {12, 1}};
  for (const auto& [w, d] : layouts) {
    for (const float v : values) {
      ASSERT_EQ(textio::fixed(v, w, d), fixed_by_printf(v, w, d))
          << std::hexfloat << v << " as fixed(" << w << "," << d << ")";
    }
  }
}

// scientific(w, d) by the rules, from the C library's "%.*E" of the widened
// value: its digits after "0.", its exponent one higher (none for zero).
std::string scientific_by_printf(float value, int w, int d) {
  const double x = std::fabs(static_cast<double>(value));
  char buf[128];
  std::snprintf(buf, sizeof buf, "%.*E", d - 1, x);
  std::string text = buf;
  const std::size_t e = text.find('E');
  std::string digits = text.substr(0, e);
  digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
  const int exponent = std::atoi(text.c_str() + e + 1) + (x != 0 ? 1 : 0);
  char tail[16];
  std::snprintf(tail, sizeof tail, "E%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
  const bool minus = value < 0;
  const int room = w - (d + 5 + (minus ? 1 : 0));
  if (room < 0) return std::string(w, '*');
  std::string out(room > 0 ? room - 1 : 0, ' ');
  if (minus) out += '-';
  if (room > 0) out += '0';
  return out + "." + digits + tail;
}

// The field widths of the files on floats from the whole finite range, from
// the ranges that the spectra hold, around powers of ten (where the exponent
// carries) and on exact decimal ties.
TEST(ScientificField, AgreesWithTheCLibraryOnManyFloats) {
  std::vector<float> values = many_floats(20261231);
  for (int p = -45; p <= 38; ++p) {
    const float power = static_cast<float>(std::pow(10.0, p));
    values.push_back(power);
    values.push_back(std::nextafter(power, 0.0f));
    values.push_back(std::nextafter(power, INFINITY));
    values.push_back(power * 0.99999f);
    values.push_back(power * 0.999995f);
  }
  for (int s = 0; s <= 12; ++s) {
    for (int k = 10000; k <= 10100; ++k) values.push_back(std::ldexp(k + 0.5f, -s));
  }
  const int layouts[][2] = {{15, 5}, {12, 5}, {10, 3}, {9, 4}};
  for (const auto& [w, d] : layouts) {
    for (const float v : values) {
      ASSERT_EQ(textio::scientific(v, w, d), scientific_by_printf(v, w, d))
          << std::hexfloat << v << " as scientific(" << w << "," << d << ")";
    }
  }
}

// The exact integer conversions are the fast paths; the general conversion
// is the fallback. On the values that the files hold, the fixed fields take
// the fast path always (it covers every magnitude below 2^40), the
// scientific ones but for the few values (some 3 in 10000 here) within 2^-30
// of a decimal tie, mostly exact ties of short binary fractions; a
// change that sent them to the fallback fails here, whatever the texts.
TEST(FieldFastPaths, CarryTheValuesOfTheFiles) {
  std::mt19937 random(20261229);
  std::size_t total = 0, fixed_fast = 0, scientific_fast = 0;
  for (int k = 0; k < 100000; ++k) {
    const float plain = std::uniform_real_distribution<float>(-100, 100)(random);
    const float magnitude = std::pow(10.0f, std::uniform_real_distribution<float>(-9, 6)(random));
    for (const float v : {plain, k % 2 == 0 ? magnitude : -magnitude}) {
      if (v == 0) continue;
      ++total;
      for (const int d : {2, 4, 5}) fixed_fast += textio::test_hook::fixed_fast_path(v, d) ? 1 : 0;
      scientific_fast += textio::test_hook::scientific_fast_path(v, 5) ? 1 : 0;
    }
  }
  EXPECT_EQ(fixed_fast, 3 * total);
  EXPECT_GE(scientific_fast, total - total / 1000) << "of " << total;
  // And the fallbacks are where they are meant to be.
  EXPECT_FALSE(textio::test_hook::fixed_fast_path(0x1p40f, 2));
  EXPECT_FALSE(textio::test_hook::fixed_fast_path(1.5f, 6));
  EXPECT_FALSE(textio::test_hook::scientific_fast_path(0.0f, 5));
  EXPECT_FALSE(textio::test_hook::scientific_fast_path(1.03125f, 5));  // an exact tie
}

TEST(Row, FieldsEachFollowedByComma) {
  textio::Row time_row;
  time_row.fixed(0.0f, 8, 2).fixed(0.0f, 15, 5).fixed(-0.0f, 15, 5).fixed(0.0f, 15, 5);
  EXPECT_EQ(time_row.chars(), "    0.00,        0.00000,        0.00000,        0.00000,");
  EXPECT_EQ(time_row.chars().size(), 57u);

  textio::Row spectrum_row;
  spectrum_row.fixed(0x1.04c26cp-6f, 8, 4).scientific(1.5f, 15, 5).scientific(-2.5e-3f, 15, 5);
  EXPECT_EQ(spectrum_row.chars(), "  0.0159,    0.15000E+01,   -0.25000E-02,");
}

}  // namespace
