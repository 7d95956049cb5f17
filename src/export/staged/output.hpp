// The destination of an export: standard output, or a file that appears only
// once it is complete, and nothing is touched before the first byte is
// written (so that every fault of the input is found first).
//
// A regular file is staged beside it and put in place by a rename: a file
// of no name (O_TMPFILE) given one at the end where the file system allows,
// else one named .NAME.sliptf-export.HOST.PID.XXXXXX, removed by the
// handlers of SIGINT, SIGTERM and SIGHUP and, after a SIGKILL, by the next
// export to the same file from the same machine. A symbolic link is written
// through: the file it leads to is the one staged and replaced, keeping its
// mode (and owner, where the process may give it). Refused: a file this
// process may not write, and a file of several hard links (replacing it
// would part it from the others). Anything else (a device, a pipe,
// /dev/stdout and the other links of /proc/self/fd) is written directly
// and never replaced.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace exporter {

class Output {
 public:
  // No path: standard output.
  explicit Output(std::optional<std::filesystem::path> target);
  ~Output();  // removes the temporary file unless commit() succeeded
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  // Appends; writes out whenever enough is buffered. Throws WorkError.
  void write(std::string_view bytes);
  // Writes what is buffered, closes and puts the file in place. Throws WorkError.
  void commit();

  // Whether the output is a file staged and put in place at commit() (a
  // regular file, new or replaced), which nobody sees before it is
  // complete; asked before anything is touched.
  bool stages() const;
  // The narrow door of the SRF writer alone, which writes a fault's points
  // first and its head last: for a staged file, as the first write, a
  // handle placing the bytes written next at `offset`; none, with nothing
  // written, where the output is not staged after all. Throws WorkError.
  class Positioned;
  std::optional<Positioned> positioned(std::size_t offset);
  // For a staged file (once written to): room on the disk for about `size`
  // bytes in all, asked of the file system ahead of them, where it can give
  // it; nothing otherwise. The file is then `size` bytes long until it is
  // cut or committed, which cuts it after the last byte written.
  void reserve(std::size_t size);

 private:
  // The positioned writes of a staged file, reached through Positioned.
  bool begin_at(std::size_t offset);
  void write_at(std::size_t offset, std::string_view bytes);
  void move(std::size_t from, std::size_t to, std::size_t length);
  void cut_to(std::size_t size);

  struct Destination {
    enum Kind { standard, file, direct, open_fd, failed } kind = standard;
    std::string path;                     // the file, or what to open
    std::optional<struct stat> existing;  // the regular file replaced
    int descriptor = -1;                  // of this process, behind /proc/self/fd
    std::string what;                     // the fault, and its errno
    int err = 0;
  };
  Destination resolve() const;
  void open();
  void open_file(const std::string& file, const struct stat* existing);
  void drain();
  void put(std::string_view bytes);
  [[noreturn]] void fail(const std::string& what, int err);

  std::optional<std::filesystem::path> target_;
  bool opened_ = false;
  std::string file_;        // the regular file put in place (empty when writing directly)
  std::string dir_;         // its directory
  std::string temp_;        // the temporary name (empty for a file of no name)
  bool anonymous_ = false;  // staged as a file of no name
  bool linked_ = false;     // the temporary name exists
  int fd_ = -1;
  bool own_fd_ = false;
  bool committed_ = false;
  bool reserved_ = false;  // room reserved past the bytes written, not yet cut
  std::string buffer_;
};

// The positioned writes of a staged file, each throwing WorkError: bytes
// written at an offset; `length` bytes written from `from` moved to `to`,
// the bytes that follow placed after them; and the file cut to `size`.
// Output::write() goes on appending after the last byte placed.
class Output::Positioned {
 public:
  void write_at(std::size_t offset, std::string_view bytes) { out_->write_at(offset, bytes); }
  void move(std::size_t from, std::size_t to, std::size_t length) { out_->move(from, to, length); }
  void cut_to(std::size_t size) { out_->cut_to(size); }

 private:
  friend class Output;
  explicit Positioned(Output& out) : out_(&out) {}
  Output* out_;
};

inline std::optional<Output::Positioned> Output::positioned(std::size_t offset) {
  if (!begin_at(offset)) return std::nullopt;
  return Positioned(*this);
}

// Throws InputError when the output names the same file as `input` (given
// by `option`), through links too: writing it would replace what is read.
void refuse_same_file(const std::optional<std::filesystem::path>& output,
                      const std::filesystem::path& input, const char* option);

}  // namespace exporter
