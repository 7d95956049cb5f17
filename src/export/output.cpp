#include "export/output.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "export/source.hpp"

namespace exporter {
namespace {
constexpr std::size_t kBlock = 1 << 20;
}

Output::Output(std::optional<std::filesystem::path> target) : target_(std::move(target)) {
  buffer_.reserve(kBlock + (kBlock >> 2));
  if (!target_) {
    fd_ = STDOUT_FILENO;
    return;
  }
  struct stat st;
  const std::string name = target_->string();
  if (::stat(name.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    if (S_ISDIR(st.st_mode)) fail("--output: " + name + " is a directory", 0);
    fd_ = ::open(name.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd_ < 0) fail("--output: cannot open " + name, errno);
    own_fd_ = true;
    return;
  }
  const std::filesystem::path dir = target_->parent_path().empty() ? "." : target_->parent_path();
  std::string pattern =
      (dir / std::string(".").append(target_->filename().string()).append(".XXXXXX")).string();
  fd_ = ::mkstemp(pattern.data());
  if (fd_ < 0) fail("--output: cannot create a file in " + dir.string(), errno);
  own_fd_ = true;
  temp_ = pattern;
  // mkstemp makes the file private; give it the mode a new file would have.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd_, 0666 & ~mask);
}

Output::~Output() {
  if (own_fd_ && fd_ >= 0) ::close(fd_);
  if (!committed_ && !temp_.empty()) ::unlink(temp_.c_str());
}

void Output::fail(const std::string& what, int err) {
  throw WorkError(err ? what + ": " + std::strerror(err) : what);
}

void Output::write(std::string_view bytes) {
  if (buffer_.size() + bytes.size() > kBlock) drain();
  if (bytes.size() >= kBlock / 16) {
    drain();
    put(bytes);  // large enough to go out as it is
  } else {
    buffer_.append(bytes);
  }
}

void Output::drain() {
  put(buffer_);
  buffer_.clear();
}

void Output::put(std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd_, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(target_ ? "cannot write " + target_->string() : "cannot write to standard output",
           errno);
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

void Output::commit() {
  drain();
  if (own_fd_) {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) fail("cannot write " + target_->string(), errno);
  }
  if (!temp_.empty()) {
    if (::rename(temp_.c_str(), target_->c_str()) != 0) {
      fail("cannot put " + target_->string() + " in place", errno);
    }
  }
  committed_ = true;
}

}  // namespace exporter
