// Work cut into chunks, computed on several threads and finished in order:
// the chunks' order, and so the bytes they make, the same whatever the number
// of threads; the chunks in flight bounded, so that memory stays bounded
// whatever the size of the work.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "pipeline/threads.hpp"

namespace pipeline {

// The text of the chunks in flight at once and the buffers that compute
// them, at most (or three chunks and one buffer, when that is more).
inline constexpr std::size_t kInFlightBytes = std::size_t{256} << 20;
// Where chunks are small, fewer of them in flight than that allows: a chunk
// the writer takes soon after its worker made it is still in the shared
// cache, while a long queue of them is written out from memory, a third
// slower (the same bytes written as a 400 x 250 fault: 119 ms with 8 to 16
// chunks of 1 MiB in flight, 133 ms with 56). So the text in flight is kept
// to about this much, or a chunk for every worker and the writer's two if
// that is more.
inline constexpr std::size_t kCachedBytes = std::size_t{16} << 20;
// The chunks in flight when text is made by `threads` workers and written
// by the writer, the longest chunk's text `largest` and the buffers that
// compute one chunk `scratch`: as many as keep their text and the buffers
// that compute them within kInFlightBytes, and near kCachedBytes where
// chunks are small. The writer is one of the threads, beside one worker at least,
// and holds two chunks' text: two tokens fewer keep the text in flight
// within the bound (three chunks at least), and a buffer for each token.
inline std::size_t tokens_for(int threads, std::size_t largest, std::size_t scratch) {
  largest = std::max<std::size_t>(largest, 1);
  const std::size_t wanted =
      std::min((kInFlightBytes + 2 * scratch) / (largest + scratch),
               std::max(kCachedBytes / largest, static_cast<std::size_t>(threads) + 2));
  return std::clamp<std::size_t>(wanted, 3, 4 * static_cast<std::size_t>(threads) + 2) - 2;
}

// Runs work(chunk) on up to `threads` threads and then done(chunk) for each
// chunk in the source's order. A failure of work() is raised in order, by
// the chunk that holds it, so that the first bad item is the one reported.
// A failure stops the reading and is raised once the chunks in flight have
// drained.
// At most `tokens` chunks are in flight at once (4 for each thread when 0),
// read and not yet done. Every thread takes whatever step is there to take:
// the next chunk to finish (done() in order, by one thread at a time), or
// else the next chunk to read, where a token is free (one at a time, in
// order), and then to work on. So the threads that could be made do all the
// work whatever their number, one alone included, the chunks, their order
// and their bytes the same; and no more chunks are under way than threads
// work on them or wait for their turn to finish.
// The chunks are used again once done, buffers and all: a fresh megabyte of
// text for each would have the allocator hand memory back to the system and
// fault it in again, page by page, all through the run.
// Reading stops too once `stop` is set.
// The source gives the chunks in order: source.next(chunk) fills in what
// the chunk is to hold, cheaply and under the pipeline's lock (false at the
// end), and source.rows(chunk), on the thread that works on it, makes its
// items, starting from what the chunk held before (a chunk is used again).
// A Chunk has `std::size_t order`, its number in the source's order, and
// `std::exception_ptr error_at`, the first failure met in it.
template <typename Chunk, typename Source, typename Work, typename Done>
void in_order(Source& source, int threads, Work work, Done done, std::size_t tokens = 0,
              const std::atomic<bool>* stop = nullptr) {
  threads = std::max(1, threads);
  if (tokens == 0) tokens = 4 * static_cast<std::size_t>(threads);
  std::exception_ptr failure;  // set by the one finishing
  std::atomic<bool> failed{false};
  const auto fail = [&] {
    if (!failure) failure = std::current_exception();
    failed = true;
  };
  std::vector<std::unique_ptr<Chunk>> chunks;  // every chunk made; only the reader adds
  std::exception_ptr unmade;                   // why a chunk could not be made

  // Reads the next chunk into `c` (made if none): false at the end, once a
  // failure or `stop` ends the reading, or when no chunk can be made.
  const auto read = [&](Chunk*& c) -> bool {
    if (failed || (stop && *stop)) return false;
    if (!c) {
      try {
        chunks.push_back(std::make_unique<Chunk>());
      } catch (...) {
        unmade = std::current_exception();
        return false;
      }
      c = chunks.back().get();
    }
    c->error_at = nullptr;
    try {
      return source.next(*c);
    } catch (...) {
      c->error_at = std::current_exception();
      return true;
    }
  };
  const auto work_on = [&](Chunk& c) {
    if (failed || c.error_at) return;
    try {
      source.rows(c);
      work(c);
    } catch (...) {
      c.error_at = std::current_exception();
    }
  };
  const auto finish = [&](Chunk& c) {
    if (!failed) {
      try {
        if (c.error_at) std::rethrow_exception(c.error_at);
        done(c);
      } catch (...) {
        fail();
      }
    }
    c.error_at = nullptr;
  };

  // The steps to take, under `steps`. A chunk in flight is read (under
  // `steps`: a source gives its next chunk at once, its rows being made in
  // the work) and worked on by one thread, then waits for its turn to
  // finish; the chunks in flight are at most `tokens` in a row, so the
  // worked ones wait in a ring by their number.
  std::mutex steps;
  std::condition_variable more;                 // a step to take, or the end
  std::vector<Chunk*> spare;                    // done with, for the reader to fill again
  std::vector<Chunk*> worked(tokens, nullptr);  // by number, modulo tokens
  std::size_t read_count = 0, finished = 0, in_flight = 0;
  bool finishing = false, ended = false;
  int waiting = 0;
  spare.reserve(tokens);
  chunks.reserve(tokens);

  on_threads(threads, [&] {
    std::unique_lock hold(steps);
    for (;;) {
      if (Chunk*& next = worked[finished % tokens]; next && !finishing) {
        Chunk* c = std::exchange(next, nullptr);
        finishing = true;
        hold.unlock();
        finish(*c);
        hold.lock();
        finishing = false;
        ++finished;
        --in_flight;
        spare.push_back(c);
        if (waiting > 0) more.notify_one();  // a token free, or the next to finish
        if (ended && in_flight == 0) more.notify_all();
        continue;
      }
      if (!ended && in_flight < tokens) {
        Chunk* c = nullptr;
        if (!spare.empty()) {
          c = spare.back();
          spare.pop_back();
        }
        if (!read(c)) {
          if (c) spare.push_back(c);
          ended = true;
          if (in_flight == 0) more.notify_all();
          continue;
        }
        ++in_flight;
        c->order = read_count++;
        hold.unlock();
        work_on(*c);
        hold.lock();
        worked[c->order % tokens] = c;
        continue;
      }
      if (ended && in_flight == 0) return;
      ++waiting;
      more.wait(hold);
      --waiting;
    }
  });
  if (failure) std::rethrow_exception(failure);
  if (unmade) std::rethrow_exception(unmade);
}

}  // namespace pipeline
