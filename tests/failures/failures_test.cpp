// Fatal failures, output file rules, interrupts and degenerate input,
// provoked for real on the tool in temporary directories: standard error,
// how the process ended and every file's bytes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/tool_process.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::restricted_user;
using testing_support::run_tool;
using testing_support::RunAs;
using testing_support::split_lines;
using testing_support::TempDir;
using testing_support::ToolOptions;
using testing_support::ToolProcess;
using testing_support::ToolResult;
using testing_support::write_file;
using Blocking = ToolProcess::Blocking;

// Only a safety net against a hang, never a speed check.
constexpr unsigned time_limit_s = 300;

ToolOptions options(bool output_pipe = false, std::optional<RunAs> user = std::nullopt) {
  ToolOptions o;
  o.user = user;
  o.output_pipe = output_pipe;
  o.time_limit_s = time_limit_s;
  return o;
}

// The example answers, and the console they give: each prompt and echo
// after its empty record, the reals as "%.9G" of the nearest floats (td =
// 1/(6 pi) = 0.0530516468, tr = 2 ts / 3 = 1.86666667).
const char* const example_input = "6\n4.65\n4.32\n2.8\n";
const char* const console_parts[] = {
    "\n Enter fmax (Hz) [ex:6 (Hz)]\n",
    "\n fmax,td =   6. (Hz)  0.0530516468 (s)\n\n Enter slip (m) [ex:4.65 (m)]\n",
    "\n Enter Vm (m/s) [Maximum slip vel. ex:4.32 (m/s)]\n",
    "\n slip, vm =   4.6500001 (m)  4.32000017 (m/s)\n"
    "\n Enter ts [Continuance time of slipping ex:2.8 (s)]\n",
    "\n ts, tr =   2.79999995 (s)  1.86666667 (s)\n",
};

// The console up to the given prompt (1 to 4) of the example run; 5 gives
// the whole dialogue.
std::string dialogue_until(int prompt) {
  std::string out;
  for (int i = 0; i < prompt; ++i) out += console_parts[i];
  return out;
}

const char* const history_header = " time (s),slip_t (dis),slip_t (vel),slip_t (acc)";
const char* const spectrum_header = " freq (Hz),slip_a (dis),slip_a (vel),slip_a (acc)";
constexpr std::size_t row_length = 57;  // 8 + 3 * 15 characters and four commas
const char* const all_files[] = {"parameter.csv", "slip_a.csv", "slip_t.csv",
                                 "slip_vel-5triangle.csv"};

std::string report(const std::string& first_line, const std::string& unit,
                   const std::string& format, const std::string& lately) {
  return first_line + "\napparent state: unit " + unit + "\nlast format: " + format + "\nlately " +
         lately + " formatted external IO\n";
}
std::string console_report(const std::string& first_line) {
  return report(first_line, "5 (unnamed)", "list io", "reading direct");
}
std::string reread_report(const std::string& first_line) {
  return report(first_line, "10 named slip_t.csv", "list io", "reading sequential");
}
const std::string end_of_file = "list in: end of file";
const std::string invalid = "invalid number: incomprehensible list input";
const std::string exponent = "exponent field: incomprehensible list input";
const std::string repetition = "bad repetition count: incomprehensible list input";
const std::string read_only = "list output start: can't write file";
std::string os_text(int error) {
  return std::string("open: ") + std::strerror(error);
}

std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Longer than any file of a run, so any of it left behind would show.
std::string stale_text() {
  std::string text;
  for (int i = 0; i < 4000; ++i) text += "stale line of an earlier run, which must not survive\n";
  return text;
}

// The data rows of a file after its header; every one must be a whole row.
std::vector<std::string> whole_rows(const std::string& file, const char* header) {
  EXPECT_TRUE(file.empty() || file.back() == '\n') << "the file ends inside a line";
  std::vector<std::string> lines = split_lines(file);
  EXPECT_FALSE(lines.empty());
  if (lines.empty()) return lines;
  EXPECT_EQ(lines.front(), header);
  lines.erase(lines.begin());
  for (const std::string& row : lines) {
    EXPECT_EQ(row.size(), row_length) << row;
    EXPECT_EQ(row.back(), ',') << row;
  }
  return lines;
}

std::size_t progress_lines(const std::string& out) {
  std::size_t n = 0;
  for (const std::string& line : split_lines(out)) n += line.rfind(" i,om= ", 0) == 0;
  return n;
}

void expect_aborted(const ToolResult& r) {
  EXPECT_FALSE(r.exited) << "exit status " << r.status;
  EXPECT_EQ(r.signal, SIGABRT);
}

// A complete run on the example answers: the oracle for files that a failing
// run must have finished intact (it is checked itself in ReferenceRun).
struct Reference {
  ToolResult result;
  std::string files[4];  // in the order of all_files
};

const Reference& reference() {
  static const Reference ref = [] {
    TempDir dir;
    Reference r;
    r.result = run_tool(dir.path(), example_input, options());
    for (int i = 0; i < 4; ++i) r.files[i] = read_file(dir / all_files[i]);
    return r;
  }();
  return ref;
}

const std::string& reference_file(const std::string& name) {
  for (int i = 0; i < 4; ++i) {
    if (name == all_files[i]) return reference().files[i];
  }
  throw std::invalid_argument(name);
}

// Restores write permission so that the directory can be emptied.
void reopen(const fs::path& dir) {
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add);
}

