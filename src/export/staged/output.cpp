#include "staged/output.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <random>

#include "errors/errors.hpp"
#include "staged/stop_signals.hpp"
#include "staged/temp_names.hpp"

namespace exporter {
namespace {
constexpr std::size_t kBlock = 1 << 20;

// The temporary name being written, for the handler of an interrupt, a
// termination request or a hang-up to remove before the process ends as the
// signal asks. A signal handler can reach nothing else, hence this
// process-wide state, and a lock-free atomic for its state, as any thread
// may run the handler while this one goes on.
char pending[PATH_MAX + 1];
constexpr int kNone = 0, kNamed = 1, kEnding = 2;
std::atomic<int> state{kNone};
static_assert(std::atomic<int>::is_always_lock_free);
StopSignals handlers;

extern "C" void remove_pending(int sig) {
  if (state.exchange(kEnding) == kNamed) ::unlink(pending);
  ::signal(sig, SIG_DFL);
  ::raise(sig);  // delivered as the handler returns, the signal being blocked in it
}

// The handler is ending the run on another thread: nothing more is done here.
[[noreturn]] void wait_for_the_end() {
  for (;;) ::pause();
}

// The handlers, in place before any file is made; the three signals
// blocked in each, so that one handler ends the run.
void install_handlers() {
  handlers.install(remove_pending, true);
}

void restore_handlers() {
  handlers.restore();
}

// Names the temporary file before it is made, so that no moment passes
// with a file the handler does not know.
bool watch(const std::string& path) {
  if (path.size() >= sizeof pending) return false;
  int was = kNamed;
  if (!state.compare_exchange_strong(was, kNone) && was == kEnding) wait_for_the_end();
  std::memcpy(pending, path.c_str(), path.size() + 1);
  was = kNone;
  if (!state.compare_exchange_strong(was, kNamed)) wait_for_the_end();
  return true;
}

// After the file is made: a handler that ran on another thread meanwhile
// may have found no file to remove, so this one removes it.
void made(const std::string& path) {
  if (state.load() == kEnding) {
    ::unlink(path.c_str());
    wait_for_the_end();
  }
}

void unwatch() {
  int was = kNamed;
  if (!state.compare_exchange_strong(was, kNone) && was == kEnding) wait_for_the_end();
}

std::string parent_of(const std::string& path) {
  const std::string dir = std::filesystem::path(path).parent_path().string();
  return dir.empty() ? "." : dir;
}

std::string base_of(const std::string& path) {
  return std::filesystem::path(path).filename().string();
}

}  // namespace

// This machine's name as it goes into a temporary name: its letters, digits
// and hyphens, at most 32 ("host" when it has none).
std::string host_mark() {
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0) host[0] = 0;
  std::string kept;
  for (const char* c = host; *c && kept.size() < 32; ++c) {
    if (std::isalnum(static_cast<unsigned char>(*c)) || *c == '-') kept += *c;
  }
  return kept.empty() ? "host" : kept;
}

// ".NAME.sliptf-export.HOST." for the file NAME in `dir`: the start of the
// temporary names of every export to it from this machine, NAME shortened
// as far as the longest name the directory takes requires (the process
// number and six letters add 18 characters at most). The machine's name
// keeps a run from taking for stale the file of a live process on another
// machine that shares the directory (its process numbers are not ours).
constexpr const char* kMark = ".sliptf-export.";
std::string temp_prefix(const std::string& dir, const std::string& name) {
  long longest = ::pathconf(dir.c_str(), _PC_NAME_MAX);
  if (longest <= 0) longest = NAME_MAX;
  const std::string host = host_mark() + ".";
  const long room = longest - 1 - 15 - static_cast<long>(host.size()) - 10 - 1 - 6;
  std::string kept = name;
  if (room < 1) kept.clear();
  if (static_cast<long>(kept.size()) > room && room >= 1)
    kept.resize(static_cast<std::size_t>(room));
  return "." + kept + kMark + host;
}

