/*
 * Runs the tool under test as a child process, feeds it input and gathers its output, standard
 * error and exit status. The ToolProcess constructor forks; the child sets up its descriptors,
 * limits and user before it execs the binary, while the parent keeps the writing end of the input
 * and, for a pipe or terminal, the reading end of the output. Output then collects in pipe_text_;
 * otherwise it lands in a file under capture_ that is read on demand. A child that has been waited
 * for goes through reap, which keeps its status and sets pid_ to -1, and the other methods test
 * pid_ before they signal or wait. A test that wants a restricted user calls restricted_user
 * first, since that call stages the copy of the binary which the constructor looks up.
 */
#include "support/tool_process.hpp"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace testing_support {
namespace fs = std::filesystem;

namespace {

// mkdtemp fills in the X's inside the string's own buffer, so the pattern returned is the name of
// the directory made. Its mode is 0700: another user cannot enter it until the permissions are
// widened.
fs::path make_temp_dir() {
  std::string pattern = (fs::temp_directory_path() / "sliptf-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

}  // namespace

TempDir::TempDir() : path_(make_temp_dir()) {}

TempDir::~TempDir() {
  // With an error code the filesystem calls report instead of throwing, which a destructor must
  // not do.
  std::error_code ec;
  // Restore permissions a test may have taken away, so everything can go.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

namespace {

// The copies of binaries made for a restricted user, by the binary they
// copy, in one directory open to everyone, removed when the test program ends.
struct StagedCopies {
  // Empty until the first copy is staged; the destructor then has nothing to remove.
  fs::path dir;
  std::map<fs::path, fs::path> copies;
  ~StagedCopies() {
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }
};

// A local static lives until normal exit. Forked children leave by _exit or exec, neither of which
// runs its destructor, so a child cannot delete the copies the parent still uses.
StagedCopies& staged() {
  static StagedCopies copies;
  return copies;
}

constexpr fs::perms open_to_all = fs::perms::owner_all | fs::perms::group_read |
                                  fs::perms::group_exec | fs::perms::others_read |
                                  fs::perms::others_exec;

// A copy of `binary` in the directory of copies (its programs link nothing
// of the build's tree, so the file alone runs anywhere).
void stage_copy(const fs::path& binary) {
  StagedCopies& s = staged();
  if (s.copies.contains(binary)) return;
  if (s.dir.empty()) {
    s.dir = make_temp_dir();
    fs::permissions(s.dir, open_to_all);
  }
  const fs::path copy = s.dir / binary.filename();
  fs::copy_file(binary, copy, fs::copy_options::overwrite_existing);
  fs::permissions(copy, open_to_all);
  s.copies[binary] = copy;
}

// The order matters: once setuid has given up root, the process may no longer change its groups.
// The early return serves an unprivileged test running as itself, for which setgroups would be
// refused.
bool switch_user(const RunAs& user) {
  if (user.uid == ::geteuid() && user.gid == ::getegid()) return true;
  return ::setgroups(0, nullptr) == 0 && ::setgid(user.gid) == 0 && ::setuid(user.uid) == 0;
}

// 0 when `user` can run `binary` in a directory under the temporary
// directory, 1 when it cannot reach them, 2 when the switch itself fails.
int probe(const RunAs& user, const fs::path& binary) {
  // The strings are built before the fork, so that the child makes plain system calls and
  // allocates nothing.
  const std::string bin = binary.string();
  const std::string tmp = fs::temp_directory_path().string();
  const pid_t pid = ::fork();
  if (pid < 0) return 2;
  // access() judges by the real ids, which setgid and setuid change together with the effective
  // ones when root calls them.
  if (pid == 0) {
    if (!switch_user(user)) ::_exit(2);
    ::_exit(::access(bin.c_str(), X_OK) == 0 && ::access(tmp.c_str(), X_OK) == 0 ? 0 : 1);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by a signal counts as a failed switch.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 2;
}

}  // namespace

fs::path restricted_binary(const fs::path& binary) {
  const auto found = staged().copies.find(binary);
  return found == staged().copies.end() ? binary : found->second;
}

// Root gets uid 65534, once a probe shows it can run the binary. Any other user gets its own ids
// back, for which switch_user does nothing. Otherwise the result is empty and why_not, unless
// null, holds the reason.
std::optional<RunAs> restricted_user(std::string* why_not, const fs::path& binary) {
  if (::geteuid() != 0) {
    // Permissions bind the test's own user unless it holds an override.
    TempDir dir;
    const fs::path file = dir / "probe";
    write_file(file, "x");
    // The owner may read but not write, so an open for writing that succeeds shows that
    // permissions are not enforced here.
    fs::permissions(file, fs::perms::owner_read);
    const int fd = ::open(file.c_str(), O_WRONLY);
    if (fd >= 0) {
      ::close(fd);
      if (why_not) *why_not = "file permissions do not bind this user";
      return std::nullopt;
    }
    return RunAs{::getuid(), ::getgid()};
  }
  const RunAs nobody{65534, 65534};
  int reach = probe(nobody, restricted_binary(binary));
  // A copy cures a binary out of reach, not a failed switch. For a build tree below a directory of
  // mode 0700, the first probe gives 1 and the second, on the copy, 0.
  if (reach == 1) {
    stage_copy(binary);
    reach = probe(nobody, restricted_binary(binary));
  }
  if (reach != 0) {
    if (why_not) {
      *why_not = reach == 2 ? "cannot switch to uid 65534"
                            : "uid 65534 cannot reach " + binary.filename().string() +
                                  " or the temporary directory";
    }
    return std::nullopt;
  }
  return nobody;
}

ToolProcess::ToolProcess(const fs::path& dir, ToolOptions options) : capture_(make_temp_dir()) {
  int in_fds[2];
  // Close-on-exec matters for the input pipe: if the tool inherited the writing end of its own
  // input, it would never see end of file. The descriptors made by dup2 do not carry the flag and
  // survive the exec.
  if (::pipe2(in_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  int out_fds[2] = {-1, -1};
  int master = -1;
  std::string slave;
  if (options.terminal) {
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
      throw std::runtime_error("no pseudo-terminal");
    slave = ::ptsname(master);
  } else if (options.output_pipe) {
    if (::pipe2(out_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    // One page: the tool soon blocks on its console unless the test reads.
    if (::fcntl(out_fds[0], F_SETPIPE_SZ, 4096) < 0)
      throw std::runtime_error("F_SETPIPE_SZ failed");
  }
  const std::string out = (capture_ / "stdout").string();
  // Earlier output is kept and appended to: with "abc" there already and "de" written by the tool,
  // the file reads "abcde".
  const int out_flags = O_WRONLY | O_CREAT | (options.earlier_output.empty() ? O_TRUNC : O_APPEND);
  if (!options.earlier_output.empty()) write_file(out, options.earlier_output);
  const std::string err = (capture_ / "stderr").string();
  const std::string where = dir.string();
  const std::string binary =
      options.user ? restricted_binary(SLIPTF_BINARY).string() : SLIPTF_BINARY;
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  // Each failure before the tool runs has its own exit status: 123 the size limit, 124 the
  // terminal, 125 the user, 126 the directory, 127 the exec.
  if (pid_ == 0) {
    int o = -1;
    if (options.terminal) {
      // A new session whose controlling terminal is the one opened first.
      if (::setsid() < 0) ::_exit(124);
      o = ::open(slave.c_str(), O_RDWR);
      if (o < 0) ::_exit(124);
      ::dup2(o, 0);
    } else {
      ::dup2(in_fds[0], 0);
      o = options.output_pipe ? out_fds[1] : ::open(out.c_str(), out_flags, 0644);
    }
    // Opened before the switch of user, because the restricted user cannot enter the capture
    // directory.
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(o, 1);
    // The flag belongs to the open file description, so on a terminal, where descriptors 0 and 1
    // share one, input becomes non-blocking too.
    if (options.nonblocking_output) ::fcntl(1, F_SETFL, ::fcntl(1, F_GETFL) | O_NONBLOCK);
    ::dup2(e, 2);
    // A descriptor of 2 or less is itself a standard stream and must stay open.
    if (o > 2) ::close(o);
    if (e > 2) ::close(e);
    // Restore default dispositions the test runner may have changed.
    ::signal(SIGHUP, SIG_DFL);
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGPIPE, SIG_DFL);
    ::signal(SIGALRM, SIG_DFL);
    // Past the limit a write raises SIGXFSZ: by default that kills the tool, while ignored, a
    // disposition that outlasts the exec, it lets the write fail with EFBIG.
    if (options.file_size_limit > 0) {
      ::signal(SIGXFSZ, options.sigxfsz_default ? SIG_DFL : SIG_IGN);
      const rlimit limit{options.file_size_limit, options.file_size_limit};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(123);
    }
    if (options.user && !switch_user(*options.user)) ::_exit(125);
    if (::chdir(where.c_str()) != 0) ::_exit(126);
    // A pending alarm survives the exec, and SIGALRM at its default ends a tool that overruns.
    if (options.time_limit_s > 0) ::alarm(options.time_limit_s);
    ::execl(binary.c_str(), binary.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(in_fds[0]);
  // Input and output are two descriptors of one master, so each can be closed alone. Closing the
  // input does not hang up the terminal while output_ is open.
  if (options.terminal) {
    ::close(in_fds[1]);
    input_ = master;
    terminal_ = slave;
    piped_ = true;
    output_ = ::fcntl(master, F_DUPFD_CLOEXEC, 0);
    ::fcntl(output_, F_SETFL, ::fcntl(output_, F_GETFL) | O_NONBLOCK);
    return;
  }
  input_ = in_fds[1];
  // The parent must give up its writing end, or read_pipe would never meet the end of the output.
  if (options.output_pipe) {
    ::close(out_fds[1]);
    piped_ = true;
    output_ = out_fds[0];
    ::fcntl(output_, F_SETFL, ::fcntl(output_, F_GETFL) | O_NONBLOCK);
  }
}

ToolProcess::~ToolProcess() {
  if (input_ >= 0) ::close(input_);
  if (output_ >= 0) ::close(output_);
  // Waiting after the kill leaves no zombie, and the tool is gone before its capture directory is
  // removed.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  std::error_code ec;
  fs::remove_all(capture_, ec);
}

// Blocks while the tool's input pipe is full. SIGPIPE stays ignored in the test program
// afterwards; the constructor restores it in each child.
void ToolProcess::write_input(std::string_view bytes) {
  // The tool may end before reading everything; a broken pipe is not an error here.
  ::signal(SIGPIPE, SIG_IGN);
  while (!bytes.empty()) {
    const ssize_t n = ::write(input_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void ToolProcess::close_input() {
  if (input_ >= 0) ::close(input_);
  // The -1 lets wait and the destructor follow an earlier close without closing a reused
  // descriptor number.
  input_ = -1;
}

void ToolProcess::send(int sig) {
  if (pid_ > 0) ::kill(pid_, sig);
}

void ToolProcess::reap(int status) {
  status_ = status;
  pid_ = -1;
}

// Without `block` it takes what is there and returns; with it, it polls until the output ends.
// `one_chunk` stops after one successful read of at most 4096 bytes. An output_ of -1, at the end
// or with output in a file, makes the call do nothing.
void ToolProcess::read_pipe(bool block, bool one_chunk) {
  char chunk[4096];
  while (output_ >= 0) {
    const ssize_t n = ::read(output_, chunk, sizeof chunk);
    if (n > 0) {
      pipe_text_.append(chunk, static_cast<std::size_t>(n));
      if (one_chunk) return;
    } else if (n == 0) {
      ::close(output_);
      output_ = -1;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (!block) return;
      pollfd p{output_, POLLIN, 0};
      ::poll(&p, 1, -1);
    } else if (errno != EINTR) {
      ::close(output_);
      // A pseudo-terminal's end arrives here: on Linux, reading the master fails with EIO once the
      // other side is closed everywhere.
      output_ = -1;
    }
  }
}

std::string ToolProcess::output_so_far() const {
  return piped_ ? pipe_text_ : read_file(capture_ / "stdout");
}

// Searches all output so far, so text printed before the call counts. A timeout of zero returns
// false without looking.
bool ToolProcess::wait_for_output(std::string_view text, std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    // A chunk at a time: a tool that writes on as fast as the pipe is read
    // would otherwise be read to its end before the text is looked for.
    if (piped_) read_pipe(false, true);
    if (output_so_far().find(text) != std::string::npos) return true;
    int status;
    if (pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == pid_) {
      reap(status);
      // The tool may have written between the last look and its end, so the rest is drained before
      // the final search.
      if (piped_) read_pipe(true);
      return output_so_far().find(text) != std::string::npos;
    }
    if (pid_ <= 0) return false;
    if (output_ >= 0) {
      pollfd p{output_, POLLIN, 0};
      ::poll(&p, 1, 2);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  return false;
}

ToolProcess::Blocking ToolProcess::wait_blocked_writing(const fs::path& file,
                                                        std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  std::error_code ec;
  // The links under /proc name resolved paths, so the file's path is resolved before the
  // comparison.
  const fs::path target = file.empty() ? fs::path() : fs::canonical(file, ec);
  for (;;) {
    int status;
    if (pid_ <= 0) return Blocking::ended;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      reap(status);
      return Blocking::ended;
    }
    const std::string proc = "/proc/" + std::to_string(pid_);
    std::ifstream syscall(proc + "/syscall");
    if (!syscall) return Blocking::untold;
    // "<number> <first argument> ..." in a system call; "running" or "-1 ..."
    // otherwise.
    std::string number, first;
    syscall >> number >> first;
    // On x86-64, for example, a line starting "1 0x1" is write, number 1, on descriptor 1; the
    // argument is hexadecimal.
    if (number == std::to_string(SYS_write)) {
      const long fd = std::strtol(first.c_str(), nullptr, 16);
      if (file.empty() ? fd == 1
                       : fs::read_symlink(proc + "/fd/" + std::to_string(fd), ec) == target) {
        return Blocking::blocked;
      }
    }
    // Tested after the look, so even a zero timeout examines the tool once.
    if (std::chrono::steady_clock::now() >= until) return Blocking::timed_out;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// False means no waiting line was seen in time, which also happens when the tool reads the line
// between two looks.
bool ToolProcess::type_and_wait(std::string_view bytes, std::chrono::milliseconds timeout) {
  if (terminal_.empty()) throw std::logic_error("type_and_wait: the tool has no terminal");
  // The terminal's own side, opened for the question alone: kept open, it
  // would keep the end of the output from the test.
  const int side = ::open(terminal_.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (side < 0) throw std::runtime_error("cannot open " + terminal_);
  write_input(bytes);
  write_input("\n");
  // The terminal takes typed bytes in order, so once the newline is in the
  // tool's input (a whole line, which FIONREAD counts), the bytes before it
  // have had their effect.
  const auto until = std::chrono::steady_clock::now() + timeout;
  bool taken = false;
  for (;;) {
    int waiting = 0;
    if (::ioctl(side, FIONREAD, &waiting) == 0 && waiting > 0) {
      taken = true;
      break;
    }
    if (std::chrono::steady_clock::now() >= until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ::close(side);
  return taken;
}

void ToolProcess::read_available() {
  if (piped_) read_pipe(false);
}

// With read_output false a full pipe is left full, so a tool blocked on it stays blocked.
bool ToolProcess::ended_within(std::chrono::milliseconds timeout, bool read_output) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (read_output && piped_) read_pipe(false);
    int status;
    if (pid_ <= 0) return true;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      reap(status);
      return true;
    }
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void ToolProcess::set_file_size_limit(unsigned long bytes) {
  const rlimit limit{bytes, bytes};
  // prlimit takes pid 0 to mean the caller, so the check also keeps the limit off the test program
  // itself.
  if (pid_ <= 0 || ::prlimit(pid_, RLIMIT_FSIZE, &limit, nullptr) != 0)
    throw std::runtime_error("prlimit failed");
}

ToolResult ToolProcess::wait() {
  // The order avoids a deadlock: end of input lets a reading tool finish, draining frees one stuck
  // on a full pipe, and then waiting for its exit can succeed.
  close_input();
  read_pipe(true);  // lets a tool held by the pipe go on to its end
  if (pid_ > 0) {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reap(status);
  }
  ToolResult result;
  if (status_) {
    result.exited = WIFEXITED(*status_);
    if (result.exited) result.status = WEXITSTATUS(*status_);
    if (WIFSIGNALED(*status_)) result.signal = WTERMSIG(*status_);
  }
  result.out = output_so_far();
  result.err = read_file(capture_ / "stderr");
  return result;
}

ToolResult run_tool(const fs::path& dir, std::string_view input, ToolOptions options) {
  ToolProcess process(dir, options);
  process.write_input(input);
  return process.wait();
}

// A file that cannot be opened reads as an empty string.
std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& file, std::string_view bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A final newline adds no empty line: "a\nb\n" and "a\nb" both give a, b, while "a\n\nb" gives a,
// an empty line, b.
std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    if (nl == std::string_view::npos) {
      lines.emplace_back(text);
      break;
    }
    lines.emplace_back(text.substr(0, nl));
    text.remove_prefix(nl + 1);
  }
  return lines;
}

::testing::AssertionResult same_text(std::string_view expected, std::string_view actual) {
  if (expected == actual) return ::testing::AssertionSuccess();
  const std::vector<std::string> want = split_lines(expected), got = split_lines(actual);
  std::size_t line = 0;
  while (line < want.size() && line < got.size() && want[line] == got[line]) ++line;
  auto failure = ::testing::AssertionFailure();
  if (line < want.size() && line < got.size()) {
    return failure << "first difference at line " << line + 1 << ":\n  expected: \"" << want[line]
                   << "\"\n  actual:   \"" << got[line] << "\"";
  }
  // One text is a prefix of the other by lines: with 3 expected and 2 matching actual lines, it
  // says equal for 2 lines, then the actual text ends.
  if (line < want.size() || line < got.size()) {
    return failure << "equal for " << line << " lines, then the "
                   << (line < want.size() ? "actual" : "expected") << " text ends (" << want.size()
                   << " lines expected, " << got.size() << " actual)";
  }
  // Reached when the split hides the difference, as for "a" against "a\n": one line each, but 1
  // byte against 2.
  return failure << "same lines, different line terminators (" << expected.size()
                 << " bytes expected, " << actual.size() << " actual)";
}

}  // namespace testing_support
