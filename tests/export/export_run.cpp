/*
 * Runs the export binary as a child process with the limits, user, signals and standard streams a
 * test asks for, then returns its output, exit status, ending signal and peak memory. run_export
 * builds the argument and environment strings first, forks an optional writer for standard input,
 * forks the child, drains its terminal, and last signals and reaps it. Standard output and error
 * are captured in a temporary directory of their own, so they do not show up when a test lists the
 * working directory with entries. The functions after it build argument lists or read text and SRF
 * output back.
 */
#include "export_run.hpp"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace export_test {
namespace fs = std::filesystem;

namespace {

// Whether process `pid` has a file open in `dir` (a named file or one of no
// name made there).
bool writes_in(pid_t pid, const fs::path& dir) {
  // The links under /proc hold resolved paths, so the directory is resolved too, and the closing
  // slash keeps /tmp/ab from counting as inside /tmp/a.
  const std::string prefix = fs::weakly_canonical(dir).string() + "/";
  std::error_code ec;
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code gone;
    // A descriptor may close between the listing and this read; the path is then empty and matches
    // nothing.
    if (fs::read_symlink(fd.path(), gone).string().starts_with(prefix)) return true;
  }
  return false;
}

}  // namespace

Run run_export(const fs::path& dir, const std::vector<std::string>& args, RunOptions options) {
  testing_support::TempDir capture;
  const std::string out_file = (capture / "stdout").string();
  const std::string err_file = (capture / "stderr").string();
  // A restricted user runs the copy that restricted_user made where the
  // build's path is closed to it.
  std::vector<std::string> argv_text{
      options.user ? testing_support::restricted_binary(SLIPTF_EXPORT_BINARY).string()
                   : SLIPTF_EXPORT_BINARY};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  // argv, and envp below, point into the strings, so argv_text and env_text must not change once
  // these are filled.
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  // The environment, with the entries given in place of those of the same name.
  std::vector<std::string> env_text = options.environment;
  for (char** e = environ; *e; ++e) {
    const std::string_view entry = *e;
    const std::string_view name = entry.substr(0, entry.find('='));
    if (std::none_of(options.environment.begin(), options.environment.end(),
                     [&](const std::string& given) {
                       // The '=' must follow the name directly: a given PATHS=x leaves an
                       // inherited PATH in place, while PATH=x displaces it.
                       return given.size() > name.size() && given.starts_with(name) &&
                              given[name.size()] == '=';
                     })) {
      env_text.emplace_back(entry);
    }
  }
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  // The writer of standard input, its own process so that neither side waits on the other.
  int feed[2] = {-1, -1};
  pid_t writer = -1;
  if (options.input) {
    if (::pipe(feed) != 0) throw std::runtime_error("pipe failed");
    writer = ::fork();
    if (writer < 0) throw std::runtime_error("fork failed");
    if (writer == 0) {
      ::close(feed[0]);
      ::signal(SIGPIPE, SIG_DFL);
      const std::string& text = *options.input;
      for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(feed[1], text.data() + done, text.size() - done);
        if (n <= 0) ::_exit(1);
        done += static_cast<std::size_t>(n);
      }
      ::_exit(0);
    }
    ::close(feed[1]);
  }

  int master = -1, slave = -1;
  if (options.stderr_terminal && ::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
    throw std::runtime_error("openpty failed");
  }
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // Setup failures get exit codes of their own: 126 for the directory, streams or CPU, 125 for
    // the change of user, 127 when execve returns.
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    const int in = feed[0] >= 0 ? feed[0] : ::open("/dev/null", O_RDONLY);
    // Opened before the change of user, so the restricted user needs no right to write in the
    // capture directory.
    const int out = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0) ::_exit(126);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(slave >= 0 ? slave : err, 2);
    ::signal(SIGXFSZ, options.ignore_sigxfsz ? SIG_IGN : SIG_DFL);
    // A limit of 0 counts as one; soft and hard are set alike, so an unprivileged command cannot
    // raise it again.
    if (options.file_size_limit >= 0) {
      const rlimit lim{static_cast<rlim_t>(options.file_size_limit),
                       static_cast<rlim_t>(options.file_size_limit)};
      ::setrlimit(RLIMIT_FSIZE, &lim);
    }
    if (options.address_space_limit >= 0) {
      const rlimit lim{static_cast<rlim_t>(options.address_space_limit),
                       static_cast<rlim_t>(options.address_space_limit)};
      ::setrlimit(RLIMIT_AS, &lim);
    }
    if (options.one_cpu) {
      cpu_set_t allowed;
      if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) ::_exit(126);
      // Takes the lowest CPU already allowed, since CPU 0 may be outside the set: from {2, 3} the
      // command keeps 2.
      int cpu = 0;
      while (!CPU_ISSET(cpu, &allowed)) ++cpu;
      CPU_ZERO(&allowed);
      CPU_SET(cpu, &allowed);
      if (::sched_setaffinity(0, sizeof allowed, &allowed) != 0) ::_exit(126);
    }
    const bool other_user =
        options.user && (options.user->uid != ::geteuid() || options.user->gid != ::getegid());
    // setuid comes last, because the calls before it need the privilege it gives up.
    if (other_user && (::setgroups(0, nullptr) != 0 || ::setgid(options.user->gid) != 0 ||
                       ::setuid(options.user->uid) != 0)) {
      ::_exit(125);
    }
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  std::string terminal;
  if (feed[0] >= 0) ::close(feed[0]);
  if (slave >= 0) {
    // Read what the terminal shows until the last writer has gone.
    ::close(slave);
    char buf[4096];
    // On Linux the read fails once no process holds the other side, which is why the parent's copy
    // is closed first.
    for (;;) {
      const ssize_t n = ::read(master, buf, sizeof buf);
      if (n <= 0) break;
      terminal.append(buf, static_cast<std::size_t>(n));
    }
    ::close(master);
  }
  int status = 0;
  bool reaped = false;
  rusage usage{};
  if (options.send_signal != 0 && options.signal_once_writing) {
    // Each round also tests for the command's end, so one that opens no file does not keep the
    // loop going; once it is reaped no signal is sent, as its pid may belong to another process.
    while (!reaped && !writes_in(pid, dir)) {
      reaped = ::wait4(pid, &status, WNOHANG, &usage) == pid;
      if (!reaped) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (!reaped) ::kill(pid, options.send_signal);
  } else if (options.send_signal != 0) {
    const auto until = std::chrono::steady_clock::now() +
                       std::chrono::milliseconds(options.signal_after_ms) +
                       std::chrono::microseconds(options.signal_after_us);
    while (!reaped && std::chrono::steady_clock::now() < until) {
      reaped = ::wait4(pid, &status, WNOHANG, &usage) == pid;
      if (!reaped) {
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            std::chrono::milliseconds(1), until - std::chrono::steady_clock::now()));
      }
    }
    if (!reaped) ::kill(pid, options.send_signal);
  }
  // wait4 gives the usage of this child alone, whereas getrusage would take in other children such
  // as the writer.
  while (!reaped && ::wait4(pid, &status, 0, &usage) < 0) {
  }
  if (writer > 0) {
    int ignored = 0;
    ::kill(writer, SIGKILL);  // whatever the export left unread
    while (::waitpid(writer, &ignored, 0) < 0 && errno == EINTR) {
    }
  }
  Run r;
  r.out = testing_support::read_file(out_file);
  r.err = slave >= 0 ? terminal : testing_support::read_file(err_file);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  r.max_rss_kb = usage.ru_maxrss;
  return r;
}

