// The amplitude spectrum of slip velocity samples: the trapezoid sums of
// rate(t) exp(i om t), on the tool's fixed grid of angular frequencies or any
// others.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "spectrum/exponential.hpp"

namespace spectrum {

inline constexpr int n_frequencies = 2512;  // om = 0.1, 0.2, ... 251.2 rad/s

// om for frequency i = 1..n_frequencies.
float angular_frequency(int i);

// A check that a long computation makes every so many samples, a plain
// function and its argument: requested(context) returns true to stop the
// computation, whose results are then not to be used. None when requested
// is null (a value-initialized Interruption{}).
struct Interruption {
  bool (*requested)(void* context);
  void* context;
};
// How often the spectrum's sums ask their Interruption: before every 2^20th
// sample, some tens of milliseconds for a batch of frequencies.
inline constexpr std::size_t interruption_interval = std::size_t{1} << 20;

// |integral of rate(t) exp(i om t) dt| by the trapezoid rule over the samples
// rate[0..] at the times k dt, the integrand at t = 0 taken as zero: the sum
// runs over the samples in order, each step rounded to float. Up to `batch`
// frequencies are summed side by side, each exactly as it would be alone; the
// exponentials come from the chosen variant, and every variant gives the
// same floats.
class Amplitudes {
 public:
  // For one frequency the sum is a chain of dependent additions, one per
  // sample, each rounded to float; the chains of different frequencies are
  // independent, so while one step of every chain waits for the step before,
  // the other chains go ahead.
  static constexpr std::size_t batch = 8;

  explicit Amplitudes(Exponential how = widest_exponential());

  // out[f] = the amplitude at om[f], for om.size() <= batch frequencies.
  void compute(std::span<const float> om, std::span<const float> rate, std::span<float> out);
  // The check that compute() makes every interruption_interval samples of
  // a record (none by default): once it has asked to stop,
  // compute's results, and the counts, are not those of the record.
  void interrupt_with(Interruption check) { interruption_ = check; }
  // Where the exponentials so far came from.
  const ExponentialCounts& counts() const { return counts_; }
  // The phases so far that a vector variant recomputed with the scalar
  // functions.
  std::size_t recomputed() const { return counts_.recomputed; }

 private:
  Exponential how_;
  ExponentialCounts counts_;
  Interruption interruption_{};
  std::vector<double> work_;  // the vector kernels' bases, reused by every batch
};

// out[i] = the amplitude at om[i] for every i, the frequencies taken in
// batches of Amplitudes::batch from the first, the batches shared among the
// cores: each the same float as an Amplitudes computing the batches in turn
// gives. Returns where their exponentials came from. The threads are the
// call's own, gone when it returns, and take no signal: the process's
// signals reach the calling thread as they would without them.
ExponentialCounts amplitudes(std::span<const float> om, std::span<const float> rate,
                             std::span<float> out, Exponential how = widest_exponential());

// One frequency alone.
float amplitude(float om, std::span<const float> rate, Exponential how = widest_exponential());

}  // namespace spectrum
