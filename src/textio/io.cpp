#include "textio/io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace textio {
namespace {

// A complete line: the record's characters and the line terminator.
std::string line(const std::string& chars) {
  std::string out;
  out.reserve(chars.size() + 1);
  out += chars;
  out += '\n';
  return out;
}

bool watched(int fd) {
  struct stat st {};
  if (::isatty(fd) == 1) return true;
  return ::fstat(fd, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
}

}  // namespace

// On a terminal, a pipe or a socket the console is shown at every step of the
// run (show()), so that its progress appears as it happens to whoever reads
// it; a console sent to a file is written in blocks. Prompts are written out
// before each read either way.
Io::Io(int in_fd, int out_fd)
    : console_(out_fd), watched_(watched(out_fd)), input_(in_fd, console_unit, "") {
  console_.identify(console_unit, "");
  register_channel(Slot::console, &console_);
}

Io::Io(std::string input, int out_fd)
    : console_(out_fd), input_(std::move(input), console_unit, "") {
  console_.identify(console_unit, "");
  register_channel(Slot::console, &console_);
}

Io::~Io() {
  register_channel(Slot::console, nullptr);
  try {
    console_.flush();
  } catch (const IoFailure&) {
    // Nothing more can be shown once the console refuses output.
  }
}

void Io::say(const Record& record) {
  state_.format = list_format;
  state_.reading = false;
  console_.put(line(record.chars()));
}

void Io::ask(float& variable) {
  console_.flush();
  state_.format = list_format;
  state_.reading = true;
  input_.begin();
  input_.read(variable);
  input_.end();
}

OutputFile::Opened OutputFile::open_output(const std::string& name) {
  int fd = ::open(name.c_str(), O_RDWR | O_TRUNC | O_CLOEXEC);
  if (fd >= 0) return {fd, true};
  fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) return {fd, false};
  fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd >= 0) return {fd, true};
  throw IoFailure("open", std::strerror(errno), file_unit, name);
}

OutputFile::OutputFile(Io& io, std::string name)
    : io_(io), name_(std::move(name)), opened_(open_output(name_)), channel_(opened_.fd) {
  channel_.identify(file_unit, name_);
  register_channel(Slot::file, &channel_);
}

void OutputFile::close() {
  if (opened_.fd < 0) return;
  channel_.flush();
  register_channel(Slot::file, nullptr);
  ::close(opened_.fd);
  opened_.fd = -1;
}

OutputFile::~OutputFile() {
  try {
    close();
  } catch (const IoFailure&) {
    // Only reached while another failure is already ending the run.
    register_channel(Slot::file, nullptr);
    ::close(opened_.fd);
  }
}

void OutputFile::check_writable() {
  if (!opened_.writable) throw IoFailure("list output start", "can't write file", file_unit, name_);
}

void OutputFile::record(const Record& record) {
  io_.state().format = list_format;
  io_.state().reading = false;
  check_writable();
  channel_.put(line(record.chars()));
}

void OutputFile::row(const Row& row, std::string_view layout) {
  io_.state().format = layout;
  io_.state().reading = false;
  check_writable();
  io_.state().sequential = true;
  channel_.put(line(row.chars()));
}

int InputFile::open_input(const std::string& name) {
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw IoFailure("open", std::strerror(errno), file_unit, name);
  return fd;
}

InputFile::InputFile(Io& io, std::string name)
    : io_(io), name_(std::move(name)), fd_(open_input(name_)), reader_(fd_, file_unit, name_) {}

InputFile::~InputFile() {
  ::close(fd_);
}

void InputFile::start() {
  io_.state().format = list_format;
  io_.state().reading = true;
}

}  // namespace textio
