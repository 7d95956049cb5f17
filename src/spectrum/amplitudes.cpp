#include "spectrum/amplitudes.hpp"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "model/slip_velocity.hpp"
#include "spectrum/amplitudes_kernels.hpp"
#include "spectrum/exponential_test_hook.hpp"

namespace spectrum {

float angular_frequency(int i) {
  return static_cast<float>(i * static_cast<double>(0.1f));
}

Amplitudes::Amplitudes(Exponential how) : how_(how) {}

void Amplitudes::compute(std::span<const float> om, std::span<const float> rate,
                         std::span<float> out) {
  const std::size_t count = std::min(om.size(), batch);
  if (rate.size() < 2) {
    std::fill_n(out.begin(), count, 0.0f);
    return;
  }
  const std::size_t n = rate.size() - 1;  // samples after t = 0
  float sum[2 * batch];
  switch (how_) {
#if defined(__x86_64__)
    case Exponential::avx2:
    case Exponential::avx512:
      if (work_.size() < kernels::work_size(n)) work_.resize(kernels::work_size(n));
      counts_ += (how_ == Exponential::avx2 ? kernels::sums_avx2 : kernels::sums_avx512)(
          om.data(), count, model::dt, rate.data(), n, sum, work_.data(), interruption_);
      break;
#endif
    default:
      counts_ +=
          kernels::sums_scalar(om.data(), count, model::dt, rate.data(), n, sum, interruption_);
  }
  for (std::size_t f = 0; f < count; ++f) {
    // Magnitude without overflow: divide by the larger component first.
    double big = std::fabs(static_cast<double>(sum[2 * f]));
    double small = std::fabs(static_cast<double>(sum[2 * f + 1]));
    if (small > big) std::swap(big, small);
    if (big == 0) {
      out[f] = 0.0f;
      continue;
    }
    const double q = small / big;
    out[f] = static_cast<float>(big * std::sqrt(1 + q * q));
  }
}

namespace {

// Blocks every signal that can be blocked in the calling thread while it
// lives, so that the threads made meanwhile inherit the mask: a signal sent
// to the process then reaches the caller's thread, as a program whose
// handlers expect to interrupt that thread relies on (the tool's).
class SignalsBlocked {
 public:
  SignalsBlocked() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old_);
  }
  ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;

 private:
  sigset_t old_;
};

}  // namespace

// The batches are cut into one contiguous share for each thread, threads of
// the call's own: the tool's whole spectrum is a few milliseconds of work,
// about what a task scheduler takes to start its workers. A share is at
// least some 50,000 samples of a batch (about a millisecond), so that a
// short spectrum is not spread thinner than a thread costs to start.
ExponentialCounts amplitudes(std::span<const float> om, std::span<const float> rate,
                             std::span<float> out, Exponential how) {
  constexpr std::size_t batch = Amplitudes::batch;
  constexpr std::size_t least_share = 50'000;
  const std::size_t batches = (om.size() + batch - 1) / batch;
  const std::size_t work = batches * std::max<std::size_t>(rate.size(), 1);
  const std::size_t threads = std::clamp<std::size_t>(
      std::min<std::size_t>(work / least_share, std::thread::hardware_concurrency()), 1,
      std::max<std::size_t>(batches, 1));
  std::vector<ExponentialCounts> counts(threads);
  std::vector<std::exception_ptr> failures(threads);
  const auto share = [&](std::size_t k) {
    try {
      Amplitudes sums(how);
      for (std::size_t b = batches * k / threads; b < batches * (k + 1) / threads; ++b) {
        const std::size_t first = b * batch;
        const std::size_t count = std::min(batch, om.size() - first);
        sums.compute(om.subspan(first, count), rate, out.subspan(first, count));
      }
      counts[k] = sums.counts();
    } catch (...) {
      failures[k] = std::current_exception();
    }
  };
  {
    std::vector<std::jthread> others;
    others.reserve(threads - 1);
    std::size_t started = 1;
    if (threads > 1) {
      const SignalsBlocked in_the_new_threads;
      try {
        for (; started < threads; ++started) others.emplace_back(share, started);
      } catch (const std::system_error&) {
        // No more threads to be had: the calling thread takes their shares.
      }
    }
    share(0);
    for (std::size_t k = started; k < threads; ++k) share(k);
  }
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
  ExponentialCounts all;
  for (const ExponentialCounts& c : counts) all += c;
  return all;
}

float amplitude(float om, std::span<const float> rate, Exponential how) {
  float a = 0;
  Amplitudes(how).compute(std::span(&om, 1), rate, std::span(&a, 1));
  return a;
}

namespace test_hook {

ExponentialCounts rows(Exponential how, std::span<const float> om, std::size_t n,
                       std::span<float> re, std::span<float> im) {
  const std::size_t count = std::min(om.size(), kernels::batch);
  switch (how) {
#if defined(__x86_64__)
    case Exponential::avx2:
    case Exponential::avx512: {
      std::vector<double> work(kernels::work_size(n));
      return (how == Exponential::avx2 ? kernels::rows_avx2 : kernels::rows_avx512)(
          om.data(), count, model::dt, n, re.data(), im.data(), work.data());
    }
#endif
    default:
      return kernels::rows_scalar(om.data(), count, model::dt, n, re.data(), im.data());
  }
}

ExponentialCounts library(Exponential how, std::span<const float> phase, std::span<float> re,
                          std::span<float> im) {
  const std::size_t n = phase.size();
  switch (how) {
#if defined(__x86_64__)
    case Exponential::avx2:
      return kernels::library_avx2(phase.data(), n, re.data(), im.data());
    case Exponential::avx512:
      return kernels::library_avx512(phase.data(), n, re.data(), im.data());
#endif
    default:
      break;
  }
  ExponentialCounts counts;
  for (std::size_t k = 0; k < n; ++k) kernels::scalar_exponential(phase[k], re[k], im[k]);
  counts.scalar = n;
  return counts;
}

}  // namespace test_hook

}  // namespace spectrum