TEST(ReferenceRun, CompleteAndWellFormed) {
  const Reference& ref = reference();
  ASSERT_TRUE(ref.result.exited);
  EXPECT_EQ(ref.result.status, 0);
  EXPECT_EQ(ref.result.err, "");
  const std::string& out = ref.result.out;
  ASSERT_EQ(out.rfind(dialogue_until(5), 0), 0u);
  EXPECT_EQ(progress_lines(out), 2512u);
  EXPECT_EQ(split_lines(out).size(), split_lines(dialogue_until(5)).size() + 2512);
  EXPECT_NE(out.find("\n i,om=  1  0.100000001\n"), std::string::npos);
  EXPECT_TRUE(out.ends_with("\n i,om=  2512  251.199997\n"));

  const auto history = whole_rows(reference_file("slip_t.csv"), history_header);
  ASSERT_EQ(history.size(), 1001u);
  EXPECT_EQ(history.front(), "    0.00,        0.00000,        0.00000,        0.00000,");
  EXPECT_EQ(history.back().substr(0, 9), "   10.00,");
  const auto spectrum = whole_rows(reference_file("slip_a.csv"), spectrum_header);
  ASSERT_EQ(spectrum.size(), 2512u);
  EXPECT_EQ(spectrum.front().substr(0, 9), "  0.0159,");
  EXPECT_EQ(spectrum.back().substr(0, 9), " 39.9797,");
}

// --- Console answers that end the run --------------------------------------

struct ConsoleCase {
  const char* name;
  const char* input;
  int prompt;  // the prompt whose answer fails
  std::string first_line;
};

// Cases print as their names in test listings and failure messages.
void PrintTo(const ConsoleCase& c, std::ostream* os) {
  *os << c.name;
}

class ConsoleFailure : public testing::TestWithParam<ConsoleCase> {};