std::string temp_name(const std::string& prefix) {
  static std::mt19937 random{std::random_device{}()};
  static constexpr char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string name = prefix + std::to_string(::getpid()) + ".";
  for (int i = 0; i < 6; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
  return name;
}

namespace {
// Removes the temporary files that exports to the same file left when they
// were killed: those of `prefix` whose process is gone.
void remove_stale(const std::string& dir, const std::string& prefix) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  const pid_t self = ::getpid();
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (!name.starts_with(prefix)) continue;
    std::string_view rest = name.substr(prefix.size());
    const std::size_t dot = rest.find('.');
    if (dot == 0 || dot == std::string_view::npos || dot > 10 || rest.size() != dot + 7) continue;
    if (rest.substr(0, dot).find_first_not_of("0123456789") != std::string_view::npos) continue;
    const long pid = std::stol(std::string(rest.substr(0, dot)));
    if (pid <= 0 || pid > INT_MAX || pid == self) continue;
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    struct stat st;
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
      ::unlinkat(::dirfd(d), e->d_name, 0);
    }
  }
  ::closedir(d);
}

// The descriptor behind a link of /proc/self/fd (/dev/stdout, /dev/fd/3),
// or -1 for another link of /proc.
int descriptor_of(const std::string& link) {
  struct stat a, b;
  if (::stat(parent_of(link).c_str(), &a) != 0 || ::stat("/proc/self/fd", &b) != 0) return -1;
  if (a.st_dev != b.st_dev || a.st_ino != b.st_ino) return -1;
  const std::string n = base_of(link);
  if (n.empty() || n.size() > 9 || n.find_first_not_of("0123456789") != std::string::npos)
    return -1;
  return std::stoi(n);
}
}  // namespace

Output::Output(std::optional<std::filesystem::path> target) : target_(std::move(target)) {}

Output::~Output() {
  if (own_fd_ && fd_ >= 0) ::close(fd_);
  if (!committed_ && linked_) ::unlink(temp_.c_str());
  if (!file_.empty()) {
    unwatch();
    restore_handlers();
  }
}

void Output::fail(const std::string& what, int err) {
  throw WorkError(err ? what + ": " + std::strerror(err) : what);
}

// What the target names, followed link by link to the end, without touching
// anything: standard output, a regular file to stage (new or replacing one),
// something to open and write as it is, an open descriptor of this process,
// or a fault to report once it is written.
Output::Destination Output::resolve() const {
  Destination d;
  if (!target_) return d;
  const std::string given = target_->string();
  const auto failed = [&](std::string what, int err) {
    d.kind = Destination::failed;
    d.what = std::move(what);
    d.err = err;
    return d;
  };
  std::string p = given;
  for (int hops = 0;; ++hops) {
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0) {
      if (errno != ENOENT) return failed("--output: cannot use " + p, errno);
      d.kind = Destination::file;  // a new file
      d.path = p;
      return d;
    }
    if (!S_ISLNK(st.st_mode)) {
      if (S_ISDIR(st.st_mode)) return failed("--output: " + p + " is a directory", 0);
      d.path = p;
      if (S_ISREG(st.st_mode)) {
        d.kind = Destination::file;
        d.existing = st;
      } else {
        d.kind = Destination::direct;  // a device, a pipe, a socket
      }
      return d;
    }
    if (hops == 40) return failed("--output: " + given, ELOOP);
    const std::string dir = parent_of(p);
    struct statfs fs;
    if (::statfs(dir.c_str(), &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC) {
      // An open file of a process: written as it is open, never replaced.
      d.path = p;
      d.descriptor = descriptor_of(p);
      d.kind = d.descriptor >= 0 ? Destination::open_fd : Destination::direct;
      return d;
    }
    char to[PATH_MAX];
    const ssize_t n = ::readlink(p.c_str(), to, sizeof to);
    if (n < 0) return failed("--output: cannot use " + p, errno);
    if (static_cast<std::size_t>(n) == sizeof to) {
      return failed("--output: cannot use " + p, ENAMETOOLONG);
    }
    const std::string next(to, static_cast<std::size_t>(n));
    p = next.starts_with('/') ? next : dir + "/" + next;
  }
}

