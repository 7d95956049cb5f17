// Console answers in the forms a user may type them: each case is a complete
// run whose dialogue must show the values the rules of number input give.
#include <gtest/gtest.h>

#include "e2e_support.hpp"

namespace {
using namespace e2e;

// fmax = 0.5: td = 1/(0.5 * 3.1415927f) = 0.636619747 in single precision.
constexpr std::string_view kEchoFmaxHalf = " fmax,td =   0.5 (Hz)  0.636619747 (s)";
// fmax = 5: td = 1/(5 * 3.1415927f) = 0.0636619776.
constexpr std::string_view kEchoFmax5 = " fmax,td =   5. (Hz)  0.0636619776 (s)";

struct Answers {
  const char* name;
  const char* input;
  std::string_view fmax_echo;
};

// Cases print as their names in test listings and failure messages.
void PrintTo(const Answers& c, std::ostream* os) {
  *os << c.name;
}

class ConsoleAnswers : public ::testing::TestWithParam<Answers> {};

TEST_P(ConsoleAnswers, CompleteRunWithTheValuesRead) {
  const CompleteRun run = run_complete(GetParam().input);
  expect_console(run, GetParam().fmax_echo, kEchoSlipExample, kEchoTsExample);
  EXPECT_EQ(run.parameter_lines.size(), 11u);
}

const Answers kAnswers[] = {
    // Only the first number of a line is read; the program then waits for slip
    // on the next line (were 7 taken as slip, the echo would show it).
    {"TwoNumbersOnTheFirstLine", "6 7\n4.65\n4.32\n2.8\n", kEchoFmax6},
    {"TwoNumbersWithAComma", "6,7\n4.65\n4.32\n2.8\n", kEchoFmax6},
    {"SeveralNumbersOnEveryLine", "6 1 2\n4.65 9\n4.32, 9, 9\n2.8 0\n", kEchoFmax6},
    {"TextAfterEachNumber", "6 Hz\n4.65 m\n4.32 m/s peak\n2.8 s\n", kEchoFmax6},
    {"EmptyLinesBeforeAnswers", "\n\n6\n\n\n4.65\n \t \n4.32\n\n2.8\n", kEchoFmax6},
    {"BlanksAndTabsAround", "  \t6\t\n   4.65   \n\t4.32\n 2.8\t\n", kEchoFmax6},
    {"LeadingPoint", ".5\n4.65\n4.32\n2.8\n", kEchoFmaxHalf},
    {"TrailingPoint", "5.\n4.65\n4.32\n2.8\n", kEchoFmax5},
    {"ExponentE", "5e-1\n4.65\n4.32\n2.8\n", kEchoFmaxHalf},
    {"ExponentD", "5d-1\n4.65\n4.32\n2.8\n", kEchoFmaxHalf},
    {"PlainDecimal", "0.5\n4.65\n4.32\n2.8\n", kEchoFmaxHalf},
    {"UpperCaseDAndSignedExponent", "0.05D+1\n4.65\n4.32\n2.8\n", kEchoFmaxHalf},
    {"BareSignExponent", "5-1\n4.65\n4.32\n2.8\n", kEchoFmaxHalf},
    {"SignAndPointInExponentForm", "+.5E0\n4.65\n4.32\n2.8\n", kEchoFmaxHalf},
};

INSTANTIATE_TEST_SUITE_P(Forms, ConsoleAnswers, ::testing::ValuesIn(kAnswers),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// Each prompt is on the console before the program waits for its answer: the
// next answer is only typed once the prompt has been seen.
TEST(ConsolePrompts, EachPromptIsVisibleBeforeItsAnswerIsRead) {
  testing_support::TempDir dir;
  testing_support::ToolProcess tool(dir.path());
  const std::pair<const char*, const char*> steps[] = {
      {" Enter fmax (Hz) [ex:6 (Hz)]\n", "6\n"},
      {" Enter slip (m) [ex:4.65 (m)]\n", "4.65\n"},
      {" Enter Vm (m/s) [Maximum slip vel. ex:4.32 (m/s)]\n", "4.32\n"},
      {" Enter ts [Continuance time of slipping ex:2.8 (s)]\n", "2.8\n"}};
  for (const auto& [prompt, answer] : steps) {
    ASSERT_TRUE(tool.wait_for_output(prompt)) << prompt << "\nshown so far:\n"
                                              << tool.output_so_far();
    tool.write_input(answer);
  }
  const testing_support::ToolResult result = tool.wait();
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.status, 0);
}

}  // namespace
