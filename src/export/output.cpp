/*
 * Collects output text in memory and sends it to standard output, to an existing target that is no
 * regular file, or to a temporary file beside the target. In the last case commit() renames the
 * temporary file over the target, so an earlier file there stays whole until then. The destructor
 * removes a temporary file that was not committed, and a signal handler does the same on an
 * interrupt. Bytes still buffered reach the output only through commit(), which comes last.
 */
#include "export/output.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "export/errors.hpp"
#include "export/source.hpp"

namespace exporter {
namespace {
constexpr std::size_t kBlock = 1 << 20;

// The temporary file being written, for the handler of an interrupt or a
// termination request to remove before the process ends as the signal asks.
// A signal handler can reach nothing else, hence this process-wide state.
char pending[4096];
volatile std::sig_atomic_t has_pending = 0;
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction previous[3];

extern "C" void remove_pending(int sig) {
  if (has_pending) ::unlink(pending);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void watch(const std::string& path) {
  // A path that does not fit leaves has_pending 0, so unwatch() has no handlers to restore.
  if (path.size() >= sizeof pending) return;
  std::memcpy(pending, path.c_str(), path.size() + 1);
  has_pending = 1;
  struct sigaction sa {};
  sa.sa_handler = remove_pending;
  sigemptyset(&sa.sa_mask);
  for (int i = 0; i < 3; ++i) ::sigaction(kSignals[i], &sa, &previous[i]);
}

void unwatch() {
  if (!has_pending) return;
  has_pending = 0;
  for (int i = 0; i < 3; ++i) ::sigaction(kSignals[i], &previous[i], nullptr);
}
}  // namespace

Output::Output(std::optional<std::filesystem::path> target) : target_(std::move(target)) {
  buffer_.reserve(kBlock + (kBlock >> 2));
  if (!target_) {
    fd_ = STDOUT_FILENO;
    return;
  }
  struct stat st;
  const std::string name = target_->string();
  // A device or pipe is written directly, since a rename would replace it with a regular file.
  if (::stat(name.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    if (S_ISDIR(st.st_mode)) fail("--output: " + name + " is a directory", 0);
    fd_ = ::open(name.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd_ < 0) fail("--output: cannot open " + name, errno);
    own_fd_ = true;
    return;
  }
  // Staying in the target's directory keeps the rename within one file system: out/a.csv is staged
  // as out/.a.csv.XXXXXX, the X's filled in by mkstemp.
  const std::filesystem::path dir = target_->parent_path().empty() ? "." : target_->parent_path();
  std::string pattern =
      (dir / std::string(".").append(target_->filename().string()).append(".XXXXXX")).string();
  fd_ = ::mkstemp(pattern.data());
  if (fd_ < 0) fail("--output: cannot create a file in " + dir.string(), errno);
  own_fd_ = true;
  temp_ = pattern;
  watch(temp_);
  // mkstemp makes the file private; give it the mode a new file would have.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd_, 0666 & ~mask);
}

Output::~Output() {
  if (own_fd_ && fd_ >= 0) ::close(fd_);
  if (!committed_ && !temp_.empty()) ::unlink(temp_.c_str());
  if (!temp_.empty()) unwatch();
}

void Output::fail(const std::string& what, int err) {
  throw WorkError(err ? what + ": " + std::strerror(err) : what);
}

void Output::write(std::string_view bytes) {
  if (buffer_.size() + bytes.size() > kBlock) drain();
  // From 65536 bytes up a piece skips the copy; the buffer goes out first to keep the order.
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
    // Cleared before close, so that the destructor does not close the descriptor again if fail()
    // throws.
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
