/*
 * Checks a target directory, collects new files in a staging directory and moves them into place
 * with renames. Control runs from the constructor's checks through begin(), the writes and
 * end_if_interrupted() to commit(); the destructor clears up whatever was not committed. What the
 * constructor finds, in exists_ and had_subdirectory_, decides where begin() stages and which
 * renames commit() makes. The stop flag and signal number belong to the whole process, since a
 * signal handler has no object to reach, so two directories staged at once would share them.
 */
#include "staged/directory.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "errors/errors.hpp"
#include "staged/stop_signals.hpp"
#include "staged/temp_names.hpp"

namespace exporter {
namespace {

namespace fs = std::filesystem;

// The signal that stopped the work, for the handler to set and the work to
// see: all a handler may touch.
std::atomic<bool> stop_asked{false};
std::atomic<int> stop_signal{0};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free);
StopSignals handlers;

extern "C" void ask_stop(int sig) {
  // The number goes in before the flag, so whoever sees the flag set also finds the signal that
  // set it.
  stop_signal.store(sig);
  stop_asked.store(true);
}

void install_handlers() {
  handlers.install(ask_stop, false);
}

void restore_handlers() {
  handlers.restore();
}

// The error number is passed in because a call made before this one, such as close(), may change
// errno.
[[noreturn]] void fail(const std::string& what, int err) {
  throw WorkError(what + ": " + std::strerror(err));
}

std::string shown(const fs::path& p) {
  return p.string();
}

// renameat2 with flags, where the system has it.
int rename_with(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
  return ::renameat2(from_dir, from, to_dir, to, flags);
}

}  // namespace

