#include "reading/input.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "errors/errors.hpp"

namespace exporter {
namespace {

std::string mib(std::size_t bytes) {
  return std::to_string(bytes >> 20) + " MiB";
}

std::string too_large() {
  return "larger than the " + mib(max_input_bytes) + " allowed";
}

}  // namespace

InputFile::InputFile(const std::filesystem::path& path, const std::string& option,
                     const std::string& name)
    : name_(name.empty() ? path.string() : name),
      head_(option.empty() ? std::string() : option + ": ") {
  fd_.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd_.fd < 0) cannot(errno);
  struct stat st {};
  if (::fstat(fd_.fd, &st) != 0) cannot(errno);
  if (S_ISDIR(st.st_mode)) cannot(EISDIR);
  if (S_ISREG(st.st_mode)) {
    size_hint_ = static_cast<std::size_t>(st.st_size);
    if (size_hint_ > max_input_bytes) refuse(too_large());
  }
}

InputFile::Fd::~Fd() {
  if (fd >= 0) ::close(fd);
}

void InputFile::refuse(const std::string& what, const std::string& at) const {
  throw InputError(head_ + name_ + (at.empty() ? "" : " " + at) + ": " + what);
}

void InputFile::cannot(int err) const {
  throw InputError(head_ + "cannot read " + name_ + ": " + std::strerror(err));
}

std::size_t InputFile::read(char* into, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd_.fd, into, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) cannot(errno);
    total_ += static_cast<std::size_t>(n);
    if (total_ > max_input_bytes) refuse(too_large());
    return static_cast<std::size_t>(n);
  }
}

std::string read_input(const std::filesystem::path& path, const std::string& option, bool lines,
                       const std::string& named) {
  InputFile in(path, option, named);
  // Pieces shorter than a line may be, so that a line too long is found
  // where the last line end is too far behind.
  constexpr std::size_t kPiece = 256 << 10;
  std::string text;
  // A file's size is known (room for the read that finds its end too).
  if (in.size_hint() > 0) text.reserve(in.size_hint() + kPiece);
  static_assert(kPiece < max_line_bytes);
  std::size_t line_start = 0;  // where the line being read began
  long line = 1;               // its number
  for (;;) {
    const std::size_t at = text.size();
    // Grows geometrically, so the whole read stays linear in the size.
    if (text.capacity() < at + kPiece) text.reserve(std::max(2 * text.capacity(), at + kPiece));
    text.resize(at + kPiece);
    const std::size_t n = in.read(text.data() + at, kPiece);
    text.resize(at + n);
    if (!lines) {
      if (n == 0) break;
      continue;
    }
    // Only the new bytes are looked at: the line that ends in them first
    // (the lines after it are shorter than a piece), or the line that goes
    // on through them.
    const char* begin = text.data() + at;
    const auto* nl = static_cast<const char*>(std::memchr(begin, '\n', n));
    const std::size_t stop = nl ? static_cast<std::size_t>(nl - text.data()) : text.size();
    if (stop - line_start > max_line_bytes) {
      in.refuse("line " + std::to_string(line) + " is longer than the " + mib(max_line_bytes) +
                " allowed");
    }
    if (nl) {
      line += static_cast<long>(std::count(nl, begin + n, '\n'));
      const auto* last = static_cast<const char*>(::memrchr(begin, '\n', n));
      line_start = static_cast<std::size_t>(last - text.data()) + 1;
    }
    if (n == 0) break;
  }
  return text;
}

}  // namespace exporter
