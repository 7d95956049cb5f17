#include "textio/channel.hpp"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "textio/failure.hpp"

namespace textio {
namespace {

constexpr std::size_t capacity = 1 << 16;

// What the signal handler reaches. A signal handler can reach no other
// state, so these are the process's only globals.
std::atomic<Channel*> registered[2] = {nullptr, nullptr};
// The signal that ends the run, once one has come (0 before).
std::atomic<int> pending{0};
// Set while the program is inside a write and the bookkeeping around it; a
// signal that comes then leaves the ending of the run to the program, which
// knows how far the write got.
std::atomic<bool> transferring{false};

// Writes of at most this size to a pipe or FIFO go in whole or not at all.
constexpr std::size_t atomic_write = PIPE_BUF;

bool is_regular(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

// The part of data[0, size) to write to a pipe, FIFO, terminal or socket in
// one go: whole lines of at most atomic_write bytes (more only for a single
// longer line), so that an abandoned write never leaves half a line.
std::size_t stream_chunk(const char* data, std::size_t size) noexcept {
  if (size <= atomic_write) return size;
  for (std::size_t n = atomic_write; n > 0; --n) {
    if (data[n - 1] == '\n') return n;
  }
  for (std::size_t n = atomic_write; n < size; ++n) {
    if (data[n] == '\n') return n + 1;
  }
  return size;
}

// Writes a message to standard error without waiting for it to take it.
void tell(const char* text, std::size_t size) noexcept {
  const int flags = is_regular(2) ? -1 : ::fcntl(2, F_GETFL);
  const bool changed = flags >= 0 && (flags & O_NONBLOCK) == 0;
  if (changed) ::fcntl(2, F_SETFL, flags | O_NONBLOCK);
  while (size > 0) {
    const ssize_t n = ::write(2, text, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text += n;
    size -= static_cast<std::size_t>(n);
  }
  if (changed) ::fcntl(2, F_SETFL, flags);
}

// The end of an interrupted run: what the channels hold, the message, status 1.
// Async-signal-safe.
[[noreturn]] void end_run(int sig) noexcept {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigprocmask(SIG_BLOCK, &set, nullptr);
  for (auto& slot : registered) {
    if (Channel* channel = slot.load(std::memory_order_relaxed)) channel->finish_interrupted();
  }
  static constexpr char interrupt[] = "Interrupt\n";
  static constexpr char killed[] = "Killed\n";
  if (sig == SIGINT) {
    tell(interrupt, sizeof interrupt - 1);
  } else {
    tell(killed, sizeof killed - 1);
  }
  for (auto& slot : registered) {
    if (Channel* channel = slot.load(std::memory_order_relaxed)) channel->restore();
  }
  _exit(1);
}

void end_if_interrupted() noexcept {
  if (const int sig = pending.load(std::memory_order_relaxed)) end_run(sig);
}

extern "C" void on_signal(int sig) {
  int none = 0;
  pending.compare_exchange_strong(none, sig, std::memory_order_relaxed);
  if (transferring.load(std::memory_order_relaxed)) {
    // The write under way returns at once; the program then ends the run.
    for (auto& slot : registered) {
      if (Channel* channel = slot.load(std::memory_order_relaxed)) channel->hurry();
    }
    return;
  }
  end_run(pending.load(std::memory_order_relaxed));
}

// Marks a stretch of the program that a signal must not cut into; a signal
// that came meanwhile ends the run as soon as the stretch is over.
class Transfer {
 public:
  Transfer() {
    transferring.store(true, std::memory_order_relaxed);
    std::atomic_signal_fence(std::memory_order_seq_cst);
  }
  ~Transfer() {
    std::atomic_signal_fence(std::memory_order_seq_cst);
    transferring.store(false, std::memory_order_relaxed);
    end_if_interrupted();
  }
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
};

// Waits until a descriptor that was non-blocking from the start can take
// more, or a signal ends the run.
void wait_writable(int fd) {
  sigset_t set, old;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigprocmask(SIG_BLOCK, &set, &old);
  if (pending.load(std::memory_order_relaxed) == 0) {
    pollfd p{fd, POLLOUT, 0};
    ::ppoll(&p, 1, nullptr, &old);
  }
  sigprocmask(SIG_SETMASK, &old, nullptr);
  end_if_interrupted();
}

}  // namespace

Channel::Channel(int fd)
    : fd_(fd), regular_(is_regular(fd)), capacity_(capacity), buffer_(new char[capacity]) {}

Channel::~Channel() = default;

void Channel::identify(int unit, std::string_view name) {
  unit_ = unit;
  name_ = name;
}

void Channel::cut_back() noexcept {
  if (!regular_) return;
  // The fragment is the last thing written: it ends at the file offset, which
  // also holds for a file that did not start empty or is appended to.
  const std::size_t done = written_.load(std::memory_order_relaxed);
  std::size_t keep = done;
  while (keep > 0 && buffer_[keep - 1] != '\n') --keep;
  if (keep == done) return;
  const off_t offset = ::lseek(fd_, 0, SEEK_CUR);
  if (offset >= static_cast<off_t>(done - keep)) {
    static_cast<void>(::ftruncate(fd_, offset - static_cast<off_t>(done - keep)));
  }
}

void Channel::write_out() {
  for (;;) {
    const std::size_t done = written_.load(std::memory_order_relaxed);
    const std::size_t end = committed_.load(std::memory_order_relaxed);
    if (done == end) return;
    const char* data = buffer_.get() + done;
    const std::size_t size = regular_ ? end - done : stream_chunk(data, end - done);
    ssize_t n;
    int error;
    {
      Transfer transfer;
      end_if_interrupted();
      n = ::write(fd_, data, size);
      error = errno;
      if (n > 0) written_.store(done + static_cast<std::size_t>(n), std::memory_order_relaxed);
    }
    if (n > 0 || (n < 0 && error == EINTR)) continue;
    if (n < 0 && (error == EAGAIN || error == EWOULDBLOCK)) {
      wait_writable(fd_);
      continue;
    }
    {
      Transfer transfer;
      failed_.store(true, std::memory_order_relaxed);
      cut_back();
    }
    throw IoFailure("write", n < 0 ? std::strerror(error) : "no progress", unit_,
                    std::string(name_));
  }
}

void Channel::flush() {
  if (failed_.load(std::memory_order_relaxed)) return;
  write_out();
  Transfer transfer;
  written_.store(0, std::memory_order_relaxed);
  committed_.store(0, std::memory_order_relaxed);
}

void Channel::put(std::string_view record) {
  if (failed_.load(std::memory_order_relaxed)) return;
  std::size_t used = committed_.load(std::memory_order_relaxed);
  if (used + record.size() > capacity_) {
    flush();
    used = 0;
  }
  if (record.size() > capacity_) {
    // A record longer than the buffer: the empty buffer grows to hold it.
    std::unique_ptr<char[]> larger(new char[record.size()]);
    Transfer transfer;
    buffer_.swap(larger);
    capacity_ = record.size();
  }
  std::memcpy(buffer_.get() + used, record.data(), record.size());
  // The bytes must be in place before the handler can see the new length.
  std::atomic_signal_fence(std::memory_order_release);
  committed_.store(used + record.size(), std::memory_order_relaxed);
}

void Channel::finish_interrupted() noexcept {
  if (failed_.load(std::memory_order_relaxed)) return;
  std::atomic_signal_fence(std::memory_order_acquire);
  const char* data = buffer_.get();
  std::size_t done = written_.load(std::memory_order_relaxed);
  const std::size_t end = committed_.load(std::memory_order_relaxed);
  if (!regular_) hurry();
  while (done < end) {
    const std::size_t size = regular_ ? end - done : stream_chunk(data + done, end - done);
    const ssize_t n = ::write(fd_, data + done, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  written_.store(done, std::memory_order_relaxed);
  // A regular file that refused the rest keeps its whole records only.
  if (done < end) cut_back();
}

void Channel::hurry() noexcept {
  if (regular_ || saved_flags_.load(std::memory_order_relaxed) >= 0) return;
  const int flags = ::fcntl(fd_, F_GETFL);
  if (flags < 0 || (flags & O_NONBLOCK) != 0) return;
  saved_flags_.store(flags, std::memory_order_relaxed);
  ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
}

void Channel::restore() noexcept {
  const int flags = saved_flags_.exchange(-1, std::memory_order_relaxed);
  if (flags >= 0) ::fcntl(fd_, F_SETFL, flags);
}

void register_channel(Slot slot, Channel* channel) noexcept {
  registered[static_cast<int>(slot)].store(channel, std::memory_order_relaxed);
}

void install_interrupt_handlers() {
  // No SA_RESTART: a signal ends a blocked write, which then returns.
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  sigaddset(&action.sa_mask, SIGINT);
  sigaddset(&action.sa_mask, SIGTERM);
  action.sa_flags = 0;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

}  // namespace textio