TEST_P(ConsoleFailure, AbortsWithReportAndWritesNoFile) {
  const ConsoleCase& c = GetParam();
  TempDir dir;
  const ToolResult r = run_tool(dir.path(), c.input, options());
  expect_aborted(r);
  EXPECT_EQ(r.err, console_report(c.first_line));
  EXPECT_EQ(r.out, dialogue_until(c.prompt));
  EXPECT_TRUE(listing(dir.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ConsoleFailure,
    testing::Values(ConsoleCase{"end_at_fmax", "", 1, end_of_file},
                    ConsoleCase{"end_after_empty_lines", "\n  \n\t\n", 1, end_of_file},
                    ConsoleCase{"end_at_slip", "6\n", 2, end_of_file},
                    ConsoleCase{"end_at_vm", "6\n4.65\n", 3, end_of_file},
                    ConsoleCase{"end_at_ts", "6\n4.65\n4.32\n", 4, end_of_file},
                    ConsoleCase{"rest_of_line_discarded", "6 4.65 4.32 2.8\n", 2, end_of_file},
                    ConsoleCase{"word", "abc\n", 1, invalid},
                    ConsoleCase{"lone_point", "6\n.\n", 2, invalid},
                    ConsoleCase{"lone_sign", "6\n4.65\n-\n", 3, invalid},
                    ConsoleCase{"exponent_before_any_digit", "6\n4.65\n4.32\ne5\n", 4, invalid},
                    ConsoleCase{"exponent_letter_without_digits", "1e\n", 1, exponent},
                    ConsoleCase{"bare_exponent_sign_without_digits", "6\n1.5+ 3\n", 2, exponent},
                    ConsoleCase{"exponent_letter_and_sign_without_digits", "6\n4.65\n4.32\n2.8d-\n",
                                4, exponent},
                    ConsoleCase{"field_of_asterisks", "***************\n", 1, repetition},
                    ConsoleCase{"asterisks_after_repeat_count", "6\n1**\n", 2, repetition},
                    ConsoleCase{"asterisk_after_count_and_sign", "6\n4.65\n2*-*\n", 3, repetition},
                    ConsoleCase{"signed_repeat_count", "6\n-2*4.65\n", 2, repetition},
                    ConsoleCase{"zero_repeat_count", "6\n4.65\n0*4.32\n", 3, repetition},
                    ConsoleCase{"repeat_count_with_point", "6\n4.65\n4.32\n1.*2.8\n", 4,
                                repetition}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Output files that cannot be written -----------------------------------

struct Existing {
  const char* name;
  fs::perms mode;
};

struct RefusedCase {
  const char* name;
  fs::perms dir_mode;
  std::vector<Existing> existing;  // left from an earlier run, with stale text
  std::string report;
  bool whole_console;                  // the run got as far as the progress lines
  std::vector<std::string> finished;   // files written completely before the failure
  std::vector<std::string> unchanged;  // existing files the run must not touch
};

constexpr fs::perms open_dir = fs::perms::all;
constexpr fs::perms closed_dir = fs::perms::owner_read | fs::perms::owner_exec |
                                 fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec;
constexpr fs::perms writable = fs::perms::owner_read | fs::perms::owner_write |
                               fs::perms::group_read | fs::perms::group_write |
                               fs::perms::others_read | fs::perms::others_write;
constexpr fs::perms readable =
    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;

// Cases print as their names in test listings and failure messages.
void PrintTo(const RefusedCase& c, std::ostream* os) {
  *os << c.name;
}

class RefusedOutput : public testing::TestWithParam<RefusedCase> {};

// Root passes any permission, so the tool runs as a user they bind.
TEST_P(RefusedOutput, AbortsWithReportAndKeepsFinishedFiles) {
  const RefusedCase& c = GetParam();
  std::string why;
  const std::optional<RunAs> user = restricted_user(&why);
  if (!user) GTEST_SKIP() << "no user whom file permissions bind: " << why;

  TempDir dir;
  const std::string stale = stale_text();
  for (const Existing& e : c.existing) {
    write_file(dir / e.name, stale);
    fs::permissions(dir / e.name, e.mode);
  }
  fs::permissions(dir.path(), c.dir_mode);
  const ToolResult r = run_tool(dir.path(), example_input, options(false, user));
  reopen(dir.path());

  expect_aborted(r);
  EXPECT_EQ(r.err, c.report);
  EXPECT_EQ(r.out, c.whole_console ? reference().result.out : dialogue_until(5));
  std::vector<std::string> expected = c.finished;
  expected.insert(expected.end(), c.unchanged.begin(), c.unchanged.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(listing(dir.path()), expected);
  for (const std::string& name : c.finished) {
    EXPECT_EQ(read_file(dir / name), reference_file(name)) << name;
  }
  for (const std::string& name : c.unchanged) EXPECT_EQ(read_file(dir / name), stale) << name;
}

INSTANTIATE_TEST_SUITE_P(
    Files, RefusedOutput,
    testing::Values(
        // The last transfer before slip_t.csv is opened is the echo of ts.
        RefusedCase{"unwritable_directory",
                    closed_dir,
                    {},
                    report(os_text(EACCES), "10 named slip_t.csv", "list io", "writing direct"),
                    false,
                    {},
                    {}},
        RefusedCase{"unwritable_directory_after_history",
                    closed_dir,
                    {{"slip_t.csv", writable}},
                    report(os_text(EACCES), "10 named slip_a.csv", "fixed(8,2),3*fixed(15,5)",
                           "writing sequential"),
                    false,
                    {"slip_t.csv"},
                    {}},
        RefusedCase{"read_only_history",
                    open_dir,
                    {{"slip_t.csv", readable}},
                    report(read_only, "10 named slip_t.csv", "list io", "writing direct"),
                    false,
                    {},
                    {"slip_t.csv"}},
        RefusedCase{"read_only_spectrum",
                    open_dir,
                    {{"slip_a.csv", readable}},
                    report(read_only, "10 named slip_a.csv", "list io", "writing sequential"),
                    false,
                    {"slip_t.csv"},
                    {"slip_a.csv"}},
        RefusedCase{"read_only_parameters",
                    open_dir,
                    {{"parameter.csv", readable}},
                    report(read_only, "10 named parameter.csv", "list io", "writing sequential"),
                    true,
                    {"slip_a.csv", "slip_t.csv", "slip_vel-5triangle.csv"},
                    {"parameter.csv"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ExistingFiles, OldContentsNeverSurvive) {
  TempDir dir;
  for (const char* name : all_files) write_file(dir / name, stale_text());
  const ToolResult r = run_tool(dir.path(), example_input, options());
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  for (const char* name : all_files) EXPECT_EQ(read_file(dir / name), reference_file(name)) << name;
}

// --- The re-read of slip_t.csv ---------------------------------------------

struct ReReadCase {
  const char* name;
  const char* input;
  std::string first_line;
  std::size_t row;       // the first unreadable row, 1 for t = 0
  const char* text;      // its text
  const char* previous;  // the row before it, where it follows from the rules
};

// Cases print as their names in test listings and failure messages.
void PrintTo(const ReReadCase& c, std::ostream* os) {
  *os << c.name;
}

class ReReadOfWrittenFile : public testing::TestWithParam<ReReadCase> {};

TEST_P(ReReadOfWrittenFile, AbortsNamingTheFile) {
  const ReReadCase& c = GetParam();
  TempDir dir;
  const ToolResult r = run_tool(dir.path(), c.input, options());
  expect_aborted(r);
  EXPECT_EQ(r.err, reread_report(c.first_line));
  EXPECT_EQ(progress_lines(r.out), 2512u);
  EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"slip_a.csv", "slip_t.csv"}));
  EXPECT_EQ(whole_rows(read_file(dir / "slip_a.csv"), spectrum_header).size(), 2512u);
  const auto rows = whole_rows(read_file(dir / "slip_t.csv"), history_header);
  ASSERT_EQ(rows.size(), 1001u);
  EXPECT_EQ(rows[c.row - 1], c.text);
  if (c.previous != nullptr) {
    EXPECT_EQ(rows[c.row - 2], c.previous);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, ReReadOfWrittenFile,
    testing::Values(
        // am = 2 vm / td is about 3.8e13: at t = 0.01 (before any breakpoint,
        // which lies beyond 1.01 td) the velocity is about 3.4e11, its slip
        // 1.7e9 and its acceleration 3.4e13, all too wide for fixed(15,5).
        ReReadCase{"asterisks_from_huge_vm", "6\n4.65\n1e12\n2.8\n", repetition, 2,
                   "    0.01,***************,***************,***************,",
                   "    0.00,        0.00000,        0.00000,        0.00000,"},
        // No breakpoint up to tr gives that slip: the last trial lies past tr,
        // so the linear decay (t = 1.87 on) is not-a-number, and so is the slip.
        ReReadCase{"nan_from_unreachable_slip", "6\n1000\n4.32\n2.8\n", invalid, 188,
                   "    1.87,            nan,            nan,            nan,", nullptr},
        // fmax = 0: td is infinite, am = 0, the rising phase is zero up to tr
        // and the decay after tr not-a-number.
        ReReadCase{"nan_from_zero_fmax", "0\n4.65\n4.32\n2.8\n", invalid, 188,
                   "    1.87,            nan,            nan,            nan,",
                   "    1.86,        0.00000,        0.00000,        0.00000,"}),
    [](const auto& info) { return std::string(info.param.name); });

// The tool is held on its console in the middle of the spectrum while the
// test changes slip_t.csv; then it goes on to the re-read.
struct ChangeCase {
  const char* name;
  std::function<void(const fs::path&)> change;
  std::string report;
};

std::string first_lines(const std::string& text, std::size_t n) {
  std::size_t end = 0;
  for (std::size_t i = 0; i < n; ++i) end = text.find('\n', end) + 1;
  return text.substr(0, end);
}

void rewrite_row(const fs::path& file, std::size_t row, const std::string& text) {
  std::vector<std::string> lines = split_lines(read_file(file));
  lines.at(row) = text;
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  write_file(file, out);
}

// Cases print as their names in test listings and failure messages.
void PrintTo(const ChangeCase& c, std::ostream* os) {
  *os << c.name;
}

class ReReadOfChangedFile : public testing::TestWithParam<ChangeCase> {};

TEST_P(ReReadOfChangedFile, AbortsNamingTheFile) {
  const ChangeCase& c = GetParam();
  TempDir dir;
  const fs::path history = dir / "slip_t.csv";
  ToolProcess tool(dir.path(), options(true));
  tool.write_input(example_input);
  ASSERT_TRUE(tool.wait_for_output(" i,om= "));
  c.change(history);
  const bool left = fs::exists(history);
  const std::string changed = left ? read_file(history) : "";
  const ToolResult r = tool.wait();

  expect_aborted(r);
  EXPECT_EQ(r.err, c.report);
  EXPECT_EQ(r.out, reference().result.out);
  EXPECT_EQ(read_file(dir / "slip_a.csv"), reference_file("slip_a.csv"));
  if (left) {
    EXPECT_EQ(read_file(history), changed);
  }
  EXPECT_EQ(listing(dir.path()).size(), left ? 2u : 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ReReadOfChangedFile,
    testing::Values(
        ChangeCase{"ends_after_500_rows",
                   [](const fs::path& f) { write_file(f, first_lines(read_file(f), 501)); },
                   reread_report(end_of_file)},
        ChangeCase{"ends_inside_a_row",
                   [](const fs::path& f) {
                     write_file(f, first_lines(read_file(f), 501) + "    5.00,        4.6");
                   },
                   reread_report(end_of_file)},
        ChangeCase{"empty", [](const fs::path& f) { write_file(f, ""); },
                   reread_report(end_of_file)},
        ChangeCase{"exponent_without_digits_in_a_row",
                   [](const fs::path& f) {
                     rewrite_row(f, 300,
                                 "    2.99,        1.5E+  ,        0.00000,        0.00000,");
                   },
                   reread_report(exponent)},
        // The last transfer was the last spectrum row.
        ChangeCase{"missing", [](const fs::path& f) { fs::remove(f); },
                   report(os_text(ENOENT), "10 named slip_t.csv", "fixed(8,4),3*scientific(15,5)",
                          "writing sequential")}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Interrupt and termination requests ------------------------------------

std::string message(int sig) {
  return sig == SIGINT ? "Interrupt\n" : "Killed\n";
}

struct PromptCase {
  const char* name;
  int sig;
  int prompt;  // the prompt the tool waits at
};

// Cases print as their names in test listings and failure messages.
void PrintTo(const PromptCase& c, std::ostream* os) {
  *os << c.name;
}

class InterruptAtPrompt : public testing::TestWithParam<PromptCase> {};

TEST_P(InterruptAtPrompt, EndsWithStatusOne) {
  const PromptCase& c = GetParam();
  TempDir dir;
  ToolProcess tool(dir.path(), options(true));
  tool.write_input(first_lines(example_input, c.prompt - 1));
  ASSERT_TRUE(tool.wait_for_output(dialogue_until(c.prompt)));
  tool.send(c.sig);
  const ToolResult r = tool.wait();
  ASSERT_TRUE(r.exited) << "signal " << r.signal;
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, message(c.sig));
  EXPECT_EQ(r.out, dialogue_until(c.prompt));
  EXPECT_TRUE(listing(dir.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptAtPrompt,
                         testing::Values(PromptCase{"sigint_at_fmax", SIGINT, 1},
                                         PromptCase{"sigterm_at_fmax", SIGTERM, 1},
                                         PromptCase{"sigint_at_vm", SIGINT, 3},
                                         PromptCase{"sigterm_at_ts", SIGTERM, 4}),
                         [](const auto& info) { return std::string(info.param.name); });

class InterruptInSpectrum : public testing::TestWithParam<int> {};

// The tool is held on its console once the spectrum has begun; the signal
// is taken there (or as soon as the console line is out).
TEST_P(InterruptInSpectrum, KeepsOnlyCompleteRecords) {
  const int sig = GetParam();
  TempDir dir;
  write_file(dir / "slip_a.csv", stale_text());
  ToolProcess tool(dir.path(), options(true));
  tool.write_input(example_input);
  // Unread, the console's pipe of a page holds the tool in the spectrum's
  // progress lines, after a dialogue of 300 bytes.
  const Blocking held = tool.wait_blocked_writing();
  if (held == Blocking::untold) GTEST_SKIP() << "/proc does not tell where the tool waits";
  ASSERT_EQ(held, Blocking::blocked) << "not held by its console";
  tool.send(sig);
  const ToolResult r = tool.wait();
  ASSERT_TRUE(r.exited) << "signal " << r.signal;
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, message(sig));
  EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"slip_a.csv", "slip_t.csv"}));
  EXPECT_EQ(read_file(dir / "slip_t.csv"), reference_file("slip_t.csv"));

  // The console stops after a whole progress line for some frequency n. The
  // frequencies go in batches of 8: the progress lines of a batch, then its
  // rows. So the spectrum holds the rows of the batches before n's, and when
  // n ends its batch, possibly some or all of that batch's rows as well.
  ASSERT_TRUE(r.out.ends_with("\n"));
  ASSERT_EQ(reference().result.out.rfind(r.out, 0), 0u) << "not a prefix of a whole run";
  const std::vector<std::string> lines = split_lines(r.out);
  std::size_t n = 0;
  ASSERT_EQ(std::sscanf(lines.back().c_str(), " i,om= %zu", &n), 1) << lines.back();
  const std::string spectrum = read_file(dir / "slip_a.csv");
  const std::size_t rows = whole_rows(spectrum, spectrum_header).size();
  const std::size_t before = (n - 1) / 8 * 8;
  if (n % 8 == 0) {
    EXPECT_TRUE(rows >= before && rows <= n) << rows << " rows after progress line " << n;
  } else {
    EXPECT_EQ(rows, before) << "after progress line " << n;
  }
  EXPECT_LT(rows, 2512u);
  EXPECT_EQ(reference_file("slip_a.csv").rfind(spectrum, 0), 0u) << "not a prefix of a whole run";
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptInSpectrum, testing::Values(SIGINT, SIGTERM),
                         [](const auto& info) {
                           return std::string(info.param == SIGINT ? "sigint" : "sigterm");
                         });

// --- Interrupts while an output cannot take more --------------------------

// Where the tool is held when the signal comes.
enum class Held {
  fifo_spectrum,     // slip_a.csv is a FIFO that nobody reads
  stalled_console,   // standard output is a pipe whose reader has stopped
  stopped_terminal,  // the console is a terminal stopped with Ctrl-S
};

struct BlockedCase {
  const char* name;
  Held held;
  int sig;
  bool typed;  // the interrupt is typed on the terminal (Ctrl-C), not sent
};

class InterruptWhileBlocked : public testing::TestWithParam<BlockedCase> {};

// However the output is held, the run ends at once with the message and
// status 1, without waiting for the held output; the regular files hold
// whole records of the right files.
TEST_P(InterruptWhileBlocked, EndsAtOnceKeepingWholeRecords) {
  const BlockedCase& c = GetParam();
  if (c.held == Held::stopped_terminal) {
    const int probe = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (probe < 0) GTEST_SKIP() << "no pseudo-terminal here: " << std::strerror(errno);
    ::close(probe);
  }
  TempDir dir;
  ToolOptions o = options(c.held == Held::stalled_console);
  o.terminal = c.held == Held::stopped_terminal;
  if (c.held == Held::fifo_spectrum) {
    ASSERT_EQ(::mkfifo((dir / "slip_a.csv").c_str(), 0644), 0) << std::strerror(errno);
  }
  ToolProcess tool(dir.path(), o);
  tool.write_input(example_input);
  // The output nobody takes holds the tool in a write, whatever the machine's
  // load: the spectrum comes after the time history and fills the FIFO at
  // once; the console's spectrum lines (some 60 kB after a dialogue of 300
  // bytes) overflow the pipe's page and the terminal's buffers (some 20 kB),
  // which the test leaves unread until it has stopped the terminal.
  const Blocking held =
      tool.wait_blocked_writing(c.held == Held::fifo_spectrum ? dir / "slip_a.csv" : fs::path());
  if (held == Blocking::untold) GTEST_SKIP() << "/proc does not tell where the tool waits";
  ASSERT_EQ(held, Blocking::blocked)
      << (held == Blocking::ended ? "ended" : "not blocked") << " before its output was held";
  if (c.held == Held::stopped_terminal) {
    ASSERT_TRUE(tool.type_and_wait("\x13"));  // Ctrl-S
    // What the terminal holds is taken: only the stop holds the tool now.
    tool.read_available();
    ASSERT_EQ(tool.wait_blocked_writing(), Blocking::blocked);
    ASSERT_NE(tool.output_so_far().find(" i,om= "), std::string::npos)
        << "held before the spectrum";
  }
  if (c.held == Held::fifo_spectrum) {
    ASSERT_EQ(read_file(dir / "slip_t.csv"), reference_file("slip_t.csv"));
  }
  if (c.typed) {
    tool.write_input("\x03");  // Ctrl-C
  } else {
    tool.send(c.sig);
  }
  // Only a terminal whose user typed Ctrl-C is read on (typing it restarts
  // the output); the others stay held.
  // (A bound against a tool that waits for its output, never a speed check.)
  ASSERT_TRUE(tool.ended_within(std::chrono::seconds(10), c.typed))
      << "still running 10 s after the signal";
  const ToolResult r = tool.wait();
  ASSERT_TRUE(r.exited) << "signal " << r.signal;
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, message(c.sig));
  EXPECT_EQ(read_file(dir / "slip_t.csv"), reference_file("slip_t.csv"));
  EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"slip_a.csv", "slip_t.csv"}));
  if (c.held != Held::fifo_spectrum) {
    const std::string spectrum = read_file(dir / "slip_a.csv");
    EXPECT_LT(whole_rows(spectrum, spectrum_header).size(), 2512u);
    EXPECT_EQ(reference_file("slip_a.csv").rfind(spectrum, 0), 0u) << "not a prefix of a whole run";
  }
  if (c.held != Held::stopped_terminal) {
    EXPECT_TRUE(r.out.ends_with("\n"));
    EXPECT_EQ(reference().result.out.rfind(r.out, 0), 0u) << "not a prefix of a whole run";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Signals, InterruptWhileBlocked,
    testing::Values(
        BlockedCase{"sigint_on_fifo", Held::fifo_spectrum, SIGINT, false},
        BlockedCase{"sigterm_on_fifo", Held::fifo_spectrum, SIGTERM, false},
        BlockedCase{"sigint_on_stalled_console", Held::stalled_console, SIGINT, false},
        BlockedCase{"sigterm_on_stalled_console", Held::stalled_console, SIGTERM, false},
        BlockedCase{"ctrl_c_on_stopped_terminal", Held::stopped_terminal, SIGINT, true},
        BlockedCase{"sigterm_on_stopped_terminal", Held::stopped_terminal, SIGTERM, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A console handed over non-blocking that cannot take more for a while is
// waited for like any other, not taken for a failed write.
TEST(NonBlockingConsole, WaitedFor) {
  TempDir dir;
  ToolOptions o = options(true);
  o.nonblocking_output = true;
  ToolProcess tool(dir.path(), o);
  tool.write_input(example_input);
  ASSERT_TRUE(tool.wait_for_output(" i,om= "));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the pipe fills up
  const ToolResult r = tool.wait();
  ASSERT_TRUE(r.exited) << "signal " << r.signal;
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.out == reference().result.out) << "the console differs from a whole run's";
  for (const char* name : all_files) EXPECT_EQ(read_file(dir / name), reference_file(name)) << name;
}

// --- Deaths that cannot be caught ------------------------------------------

// SIGKILL, and SIGHUP left at its default action, end the process wherever it
// is. Every file it leaves, the console included, is a prefix of the whole
// run's that ends with a line end: output goes out in whole records only. The
// one write under way when the signal arrives can still be cut short by the
// kernel itself (a regular file at a page boundary), so at most one file of
// each death may end inside a line; how many deaths land in a write depends
// on the machine's load, not on the tool.
TEST(UncatchableDeath, LeavesOnlyWholeLines) {
  // The moments are spread over the length of a whole run on this build.
  const auto start = std::chrono::steady_clock::now();
  {
    TempDir dir;
    ASSERT_TRUE(run_tool(dir.path(), example_input, options()).exited);
  }
  const auto run_us = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::steady_clock::now() - start)
                          .count();
  std::mt19937 random(20261230);
  std::uniform_int_distribution<long> moment(0, run_us);
  int killed = 0;
  for (int i = 0; i < 50; ++i) {
    const int sig = i % 2 == 0 ? SIGKILL : SIGHUP;
    TempDir dir;
    ToolProcess tool(dir.path(), options());
    tool.write_input(example_input);
    std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
    tool.send(sig);
    const ToolResult r = tool.wait();
    if (r.exited) {
      EXPECT_EQ(r.status, 0);
      continue;
    }
    EXPECT_EQ(r.signal, sig);
    ++killed;
    std::vector<std::pair<std::string, std::string>> left = {{r.out, reference().result.out}};
    for (const std::string& name : listing(dir.path())) {
      left.emplace_back(read_file(dir / name), reference_file(name));
    }
    int cut = 0;
    for (const auto& [text, whole] : left) {
      EXPECT_EQ(whole.rfind(text, 0), 0u) << "not a prefix of a whole run";
      if (!text.empty() && text.back() != '\n') ++cut;
    }
    EXPECT_LE(cut, 1) << cut << " files end inside a line after death " << i;
  }
  EXPECT_GT(killed, 0);
}

// --- Writes past the file size limit ---------------------------------------

struct LimitCase {
  const char* name;
  std::string file;                  // the file that reaches the limit
  unsigned long limit;               // from the start
  unsigned long held_limit;          // set once the spectrum has begun (0: none)
  std::vector<std::string> before;   // files the run finishes before it
  std::vector<std::string> nowhere;  // files sent to /dev/null
  std::string format;                // the last transfer's layout
};

void PrintTo(const LimitCase& c, std::ostream* os) {
  *os << c.name;
}

// Each case with SIGXFSZ ignored by the parent and at its default (the tool
// ignores it itself, so that the limit is a failed write, not a death).
class FileSizeLimit : public testing::TestWithParam<std::tuple<LimitCase, bool>> {};

// A write past the limit fails with EFBIG: the report and the abort as for
// any write failure, and the file is cut back to the records written whole.
TEST_P(FileSizeLimit, FileCutBackToWholeRecords) {
  const auto& [c, sigxfsz_default] = GetParam();
  TempDir dir;
  for (const std::string& name : c.nowhere) fs::create_symlink("/dev/null", dir / name);
  ToolOptions o = options(true);
  o.file_size_limit = c.limit;
  o.sigxfsz_default = sigxfsz_default;
  ToolProcess tool(dir.path(), o);
  tool.write_input(example_input);
  if (c.held_limit > 0) {
    // The console pipe holds the tool in the spectrum until it is read on.
    ASSERT_TRUE(tool.wait_for_output(" i,om= "));
    tool.set_file_size_limit(c.held_limit);
  }
  const ToolResult r = tool.wait();

  expect_aborted(r);
  EXPECT_EQ(r.err, report(std::string("write: ") + std::strerror(EFBIG), "10 named " + c.file,
                          c.format, "writing sequential"));
  EXPECT_TRUE(r.out.ends_with("\n"));
  EXPECT_EQ(reference().result.out.rfind(r.out, 0), 0u) << "not a prefix of a whole run";

  std::vector<std::string> expected = c.before;
  expected.insert(expected.end(), c.nowhere.begin(), c.nowhere.end());
  expected.push_back(c.file);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(listing(dir.path()), expected);
  for (const std::string& name : c.before) {
    EXPECT_EQ(read_file(dir / name), reference_file(name)) << name;
  }
  // Exactly the lines that fit below the limit.
  const std::string& whole = reference_file(c.file);
  const unsigned long limit = c.held_limit > 0 ? c.held_limit : c.limit;
  ASSERT_LT(limit, whole.size());
  const std::string kept = read_file(dir / c.file);
  EXPECT_TRUE(kept.ends_with("\n")) << "ends in " << kept.substr(kept.rfind('\n') + 1);
  EXPECT_EQ(kept.size(), whole.rfind('\n', limit - 1) + 1);
  EXPECT_EQ(whole.rfind(kept, 0), 0u) << "not a prefix of a whole run";
}

INSTANTIATE_TEST_SUITE_P(
    Files, FileSizeLimit,
    testing::Combine(testing::Values(
                         LimitCase{
                             "history", "slip_t.csv", 30000, 0, {}, {}, "fixed(8,2),3*fixed(15,5)"},
                         LimitCase{"spectrum",
                                   "slip_a.csv",
                                   100000,
                                   0,
                                   {"slip_t.csv"},
                                   {},
                                   "fixed(8,4),3*scientific(15,5)"},
                         LimitCase{"triangles",
                                   "slip_vel-5triangle.csv",
                                   100000,
                                   0,
                                   {"slip_t.csv"},
                                   {"slip_a.csv"},
                                   "fixed(8,2),7*fixed(15,5)"},
                         LimitCase{"parameters",
                                   "parameter.csv",
                                   1UL << 30,
                                   300,
                                   {"slip_t.csv"},
                                   {"slip_a.csv", "slip_vel-5triangle.csv"},
                                   "list io"}),
                     testing::Bool()),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) +
             (std::get<1>(info.param) ? "_sigxfsz_default" : "_sigxfsz_ignored");
    });

// The console too, when it goes to a file: only what it had written itself is
// cut back, after what the file held before the run. The earlier contents
// place the limit: inside the echo of fmax, written out before the second
// prompt (no file written yet, so the last transfer was a direct one); or
// inside the console's last block, written out as the run ends, with every
// output file below the limit: that failure too is reported, not taken for a
// success with the console cut short.
struct ConsoleLimitCase {
  const char* name;
  std::size_t earlier_size;  // bytes the console file holds before the run
  bool at_the_end;           // the limit 10 bytes before the whole console, else 60 into it
  std::size_t files;         // files the run leaves
  const char* lately;
};

void PrintTo(const ConsoleLimitCase& c, std::ostream* os) {
  *os << c.name;
}

class ConsoleFileSizeLimit : public testing::TestWithParam<std::tuple<ConsoleLimitCase, bool>> {};

TEST_P(ConsoleFileSizeLimit, KeepsEarlierContentsAndWholeRecords) {
  const auto& [c, sigxfsz_default] = GetParam();
  TempDir dir;
  const std::string& whole = reference().result.out;
  std::string earlier;
  while (earlier.size() < c.earlier_size) earlier += "a line of an earlier run\n";
  const std::size_t allowed = c.at_the_end ? whole.size() - 10 : 60;
  ToolOptions o = options();
  o.earlier_output = earlier;
  o.file_size_limit = earlier.size() + allowed;
  o.sigxfsz_default = sigxfsz_default;
  const ToolResult r = run_tool(dir.path(), example_input, o);

  expect_aborted(r);
  EXPECT_EQ(r.err, report(std::string("write: ") + std::strerror(EFBIG), "5 (unnamed)", "list io",
                          c.lately));
  EXPECT_EQ(listing(dir.path()).size(), c.files);
  ASSERT_EQ(r.out.rfind(earlier, 0), 0u) << "the earlier contents are gone";
  const std::string kept = r.out.substr(earlier.size());
  EXPECT_TRUE(kept.ends_with("\n"));
  EXPECT_EQ(kept.size(), whole.rfind('\n', allowed - 1) + 1);
  EXPECT_EQ(whole.rfind(kept, 0), 0u) << "not a prefix of a whole run";
}

INSTANTIATE_TEST_SUITE_P(
    Console, ConsoleFileSizeLimit,
    testing::Combine(
        testing::Values(ConsoleLimitCase{"in_the_dialogue", 100000, false, 0, "writing direct"},
                        ConsoleLimitCase{"at_the_end", 200000, true, 4, "writing sequential"}),
        testing::Bool()),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) +
             (std::get<1>(info.param) ? "_sigxfsz_default" : "_sigxfsz_ignored");
    });