bool Output::stages() const {
  return opened_ ? !file_.empty() : resolve().kind == Destination::file;
}

// The first write: what the target names decides how it is written.
void Output::open() {
  opened_ = true;
  buffer_.reserve(kBlock + (kBlock >> 2));
  const Destination d = resolve();
  const auto direct = [&](const std::string& name) {
    fd_ = ::open(name.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) fail("--output: cannot open " + name, errno);
    own_fd_ = true;
  };
  switch (d.kind) {
    case Destination::standard:
      fd_ = STDOUT_FILENO;
      return;
    case Destination::failed:
      fail(d.what, d.err);
    case Destination::file:
      open_file(d.path, d.existing ? &*d.existing : nullptr);
      return;
    case Destination::direct:
      direct(d.path);
      return;
    case Destination::open_fd:
      if ((fd_ = ::fcntl(d.descriptor, F_DUPFD_CLOEXEC, 0)) >= 0) {
        own_fd_ = true;
      } else {
        direct(d.path);
      }
      return;
  }
}

bool Output::begin_at(std::size_t offset) {
  if (!opened_) open();
  if (file_.empty()) return false;
  drain();
  if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) {
    fail("cannot write " + target_->string(), errno);
  }
  return true;
}

void Output::write_at(std::size_t offset, std::string_view bytes) {
  drain();
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::pwrite(fd_, p, left, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("cannot write " + target_->string(), errno);
    }
    p += n;
    offset += static_cast<std::size_t>(n);
    left -= static_cast<std::size_t>(n);
  }
}

void Output::move(std::size_t from, std::size_t to, std::size_t length) {
  drain();
  // Piece by piece, from the end that the move does not overwrite before it
  // is read.
  std::string piece(std::min(length, kBlock), '\0');
  for (std::size_t done = 0; done < length;) {
    const std::size_t n = std::min(piece.size(), length - done);
    const std::size_t at = to > from ? length - done - n : done;
    for (std::size_t got = 0; got < n;) {
      const ssize_t r =
          ::pread(fd_, piece.data() + got, n - got, static_cast<off_t>(from + at + got));
      if (r <= 0) {
        if (r < 0 && errno == EINTR) continue;
        fail("cannot write " + target_->string(), r < 0 ? errno : EIO);
      }
      got += static_cast<std::size_t>(r);
    }
    write_at(to + at, std::string_view(piece.data(), n));
    done += n;
  }
  if (::lseek(fd_, static_cast<off_t>(to + length), SEEK_SET) < 0) {
    fail("cannot write " + target_->string(), errno);
  }
}

void Output::cut_to(std::size_t size) {
  drain();
  if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) {
    fail("cannot write " + target_->string(), errno);
  }
  reserved_ = false;
}

// The blocks allocated at once rather than one write after another as the
// file grows (on ext4, a quarter less time in write()). Only a help: where
// the file system cannot reserve the room (no fallocate, or not that much
// free), the bytes are written all the same, and fail there if they must.
void Output::reserve(std::size_t size) {
  if (!opened_ || file_.empty()) return;
  reserved_ = true;  // the length may have changed even where the call fails
  if (::fallocate(fd_, 0, 0, static_cast<off_t>(size)) != 0) {
    // kept as it is
  }
}

