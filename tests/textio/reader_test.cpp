// Free-form number input: separators, null values, slash, repeat counts,
// number syntax and conversion, and the failures with their texts.
#include "textio/reader.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "textio/failure.hpp"

namespace {

// No case feeds 42 as input, so a variable that still holds it after a read was left alone by a
// null value or a slash, not set to a default such as zero.
constexpr float untouched = 42.0f;  // every variable's value before the reads
constexpr float inf = std::numeric_limits<float>::infinity();

// A sequence of reads on one input: reads[k] variables in read k, each read
// ended (rest of its line discarded) before the next.
struct ReadCase {
  const char* name;
  // Owned string rather than a literal, because some cases build their input at run time, up to a
  // megabyte of blanks or line ends.
  std::string input;
  // A count of 0 is a read without variables: it still runs begin and end, and so uses up one
  // line, as for a header.
  std::vector<int> reads;
  // Needs as many entries as the counts in reads add up to, with untouched for those the input
  // leaves alone; a different size fails before any value is compared.
  std::vector<float> values;  // all variables, in order
};

// One reader serves all the reads, so what one read leaves behind (position, unused repeats, end
// of input) is exposed to the next. An IoFailure passes straight through to the caller and the
// values gathered so far are lost, which is why failure cases check only the exception.
std::vector<float> run_reads(const std::string& input, const std::vector<int>& reads) {
  // The unit and name play no part in the values; they are what ListReadFailure expects to find
  // again in the exception.
  textio::ListReader reader(input, textio::file_unit, "slip_t.csv");
  std::vector<float> values;
  for (int count : reads) {
    std::vector<float> vars(count, untouched);
    reader.begin();
    // read is called for every variable even after a slash has ended the list; those later calls
    // must return normally and leave their variables as they were.
    for (float& v : vars) reader.read(v);
    reader.end();
    values.insert(values.end(), vars.begin(), vars.end());
  }
  return values;
}

// Cases print as their names in test listings and failure messages.
void PrintTo(const ReadCase& c, std::ostream* os) {
  *os << c.name;
}

// Adds nothing to the base but a name and the parameter type; the Separators, Repeats and Numbers
// suites all run through its single test body.
class ListRead : public testing::TestWithParam<ReadCase> {};

TEST_P(ListRead, Values) {
  const ReadCase& c = GetParam();
  const std::vector<float> got = run_reads(c.input, c.reads);
  // Fatal on purpose: the loop below indexes both vectors by the size of got.
  ASSERT_EQ(got.size(), c.values.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    // Compares bit patterns, so a result one float away fails, and so does -0 where +0 is
    // expected, which == would accept.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(got[i]), std::bit_cast<std::uint32_t>(c.values[i]))
        << "variable " << i << ": got " << got[i] << ", expected " << c.values[i];
  }
}

// 1 followed by 3000 zeros, times 10^-3000, is exactly 1. The digits alone overflow a double and
// the exponent alone underflows it, so the two must be combined before anything is rounded.
std::string digits_then_exponent() {
  return "1" + std::string(3000, '0') + "e-3000";
}
// The mirror case: 25 ends at the 3001st decimal place, so the digits are 25 * 10^-3001 and the
// exponent brings them back to 25. Cutting off the fraction after a fixed number of digits would
// give 0.
std::string point_zeros_then_exponent() {
  return "0." + std::string(2999, '0') + "25e3001";
}

// A comma right after a value belongs to that value; a further comma stands for a null. In "1,,3"
// the first comma closes the 1, the second skips a variable, and 3 goes to the third. In "1, /, 5"
// the slash ends the list with two variables unset, end drops ", 5", and the next read starts at
// 6. The comma that closes a data row must not turn into a null at the start of the next read.
INSTANTIATE_TEST_SUITE_P(
    Separators, ListRead,
    testing::Values(
        ReadCase{"integer_answer", "6\n", {1}, {6.0f}},
        ReadCase{"blanks_tabs_line_ends_skipped", "  \t\n\n \t 6.5\n", {1}, {6.5f}},
        ReadCase{"comma_separated", "1,2,3\n", {3}, {1.0f, 2.0f, 3.0f}},
        ReadCase{"blank_separated", "1 2\t3\n", {3}, {1.0f, 2.0f, 3.0f}},
        ReadCase{"values_across_lines", "1\n2\n\n3\n", {3}, {1.0f, 2.0f, 3.0f}},
        ReadCase{"blanks_around_comma", "\t3\t,\t4 \n", {2}, {3.0f, 4.0f}},
        ReadCase{"leading_comma_null", ",5\n", {2}, {untouched, 5.0f}},
        ReadCase{"one_comma_consumed_after_value", "1,,3\n", {3}, {1.0f, untouched, 3.0f}},
        ReadCase{"one_comma_consumed_with_blanks", "1 , , 3\n", {3}, {1.0f, untouched, 3.0f}},
        ReadCase{"slash_keeps_rest", "1/ 7\n", {3}, {1.0f, untouched, untouched}},
        ReadCase{"slash_first", "/ 5\n6\n", {2, 1}, {untouched, untouched, 6.0f}},
        ReadCase{"slash_after_null", "1, /, 5\n6\n", {3, 1}, {1.0f, untouched, untouched, 6.0f}},
        ReadCase{"end_discards_rest_of_line", "6 7\n8\n", {1, 1}, {6.0f, 8.0f}},
        ReadCase{"header_read_with_no_items", " time (s),slip_t (dis)\n1.5\n", {0, 1}, {1.5f}},
        ReadCase{"data_row_with_trailing_comma",
                 "    0.01,        0.00000,        0.00048,        0.09587,\n"
                 "    0.02,        0.00001,        0.00192,        0.28762,\n",
                 {4, 4},
                 {0.01f, 0.0f, 0.00048f, 0.09587f, 0.02f, 0.00001f, 0.00192f, 0.28762f}},
        ReadCase{"last_line_without_end", "5", {1}, {5.0f}}),
    [](const auto& info) { return std::string(info.param.name); });

// A repeat acts as one value given several times, so the comma after it is used up once: "2*7,,8"
// gives 7, 7, a null and 8. Repeats left over die with their read: "5*1" read into two variables
// drops three, and the next read gets 9 from the next line. The 20-digit count is beyond 64 bits
// and must neither wrap nor fail.
INSTANTIATE_TEST_SUITE_P(
    Repeats, ListRead,
    testing::Values(ReadCase{"fills_three", "3*2.5\n", {3}, {2.5f, 2.5f, 2.5f}},
                    ReadCase{"then_next_value", "2*3 4\n", {3}, {3.0f, 3.0f, 4.0f}},
                    ReadCase{"signed_value", "2*-3\n", {2}, {-3.0f, -3.0f}},
                    ReadCase{"count_of_one", "1*7 8\n", {2}, {7.0f, 8.0f}},
                    ReadCase{"leading_zero_count", "02*7\n", {2}, {7.0f, 7.0f}},
                    ReadCase{"larger_than_list", "5*1\n9\n", {2, 1}, {1.0f, 1.0f, 9.0f}},
                    ReadCase{"huge_count", "99999999999999999999*4\n", {2}, {4.0f, 4.0f}},
                    ReadCase{"then_null", "2*7,,8\n", {4}, {7.0f, 7.0f, untouched, 8.0f}},
                    ReadCase{"then_slash", "2*7 /\n", {3}, {7.0f, 7.0f, untouched}}),
    [](const auto& info) { return std::string(info.param.name); });

// A number ends at the first character that cannot continue it, with no separator needed: "1.2.3"
// is 1.2 and then .3, and "6abc" gives 6 as long as no further variable is asked for. A sign after
// the digits starts an exponent, so "1.5-3" is 0.0015. Out-of-range values are not failures: 1e39
// is too large for float and 1e400 even for double, yet both give infinity, while 1e-46 lies below
// half the smallest subnormal and gives 0.
INSTANTIATE_TEST_SUITE_P(
    Numbers, ListRead,
    testing::Values(
        ReadCase{"plus_sign", "+5\n", {1}, {5.0f}}, ReadCase{"minus_sign", "-5\n", {1}, {-5.0f}},
        ReadCase{"leading_point", ".5\n", {1}, {0.5f}},
        ReadCase{"trailing_point", "5.\n", {1}, {5.0f}},
        ReadCase{"signed_leading_point", "-.25\n", {1}, {-0.25f}},
        ReadCase{"leading_zeros", "007\n", {1}, {7.0f}},
        ReadCase{"float_of_4_65", "4.65\n", {1}, {4.65f}},
        ReadCase{"exponent_e", "5e-1\n", {1}, {0.5f}},
        ReadCase{"exponent_upper_e", "5E+1\n", {1}, {50.0f}},
        ReadCase{"exponent_d", "5d-1\n", {1}, {0.5f}},
        ReadCase{"exponent_upper_d", "-1.5D-2\n", {1}, {-0.015f}},
        ReadCase{"exponent_unsigned", "1e2\n", {1}, {100.0f}},
        ReadCase{"exponent_after_point", "1.e2\n", {1}, {100.0f}},
        ReadCase{"exponent_after_leading_point", ".5e1\n", {1}, {5.0f}},
        ReadCase{"bare_minus_exponent", "1.5-3\n", {1}, {0.0015f}},
        ReadCase{"bare_plus_exponent", "2+2\n", {1}, {200.0f}},
        ReadCase{"negative_bare_exponent", "-1.5+1\n", {1}, {-15.0f}},
        ReadCase{"ends_at_letter", "6abc\n", {1}, {6.0f}},
        ReadCase{"letter_discarded_by_end", "6abc\n7\n", {1, 1}, {6.0f, 7.0f}},
        ReadCase{"ends_at_second_point", "1.2.3\n", {2}, {1.2f, 0.3f}},
        ReadCase{"ends_after_exponent", "1e1.5\n", {2}, {10.0f, 0.5f}},
        // The decimal is first rounded to double: these land exactly on a float
        // midpoint, which then goes to the even float. Rounding the decimal
        // straight to float would give 1 + 2^-23 in both cases.
        ReadCase{
            "double_rounding_to_even_down", "1.00000005960464477539062500000001\n", {1}, {1.0f}},
        ReadCase{"double_rounding_to_even_up",
                 "1.00000017881393432617187499999999\n",
                 {1},
                 {0x1.000004p+0f}},
        ReadCase{"many_digits", "123456789012345678901234567890\n", {1}, {0x1.8ee910p+96f}},
        ReadCase{"overflow_to_infinity", "1e39\n", {1}, {inf}},
        ReadCase{"negative_overflow", "-1e39\n", {1}, {-inf}},
        ReadCase{"double_overflow", "1e400\n", {1}, {inf}},
        ReadCase{"enormous_exponent", "1d99999999999999999999\n", {1}, {inf}},
        ReadCase{"underflow_to_zero", "1e-46\n", {1}, {0.0f}},
        ReadCase{"double_underflow", "1e-400\n", {1}, {0.0f}},
        ReadCase{"megabyte_of_blanks", std::string(1 << 20, ' ') + "2.5\n", {1}, {2.5f}},
        ReadCase{"megabyte_of_line_ends", std::string(1 << 20, '\n') + "3\n", {1}, {3.0f}},
        ReadCase{"long_rest_discarded",
                 "1 " + std::string(1 << 20, 'x') + "\n2\n",
                 {1, 1},
                 {1.0f, 2.0f}},
        ReadCase{"thousands_of_digits", digits_then_exponent() + "\n", {1}, {1.0f}},
        ReadCase{"thousands_of_fraction_digits", point_zeros_then_exponent() + "\n", {1}, {25.0f}}),
    [](const auto& info) { return std::string(info.param.name); });

struct FailCase {
  const char* name;
  std::string input;
  // Variables before the failing one may still be filled: "5x" with two variables reads 5 and
  // fails on the x.
  std::vector<int> reads;  // the failure comes in the last read
  const char* context;
  const char* reason;
};

// Cases print as their names in test listings and failure messages.
void PrintTo(const FailCase& c, std::ostream* os) {
  *os << c.name;
}

// Separate from ListRead because a fixture has one parameter type, and these cases hold expected
// texts instead of values.
class ListReadFailure : public testing::TestWithParam<FailCase> {};

TEST_P(ListReadFailure, ContextAndReason) {
  const FailCase& c = GetParam();
  try {
    run_reads(c.input, c.reads);
    // Reached only if every read succeeded. An exception of another type is not caught below and
    // fails the test as well.
    FAIL() << "no failure";
  } catch (const textio::IoFailure& failure) {
    EXPECT_EQ(failure.context(), c.context);
    EXPECT_EQ(failure.reason(), c.reason);
    EXPECT_EQ(failure.unit(), textio::file_unit);
    EXPECT_EQ(failure.name(), "slip_t.csv");
  }
}

constexpr const char* incomprehensible = "incomprehensible list input";

// The context tells how far the reader got. Without usable digits it is "invalid number"; once
// digits are followed by an exponent letter or sign, it is "exponent field", even where the input
// stops there, as in "5d". An asterisk without a plain positive count before it is "bad repetition
// count", so a column that textio::fixed filled with asterisks fails instead of being skipped.
// Line ends only separate values, so "1 2" with three variables searches on and reports the end of
// the file.
INSTANTIATE_TEST_SUITE_P(
    Cases, ListReadFailure,
    testing::Values(
        FailCase{"word", "abc\n", {1}, "invalid number", incomprehensible},
        FailCase{"letter_after_value", "5x\n", {2}, "invalid number", incomprehensible},
        FailCase{"lone_point", ".\n", {1}, "invalid number", incomprehensible},
        FailCase{"lone_sign", "-\n", {1}, "invalid number", incomprehensible},
        FailCase{"sign_and_point", "-.\n", {1}, "invalid number", incomprehensible},
        FailCase{"two_signs", "--5\n", {1}, "invalid number", incomprehensible},
        FailCase{"exponent_without_mantissa", "e5\n", {1}, "invalid number", incomprehensible},
        FailCase{"word_after_repeat", "2*abc\n", {1}, "invalid number", incomprehensible},
        FailCase{"letter_without_digits", "5e \n", {1}, "exponent field", incomprehensible},
        FailCase{"letter_at_line_end", "5e\n", {1}, "exponent field", incomprehensible},
        FailCase{"letter_at_end_of_input", "5d", {1}, "exponent field", incomprehensible},
        FailCase{
            "letter_and_sign_without_digits", "5e+ \n", {1}, "exponent field", incomprehensible},
        FailCase{"bare_sign_without_digits", "1.5- \n", {1}, "exponent field", incomprehensible},
        FailCase{"bare_sign_then_blank_digit", "2+ 2\n", {1}, "exponent field", incomprehensible},
        FailCase{"double_letter", "5ee1\n", {1}, "exponent field", incomprehensible},
        FailCase{"asterisk_first", "*5\n", {1}, "bad repetition count", incomprehensible},
        FailCase{"field_of_asterisks",
                 "    0.01,***************,        0.00048,        0.09587,\n",
                 {4},
                 "bad repetition count",
                 incomprehensible},
        FailCase{"asterisks_only", "****\n", {1}, "bad repetition count", incomprehensible},
        FailCase{"zero_count", "0*5\n", {1}, "bad repetition count", incomprehensible},
        FailCase{"zeros_count", "00*5\n", {1}, "bad repetition count", incomprehensible},
        FailCase{"negative_count", "-2*5\n", {1}, "bad repetition count", incomprehensible},
        FailCase{"signed_count", "+2*5\n", {1}, "bad repetition count", incomprehensible},
        // After a count, an asterisk where the value (or its digits after a
        // sign) would begin is again no repeat count.
        FailCase{"asterisk_after_count", "1**\n", {1}, "bad repetition count", incomprehensible},
        FailCase{"asterisk_after_larger_count", "3**\n", {1}, "bad repetition count",
                 incomprehensible},
        FailCase{"asterisk_then_digit_after_count", "2**6\n", {1}, "bad repetition count",
                 incomprehensible},
        FailCase{"asterisk_after_count_and_plus", "1*+*\n", {1}, "bad repetition count",
                 incomprehensible},
        FailCase{"asterisk_after_count_and_minus", "2*-*\n", {1}, "bad repetition count",
                 incomprehensible},
        FailCase{"asterisk_after_count_and_point", "2*.*\n", {1}, "invalid number",
                 incomprehensible},
        FailCase{"empty_input", "", {1}, "list in", "end of file"},
        FailCase{"only_blanks_and_line_ends", "  \n\t\n", {1}, "list in", "end of file"},
        FailCase{"fewer_values_than_variables", "1 2\n", {3}, "list in", "end of file"},
        FailCase{"next_read_after_last_line", "1\n", {1, 1}, "list in", "end of file"},
        FailCase{"next_read_after_end_reached", "5", {1, 1}, "list in", "end of file"},
        FailCase{"header_only", " time (s)\n", {0, 4}, "list in", "end of file"}),
    [](const auto& info) { return std::string(info.param.name); });

// Once the end of the input has been seen, later reads fail even if more
// bytes could be read now.
TEST(ListReadEnd, RememberedAfterInputGrows) {
  // A writable array, because mkstemp puts the generated name in place of the X characters.
  char path[] = "/tmp/textio_reader_XXXXXX";
  const int writer = ::mkstemp(path);
  ASSERT_GE(writer, 0);
  // No line end after the 5, so end has to look for one and meets the end of the file.
  ASSERT_EQ(::write(writer, "5", 1), 1);
  // A second open gives the reader a file offset of its own; writes through the other descriptor
  // extend the file without moving the reader's position.
  const int fd = ::open(path, O_RDONLY);
  ASSERT_GE(fd, 0);

  textio::ListReader reader(fd, textio::console_unit, "");
  float first = untouched;
  reader.begin();
  reader.read(first);
  reader.end();  // runs into the end of the input
  EXPECT_EQ(first, 5.0f);

  // A regular file that has reported its end delivers bytes appended later, so a reader that
  // simply tried again would return 7 here.
  ASSERT_EQ(::write(writer, "\n7\n", 3), 3);
  float second = untouched;
  // Outside the try block: starting a read at the remembered end must not throw, only asking for a
  // value does.
  reader.begin();
  try {
    reader.read(second);
    // Not fatal, so the descriptors are still closed and the file removed below.
    ADD_FAILURE() << "read " << second << " after the end of input";
  } catch (const textio::IoFailure& failure) {
    EXPECT_EQ(failure.context(), "list in");
    EXPECT_EQ(failure.reason(), "end of file");
    EXPECT_EQ(failure.unit(), textio::console_unit);
    EXPECT_EQ(failure.name(), "");
  }
  // The failed read must not have written to its variable.
  EXPECT_EQ(second, untouched);
  ::close(fd);
  ::close(writer);
  ::unlink(path);
}

}  // namespace