// --- Degenerate but valid answers ------------------------------------------

// The time field of row i (1 for t = 0): tm = (i - 1) dt as a float, "%8.2f".
std::string time_field(std::size_t i) {
  char buf[16];
  const float t = static_cast<float>(static_cast<double>(i - 1) * static_cast<double>(0.01f));
  std::snprintf(buf, sizeof buf, "%8.2f,", static_cast<double>(t));
  return buf;
}

// A run that completed: status 0, nothing on standard error, all four files.
void expect_completed(const ToolResult& r, const TempDir& dir) {
  ASSERT_TRUE(r.exited) << "signal " << r.signal;
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(listing(dir.path()).size(), 4u);
}

// slip = vm = 0: am = 0 and every balance is zero, so the search never moves
// and every coefficient is zero: all velocities, slips, accelerations and
// amplitudes are zero. The triangle areas are zero, so the scale is 0/0; the
// run still ends normally.
TEST(Degenerate, ZeroSlipAndVelocityGiveZeroFiles) {
  TempDir dir;
  const ToolResult r = run_tool(dir.path(), "6\n0\n0\n2.8\n", options());
  expect_completed(r, dir);
  if (testing::Test::HasFatalFailure()) return;
  const auto history = whole_rows(read_file(dir / "slip_t.csv"), history_header);
  ASSERT_EQ(history.size(), 1001u);
  for (std::size_t i = 1; i <= history.size(); ++i) {
    EXPECT_EQ(history[i - 1], time_field(i) + "        0.00000,        0.00000,        0.00000,");
  }
  const auto spectrum = whole_rows(read_file(dir / "slip_a.csv"), spectrum_header);
  ASSERT_EQ(spectrum.size(), 2512u);
  for (const std::string& row : spectrum) {
    EXPECT_EQ(row.substr(9), "    0.00000E+00,    0.00000E+00,    0.00000E+00,") << row;
  }
}

