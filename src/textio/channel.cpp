#include "textio/channel.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "textio/failure.hpp"

namespace textio {
namespace {

constexpr std::size_t capacity = 1 << 16;

// The channels the signal handler flushes. A signal handler can reach no
// other state, so these are the process's only globals.
std::atomic<Channel*> registered[2] = {nullptr, nullptr};

void write_all_raw(int fd, const char* data, std::size_t size) noexcept {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

extern "C" void on_signal(int sig) {
  for (auto& slot : registered) {
    if (Channel* channel = slot.load(std::memory_order_relaxed)) channel->flush_from_handler();
  }
  static constexpr char interrupt[] = "Interrupt\n";
  static constexpr char killed[] = "Killed\n";
  if (sig == SIGINT) {
    write_all_raw(2, interrupt, sizeof interrupt - 1);
  } else {
    write_all_raw(2, killed, sizeof killed - 1);
  }
  _exit(1);
}

// Keeps the handler away while the buffer is written out and emptied.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigprocmask(SIG_BLOCK, &set, &saved_);
  }
  ~SignalsHeld() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t saved_;
};

}  // namespace

Channel::Channel(int fd) : fd_(fd), buffer_(new char[capacity]) {}

Channel::~Channel() = default;

void Channel::identify(int unit, std::string_view name) {
  unit_ = unit;
  name_ = name;
}

void Channel::write_out(const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd_, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      throw IoFailure("write", n < 0 ? std::strerror(errno) : "no progress", unit_,
                      std::string(name_));
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

void Channel::put(std::string_view record) {
  std::size_t used = committed_.load(std::memory_order_relaxed);
  if (used + record.size() > capacity) {
    flush();
    used = 0;
  }
  if (record.size() > capacity) {
    SignalsHeld held;
    write_out(record.data(), record.size());
    return;
  }
  std::memcpy(buffer_.get() + used, record.data(), record.size());
  // The bytes must be in place before the handler can see the new length.
  std::atomic_signal_fence(std::memory_order_release);
  committed_.store(used + record.size(), std::memory_order_relaxed);
}

void Channel::flush() {
  SignalsHeld held;
  const std::size_t used = committed_.load(std::memory_order_relaxed);
  committed_.store(0, std::memory_order_relaxed);
  write_out(buffer_.get(), used);
}

void Channel::flush_from_handler() noexcept {
  const std::size_t used = committed_.load(std::memory_order_relaxed);
  std::atomic_signal_fence(std::memory_order_acquire);
  write_all_raw(fd_, buffer_.get(), used);
  committed_.store(0, std::memory_order_relaxed);
}

void register_channel(Slot slot, Channel* channel) noexcept {
  registered[static_cast<int>(slot)].store(channel, std::memory_order_relaxed);
}

void install_interrupt_handlers() {
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  sigaddset(&action.sa_mask, SIGINT);
  sigaddset(&action.sa_mask, SIGTERM);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

}  // namespace textio
