// Preloaded into the export by the tests of its threads: a system that
// makes only the first FEW_THREADS threads asked of it (pthread_create
// fails with EAGAIN after them, as under a limit on processes or on
// memory). At exit, the threads made and those refused are written to the
// file FEW_THREADS_REPORT names, if any ("made 3 refused 5"), so that a
// test knows the limit bit.
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>

namespace {
using create_fn = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

std::atomic<long> asked{0};
std::atomic<long> made{0};
std::atomic<long> refused{0};

long allowed() {
  const char* few = std::getenv("FEW_THREADS");
  return few ? std::atol(few) : -1;
}

struct Report {
  ~Report() {
    const char* path = std::getenv("FEW_THREADS_REPORT");
    if (!path) return;
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return;
    const std::string text =
        "made " + std::to_string(made.load()) + " refused " + std::to_string(refused.load()) + "\n";
    if (::write(fd, text.data(), text.size()) < 0) {
    }
    ::close(fd);
  }
} report;
}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*),
                              void* arg) {
  static const long few = allowed();
  if (few >= 0 && asked++ >= few) {
    ++refused;
    return EAGAIN;
  }
  static const auto real = reinterpret_cast<create_fn>(::dlsym(RTLD_NEXT, "pthread_create"));
  const int made_it = real(thread, attr, start, arg);
  ++(made_it == 0 ? made : refused);
  return made_it;
}