// ts = 0 makes tr = 0: trials beyond 1.2 td have eps > 0 and a not-a-number
// balance, so the breakpoint stays below 1.2 td (under 0.064 s). After it no
// phase applies but the rest, so from t = 0.07 the velocity is zero, from
// 0.08 the acceleration too, and the slip stays constant. The run completes.
TEST(Degenerate, ZeroDurationEndsTheFunctionAtTheBreakpoint) {
  TempDir dir;
  const ToolResult r = run_tool(dir.path(), "6\n4.65\n4.32\n0\n", options());
  expect_completed(r, dir);
  if (testing::Test::HasFatalFailure()) return;
  const auto history = whole_rows(read_file(dir / "slip_t.csv"), history_header);
  ASSERT_EQ(history.size(), 1001u);
  const std::string slip = history[7].substr(9, 16);  // at t = 0.07
  for (std::size_t i = 9; i <= history.size(); ++i) {
    EXPECT_EQ(history[i - 1], time_field(i) + slip + "        0.00000,        0.00000,");
  }
}

// Other answers that no rule tests: the run either completes or ends at the
// re-read with its report; never another signal or a sanitizer report.
class DegenerateAnswers : public testing::TestWithParam<const char*> {};

TEST_P(DegenerateAnswers, CompleteOrFailAtTheReRead) {
  TempDir dir;
  const ToolResult r = run_tool(dir.path(), GetParam(), options());
  EXPECT_EQ(r.out.rfind(dialogue_until(1), 0), 0u);
  if (r.exited) return expect_completed(r, dir);
  EXPECT_EQ(r.signal, SIGABRT);
  const std::vector<std::string> reports = {reread_report(end_of_file), reread_report(invalid),
                                            reread_report(exponent), reread_report(repetition)};
  EXPECT_NE(std::find(reports.begin(), reports.end(), r.err), reports.end()) << r.err;
  EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"slip_a.csv", "slip_t.csv"}));
  EXPECT_EQ(progress_lines(r.out), 2512u);
}

INSTANTIATE_TEST_SUITE_P(Answers, DegenerateAnswers,
                         testing::Values("0\n0\n0\n0\n", ",\n,\n,\n,\n", "/\n/\n/\n/\n",
                                         "-6\n4.65\n4.32\n2.8\n", "6\n-4.65\n4.32\n2.8\n",
                                         "6\n4.65\n-4.32\n2.8\n", "6\n4.65\n4.32\n-2.8\n",
                                         "-1\n-1\n-1\n-1\n", "1e-30\n4.65\n4.32\n2.8\n",
                                         "1e30\n4.65\n4.32\n2.8\n", "6\n1e30\n1e30\n1e30\n",
                                         "6\n4.65\n4.32\n1e-30\n", "6\n4.65\n4.32\n12\n",
                                         "1e39\n1e39\n1e39\n1e39\n"));

}  // namespace
