// The spectrum's exponentials and sums: every vector variant gives the floats
// of the scalar functions, through the library or derived from earlier
// samples, on the whole grid; the fast paths carry the bulk of the phases; and the sums
// follow the trapezoid rule step by step, whichever frequencies share a batch.
#include "spectrum/amplitudes.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <ostream>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "model/slip_velocity.hpp"
#include "spectrum/exponential.hpp"
#include "spectrum/exponential_test_hook.hpp"
#include "support/vector_sets.hpp"

namespace model {
// Test names and messages show the variant (an instruction set) by name.
void PrintTo(InstructionSet how, std::ostream* os) {
  *os << name(how);
}
}  // namespace model

namespace {

using spectrum::Exponential;

constexpr std::size_t n_samples = model::nt - 1;  // samples after t = 0

// Index of the first element whose bits differ, or the size when none does.
std::size_t first_difference(std::span<const float> a, std::span<const float> b) {
  for (std::size_t k = 0; k < a.size(); ++k) {
    if (std::bit_cast<std::uint32_t>(a[k]) != std::bit_cast<std::uint32_t>(b[k])) return k;
  }
  return a.size();
}

// The largest difference between the floats of a and b, in units of the last
// place (the distance of their bit patterns in the order of the floats).
std::int64_t largest_ulps(std::span<const float> a, std::span<const float> b) {
  const auto ordered = [](float x) {
    const auto bits = static_cast<std::int64_t>(std::bit_cast<std::int32_t>(x));
    return bits < 0 ? std::int64_t{INT32_MIN} - bits : bits;
  };
  std::int64_t largest = 0;
  for (std::size_t k = 0; k < a.size(); ++k) {
    const std::int64_t d = ordered(a[k]) - ordered(b[k]);
    largest = std::max(largest, d < 0 ? -d : d);
  }
  return largest;
}

// How the variant runs in this build: the AVX-512 kernel of the emulated
// build (tests/avx512) is SIMDe's, with SLEEF's AVX2 sincos.
std::string how_it_runs(Exponential how) {
#if defined(SLIPTF_AVX512_EMULATED)
  if (how == Exponential::avx512) {
    return "avx512 emulated (SIMDe on AVX2 and FMA, SLEEF's AVX2 1.0-ulp sincos for its AVX-512F "
           "one)";
  }
#endif
  return std::string(spectrum::name(how));
}

// The reference for one phase: cos and sin in double, then rounded.
float cos_float(float x) {
  return static_cast<float>(std::cos(static_cast<double>(x)));
}
float sin_float(float x) {
  return static_cast<float>(std::sin(static_cast<double>(x)));
}

// The exponentials of the first `frequencies` frequencies of the grid over
// n samples, as the kernel of `how` hands them to its sums, in batches of 8.
struct Grid {
  std::vector<float> re, im;
  spectrum::ExponentialCounts counts;
};
Grid grid_rows(Exponential how, int frequencies, std::size_t n) {
  Grid g;
  g.re.resize(static_cast<std::size_t>(frequencies) * n);
  g.im.resize(g.re.size());
  for (int first = 1; first <= frequencies; first += 8) {
    const int count = std::min(8, frequencies - first + 1);
    float om[8];
    for (int f = 0; f < count; ++f) om[f] = spectrum::angular_frequency(first + f);
    const std::size_t at = static_cast<std::size_t>(first - 1) * n;
    g.counts += spectrum::test_hook::rows(how, std::span(om, static_cast<std::size_t>(count)), n,
                                          std::span(g.re).subspan(at), std::span(g.im).subspan(at));
  }
  return g;
}

// The vector variants, each skipped where this processor cannot run it.
class VectorVariant : public testing_support::ForEachVectorSet {};

INSTANTIATE_TEST_SUITE_P(Variants, VectorVariant, testing_support::vector_sets(),
                         testing_support::set_name);

TEST(ScalarExponential, IsCosAndSinInDoubleRounded) {
  const Grid g = grid_rows(Exponential::scalar, 16, n_samples);
  EXPECT_EQ(g.counts.scalar, 16 * n_samples);
  const float om = spectrum::angular_frequency(16);
  const float phase = static_cast<float>(static_cast<double>(om) * (n_samples * 0.01f));
  EXPECT_EQ(g.re[16 * n_samples - 1], cos_float(phase));
  EXPECT_EQ(g.im[16 * n_samples - 1], sin_float(phase));
  EXPECT_EQ(g.re[0], cos_float(static_cast<float>(0.1f * static_cast<double>(0.01f))));
}

// Every phase of the spectrum's grid, 2512 frequencies by 1000 samples.
TEST_P(VectorVariant, GivesTheScalarFloatsOnTheWholeGrid) {
  const Grid reference = grid_rows(Exponential::scalar, spectrum::n_frequencies, n_samples);
  const Grid vector = grid_rows(GetParam(), spectrum::n_frequencies, n_samples);
  const std::size_t k = first_difference(reference.re, vector.re);
  EXPECT_EQ(k, reference.re.size())
      << "cos differs at frequency " << k / n_samples + 1 << ", sample " << k % n_samples + 1;
  const std::size_t l = first_difference(reference.im, vector.im);
  EXPECT_EQ(l, reference.im.size())
      << "sin differs at frequency " << l / n_samples + 1 << ", sample " << l % n_samples + 1;
  const spectrum::ExponentialCounts& c = vector.counts;
  std::cout << how_it_runs(GetParam()) << ": " << reference.re.size() << " phases ("
            << spectrum::n_frequencies << " frequencies x " << n_samples
            << " samples) compared with the scalar path, cos and sin; largest difference "
            << std::max(largest_ulps(reference.re, vector.re),
                        largest_ulps(reference.im, vector.im))
            << " ulp; " << c.library << " from the library, " << c.derived << " derived, "
            << c.recomputed << " recomputed near a rounding boundary\n";
}

// The fast paths carry the phases: sample 1 of each frequency through the
// library, every other one derived, and only a few in ten thousand
// recomputed. A change that sent everything to the library or to the scalar
// fallback fails here.
TEST_P(VectorVariant, TakesOnePhaseAFrequencyFromTheLibraryAndDerivesTheRest) {
  const Grid g = grid_rows(GetParam(), spectrum::n_frequencies, n_samples);
  const std::size_t all = spectrum::n_frequencies * n_samples;
  EXPECT_EQ(g.counts.library, std::size_t{spectrum::n_frequencies});
  EXPECT_EQ(g.counts.derived, all - spectrum::n_frequencies);
  EXPECT_EQ(g.counts.scalar, 0u);
  EXPECT_LE(g.counts.recomputed, all / 1000) << "of " << all;
  // Some derived results do lie near a boundary, and are caught.
  EXPECT_GT(g.counts.recomputed_derived, 0u);
}

// A record longer than the derivations reach: the samples past 4096 take the
// library, with the same floats.
TEST_P(VectorVariant, LongRecordsTakeTheLibraryPastTheLastDerivedSample) {
  constexpr std::size_t n = 10000;
  const Grid reference = grid_rows(Exponential::scalar, 9, n);
  const Grid vector = grid_rows(GetParam(), 9, n);
  EXPECT_EQ(first_difference(reference.re, vector.re), reference.re.size());
  EXPECT_EQ(first_difference(reference.im, vector.im), reference.im.size());
  EXPECT_EQ(vector.counts.library, 9 * (1 + n - 4096));
  EXPECT_EQ(vector.counts.derived, 9 * (4096 - 1));
}

// Frequencies far above the grid's, whose consecutive phases differ by more
// than the series for the turn covers: those samples take the library, with
// the same floats.
TEST_P(VectorVariant, LargeTurnsTakeTheLibrary) {
  const float om[] = {2e5f, 3e5f, 1e6f, 2512.5f, 0.1f};
  std::vector<float> re(5 * n_samples), im(5 * n_samples), vre(re.size()), vim(re.size());
  spectrum::test_hook::rows(Exponential::scalar, om, n_samples, re, im);
  const spectrum::ExponentialCounts counts =
      spectrum::test_hook::rows(GetParam(), om, n_samples, vre, vim);
  EXPECT_EQ(first_difference(re, vre), re.size());
  EXPECT_EQ(first_difference(im, vim), im.size());
  EXPECT_GT(counts.library, 5u);
  EXPECT_EQ(counts.library + counts.derived, re.size());
}

// Phases whose cosine or sine lies within a few double ulps of a midpoint
// between two floats, where a 1-ulp error can decide the rounding: the
// library path must notice and take the scalar functions' value.
TEST_P(VectorVariant, LibraryResultsNearARoundingBoundaryComeFromTheScalarFunctions) {
  constexpr std::array<std::uint32_t, 10> near_bits{0x3f8626a5, 0x3fa0fa4e, 0x3faa2672, 0x3fdb3c0e,
                                                    0x4010a4bf, 0x401f2100, 0x40259f7c, 0x42378db8,
                                                    0x424790ce, 0x42d44528};
  for (const std::uint32_t bits : near_bits) {
    const float x = std::bit_cast<float>(bits);
    // The fixture: cos or sin of x in double has its 29 bits below single
    // precision within 16 of the midpoint pattern 2^28.
    const auto distance = [](double d) {
      const std::int64_t low = static_cast<std::int64_t>(std::bit_cast<std::uint64_t>(d) &
                                                         ((std::uint64_t{1} << 29) - 1));
      return std::llabs(low - (std::int64_t{1} << 28));
    };
    const double c = std::cos(static_cast<double>(x)), s = std::sin(static_cast<double>(x));
    ASSERT_LE(std::min(distance(c), distance(s)), 16) << x;

    // Surrounded by ordinary phases, in every lane position.
    std::vector<float> phase(24, 0.75f);
    for (std::size_t lane = 0; lane < phase.size(); lane += 3) phase[lane] = x;
    std::vector<float> re(phase.size()), im(phase.size());
    const spectrum::ExponentialCounts counts =
        spectrum::test_hook::library(GetParam(), phase, re, im);
    EXPECT_EQ(counts.library, phase.size()) << x;
    EXPECT_EQ(counts.recomputed, 8u) << x;
    for (std::size_t k = 0; k < phase.size(); ++k) {
      EXPECT_EQ(re[k], cos_float(phase[k])) << x << " at " << k;
      EXPECT_EQ(im[k], sin_float(phase[k])) << x << " at " << k;
    }
  }
}

// Samples of the slip velocity function for a run's answers.
std::vector<float> samples(float fmax, float slip, float vm, float ts) {
  const float td = static_cast<float>(1 / (static_cast<double>(fmax) * 3.1415927f));
  const float tr = static_cast<float>((static_cast<double>(ts) + ts) / 3);
  model::Samples tm{}, rate{};
  model::set_grid(tm);
  model::vslip(std::span(tm.data(), model::nt), slip, td, vm, tr, ts,
               std::span(rate.data(), model::nt));
  return {rate.begin(), rate.begin() + model::nt};
}

// The amplitude worked out one sample at a time, as the rule states it.
float trapezoid_amplitude(float om, std::span<const float> rate) {
  const double dt = model::dt;
  float dv_re = 0, dv_im = 0, fv1_re = 0, fv1_im = 0;
  for (std::size_t j = 1; j < rate.size(); ++j) {
    const float time = static_cast<float>(j * dt);
    const float phase = static_cast<float>(static_cast<double>(om) * time);
    const float fv2_re = static_cast<float>(static_cast<double>(rate[j]) * cos_float(phase));
    const float fv2_im = static_cast<float>(static_cast<double>(rate[j]) * sin_float(phase));
    dv_re = static_cast<float>(dv_re + (static_cast<double>(fv1_re) + fv2_re) * dt / 2);
    dv_im = static_cast<float>(dv_im + (static_cast<double>(fv1_im) + fv2_im) * dt / 2);
    fv1_re = fv2_re;
    fv1_im = fv2_im;
  }
  return static_cast<float>(std::hypot(static_cast<double>(dv_re), static_cast<double>(dv_im)));
}

// All 2512 amplitudes, in batches of `batch` frequencies.
std::vector<float> all_amplitudes(std::span<const float> rate, Exponential how, std::size_t batch,
                                  spectrum::ExponentialCounts* counts = nullptr) {
  std::vector<float> om, a(spectrum::n_frequencies);
  for (int i = 1; i <= spectrum::n_frequencies; ++i) om.push_back(spectrum::angular_frequency(i));
  spectrum::Amplitudes amplitudes(how);
  for (std::size_t f = 0; f < om.size(); f += batch) {
    const std::size_t count = std::min(batch, om.size() - f);
    amplitudes.compute(std::span(om).subspan(f, count), rate, std::span(a).subspan(f, count));
  }
  if (counts) *counts = amplitudes.counts();
  return a;
}

TEST(Amplitudes, FollowTheTrapezoidRuleStepByStep) {
  const std::vector<float> rate = samples(6, 4.65f, 4.32f, 2.8f);
  const std::vector<float> a = all_amplitudes(rate, Exponential::scalar, 8);
  for (const int i : {1, 2, 7, 8, 9, 100, 1257, 2511, 2512}) {
    const float om = spectrum::angular_frequency(i);
    EXPECT_EQ(a[i - 1], trapezoid_amplitude(om, rate)) << "frequency " << i;
    EXPECT_EQ(spectrum::amplitude(om, rate, Exponential::scalar), a[i - 1]) << "frequency " << i;
  }
  // The integrand at t = 0 is taken as zero: a spike there adds nothing.
  std::vector<float> spike(model::nt, 0.0f);
  spike[0] = 1000;
  EXPECT_EQ(spectrum::amplitude(0.1f, spike), 0.0f);
  // One spike of height h at sample j: two trapezoids of h dt / 2 each.
  spike[0] = 0;
  spike[500] = 2;
  EXPECT_NEAR(spectrum::amplitude(0.1f, spike), 2 * 0.01, 1e-7);
}

TEST(Amplitudes, PartialBatchesOfTheScalarPathGiveTheSameFloats) {
  const std::vector<float> rate = samples(6, 4.65f, 4.32f, 2.8f);
  const std::vector<float> reference = all_amplitudes(rate, Exponential::scalar, 8);
  // 2512 = 3 * 837 + 1 leaves a last batch of one.
  EXPECT_EQ(first_difference(all_amplitudes(rate, Exponential::scalar, 3), reference),
            reference.size());
}

TEST_P(VectorVariant, GivesTheScalarAmplitudesInEveryBatchSize) {
  for (const auto& rate :
       {samples(6, 4.65f, 4.32f, 2.8f), samples(6, 4.65f, 4.32f, 12), samples(30, 1, 2, 0.05f)}) {
    const std::vector<float> reference = all_amplitudes(rate, Exponential::scalar, 8);
    for (const std::size_t batch : {std::size_t{8}, std::size_t{5}}) {
      spectrum::ExponentialCounts counts;
      EXPECT_EQ(first_difference(all_amplitudes(rate, GetParam(), batch, &counts), reference),
                reference.size())
          << "in batches of " << batch;
      EXPECT_EQ(counts.library + counts.derived, spectrum::n_frequencies * n_samples);
      EXPECT_LT(counts.recomputed, spectrum::n_frequencies * n_samples / 1000);
    }
  }
}

// The spectrum with its batches shared among threads: every amplitude the
// float of one Amplitudes taking the batches in turn, and the counts theirs,
// for one share (a record of two samples), the tool's few, and one share a
// batch (a long record), with a partial last batch, one frequency, or none.
void shared_batches_give_the_floats_in_turn(Exponential how) {
  std::vector<float> long_record(100'000);
  for (std::size_t j = 0; j < long_record.size(); ++j) {
    long_record[j] = static_cast<float>(j % 97) * 0.25f;
  }
  const std::vector<float> tool = samples(6, 4.65f, 4.32f, 2.8f);
  const std::vector<float> two(tool.begin(), tool.begin() + 2);
  struct Case {
    const std::vector<float>& rate;
    std::size_t frequencies;
  };
  for (const Case c : {Case{two, 2512}, Case{tool, 2512}, Case{tool, 2511}, Case{tool, 1},
                       Case{tool, 0}, Case{long_record, 64}, Case{long_record, 61}}) {
    SCOPED_TRACE(std::to_string(c.rate.size()) + " samples, " + std::to_string(c.frequencies) +
                 " frequencies");
    std::vector<float> om(c.frequencies), reference(c.frequencies), got(c.frequencies, -1.0f);
    for (std::size_t f = 0; f < om.size(); ++f) {
      om[f] = spectrum::angular_frequency(static_cast<int>(f) + 1);
    }
    spectrum::Amplitudes in_turn(how);
    for (std::size_t f = 0; f < om.size(); f += spectrum::Amplitudes::batch) {
      const std::size_t count = std::min(spectrum::Amplitudes::batch, om.size() - f);
      in_turn.compute(std::span(om).subspan(f, count), c.rate,
                      std::span(reference).subspan(f, count));
    }
    const spectrum::ExponentialCounts counts = spectrum::amplitudes(om, c.rate, got, how);
    EXPECT_EQ(first_difference(got, reference), got.size());
    const spectrum::ExponentialCounts& expected = in_turn.counts();
    EXPECT_EQ(counts.library, expected.library);
    EXPECT_EQ(counts.derived, expected.derived);
    EXPECT_EQ(counts.recomputed, expected.recomputed);
    EXPECT_EQ(counts.recomputed_derived, expected.recomputed_derived);
    EXPECT_EQ(counts.scalar, expected.scalar);
  }
}

TEST(Amplitudes, SharedBatchesOfTheScalarPathGiveTheFloatsInTurn) {
  shared_batches_give_the_floats_in_turn(Exponential::scalar);
}

TEST_P(VectorVariant, SharedBatchesGiveTheFloatsInTurn) {
  shared_batches_give_the_floats_in_turn(GetParam());
}

// A system that makes only a few threads, while a test asks for it: this
// program's pthread_create, which the standard library's threads call,
// makes `threads_left` more (none below zero: no limit) and then fails with
// EAGAIN, as under a limit on processes or on memory.
std::atomic<long> threads_left{-1};
std::atomic<long> threads_refused{0};

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*),
                              void* arg) {
  using create_fn = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static const auto real = reinterpret_cast<create_fn>(::dlsym(RTLD_NEXT, "pthread_create"));
  for (long left = threads_left.load(); left >= 0;) {
    if (left == 0) {
      ++threads_refused;
      return EAGAIN;
    }
    if (threads_left.compare_exchange_weak(left, left - 1)) break;
  }
  return real(thread, attr, start, arg);
}

