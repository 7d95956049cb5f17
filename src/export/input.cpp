#include "export/input.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "export/errors.hpp"

namespace exporter {
namespace {

// Closes the file however reading ends.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

std::string mib(std::size_t bytes) {
  return std::to_string(bytes >> 20) + " MiB";
}

}  // namespace

std::string read_input(const std::filesystem::path& path, const std::string& option, bool lines,
                       const std::string& named) {
  const std::string name = named.empty() ? path.string() : named;
  const std::string head = option.empty() ? std::string() : option + ": ";
  const auto refuse = [&](const std::string& what) { throw InputError(head + name + ": " + what); };
  const auto cannot = [&](int err) {
    throw InputError(head + "cannot read " + name + ": " + std::strerror(err));
  };
  const Fd in{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY)};
  if (in.fd < 0) cannot(errno);
  struct stat st {};
  if (::fstat(in.fd, &st) != 0) cannot(errno);
  if (S_ISDIR(st.st_mode)) cannot(EISDIR);
  if (S_ISREG(st.st_mode) && static_cast<std::size_t>(st.st_size) > max_input_bytes) {
    refuse("larger than the " + mib(max_input_bytes) + " allowed");
  }

  // Pieces shorter than a line may be, so that a line too long is found
  // where the last line end is too far behind.
  constexpr std::size_t kPiece = 256 << 10;
  std::string text;
  // A file's size is known (room for the read that finds its end too).
  if (S_ISREG(st.st_mode)) text.reserve(static_cast<std::size_t>(st.st_size) + kPiece);
  static_assert(kPiece < max_line_bytes);
  std::size_t line_start = 0;  // where the line being read began
  long line = 1;               // its number
  for (;;) {
    const std::size_t at = text.size();
    // Grows geometrically, so the whole read stays linear in the size.
    if (text.capacity() < at + kPiece) text.reserve(std::max(2 * text.capacity(), at + kPiece));
    text.resize(at + kPiece);
    const ssize_t n = ::read(in.fd, text.data() + at, kPiece);
    if (n < 0) {
      const int err = errno;
      text.resize(at);
      if (err == EINTR) continue;
      cannot(err);
    }
    text.resize(at + static_cast<std::size_t>(n));
    if (text.size() > max_input_bytes)
      refuse("larger than the " + mib(max_input_bytes) + " allowed");
    if (!lines) {
      if (n == 0) break;
      continue;
    }
    // Only the new bytes are looked at: the line that ends in them first
    // (the lines after it are shorter than a piece), or the line that goes
    // on through them.
    const char* begin = text.data() + at;
    const auto length = static_cast<std::size_t>(n);
    const auto* nl = static_cast<const char*>(std::memchr(begin, '\n', length));
    const std::size_t stop = nl ? static_cast<std::size_t>(nl - text.data()) : text.size();
    if (stop - line_start > max_line_bytes) {
      refuse("line " + std::to_string(line) + " is longer than the " + mib(max_line_bytes) +
             " allowed");
    }
    if (nl) {
      line += static_cast<long>(std::count(nl, begin + length, '\n'));
      const auto* last = static_cast<const char*>(::memrchr(begin, '\n', length));
      line_start = static_cast<std::size_t>(last - text.data()) + 1;
    }
    if (n == 0) break;
  }
  return text;
}

}  // namespace exporter
