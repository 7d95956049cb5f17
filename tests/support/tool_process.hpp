// Runs the real tool in a directory with console input from the test, its
// standard output and error captured to files.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

// A fresh directory under the system's temporary directory, removed afterwards.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

struct ToolResult {
  std::string out;  // standard output
  std::string err;  // standard error
  bool exited = false;
  int status = -1;  // exit status when exited
  int signal = 0;   // terminating signal otherwise
};

// A user and group for the tool to run as.
struct RunAs {
  uid_t uid;
  gid_t gid;
};

struct ToolOptions {
  // Run the tool as this user (the test must be root to switch to another).
  std::optional<RunAs> user;
  // Standard output through a pipe of one page instead of a file: the tool
  // then writes each console record at once, and blocks once the pipe is full
  // until wait_for_output or wait reads more, which holds it at a known stage
  // of its run.
  bool output_pipe = false;
  // That pipe handed over non-blocking (O_NONBLOCK on the tool's end).
  bool nonblocking_output = false;
  // Standard output to a file that already holds these bytes, opened for
  // appending (output_so_far and wait then include them).
  std::string earlier_output;
  // Standard input and output on a new pseudo-terminal, which is the tool's
  // controlling terminal: write_input types on it (control characters
  // included) and its output, with the terminal's own conversions and echo,
  // is read as for output_pipe.
  bool terminal = false;
  // A safety net against hangs: the tool is killed by SIGALRM after this many
  // seconds (0: no limit). Never a speed check.
  unsigned time_limit_s = 0;
  // The largest file the tool may write (RLIMIT_FSIZE, 0: no limit), with
  // SIGXFSZ ignored so that a write past it fails with EFBIG, or left at its
  // default (sigxfsz_default: the tool must ignore it itself).
  unsigned long file_size_limit = 0;
  bool sigxfsz_default = false;
};

// A user for whom file permissions are binding: the test's own user when it
// is not root, else uid and gid 65534, able to reach the temporary directory
// and to run `binary` (by default the tool). When the build's path is closed
// to that user (a checkout under a private folder), the binary is copied into
// a directory open to everyone, which restricted_binary then names. Empty,
// with `why_not` set, when no such user can be had here.
std::optional<RunAs> restricted_user(std::string* why_not,
                                     const std::filesystem::path& binary = SLIPTF_BINARY);
// The file a restricted user runs for `binary`: the copy restricted_user made
// of it, else the binary itself.
std::filesystem::path restricted_binary(const std::filesystem::path& binary);

// The tool as a running process, working in `dir`.
class ToolProcess {
 public:
  explicit ToolProcess(const std::filesystem::path& dir, ToolOptions options = {});
  ~ToolProcess();
  ToolProcess(const ToolProcess&) = delete;
  ToolProcess& operator=(const ToolProcess&) = delete;

  void write_input(std::string_view bytes);
  void close_input();
  void send(int sig);
  // Waits until standard output contains `text`; false on timeout or exit.
  bool wait_for_output(std::string_view text,
                       std::chrono::milliseconds timeout = std::chrono::seconds(20));
  std::string output_so_far() const;
  // Where wait_blocked_writing found the tool.
  enum class Blocking {
    blocked,    // in a write to the file, which takes nothing more for now
    ended,      // the tool ended first
    untold,     // the system does not tell (no /proc/<pid>/syscall to read)
    timed_out,  // still running, not blocked there, after the timeout
  };
  // Waits, without reading its output, until the tool is blocked writing to
  // `file` (its standard output when empty), as /proc/<pid>/syscall tells:
  // its main thread in write(2) on a descriptor of that file.
  Blocking wait_blocked_writing(const std::filesystem::path& file = {},
                                std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Types `bytes` on the terminal, then a newline, and waits until the
  // terminal has taken both (the newline has reached the tool's input,
  // where it stays unread): whatever the bytes do to the terminal (Ctrl-S
  // stopping its output) is done. false on timeout.
  bool type_and_wait(std::string_view bytes,
                     std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Reads what the tool has written so far to its pipe or terminal, without
  // waiting for more.
  void read_available();
  // Waits until the tool has ended, reading its output meanwhile only when
  // `read_output` is set (else a pipe or terminal that fills stays full);
  // false if it is still running after `timeout`.
  bool ended_within(std::chrono::milliseconds timeout, bool read_output);
  // Lowers or raises the running tool's file size limit (RLIMIT_FSIZE).
  void set_file_size_limit(unsigned long bytes);
  ToolResult wait();

 private:
  // Reads what the pipe holds (until its end, with block); with one_chunk,
  // at most one read of it, so that a caller looking for a text stops
  // reading where the text is and leaves the tool held by the pipe.
  void read_pipe(bool block, bool one_chunk = false);
  void reap(int status);

  std::filesystem::path capture_;  // holds the output files
  pid_t pid_ = -1;
  int input_ = -1;
  bool piped_ = false;         // standard output is a pipe
  int output_ = -1;            // its read end until the end of the output
  std::string terminal_;       // the terminal's name (the tool's side), if any
  std::string pipe_text_;      // what the pipe has delivered so far
  std::optional<int> status_;  // wait status once the process has been reaped
};

// Runs the tool to its end on the given console input.
ToolResult run_tool(const std::filesystem::path& dir, std::string_view input,
                    ToolOptions options = {});

std::string read_file(const std::filesystem::path& file);
void write_file(const std::filesystem::path& file, std::string_view bytes);
// Lines without their terminators; a final unterminated line is kept.
std::vector<std::string> split_lines(std::string_view text);

// Success when the two texts are equal byte for byte; otherwise a failure
// that shows the first line where they differ (numbered from 1) in both, or
// which one ends first.
::testing::AssertionResult same_text(std::string_view expected, std::string_view actual);

}  // namespace testing_support