StagedDirectory::StagedDirectory(fs::path dir, Layout layout)
    : dir_(std::move(dir)), layout_(std::move(layout)) {
  // DIR/ is DIR.
  while (!dir_.has_filename() && dir_.has_relative_path()) dir_ = dir_.parent_path();
  // Without its trailing slash `out/` is `out`, so filename() and parent_path() give a real name
  // and folder here and in begin().
  struct stat st;
  // stat() follows a link, so DIR may be a link to a directory; the names inside go through
  // lstat(), as a rename would replace the link itself.
  if (::stat(dir_.c_str(), &st) != 0) {
    if (errno != ENOENT) fail("cannot look at " + shown(dir_), errno);
    const fs::path parent = dir_.has_parent_path() ? dir_.parent_path() : fs::path(".");
    struct stat ps;
    if (::stat(parent.c_str(), &ps) != 0 || !S_ISDIR(ps.st_mode)) {
      throw InputError("--output: " + shown(dir_) + ": its folder " + shown(parent) +
                       " does not exist");
    }
    return;
  }
  if (!S_ISDIR(st.st_mode)) {
    throw InputError("--output: " + shown(dir_) +
                     " is not a directory (the export writes a "
                     "directory of files there)");
  }
  exists_ = true;
  const auto refuse = [&](const fs::path& p, const std::string& why) {
    throw InputError("--output: " + shown(p) + " " + why + ": remove it or name another directory");
  };
  for (const std::string& name : layout_.files) {
    const fs::path p = dir_ / name;
    if (::lstat(p.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
      refuse(p, "is not a regular file, which the export would replace");
    }
  }
  const fs::path sub = dir_ / layout_.subdirectory;
  if (::lstat(sub.c_str(), &st) != 0) return;
  if (!S_ISDIR(st.st_mode)) refuse(sub, "is not a directory, which the export would replace");
  had_subdirectory_ = true;
  std::error_code ec;
  // A listing error ends the loop with ec set. It is checked after the loop, so a half-read folder
  // does not pass as one holding only own files.
  for (fs::directory_iterator it(sub, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    struct stat es;
    if (::lstat(it->path().c_str(), &es) != 0 || !S_ISREG(es.st_mode) || !layout_.own_file(name)) {
      refuse(it->path(),
             "is not a file this export writes, and would go with the folder it replaces");
    }
  }
  if (ec) fail("cannot read " + shown(sub), ec.value());
}

StagedDirectory::~StagedDirectory() {
  if (!committed_) remove_staging();
  if (staging_fd_ >= 0) ::close(staging_fd_);
  if (sub_fd_ >= 0) ::close(sub_fd_);
  // Before the raise below: with ask_stop still in place the signal would only be recorded again.
  restore_handlers();
  // A signal that came once the work was done ends the process now, as it
  // asked.
  if (stop_asked.exchange(false)) ::raise(stop_signal.load());
}

void StagedDirectory::remove_staging() noexcept {
  // Empty before begin() and once the staging directory has been moved or removed, so a second
  // call does nothing.
  if (staging_.empty()) return;
  std::error_code ec;
  fs::remove_all(staging_, ec);
}

void StagedDirectory::begin() {
  // Cleared before the handlers go in; the other way round, a signal arriving in between would be
  // lost.
  stop_asked = false;
  install_handlers();
  const fs::path where = exists_ ? dir_ : (dir_.has_parent_path() ? dir_.parent_path() : ".");
  const std::string prefix =
      temp_prefix(where.string(), exists_ ? layout_.subdirectory : dir_.filename().string());
  for (int attempt = 0;; ++attempt) {
    const fs::path p = where / temp_name(prefix);
    if (::mkdir(p.c_str(), 0777) == 0) {
      staging_ = p;
      break;
    }
    // A taken name is tried again with a new one; attempts 0 to 100 may collide, and the 102nd
    // failure is reported.
    if (errno != EEXIST || attempt > 100) fail("cannot make a directory in " + shown(where), errno);
  }
  staging_fd_ = ::open(staging_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (staging_fd_ < 0) fail("cannot open " + shown(staging_), errno);
  if (::mkdirat(staging_fd_, layout_.subdirectory.c_str(), 0777) != 0) {
    fail("cannot make a directory in " + shown(staging_), errno);
  }
  sub_fd_ = ::openat(staging_fd_, layout_.subdirectory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (sub_fd_ < 0) fail("cannot open " + shown(staging_ / layout_.subdirectory), errno);
}

void StagedDirectory::write_at(int dirfd, const std::string& name, std::string_view bytes,
                               const std::string& where) const {
  // O_EXCL makes a name written twice an error instead of overwriting the first file.
  const int fd = ::openat(dirfd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) fail("cannot write " + where, errno);
  std::size_t done = 0;
  // write() may take only part: of 10000 bytes, 4096 taken leaves 5904 to send from offset 4096.
  // Empty input leaves an empty file.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      fail("cannot write " + where, err);
    }
    done += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only at close, so its result counts too.
  if (::close(fd) != 0) fail("cannot write " + where, errno);
}

void StagedDirectory::write_in_subdirectory(const std::string& name, std::string_view bytes) const {
  // The destructor gives the turn back even when write_at throws; otherwise four failed writes
  // would leave every later one waiting.
  struct Turn {
    std::counting_semaphore<>& s;
    explicit Turn(std::counting_semaphore<>& sem) : s(sem) { s.acquire(); }
    ~Turn() { s.release(); }
  } turn(making_);
  write_at(sub_fd_, name, bytes, shown(final_path(name)));
}

void StagedDirectory::write_top(const std::string& name, std::string_view bytes) const {
  write_at(staging_fd_, name, bytes, shown(dir_ / name));
}

const std::atomic<bool>& StagedDirectory::interrupted() const {
  return stop_asked;
}

void StagedDirectory::end_if_interrupted() {
  if (!stop_asked) return;
  // Removed before the raise, because the signal's default action ends the process without running
  // destructors.
  remove_staging();
  staging_.clear();
  const int sig = stop_signal.load();
  restore_handlers();
  ::signal(sig, SIG_DFL);
  ::raise(sig);
  ::_exit(128 + sig);  // a signal the process blocks
}

void StagedDirectory::commit() {
  // The last look at the flag: a signal after this does not halt the renames, and the destructor
  // raises it afterwards.
  if (stop_asked) end_if_interrupted();
  if (!exists_) {
    // The whole directory into place; never over one made meanwhile.
    if (rename_with(AT_FDCWD, staging_.c_str(), AT_FDCWD, dir_.c_str(), RENAME_NOREPLACE) != 0) {
      fail("cannot put " + shown(dir_) + " in place", errno);
    }
    committed_ = true;
    // The staging directory is now DIR itself, so its old path must no longer be used for removal.
    staging_.clear();
    return;
  }
  const fs::path sub = dir_ / layout_.subdirectory;
  const std::string staged_sub = layout_.subdirectory;
  // The new subdirectory in the old one's place, the old one kept in the
  // staging directory until the top files are in place.
  const unsigned flags = had_subdirectory_ ? RENAME_EXCHANGE : RENAME_NOREPLACE;
  if (rename_with(staging_fd_, staged_sub.c_str(), AT_FDCWD, sub.c_str(), flags) != 0) {
    fail("cannot put " + shown(sub) + " in place", errno);
  }
  // Each listed file must have been written with write_top() by now; a missing one fails its
  // rename and takes the new subdirectory back out.
  for (const std::string& name : layout_.files) {
    const fs::path target = dir_ / name;
    if (::renameat(staging_fd_, name.c_str(), AT_FDCWD, target.c_str()) != 0) {
      // Kept before the renames below, which may overwrite errno.
      const int err = errno;
      // The old subdirectory back (the top files renamed before it stay
      // replaced: a rename cannot be undone once the old file is gone).
      if (had_subdirectory_) {
        rename_with(staging_fd_, staged_sub.c_str(), AT_FDCWD, sub.c_str(), RENAME_EXCHANGE);
      } else {
        ::renameat(AT_FDCWD, sub.c_str(), staging_fd_, staged_sub.c_str());
      }
      fail("cannot put " + shown(target) + " in place", err);
    }
  }
  committed_ = true;
  remove_staging();  // with the old subdirectory's files
  staging_.clear();
}

}  // namespace exporter