namespace {

// A thread that cannot be made leaves its shares to the calling thread:
// with none, one or three threads to be had of the eight a long record's
// batches ask for, the same floats as the batches in turn.
TEST(Amplitudes, SharedBatchesWithTheThreadsThatCanBeMade) {
  std::vector<float> rate(100'000);
  for (std::size_t j = 0; j < rate.size(); ++j) rate[j] = static_cast<float>(j % 97) * 0.25f;
  std::vector<float> om(64), reference(om.size());
  for (std::size_t f = 0; f < om.size(); ++f) {
    om[f] = spectrum::angular_frequency(static_cast<int>(f) + 1);
  }
  spectrum::Amplitudes in_turn(Exponential::scalar);
  for (std::size_t f = 0; f < om.size(); f += spectrum::Amplitudes::batch) {
    in_turn.compute(std::span(om).subspan(f, spectrum::Amplitudes::batch), rate,
                    std::span(reference).subspan(f, spectrum::Amplitudes::batch));
  }
  if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "one hardware thread: no threads";
  for (const long few : {0L, 1L, 3L}) {
    std::vector<float> got(om.size(), -1.0f);
    threads_refused = 0;
    threads_left = few;
    spectrum::amplitudes(om, rate, got, Exponential::scalar);
    threads_left = -1;
    EXPECT_EQ(first_difference(got, reference), got.size()) << few << " threads";
    EXPECT_GT(threads_refused.load(), 0) << few << " threads";
  }
}

// Where a signal sent to the process during a shared spectrum was handled:
// by the thread that asked for it, or by another.
std::atomic<pthread_t> asking{};
std::atomic<int> taken_by_asker{0}, taken_elsewhere{0};
extern "C" void note_the_thread(int) {
  if (pthread_equal(pthread_self(), asking.load())) {
    ++taken_by_asker;
  } else {
    ++taken_elsewhere;
  }
}

// The spectrum's threads take no signal: asked for from a thread that takes
// SIGUSR1 (every other thread blocks it), every SIGUSR1 sent to the process
// meanwhile is handled there, and none by a thread of the spectrum's.
TEST(Amplitudes, SharedBatchesLeaveTheSignalsToTheCallingThread) {
  sigset_t usr1, old_mask;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &usr1, &old_mask), 0);
  struct sigaction noting {
  }, old_action{};
  noting.sa_handler = note_the_thread;
  sigemptyset(&noting.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &noting, &old_action), 0);

  std::vector<float> rate(2'000'000);
  for (std::size_t j = 0; j < rate.size(); ++j) rate[j] = static_cast<float>(j % 97) * 0.25f;
  std::vector<float> om(64), out(om.size());
  for (std::size_t f = 0; f < om.size(); ++f) {
    om[f] = spectrum::angular_frequency(static_cast<int>(f) + 1);
  }
  std::atomic<bool> started{false}, done{false};
  std::thread asker([&] {
    asking.store(pthread_self());
    pthread_sigmask(SIG_UNBLOCK, &usr1, nullptr);
    started = true;
    spectrum::amplitudes(om, rate, out);
    pthread_sigmask(SIG_BLOCK, &usr1, nullptr);
    done = true;
  });
  while (!started) std::this_thread::yield();
  while (!done) {
    kill(getpid(), SIGUSR1);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  asker.join();
  // A signal still pending is discarded, not taken by this thread.
  signal(SIGUSR1, SIG_IGN);
  sigaction(SIGUSR1, &old_action, nullptr);
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  EXPECT_GT(taken_by_asker.load(), 0);
  EXPECT_EQ(taken_elsewhere.load(), 0);
}

