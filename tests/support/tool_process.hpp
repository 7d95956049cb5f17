// Runs the real tool in a directory with console input from the test, its
// standard output and error captured to files.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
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
  std::string out;   // standard output
  std::string err;   // standard error
  bool exited = false;
  int status = -1;   // exit status when exited
  int signal = 0;    // terminating signal otherwise
};

// The tool as a running process, working in `dir`.
class ToolProcess {
 public:
  explicit ToolProcess(const std::filesystem::path& dir);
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
  ToolResult wait();

 private:
  std::filesystem::path capture_;  // holds the output files
  pid_t pid_ = -1;
  int input_ = -1;
};

// Runs the tool to its end on the given console input.
ToolResult run_tool(const std::filesystem::path& dir, std::string_view input);

std::string read_file(const std::filesystem::path& file);
void write_file(const std::filesystem::path& file, std::string_view bytes);
// Lines without their terminators; a final unterminated line is kept.
std::vector<std::string> split_lines(std::string_view text);

}  // namespace testing_support
