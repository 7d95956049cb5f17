// The destination of an export: standard output, or a file that appears only
// once it is complete (written beside the target under a temporary name and
// renamed over it; removed when the work fails).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace exporter {

class Output {
 public:
  // No path: standard output. A path that names something other than a
  // regular file (a device, a pipe) is written directly.
  explicit Output(std::optional<std::filesystem::path> target);
  ~Output();  // removes the temporary file unless commit() succeeded
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  // Appends; writes out whenever enough is buffered. Throws WorkError.
  void write(std::string_view bytes);
  // Writes what is buffered, closes and puts the file in place. Throws WorkError.
  void commit();

 private:
  void drain();
  void put(std::string_view bytes);
  [[noreturn]] void fail(const std::string& what, int err);

  std::optional<std::filesystem::path> target_;
  std::filesystem::path temp_;  // empty when writing directly
  int fd_ = -1;
  bool own_fd_ = false;
  bool committed_ = false;
  std::string buffer_;
};

}  // namespace exporter