// Samples whose products and sums leave the normal range of floats: tiny ones
// (subnormal products, zeros of either sign), huge ones (sums that overflow),
// and an infinite and a not-a-number sample partway through.
TEST_P(VectorVariant, GivesTheScalarAmplitudesOutsideTheNormalRange) {
  std::vector<float> tiny(model::nt), huge(model::nt), infinite(model::nt), nan(model::nt);
  const float tiny_values[] = {1e-38f, -3e-39f, 1.4e-45f, 0.0f, -0.0f, 2.5e-44f, -1e-40f};
  for (std::size_t j = 0; j < tiny.size(); ++j) {
    tiny[j] = tiny_values[j % std::size(tiny_values)];
    huge[j] = (j % 3 == 0 ? -3e38f : 3.4e38f);
    infinite[j] = nan[j] = 0.5f;
  }
  infinite[400] = INFINITY;
  nan[700] = NAN;
  for (const auto& rate : {tiny, huge, infinite, nan}) {
    const std::vector<float> reference = all_amplitudes(rate, Exponential::scalar, 8);
    for (const std::size_t batch : {std::size_t{8}, std::size_t{5}}) {
      EXPECT_EQ(first_difference(all_amplitudes(rate, GetParam(), batch), reference),
                reference.size())
          << "in batches of " << batch;
    }
  }
}

