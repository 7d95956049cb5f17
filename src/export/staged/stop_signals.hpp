// The signals that stop an export: an interrupt, a termination request and
// a hang-up, their handler put in place while a staged output is written and
// the previous ones given back after.
#pragma once

#include <csignal>

namespace exporter {

class StopSignals {
 public:
  // Puts `handler` in place of each signal's own, where not already done; a
  // signal the process was started ignoring (nohup) stays ignored. With
  // `block_all`, the three signals are blocked while the handler runs.
  void install(void (*handler)(int), bool block_all);
  // Gives each signal back its previous handler.
  void restore();

 private:
  struct sigaction previous_[3] = {};
  bool installed_[3] = {false, false, false};
};

}  // namespace exporter
