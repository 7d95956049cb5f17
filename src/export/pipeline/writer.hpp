// The text of a pipeline's chunks written out in order by a thread of its
// own, beside the threads that make it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace pipeline {

// The chunks' text written out to `Sink` (anything with
// write(std::string_view)) by a thread of its own, so that the
// pipeline's serial stage hands it over and goes on while the system copies
// it into the file: the workers do not wait on the write, and one thread
// computes while the other writes. The writer holds the chunk it writes and
// the one after it, handed over meanwhile, so that it goes from one to the
// next without waiting for the serial stage to wake (about 60 us a chunk on
// a busy machine, a sixth of the writing). The text is swapped, not copied:
// the buffer that comes back from a hand-over is one the writer wrote
// before.
// Before each chunk is written, `before` (if any) is given its length, on
// the writer's thread.
// Where no thread can be made for it, the text is written as it is handed
// over, by the thread that hands it over.
template <typename Sink>
class Writer {
 public:
  explicit Writer(Sink& out, std::function<void(std::size_t)> before = {})
      : out_(out), before_(std::move(before)) {
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
    }
  }
  ~Writer() { stop(); }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Takes the text once the writer has room for it, leaving `text` an
  // empty buffer to fill again. Throws what an earlier write threw.
  void put(std::string& text) {
    if (!thread_.joinable()) {
      if (error_) std::rethrow_exception(error_);
      try {
        if (before_) before_(text.size());
        out_.write(text);
      } catch (...) {
        error_ = std::current_exception();
        throw;
      }
      text.clear();
      return;
    }
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !waiting_ || error_; });
    if (error_) std::rethrow_exception(error_);
    next_.swap(text);
    waiting_ = true;
    changed_.notify_all();
  }
  // Writes what is left; throws what a write threw.
  void finish() {
    stop();
    if (error_) std::rethrow_exception(error_);
  }

 private:
  void run() {
    std::string held;  // the text being written
    for (;;) {
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return waiting_ || done_; });
        if (!waiting_) return;
        held.swap(next_);
        waiting_ = false;
        changed_.notify_all();
      }
      std::exception_ptr error;
      try {
        if (before_) before_(held.size());
        out_.write(held);
      } catch (...) {
        error = std::current_exception();
      }
      held.clear();
      if (error) {
        const std::lock_guard lock(mutex_);
        error_ = error;
        changed_.notify_all();
        return;
      }
    }
  }
  void stop() {
    if (!thread_.joinable()) return;
    {
      const std::lock_guard lock(mutex_);
      done_ = true;
      changed_.notify_all();
    }
    thread_.join();
  }

  Sink& out_;
  std::function<void(std::size_t)> before_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string next_;      // the text handed over, to write next
  bool waiting_ = false;  // next_ holds text to write
  bool done_ = false;     // no more text comes
  std::exception_ptr error_;
  std::thread thread_;
};

}  // namespace pipeline