// Records of other lengths: a last block of samples shorter than the rest,
// odd and even counts of samples.
TEST_P(VectorVariant, GivesTheScalarAmplitudesOfShorterRecords) {
  const std::vector<float> rate = samples(6, 4.65f, 4.32f, 2.8f);
  const float om[3] = {0.1f, spectrum::angular_frequency(1257), spectrum::angular_frequency(2512)};
  for (const std::size_t size :
       {std::size_t{2}, std::size_t{3}, std::size_t{6}, std::size_t{18}, std::size_t{999}}) {
    const std::span<const float> part(rate.data(), size);
    float reference[3], a[3];
    spectrum::Amplitudes(Exponential::scalar).compute(om, part, reference);
    for (std::size_t f = 0; f < 3; ++f) {
      EXPECT_EQ(reference[f], trapezoid_amplitude(om[f], part)) << size << " samples";
    }
    spectrum::Amplitudes(GetParam()).compute(om, part, a);
    EXPECT_EQ(first_difference(a, reference), 3u) << size << " samples";
  }
}

// An Interruption that counts its calls and asks to stop at the call
// numbered `stop_at` (0: never).
struct Asked {
  int calls = 0;
  int stop_at = 0;
  static bool requested(void* self) {
    Asked& asked = *static_cast<Asked*>(self);
    return ++asked.calls == asked.stop_at;
  }
};

