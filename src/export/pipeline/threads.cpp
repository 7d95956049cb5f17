#include "pipeline/threads.hpp"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <exception>
#include <mutex>
#include <optional>
#include <vector>

namespace pipeline {

namespace {

// The stack of each thread: far more than its work takes (the export's
// tests pass with 64 KiB), and an eighth of the usual default (the limit on
// the stack, 8 MiB), so that a few hundred threads take little of the
// address space.
constexpr std::size_t kStack = std::size_t{1} << 20;
// Under a limit on the address space, what a thread takes of it: its stack,
// and the heap of its own that the C library's allocator reserves for each
// of the first threads (64 MiB, most of it never used); and the room left
// for the work's memory beside the threads (the text in flight and the
// computation's buffers, 256 MiB at most, and the input's).
constexpr std::size_t kThreadSpace = kStack + (std::size_t{64} << 20);
constexpr std::size_t kAddressRoom = std::size_t{768} << 20;

// Under a limit on the address space, the most threads of these alive at
// once: as many as the room the process had left when it first made some
// allows, kAddressRoom kept for the work; none without a limit. The
// address space is the process's, so the count is too: the passes that run
// side by side (the points and the planes of a table) share it.
std::optional<long> thread_budget() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
  unsigned long pages = 0;
  if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%lu", &pages) != 1) pages = 0;
    std::fclose(f);
  }
  const std::size_t used = pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::size_t room = limit.rlim_cur > used ? limit.rlim_cur - used : 0;
  return room > kAddressRoom ? static_cast<long>((room - kAddressRoom) / kThreadSpace) : 0;
}
std::atomic<long> alive{0};  // threads made here and not yet joined

class Threads {
 public:
  explicit Threads(const std::function<void()>& run) : run_(run) {}
  ~Threads() { join(); }
  Threads(const Threads&) = delete;
  Threads& operator=(const Threads&) = delete;

  // Makes up to `count` threads running the work, as many as can be made.
  void make(int count) {
    if (count <= 0) return;
    made_.reserve(static_cast<std::size_t>(count));
    pthread_attr_t attr;
    if (::pthread_attr_init(&attr) != 0) return;
    ::pthread_attr_setstacksize(&attr, kStack);
    static const std::optional<long> budget = thread_budget();
    for (int k = 0; k < count; ++k) {
      pthread_t t;
      const long others = alive++;
      if ((budget && others >= *budget) ||
          ::pthread_create(&t, &attr, &Threads::start, this) != 0) {
        --alive;
        break;
      }
      made_.push_back(t);
    }
    ::pthread_attr_destroy(&attr);
  }
  // The work on the calling thread, then on the others once they end;
  // throws the first exception of any.
  void run() {
    guarded();
    join();
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  static void* start(void* self) {
    static_cast<Threads*>(self)->guarded();
    return nullptr;
  }
  void guarded() {
    try {
      run_();
    } catch (...) {
      const std::lock_guard hold(failing_);
      if (!failure_) failure_ = std::current_exception();
    }
  }

  void join() {
    for (const pthread_t t : made_) ::pthread_join(t, nullptr);
    alive -= static_cast<long>(made_.size());
    made_.clear();
  }

  const std::function<void()>& run_;
  std::vector<pthread_t> made_;
  std::mutex failing_;
  std::exception_ptr failure_;
};

}  // namespace

void on_threads(int threads, const std::function<void()>& run) {
  Threads crew(run);
  crew.make(threads - 1);
  crew.run();
}

}  // namespace pipeline
