/*
 * Swaps one handler in for three signals and later puts back what it displaced, a flag per signal
 * keeping restore() to those actually changed.
 */
#include "staged/stop_signals.hpp"

namespace exporter {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

}  // namespace

void StopSignals::install(void (*handler)(int), bool block_all) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  if (block_all) {
    for (const int s : kSignals) sigaddset(&sa.sa_mask, s);
  }
  for (int i = 0; i < 3; ++i) {
    // Reading the old action first lets an ignored signal be skipped with nothing to undo.
    if (installed_[i] || ::sigaction(kSignals[i], nullptr, &previous_[i]) != 0) continue;
    if (previous_[i].sa_handler == SIG_IGN) continue;
    installed_[i] = ::sigaction(kSignals[i], &sa, nullptr) == 0;
  }
}

void StopSignals::restore() {
  for (int i = 0; i < 3; ++i) {
    if (installed_[i]) ::sigaction(kSignals[i], &previous_[i], nullptr);
    installed_[i] = false;
  }
}

}  // namespace exporter