// A record of two intervals and a few samples: an Interruption that never
// asks to stop is asked before samples 2^20 and 2^21 of each batch and leaves
// the floats as they are; one that asks at its first call ends the sums
// there, every phase from sample 2^20 on left out.
void interruption_is_asked_between_blocks(Exponential how) {
  std::vector<float> rate(2 * spectrum::interruption_interval + 4);
  for (std::size_t j = 0; j < rate.size(); ++j) rate[j] = static_cast<float>(j % 97) * 0.25f;
  const float om[] = {0.1f, 3.3f, 251.2f};
  std::array<float, 3> reference{}, got{};
  spectrum::Amplitudes(how).compute(om, rate, reference);
  for (const int stop_at : {0, 1}) {
    SCOPED_TRACE(stop_at == 0 ? "never stopping" : "stopping at once");
    Asked asked{0, stop_at};
    spectrum::Amplitudes amplitudes(how);
    amplitudes.interrupt_with({&Asked::requested, &asked});
    amplitudes.compute(om, rate, got);
    const spectrum::ExponentialCounts& counts = amplitudes.counts();
    const std::size_t phases = counts.scalar + counts.library + counts.derived;
    if (stop_at == 0) {
      EXPECT_EQ(asked.calls, 2);
      EXPECT_EQ(first_difference(got, reference), got.size());
      EXPECT_EQ(phases, 3 * (rate.size() - 1));
    } else {
      EXPECT_EQ(asked.calls, 1);
      EXPECT_EQ(phases, 3 * (spectrum::interruption_interval - 1));
    }
  }
}

TEST(Amplitudes, ScalarSumsAskTheirInterruptionBetweenBlocks) {
  interruption_is_asked_between_blocks(Exponential::scalar);
}

TEST_P(VectorVariant, SumsAskTheirInterruptionBetweenBlocks) {
  interruption_is_asked_between_blocks(GetParam());
}

}  // namespace
