// Buffers lent to the chunks computed at once, and kept for the next.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

namespace pipeline {

// The buffers of a computation, as many as the chunks computed at once
// (not one a thread, each as large as the largest work it met), each lent
// to one chunk at a time.
template <typename Scratch>
class ScratchPool {
 public:
  class Lease {
   public:
    explicit Lease(ScratchPool& pool) : pool_(pool), s_(pool.take()) {}
    ~Lease() { pool_.give_back(s_); }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    Scratch& operator*() const { return *s_; }

   private:
    ScratchPool& pool_;
    Scratch* s_;
  };

 private:
  Scratch* take() {
    const std::lock_guard hold(lending_);
    if (!idle_.empty()) {
      Scratch* s = idle_.back();
      idle_.pop_back();
      return s;
    }
    all_.push_back(std::make_unique<Scratch>());
    idle_.reserve(all_.size());  // so that giving it back cannot fail
    return all_.back().get();
  }
  void give_back(Scratch* s) {
    const std::lock_guard hold(lending_);
    idle_.push_back(s);
  }

  std::vector<std::unique_ptr<Scratch>> all_;
  std::vector<Scratch*> idle_;
  std::mutex lending_;
};

}  // namespace pipeline
