// A progress bar on standard error: the part of the work done, redrawn in
// place on one line whenever its percentage changes, and ended by a newline.
#pragma once

namespace pipeline {

class Progress {
 public:
  // Off, it writes nothing. `items` names what is counted ("subfaults").
  Progress(bool on, long total, const char* items) : on_(on), total_(total), items_(items) {}
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // `done` of the total are done: "[####    ]  50% 500/1000 subfaults".
  void advance(long done);

 private:
  bool on_;
  long total_;
  const char* items_;
  int shown_ = -1;
};

}  // namespace pipeline
