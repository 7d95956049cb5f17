// Buffered output to a file descriptor that an interrupt can still flush.
//
// Records are appended whole to a buffer, and the buffer is written out only
// in whole records, so each output holds exactly the records finished so far
// whenever the process ends: by an interrupt, by a signal that cannot be
// caught, or by a failed write (a regular file is then cut back to its last
// whole record).
//
// An interrupt or termination request is never held back by an output that
// cannot take more: a write to a pipe, FIFO, terminal or socket that would
// block is abandoned, and the run ends at once.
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
  // Writes out every record held. On a failure nothing of the channel is
  // written any more.
  void flush();
  int fd() const { return fd_; }

  // The name and unit used in a write failure report.
  void identify(int unit, std::string_view name);

  // Called only at the end of an interrupted run, from the signal handler or
  // right after a write the handler cut short (async-signal-safe): writes out
  // the records held, a regular file in full, any other output as far as it
  // takes them without waiting.
  void finish_interrupted() noexcept;
  // Called from the signal handler while a write is under way: makes the
  // descriptor non-blocking (not a regular file), so that the write returns
  // at once.
  void hurry() noexcept;
  // Gives the descriptor back the flags hurry() changed.
  void restore() noexcept;

 private:
  // Writes buffer_[written_, committed_) in whole records; throws on failure.
  void write_out();
  // Cuts a regular file back to the end of the last record written in full.
  void cut_back() noexcept;

  int fd_;
  bool regular_;  // a regular file: written in large blocks, cut back on failure
  int unit_ = 0;
  std::string_view name_;
  std::size_t capacity_;
  std::unique_ptr<char[]> buffer_;
  // What the signal handler reads: the length of the whole records in the
  // buffer, and how much of them is out.
  std::atomic<std::size_t> committed_{0};
  std::atomic<std::size_t> written_{0};
  std::atomic<bool> failed_{false};
  std::atomic<int> saved_flags_{-1};  // flags before hurry(), -1 if unchanged
};

// Interrupt (SIGINT) and termination (SIGTERM) requests: the registered
// channels are written out (see Channel::finish_interrupted), "Interrupt" or
// "Killed" is written on a line of its own to standard error, and the process
// ends with status 1.
void install_interrupt_handlers();

// At most two channels are open at a time: the console and one file.
enum class Slot { console, file };
void register_channel(Slot slot, Channel* channel) noexcept;

}  // namespace textio
