// Buffered output to a file descriptor that an interrupt can still flush.
//
// Records are appended whole to a fixed buffer; only the complete records are
// ever visible to the signal handler, so an interrupted run leaves each open
// output holding exactly the records finished so far.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string_view>

namespace textio {

class Channel {
 public:
  explicit Channel(int fd);
  ~Channel();
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Appends one complete record (its terminators included). Throws
  // IoFailure("write", ...) naming `name` if the system refuses the bytes.
  void put(std::string_view record);
  void flush();
  int fd() const { return fd_; }

  // Called from the signal handler only: writes what is complete.
  void flush_from_handler() noexcept;

  // The name and unit used in a write failure report.
  void identify(int unit, std::string_view name);

 private:
  void write_out(const char* data, std::size_t size);

  int fd_;
  int unit_ = 0;
  std::string_view name_;
  std::unique_ptr<char[]> buffer_;
  std::atomic<std::size_t> committed_{0};
};

// Interrupt (SIGINT) and termination (SIGTERM) requests: the handler flushes
// the registered channels, writes "Interrupt" or "Killed" on a line of its own
// to standard error and ends the process with status 1.
void install_interrupt_handlers();

// At most two channels are open at a time: the console and one file.
enum class Slot { console, file };
void register_channel(Slot slot, Channel* channel) noexcept;

}  // namespace textio
