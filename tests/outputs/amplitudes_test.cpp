// The spectrum's exponentials and sums: every vector variant gives the floats
// of the scalar functions, and the sums follow the trapezoid rule step by
// step, whichever frequencies share a batch.
#include "outputs/amplitudes.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "model/slip_velocity.hpp"
#include "outputs/exponential.hpp"
#include "support/tool_process.hpp"

namespace {

using outputs::Exponential;
namespace fs = std::filesystem;

constexpr std::array vector_variants{Exponential::avx2, Exponential::avx512};

// The phases of the spectrum: om * time for every frequency and every sample
// after t = 0, both factors and the product rounded to float.
std::vector<float> grid_phases() {
  std::vector<float> phases;
  phases.reserve(std::size_t{outputs::n_frequencies} * (model::nt - 1));
  for (int i = 1; i <= outputs::n_frequencies; ++i) {
    const double om = outputs::angular_frequency(i);
    for (int j = 1; j < model::nt; ++j) {
      const float time = static_cast<float>(j * static_cast<double>(model::dt));
      phases.push_back(static_cast<float>(om * time));
    }
  }
  return phases;
}

// Index of the first element whose bits differ, or the size when none does.
std::size_t first_difference(std::span<const float> a, std::span<const float> b) {
  for (std::size_t k = 0; k < a.size(); ++k) {
    if (std::bit_cast<std::uint32_t>(a[k]) != std::bit_cast<std::uint32_t>(b[k])) return k;
  }
  return a.size();
}

TEST(Exponential, EveryVariantGivesTheScalarFloatsOnTheWholeGrid) {
  const std::vector<float> phase = grid_phases();
  const std::size_t n = phase.size();
  std::vector<float> re(n), im(n);
  ASSERT_EQ(outputs::exponential(Exponential::scalar, phase, re, im), 0u);
  // Spot check of the reference itself: cos and sin in double, then rounded.
  EXPECT_EQ(re[0], static_cast<float>(std::cos(static_cast<double>(phase[0]))));
  EXPECT_EQ(im[n - 1], static_cast<float>(std::sin(static_cast<double>(phase[n - 1]))));
  for (const Exponential how : vector_variants) {
    if (!outputs::supported(how)) continue;
    std::vector<float> vre(n), vim(n);
    const std::size_t again = outputs::exponential(how, phase, vre, vim);
    EXPECT_EQ(first_difference(re, vre), n) << outputs::name(how) << " cos";
    EXPECT_EQ(first_difference(im, vim), n) << outputs::name(how) << " sin";
    EXPECT_LT(again, n / 10000) << outputs::name(how);
  }
}

// Phases whose cosine or sine lies within a few double ulps of a midpoint
// between two floats, where a 1-ulp error can decide the rounding: the vector
// variants must notice and take the scalar functions' value.
TEST(Exponential, ResultsNearARoundingBoundaryComeFromTheScalarFunctions) {
  constexpr std::array<std::uint32_t, 10> near_bits{0x3f8626a5, 0x3fa0fa4e, 0x3faa2672, 0x3fdb3c0e,
                                                    0x4010a4bf, 0x401f2100, 0x40259f7c, 0x42378db8,
                                                    0x424790ce, 0x42d44528};
  for (const std::uint32_t bits : near_bits) {
    const float x = std::bit_cast<float>(bits);
    // The fixture: cos or sin of x in double has its 29 bits below single
    // precision within 64 of the midpoint pattern 2^28.
    const auto distance = [](double d) {
      const std::int64_t low = static_cast<std::int64_t>(std::bit_cast<std::uint64_t>(d) &
                                                         ((std::uint64_t{1} << 29) - 1));
      return std::llabs(low - (std::int64_t{1} << 28));
    };
    const double c = std::cos(static_cast<double>(x)), s = std::sin(static_cast<double>(x));
    ASSERT_LE(std::min(distance(c), distance(s)), 64) << x;

    // Surrounded by ordinary phases, in every lane position.
    std::vector<float> phase(24, 0.75f);
    for (std::size_t lane = 0; lane < phase.size(); lane += 3) phase[lane] = x;
    std::vector<float> re(phase.size()), im(phase.size());
    outputs::exponential(Exponential::scalar, phase, re, im);
    for (const Exponential how : vector_variants) {
      if (!outputs::supported(how)) continue;
      std::vector<float> vre(phase.size()), vim(phase.size());
      EXPECT_EQ(outputs::exponential(how, phase, vre, vim), 8u) << outputs::name(how) << " " << x;
      EXPECT_EQ(first_difference(re, vre), phase.size()) << outputs::name(how) << " " << x;
      EXPECT_EQ(first_difference(im, vim), phase.size()) << outputs::name(how) << " " << x;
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
    const float ex_re = static_cast<float>(std::cos(static_cast<double>(phase)));
    const float ex_im = static_cast<float>(std::sin(static_cast<double>(phase)));
    const float fv2_re = static_cast<float>(static_cast<double>(rate[j]) * ex_re);
    const float fv2_im = static_cast<float>(static_cast<double>(rate[j]) * ex_im);
    dv_re = static_cast<float>(dv_re + (static_cast<double>(fv1_re) + fv2_re) * dt / 2);
    dv_im = static_cast<float>(dv_im + (static_cast<double>(fv1_im) + fv2_im) * dt / 2);
    fv1_re = fv2_re;
    fv1_im = fv2_im;
  }
  return static_cast<float>(std::hypot(static_cast<double>(dv_re), static_cast<double>(dv_im)));
}

// All 2512 amplitudes, in batches of `batch` frequencies.
std::vector<float> all_amplitudes(std::span<const float> rate, Exponential how, std::size_t batch,
                                  std::size_t* recomputed = nullptr) {
  std::vector<float> om, a(outputs::n_frequencies);
  for (int i = 1; i <= outputs::n_frequencies; ++i) om.push_back(outputs::angular_frequency(i));
  outputs::Amplitudes amplitudes(how);
  for (std::size_t f = 0; f < om.size(); f += batch) {
    const std::size_t count = std::min(batch, om.size() - f);
    amplitudes.compute(std::span(om).subspan(f, count), rate, std::span(a).subspan(f, count));
  }
  if (recomputed) *recomputed = amplitudes.recomputed();
  return a;
}

TEST(Amplitudes, FollowTheTrapezoidRuleStepByStep) {
  const std::vector<float> rate = samples(6, 4.65f, 4.32f, 2.8f);
  const std::vector<float> a = all_amplitudes(rate, Exponential::scalar, 8);
  for (const int i : {1, 2, 7, 8, 9, 100, 1257, 2511, 2512}) {
    const float om = outputs::angular_frequency(i);
    EXPECT_EQ(a[i - 1], trapezoid_amplitude(om, rate)) << "frequency " << i;
    EXPECT_EQ(outputs::amplitude(om, rate, Exponential::scalar), a[i - 1]) << "frequency " << i;
  }
  // The integrand at t = 0 is taken as zero: a spike there adds nothing.
  std::vector<float> spike(model::nt, 0.0f);
  spike[0] = 1000;
  EXPECT_EQ(outputs::amplitude(0.1f, spike), 0.0f);
  // One spike of height h at sample j: two trapezoids of h dt / 2 each.
  spike[0] = 0;
  spike[500] = 2;
  EXPECT_NEAR(outputs::amplitude(0.1f, spike), 2 * 0.01, 1e-7);
}

TEST(Amplitudes, EveryVariantAndBatchGivesTheSameFloats) {
  for (const auto& rate :
       {samples(6, 4.65f, 4.32f, 2.8f), samples(6, 4.65f, 4.32f, 12), samples(30, 1, 2, 0.05f)}) {
    const std::vector<float> reference = all_amplitudes(rate, Exponential::scalar, 8);
    // Partial batches: 2512 = 3 * 837 + 1 leaves a last batch of one.
    EXPECT_EQ(first_difference(all_amplitudes(rate, Exponential::scalar, 3), reference),
              reference.size());
    for (const Exponential how : vector_variants) {
      if (!outputs::supported(how)) continue;
      for (const std::size_t batch : {std::size_t{8}, std::size_t{5}}) {
        std::size_t again = 0;
        EXPECT_EQ(first_difference(all_amplitudes(rate, how, batch, &again), reference),
                  reference.size())
            << outputs::name(how) << " in batches of " << batch;
        EXPECT_LT(again, 100u);
      }
    }
  }
}

// Samples whose products and sums leave the normal range of floats: tiny ones
// (subnormal products, zeros of either sign), huge ones (sums that overflow),
// and an infinite and a not-a-number sample partway through.
TEST(Amplitudes, EveryVariantGivesTheSameFloatsOutsideTheNormalRange) {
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
    for (const Exponential how : vector_variants) {
      if (!outputs::supported(how)) continue;
      for (const std::size_t batch : {std::size_t{8}, std::size_t{5}}) {
        EXPECT_EQ(first_difference(all_amplitudes(rate, how, batch), reference), reference.size())
            << outputs::name(how) << " in batches of " << batch;
      }
    }
  }
}

// Records of other lengths: the samples after the last whole group of four
// go one by one.
TEST(Amplitudes, ShorterRecordsEndTheSumsOneSampleAtATime) {
  const std::vector<float> rate = samples(6, 4.65f, 4.32f, 2.8f);
  const float om[3] = {0.1f, outputs::angular_frequency(1257), outputs::angular_frequency(2512)};
  for (const std::size_t size : {std::size_t{2}, std::size_t{6}, std::size_t{999}}) {
    const std::span<const float> part(rate.data(), size);
    float reference[3];
    outputs::Amplitudes(Exponential::scalar).compute(om, part, reference);
    for (std::size_t f = 0; f < 3; ++f) {
      EXPECT_EQ(reference[f], trapezoid_amplitude(om[f], part)) << size << " samples";
    }
    for (const Exponential how : vector_variants) {
      if (!outputs::supported(how)) continue;
      float a[3];
      outputs::Amplitudes(how).compute(om, part, a);
      EXPECT_EQ(first_difference(a, reference), 3u) << outputs::name(how) << ", " << size;
    }
  }
}

// The spectrum file written in a fresh directory with the given variant.
std::string spectrum_file(std::span<const float> rate, Exponential how) {
  testing_support::TempDir dir;
  const fs::path here = fs::current_path();
  fs::current_path(dir.path());
  {
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    textio::Io io(null, null);
    outputs::write_spectrum(io, rate, how);
    ::close(null);
  }
  fs::current_path(here);
  return testing_support::read_file(dir / "slip_a.csv");
}

TEST(SpectrumFile, SameBytesFromEveryVariant) {
  for (const auto& rate : {samples(6, 4.65f, 4.32f, 2.8f), samples(1, 3, 0.5f, 3)}) {
    const std::string reference = spectrum_file(rate, Exponential::scalar);
    ASSERT_EQ(reference.size(), 50 + 2512 * 58u);  // " " + 48-character header + "\n"
    for (const Exponential how : vector_variants) {
      if (!outputs::supported(how)) continue;
      EXPECT_TRUE(spectrum_file(rate, how) == reference) << outputs::name(how);
    }
  }
}

}  // namespace
