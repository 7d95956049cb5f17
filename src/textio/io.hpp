// The run's console and files: every transfer goes through here, so the state
// report of a failure can tell what the last transfer was.
#pragma once

#include <string>
#include <string_view>

#include "textio/channel.hpp"
#include "textio/failure.hpp"
#include "textio/fields.hpp"
#include "textio/reader.hpp"
#include "textio/record.hpp"

namespace textio {

class Io {
 public:
  // Console on the given descriptors (standard input and output by default).
  explicit Io(int in_fd = 0, int out_fd = 1);
  // Console input from bytes in memory, output to `out_fd`.
  Io(std::string input, int out_fd);
  ~Io();
  Io(const Io&) = delete;
  Io& operator=(const Io&) = delete;

  // A free-form record on the console.
  void say(const Record& record);
  // Shows everything said so far, then reads one number from the console,
  // discarding the rest of its line.
  void ask(float& variable);

  // Writes out the console output held so far.
  void flush_console() { console_.flush(); }
  // Writes out the rest of the console at the end of a run, as a transfer of
  // its own: a failure there is reported like that of any other record.
  void finish() {
    state_.format = list_format;
    state_.reading = false;
    console_.flush();
  }
  // The same when someone watches the console as the run goes (a terminal, a
  // pipe or a socket), before a step of the run that takes a while.
  void show() {
    if (watched_) console_.flush();
  }

  TransferState& state() { return state_; }

 private:
  TransferState state_;
  Channel console_;
  bool watched_ = false;
  ListReader input_;
};

// An output file, created or replaced; closed (and its registration with the
// interrupt handler dropped) when it goes out of scope.
class OutputFile {
 public:
  // Opens for reading and writing if it exists (emptied), else for reading
  // only (the first record then fails), else creates it. Throws
  // IoFailure("open", <system text>) when none of these succeeds.
  OutputFile(Io& io, std::string name);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  void record(const Record& record);
  // A data row; `layout` names its fields and becomes the "last format: "
  // line of a state report. The notation lists the fields in order, separated
  // by commas: "fixed(w,d)" for a fixed field and "scientific(w,d)" for a
  // scientific field of width w and precision d (each field followed by its
  // comma in the row), with "n*" before a field repeated n times; e.g. the
  // time history row is "fixed(8,2),3*fixed(15,5)". `layout` must outlive
  // the run (a string literal or constant).
  void row(const Row& row, std::string_view layout);
  // Writes out what is held and closes; the destructor does the same.
  void close();

 private:
  struct Opened {
    int fd;
    bool writable;
  };
  static Opened open_output(const std::string& name);
  void check_writable();

  Io& io_;
  std::string name_;
  Opened opened_;
  Channel channel_;
};

// A file read back as free-form lists.
class InputFile {
 public:
  // Throws IoFailure("open", <system text>) if the file cannot be opened.
  InputFile(Io& io, std::string name);
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // One free-form read of the given variables (none: the line is skipped).
  template <typename... Floats>
  void read(Floats&... variables) {
    start();
    reader_.begin();
    (reader_.read(variables), ...);
    reader_.end();
  }

 private:
  static int open_input(const std::string& name);
  void start();

  Io& io_;
  std::string name_;
  int fd_;
  ListReader reader_;
};

}  // namespace textio
