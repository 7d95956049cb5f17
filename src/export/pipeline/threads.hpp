// The export's threads: its own, made as far as the system allows, so that
// a thread that cannot be made (a limit on processes or on memory) leaves
// its part of the work to those that exist, the calling thread at least.
#pragma once

#include <functional>

namespace pipeline {

// Runs `run` on the calling thread and on up to `threads - 1` threads made
// for it, and returns once every one has returned. A thread that cannot be
// made is not: the threads that exist share the work, so `run` takes its
// work from what is left to do (never a share of its own). Under a limit on
// the address space (ulimit -v), no more threads are made once they would
// leave less than 768 MiB of it, so that the threads do not take the memory
// of the work. Throws the first exception that `run` threw on any thread.
void on_threads(int threads, const std::function<void()>& run);

}  // namespace pipeline
