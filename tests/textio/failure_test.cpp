// The four-line state report of a fatal input/output failure.
#include "textio/failure.hpp"

#include <gtest/gtest.h>

#include <string>

#include "textio/reader.hpp"

namespace {

// One failure and the exact report expected for it. context and reason make the first line, joined
// by a colon; unit and file make the second; reading and sequential choose the words of the last.
// The members are filled by position below, so their order matters.
struct ReportCase {
  const char* name;
  const char* context;
  const char* reason;
  int unit;
  const char* file;  // empty for the console
  bool reading;
  bool sequential;
  const char* report;
};

// Cases print as their names in test listings and failure messages.
void PrintTo(const ReportCase& c, std::ostream* os) {
  *os << c.name;
}

// Needs no set-up of its own: a new case is one more ReportCase in the list below.
class StateReport : public testing::TestWithParam<ReportCase> {};

// The report draws on two sources: the failure holds the texts, unit and file name, while the
// state holds the direction and kind of access. Both flags are set from the case, so no case here
// leans on their defaults.
TEST_P(StateReport, FourLines) {
  const ReportCase& c = GetParam();
  const textio::IoFailure failure(c.context, c.reason, c.unit, c.file);
  textio::TransferState state;
  state.reading = c.reading;
  state.sequential = c.sequential;
  EXPECT_EQ(textio::state_report(failure, state), c.report);
}

// An empty file name must give "(unnamed)", as for unit 5, and any other "named slip_t.csv" or the
// like. The two write cases share context, reason and unit, so the access word in their last lines
// follows the sequential flag alone. The closing lambda makes the case names part of the test
// names, so they must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, StateReport,
    testing::Values(ReportCase{"console_answer", "invalid number", "incomprehensible list input", 5,
                               "", true, false,
                               "invalid number: incomprehensible list input\n"
                               "apparent state: unit 5 (unnamed)\n"
                               "last format: list io\n"
                               "lately reading direct formatted external IO\n"},
                    ReportCase{"console_end", "list in", "end of file", 5, "", true, false,
                               "list in: end of file\n"
                               "apparent state: unit 5 (unnamed)\n"
                               "last format: list io\n"
                               "lately reading direct formatted external IO\n"},
                    ReportCase{"file_reread", "bad repetition count", "incomprehensible list input",
                               10, "slip_t.csv", true, true,
                               "bad repetition count: incomprehensible list input\n"
                               "apparent state: unit 10 named slip_t.csv\n"
                               "last format: list io\n"
                               "lately reading sequential formatted external IO\n"},
                    ReportCase{"file_write_direct", "list output start", "can't write file", 10,
                               "slip_t.csv", false, false,
                               "list output start: can't write file\n"
                               "apparent state: unit 10 named slip_t.csv\n"
                               "last format: list io\n"
                               "lately writing direct formatted external IO\n"},
                    ReportCase{"file_write_sequential", "list output start", "can't write file", 10,
                               "parameter.csv", false, true,
                               "list output start: can't write file\n"
                               "apparent state: unit 10 named parameter.csv\n"
                               "last format: list io\n"
                               "lately writing sequential formatted external IO\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// A console reader's failure carries what the report needs.
TEST(ReaderFailureReport, ConsoleWord) {
  // The word is no number, so reading it into a float has to fail. The empty last argument is the
  // file name, which the report shows as "(unnamed)".
  textio::ListReader reader(std::string("four\n"), textio::console_unit, "");
  float variable = 0.0f;
  reader.begin();
  try {
    reader.read(variable);
    // Reached only if the read accepts the word; without it the test would pass with no exception
    // thrown. An exception of another type passes the handler by and googletest reports it as a
    // failure.
    FAIL() << "no failure";
  } catch (const textio::IoFailure& failure) {
    // Only reading is set: the "direct" expected below also pins the default of sequential to
    // false.
    textio::TransferState state;
    state.reading = true;
    // The same text as the console_answer case, but here the reader itself supplies the context,
    // reason and unit instead of the test.
    EXPECT_EQ(textio::state_report(failure, state),
              "invalid number: incomprehensible list input\n"
              "apparent state: unit 5 (unnamed)\n"
              "last format: list io\n"
              "lately reading direct formatted external IO\n");
  }
}

}  // namespace
