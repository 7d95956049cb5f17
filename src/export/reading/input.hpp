// An input file (a table of subfaults, a fault's description, a grid) read
// once: a regular file, a pipe, a FIFO, /dev/stdin or a process substitution
// alike, so that every pass over it sees the same bytes and nothing waits on
// a second open. Bounded: the file's size and, for the files of lines, the
// length of one line.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace exporter {

// Largest input file, and longest line of a table or a grid file.
inline constexpr std::size_t max_input_bytes = std::size_t{1} << 30;  // 1 GiB
inline constexpr std::size_t max_line_bytes = std::size_t{1} << 20;   // 1 MiB

// An input file open for reading once, piece by piece, for a reader that
// stops at the first fault it finds (a fault's description is parsed as it
// is read). Its refusals are InputErrors beginning with `option` (when not
// empty), naming the file as `name` (else its path).
class InputFile {
 public:
  // Opens it: refused when it cannot be read, is a directory, or is a
  // regular file larger than max_input_bytes.
  InputFile(const std::filesystem::path& path, const std::string& option,
            const std::string& name = {});
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // Reads up to `size` bytes at `into`: how many, 0 at the end. Refused
  // when reading fails or the bytes read so far pass max_input_bytes.
  std::size_t read(char* into, std::size_t size);
  // The regular file's size (0 for a pipe, a FIFO, a device).
  std::size_t size_hint() const { return size_hint_; }
  // Throws InputError("option: name: what"), or with `at` ("name line 3
  // column 7: what").
  [[noreturn]] void refuse(const std::string& what, const std::string& at = {}) const;

 private:
  [[noreturn]] void cannot(int err) const;

  // Closes the file however reading ends, a refused opening included.
  struct Fd {
    int fd = -1;
    ~Fd();
  };

  std::string name_, head_;
  Fd fd_;
  std::size_t size_hint_ = 0;
  std::size_t total_ = 0;
};

// The bytes of `path`, read whole into memory. Refused as InputFile refuses,
// and (when `lines`) when one of its lines is longer than max_line_bytes,
// named by its number. Reads it in linear time, stopping at the first excess.
std::string read_input(const std::filesystem::path& path, const std::string& option, bool lines,
                       const std::string& name = {});

}  // namespace exporter
