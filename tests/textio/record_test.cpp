// Free-form records: the text of reals, the layout of items and the wrap at
// the 80-character limit.
#include "textio/record.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "support/tool_process.hpp"
#include "textio/fast_path_test_hook.hpp"

namespace {

struct RealCase {
  const char* name;
  float value;
  const char* text;
};

// Cases print as their names in test listings and failure messages.
void PrintTo(const RealCase& c, std::ostream* os) {
  *os << c.name;
}

class RealText : public testing::TestWithParam<RealCase> {};

TEST_P(RealText, NineSignificantDigitsWithPoint) {
  EXPECT_EQ(textio::real_text(GetParam().value), GetParam().text);
}

// Each text is "%.9G" of the widened float after a blank and a sign position,
// with a point added at the end or before the E when the digits have none.
INSTANTIATE_TEST_SUITE_P(
    Cases, RealText,
    testing::Values(RealCase{"six", 6.0f, "  6."}, RealCase{"half", 0.5f, "  0.5"},
                    RealCase{"negative", -2.5f, " -2.5"}, RealCase{"zero", 0.0f, "  0."},
                    RealCase{"float_of_4_65", 4.65f, "  4.6500001"},
                    RealCase{"float_of_4_32", 4.32f, "  4.32000017"},
                    RealCase{"float_of_2_8", 2.8f, "  2.79999995"},
                    RealCase{"tenth", 0.1f, "  0.100000001"},
                    RealCase{"exponent_point_inserted", 1e10f, "  1.E+10"},
                    RealCase{"negative_exponent_point_inserted", -1e10f, " -1.E+10"},
                    RealCase{"small_exponent_point_inserted", 1e-15f, "  1.E-15"},
                    RealCase{"small_with_exponent", 1e-5f, "  9.99999975E-06"},
                    RealCase{"fixed_limit_below", 1e-4f, "  9.99999975E-05"},
                    RealCase{"nine_digits_integer", 123456789.0f, "  123456792."},
                    RealCase{"ten_digits", 1234567890.0f, "  1.23456794E+09"},
                    RealCase{"ten_to_eight_fixed", 1e8f, "  100000000."},
                    RealCase{"ten_to_nine_exponent", 1e9f, "  1.E+09"},
                    RealCase{"largest", 3.40282347e38f, "  3.40282347E+38"},
                    RealCase{"smallest_subnormal", 1.4e-45f, "  1.40129846E-45"}),
    [](const auto& info) { return std::string(info.param.name); });

using Item = std::variant<std::string, long, float>;

// real_text by the rules, from the C library's "%.9G" of the widened value:
// a blank, the sign position, the text with a point put in (at the end or
// before the E) when it has none.
std::string real_by_printf(float value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.9G", std::fabs(static_cast<double>(value)));
  std::string text = buf;
  if (text.find('.') == std::string::npos) {
    const std::size_t e = text.find('E');
    text.insert(e == std::string::npos ? text.size() : e, 1, '.');
  }
  if (value == 0) text = "0.";
  return std::string(" ") + (value < 0 ? "-" : " ") + text;
}

// Floats from the whole finite range, from the console's range (the
// frequencies 0.1 to 251.2 and the answers), around powers of ten and on
// short binary fractions, where "%.9G" meets ties and changes notation.
TEST(RealText, AgreesWithTheCLibraryOnManyFloats) {
  std::mt19937 random(20261228);
  std::vector<float> values;
  for (int k = 0; k < 100000; ++k) {
    const float any = std::bit_cast<float>(static_cast<std::uint32_t>(random()));
    if (std::isfinite(any)) values.push_back(any);
    values.push_back(std::uniform_real_distribution<float>(-300, 300)(random));
  }
  for (int i = 1; i <= 2512; ++i)
    values.push_back(static_cast<float>(i * static_cast<double>(0.1f)));
  for (int p = -45; p <= 38; ++p) {
    const float power = static_cast<float>(std::pow(10.0, p));
    for (const float v : {power, std::nextafter(power, 0.0f), std::nextafter(power, INFINITY)})
      values.push_back(v);
  }
  for (int s = 0; s <= 30; ++s) values.push_back(std::ldexp(1.0f, -s) * 3);
  std::size_t console = 0, fast = 0;
  for (const float v : values) {
    ASSERT_EQ(textio::real_text(v), real_by_printf(v)) << std::hexfloat << v;
    // The exact integer conversion is the fast path for magnitudes from
    // 1e-14 to 1e30, but for exact and near decimal ties (some 6 in 1000
    // here, mostly exact ties of short binary fractions); a change that sent
    // the console's values to the general conversion fails here, whatever
    // the texts.
    if (std::fabs(v) >= 1e-3f && std::fabs(v) <= 1e6f) {
      ++console;
      fast += textio::test_hook::real_fast_path(v) ? 1 : 0;
    }
  }
  EXPECT_GE(fast, console - console / 100) << "of " << console;
}

struct RecordCase {
  const char* name;
  std::vector<Item> items;
  std::string chars;
};

// Cases print as their names in test listings and failure messages.
void PrintTo(const RecordCase& c, std::ostream* os) {
  *os << c.name;
}

class RecordLayout : public testing::TestWithParam<RecordCase> {};

TEST_P(RecordLayout, Chars) {
  textio::Record record;
  for (const Item& item : GetParam().items) {
    if (const auto* s = std::get_if<std::string>(&item)) record.text(*s);
    if (const auto* i = std::get_if<long>(&item)) record.integer(*i);
    if (const auto* r = std::get_if<float>(&item)) record.real(*r);
  }
  EXPECT_EQ(record.chars(), GetParam().chars);
}

std::string run(std::size_t n, char c = 'a') {
  return std::string(n, c);
}

const std::string header_109 =
    "td (s),Vm (m/s),tr (s),ts (s),slip (m),td2 (s)              ,V_td (m/s),tr2 (s),"
    "V_tr (m/s),ts2 (s),V_ts (m/s)";

// td = 1/(6 * 3.1415927f) and tr = (2.8f + 2.8f)/3, each rounded to float.
constexpr float td_of_6 = 0x1.b2995ep-5f;
constexpr float tr_of_2_8 = 0x1.dddddep+0f;

INSTANTIATE_TEST_SUITE_P(
    Cases, RecordLayout,
    testing::Values(
        RecordCase{"empty", {}, ""},
        RecordCase{"text_first_gets_blank", {std::string("abc")}, " abc"},
        RecordCase{"text_after_text_no_blank", {std::string("ab"), std::string("cd")}, " abcd"},
        RecordCase{"trailing_blanks_kept", {std::string("x  ")}, " x  "},
        RecordCase{"integer_first", {5L, std::string("x")}, " 5x"},
        RecordCase{"integers", {0L, -7L, 2512L}, " 0 -7 2512"},
        RecordCase{
            "integer_extremes", {LONG_MAX, LONG_MIN}, " 9223372036854775807 -9223372036854775808"},
        RecordCase{"real_then_text", {6.0f, std::string("x")}, "  6.x"},
        RecordCase{"progress_line",
                   {std::string("i,om= "), 2512L, 0x1.f66666p+7f},
                   " i,om=  2512  251.199997"},
        RecordCase{
            "window_line",
            {1L, std::string(","), 1.87f, std::string(","), 0.929999948f, std::string(","), 0.5f},
            " 1,  1.87,  0.929999948,  0.5"},
        RecordCase{
            "echo_fmax",
            {std::string("fmax,td = "), 6.0f, std::string(" (Hz)"), td_of_6, std::string(" (s)")},
            " fmax,td =   6. (Hz)  0.0530516468 (s)"},
        RecordCase{
            "echo_slip",
            {std::string("slip, vm = "), 4.65f, std::string(" (m)"), 4.32f, std::string(" (m/s)")},
            " slip, vm =   4.6500001 (m)  4.32000017 (m/s)"},
        RecordCase{
            "echo_ts",
            {std::string("ts, tr = "), 2.8f, std::string(" (s)"), tr_of_2_8, std::string(" (s)")},
            " ts, tr =   2.79999995 (s)  1.86666667 (s)"},
        // Text: position + length >= 80 starts a new line.
        RecordCase{"text_reaching_79_stays", {run(77), std::string("y")}, " " + run(77) + "y"},
        RecordCase{"text_reaching_80_wraps",
                   {run(77), std::string("y"), std::string("z")},
                   " " + run(77) + "y\n z"},
        // Integer: the digits (not the blank or minus) are counted.
        RecordCase{"integer_reaching_79_stays", {run(76), 12L, 3L}, " " + run(76) + " 12\n 3"},
        RecordCase{"integer_reaching_80_wraps", {run(77), 12L}, " " + run(77) + "\n 12"},
        RecordCase{"negative_integer_minus_not_counted", {run(76), -12L}, " " + run(76) + " -12"},
        // Real: the whole string, blank and sign position included, is counted.
        RecordCase{"real_reaching_79_stays", {run(73), 1.5f}, " " + run(73) + "  1.5"},
        RecordCase{"real_reaching_80_wraps", {run(74), 1.5f}, " " + run(74) + "\n  1.5"},
        RecordCase{"long_first_item_whole", {header_109}, " " + header_109},
        RecordCase{"after_long_first_item_wraps",
                   {header_109, std::string("x")},
                   " " + header_109 + "\n x"},
        RecordCase{"long_item_not_first_wraps",
                   {std::string("ab"), run(100, 'b')},
                   " ab\n " + run(100, 'b')}),
    [](const auto& info) { return std::string(info.param.name); });

// The long item above is the tool's own: the first record of parameter.csv is
// that one text of 109 characters, whole on one line after the blank.
TEST(RecordHeader, TheToolWritesTheLongItemWhole) {
  testing_support::TempDir dir;
  const testing_support::ToolResult run =
      testing_support::run_tool(dir.path(), "6\n4.65\n4.32\n2.8\n");
  ASSERT_TRUE(run.exited && run.status == 0) << run.err;
  const std::vector<std::string> lines =
      testing_support::split_lines(testing_support::read_file(dir / "parameter.csv"));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], " " + header_109);
  EXPECT_EQ(lines[0].size(), 110u);
}

}  // namespace