void Output::open_file(const std::string& file, const struct stat* existing) {
  if (existing) {
    // Replaced only where it could have been written.
    if (::faccessat(AT_FDCWD, file.c_str(), W_OK, AT_EACCESS) != 0) {
      fail("--output: cannot write " + file, errno);
    }
    if (existing->st_nlink > 1) {
      fail("--output: " + file + " has " + std::to_string(existing->st_nlink) +
               " hard links, which a new file in its place would part: remove it first or "
               "name another file",
           0);
    }
  }
  file_ = file;
  dir_ = parent_of(file);
  const std::string prefix = temp_prefix(dir_, base_of(file));
  remove_stale(dir_, prefix);
  install_handlers();
  fd_ = ::open(dir_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  if (fd_ >= 0) {
    anonymous_ = true;
  } else {
    // A file system without files of no name: a temporary name instead.
    for (int tries = 0;; ++tries) {
      temp_ = dir_ + "/" + temp_name(prefix);
      if (!watch(temp_)) fail("--output: cannot create a file in " + dir_, ENAMETOOLONG);
      fd_ = ::open(temp_.c_str(), O_CREAT | O_EXCL | O_RDWR | O_NOCTTY | O_CLOEXEC, 0666);
      if (fd_ >= 0) {
        made(temp_);
        break;
      }
      const int err = errno;
      unwatch();
      if (err != EEXIST || tries == 100) fail("--output: cannot create a file in " + dir_, err);
    }
    linked_ = true;
  }
  own_fd_ = true;
  if (existing) {
    // The replaced file's owner (where the process may give it) and mode.
    if (::geteuid() == 0 && ::fchown(fd_, existing->st_uid, existing->st_gid) != 0) {
      // kept as this process's
    }
    ::fchmod(fd_, existing->st_mode & 07777);
  }
}

void Output::write(std::string_view bytes) {
  if (!opened_) open();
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
  if (!opened_) open();
  drain();
  if (reserved_) {
    const off_t end = ::lseek(fd_, 0, SEEK_CUR);
    if (end < 0) fail("cannot write " + target_->string(), errno);
    cut_to(static_cast<std::size_t>(end));
  }
  std::string named;  // the name the file of no name was given
  if (anonymous_) {
    // The file gets a name: the target's own when there is no file there,
    // else a temporary one, renamed over the target.
    const auto link_as = [&](const std::string& name) {
      char proc[64];
      std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd_);
      if (::linkat(AT_FDCWD, proc, AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
      if (errno != ENOENT) return false;
      return ::linkat(fd_, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0;
    };
    struct stat st;
    if (::lstat(file_.c_str(), &st) != 0 && errno == ENOENT) {
      if (link_as(file_)) {
        named = file_;
      } else if (errno != EEXIST) {
        fail("cannot put " + file_ + " in place", errno);
      }
    }
    const std::string prefix = temp_prefix(dir_, base_of(file_));
    for (int tries = 0; named.empty(); ++tries) {
      temp_ = dir_ + "/" + temp_name(prefix);
      if (!watch(temp_)) fail("cannot put " + file_ + " in place", ENAMETOOLONG);
      if (link_as(temp_)) {
        made(temp_);
        named = temp_;
        linked_ = true;
        break;
      }
      const int err = errno;
      unwatch();
      if (err != EEXIST || tries == 100) fail("cannot put " + file_ + " in place", err);
    }
  }
  if (own_fd_) {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) {
      const int err = errno;
      if (named == file_) ::unlink(file_.c_str());
      fail("cannot write " + target_->string(), err);
    }
  }
  if (linked_) {
    if (::rename(temp_.c_str(), file_.c_str()) != 0) {
      fail("cannot put " + file_ + " in place", errno);
    }
    linked_ = false;
    unwatch();
  }
  committed_ = true;
}

void refuse_same_file(const std::optional<std::filesystem::path>& output,
                      const std::filesystem::path& input, const char* option) {
  if (!output) return;
  struct stat a, b;
  if (::stat(output->c_str(), &a) != 0 || ::stat(input.c_str(), &b) != 0) return;
  if (!S_ISREG(a.st_mode) || a.st_dev != b.st_dev || a.st_ino != b.st_ino) return;
  throw InputError("--output: " + output->string() + " is the file given to " + option + " (" +
                   input.string() + "), which it would replace");
}

}  // namespace exporter