std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  return names;
}

std::vector<std::string> tokens(std::string_view text) {
  std::vector<std::string> t;
  std::istringstream in{std::string(text)};
  std::string w;
  while (in >> w) t.push_back(w);
  return t;
}

std::vector<std::string> example_source() {
  return {"--fmax", "6", "--slip", "4.65", "--vm", "4.32", "--ts", "2.8"};
}

std::string past_fault_report(const std::string& err) {
  std::size_t at = 0;
  for (const char* head : {"fault: ", "depth: ", "slip: ", "moment: ", "rupture "}) {
    const std::string line = std::string("sliptf-export: ") + head;
    // Stops at the first heading that is not next in this order, so a report without its depth
    // line keeps the text from slip onwards.
    if (err.compare(at, line.size(), line) != 0) break;
    const std::size_t end = err.find('\n', at);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return err.substr(at);
}

std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

SrfFile read_srf(const std::string& text) {
  SrfFile s;
  const auto t = tokens(text);
  std::size_t i = 0;
  // at() throws when the text ends early, and each call moves on one token, so the order of the
  // calls below is the format.
  const auto num = [&] { return std::strtod(t.at(i++).c_str(), nullptr); };
  s.version = t.at(i++);
  const std::size_t head = s.version == "1.0" ? 8 : 10;
  if (t.at(i) == "PLANE") {
    s.plane = true;
    ++i;
    const long segments = static_cast<long>(num());
    for (long k = 0; k < segments; ++k) {
      std::vector<double> entry;
      for (int v = 0; v < 11; ++v) entry.push_back(num());
      s.planes.push_back(std::move(entry));
    }
  }
  EXPECT_EQ(t.at(i++), "POINTS");
  const long np = static_cast<long>(num());
  // Past its head a point holds rake, slip, NT1, four zeros and NT1 samples: with a head of 10 and
  // NT1 of 3 that is 20 tokens.
  for (long p = 0; p < np; ++p) {
    SrfPoint pt;
    for (std::size_t k = 0; k < head; ++k) pt.head.push_back(num());
    pt.rake = num();
    pt.slip1 = num();
    pt.nt1 = static_cast<long>(num());
    EXPECT_EQ(num(), 0.0);  // SLIP2
    EXPECT_EQ(num(), 0.0);  // NT2
    EXPECT_EQ(num(), 0.0);  // SLIP3
    EXPECT_EQ(num(), 0.0);  // NT3
    for (long k = 0; k < pt.nt1; ++k) pt.sr1.push_back(num());
    s.points.push_back(std::move(pt));
  }
  EXPECT_EQ(i, t.size()) << "tokens after the last point";
  return s;
}

}  // namespace export_test
