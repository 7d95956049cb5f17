// Preloaded into the export by the tests of its temporary files: a file
// system without files of no name, where open(O_TMPFILE) fails with
// EOPNOTSUPP, so that the named temporary file is the one used.
#include <dlfcn.h>
#include <fcntl.h>

#include <cerrno>
#include <cstdarg>

namespace {
using open_fn = int (*)(const char*, int, ...);

bool refused(int flags) {
  return (flags & O_TMPFILE) == O_TMPFILE;
}

int call(const char* name, const char* path, int flags, mode_t mode) {
  if (refused(flags)) {
    errno = EOPNOTSUPP;
    return -1;
  }
  const auto real = reinterpret_cast<open_fn>(::dlsym(RTLD_NEXT, name));
  return real(path, flags, mode);
}
}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode =
      (flags & O_CREAT) || refused(flags) ? static_cast<mode_t>(va_arg(ap, unsigned)) : 0;
  va_end(ap);
  return call("open", path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode =
      (flags & O_CREAT) || refused(flags) ? static_cast<mode_t>(va_arg(ap, unsigned)) : 0;
  va_end(ap);
  return call("open64", path, flags, mode);
}
}
