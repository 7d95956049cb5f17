// The vector sampling kernels give the scalar path's floats in every bit: on
// the tool's grid, on random grids and parameter sets, and at the phase
// boundaries, for each instruction set this processor runs (the others are
// skipped, and run through the emulated build: tests/avx512).
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <limits>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "model/instruction_set.hpp"
#include "model/slip_velocity.hpp"
#include "support/vector_sets.hpp"

namespace model {
// Test names and messages show the instruction set by name.
void PrintTo(InstructionSet set, std::ostream* os) {
  *os << name(set);
}
}  // namespace model

namespace {

using model::InstructionSet;

// A function as vslip finds it for the answers fmax, slip, vm, ts.
struct Function {
  float td, tr, ts;
  model::Breakpoint found;
};

Function function_of(float fmax, float slip, float vm, float ts) {
  Function f{model::peak_time(fmax), model::decay_start(ts), ts, {}};
  f.found = model::vslip({}, slip, f.td, vm, f.tr, ts, {}, InstructionSet::scalar);
  return f;
}

std::vector<float> sampled(const Function& f, std::span<const float> t, InstructionSet set) {
  std::vector<float> rate(t.size());
  model::sample(f.found, f.td, f.tr, f.ts, t, rate, set);
  return rate;
}

// Every sample of `set` against the scalar path's, bit for bit (a
// not-a-number too); the samples compared are added to `compared`.
testing::AssertionResult same_bits(const Function& f, std::span<const float> t, InstructionSet set,
                                   std::size_t& compared) {
  const std::vector<float> reference = sampled(f, t, InstructionSet::scalar);
  const std::vector<float> vector = sampled(f, t, set);
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (std::bit_cast<std::uint32_t>(reference[i]) != std::bit_cast<std::uint32_t>(vector[i])) {
      return testing::AssertionFailure()
             << "sample " << i << " of " << t.size() << " at t = " << t[i] << ": scalar "
             << reference[i] << ", " << model::name(set) << " " << vector[i] << " (tb "
             << f.found.tb << ", tr " << f.tr << ", ts " << f.ts << ")";
    }
  }
  compared += t.size();
  return testing::AssertionSuccess();
}

// How the kernel runs in this build: the emulated build's AVX-512 kernel is
// SIMDe's (tests/avx512).
const char* emulated(InstructionSet set) {
#if defined(SLIPTF_AVX512_EMULATED)
  if (set == InstructionSet::avx512) return " (emulated by SIMDe on AVX2)";
#endif
  return set == InstructionSet::scalar ? " (scalar)" : "";
}

// The instruction sets with a vector kernel, each skipped where this
// processor cannot run it.
class VectorSamples : public testing_support::ForEachVectorSet {
 protected:
  void TearDown() override {
    if (compared_ > 0) {
      std::cout << model::name(GetParam()) << emulated(GetParam()) << ": " << compared_
                << " samples compared with the scalar path, every bit the same\n";
    }
  }
  std::size_t compared_ = 0;
};

INSTANTIATE_TEST_SUITE_P(Sets, VectorSamples, testing_support::vector_sets(),
                         testing_support::set_name);

// The answers of the tool's example, degenerate ones and a few from the
// range's ends: valid functions and invalid ones (not-a-number coefficients,
// a breakpoint past 2 td, a last trial past the breakpoint).
struct Answers {
  float fmax, slip, vm, ts;
};
constexpr Answers answers[] = {
    {6, 4.65f, 4.32f, 2.8f},  {6, 4.6f, 4.32f, 2.8f}, {6, 0.1f, 4.32f, 2.8f},
    {6, 100, 4.32f, 2.8f},    {1, 1, 1, 1},           {10, 0.5f, 2, 1.5f},
    {6, 4.65f, 4.32f, 0.2f},  {20, 0.3f, 5, 0.4f},    {0.7f, 3, 1.2f, 9.5f},
    {2.5f, 7.7f, 3.1f, 6.2f}, {6, 4.65f, 4.32f, 3},   {6, 0, 4.32f, 2.8f},
};

// The tool's grid, 0 to 10 s by 0.01 s, and the export's: 0.01 s up to past ts.
TEST_P(VectorSamples, ToolAndExportGrids) {
  model::Samples tm{};
  model::set_grid(tm);
  for (const Answers& a : answers) {
    const Function f = function_of(a.fmax, a.slip, a.vm, a.ts);
    EXPECT_TRUE(same_bits(f, std::span(tm.data(), model::nt), GetParam(), compared_));
    std::vector<float> past_ts;
    for (long k = 0; past_ts.empty() || past_ts.back() <= a.ts; ++k) {
      past_ts.push_back(static_cast<float>(k * static_cast<double>(model::dt)));
    }
    past_ts.push_back(static_cast<float>(past_ts.size() * static_cast<double>(model::dt)));
    EXPECT_TRUE(same_bits(f, past_ts, GetParam(), compared_));
  }
  // vslip itself samples through the kernel it is given.
  const Answers& a = answers[0];
  const float td = model::peak_time(a.fmax), tr = model::decay_start(a.ts);
  model::Samples scalar{}, vector{};
  const auto s = std::span(tm.data(), model::nt);
  model::vslip(s, a.slip, td, a.vm, tr, a.ts, std::span(scalar.data(), model::nt),
               InstructionSet::scalar);
  model::vslip(s, a.slip, td, a.vm, tr, a.ts, std::span(vector.data(), model::nt), GetParam());
  EXPECT_TRUE(std::equal(scalar.begin(), scalar.end(), vector.begin()));
}

// Random parameter sets across the range of slip (and outside it), each on
// random grids (any interval, start, length) and on random times in any
// order.
TEST_P(VectorSamples, RandomParametersAndGrids) {
  std::mt19937 random(20261230);
  const auto uniform = [&](double lo, double hi) {
    return static_cast<float>(std::uniform_real_distribution<double>(lo, hi)(random));
  };
  int functions = 0, valid = 0;
  while (functions < 300) {
    const float fmax = uniform(0.2, 25), vm = uniform(0.05, 12);
    const float td = model::peak_time(fmax);
    const float ts = uniform(3.05 * td, 3.05 * td + 15);
    const model::SlipRange range = model::slip_limits(fmax, vm, ts);
    if (range.empty()) continue;
    // Mostly inside the range, a few outside each end.
    const float slip = uniform(range.low - 0.05 * (range.high - range.low),
                               range.high + 0.05 * (range.high - range.low));
    const Function f = function_of(fmax, slip, vm, ts);
    ++functions;
    valid += f.found.valid;
    std::vector<float> t(std::uniform_int_distribution<int>(1, 3000)(random));
    const float step = uniform(1e-4, 0.05), start = uniform(-0.2, 0.1);
    for (std::size_t k = 0; k < t.size(); ++k) {
      t[k] = static_cast<float>(start + k * static_cast<double>(step));
    }
    ASSERT_TRUE(same_bits(f, t, GetParam(), compared_)) << "grid from " << start << " by " << step;
    for (float& x : t) x = uniform(-0.5, 1.2 * ts);
    ASSERT_TRUE(same_bits(f, t, GetParam(), compared_)) << "random times";
  }
  EXPECT_GT(valid, functions / 2);
  EXPECT_LT(valid, functions);
}

// The phase boundaries tb, tr and ts, and 0: each at and one float either
// side, mixed with each other and with the phases' inner times so that every
// lane position meets every boundary.
TEST_P(VectorSamples, AtAndAroundThePhaseBoundaries) {
  for (const Answers& a : answers) {
    const Function f = function_of(a.fmax, a.slip, a.vm, a.ts);
    std::vector<float> edges;
    for (const float edge : {f.found.tb, f.tr, f.ts, 0.0f, -0.0f, f.found.last.eps}) {
      edges.push_back(edge);
      edges.push_back(std::nextafter(edge, -INFINITY));
      edges.push_back(std::nextafter(edge, INFINITY));
    }
    for (const float inner :
         {0.5f * f.found.tb, 0.5f * (f.found.tb + f.tr), 0.5f * (f.tr + f.ts), 2 * f.ts, -1.0f}) {
      edges.push_back(inner);
    }
    // Every rotation of the edges, so that each lands in every lane.
    std::vector<float> t;
    for (std::size_t r = 0; r < 17; ++r) {
      for (std::size_t k = 0; k < edges.size(); ++k) t.push_back(edges[(k + r) % edges.size()]);
    }
    EXPECT_TRUE(same_bits(f, t, GetParam(), compared_))
        << "fmax " << a.fmax << " slip " << a.slip << " vm " << a.vm << " ts " << a.ts;
  }
}

// A not-a-number time takes the value of the sample before (zero for the
// first); infinite times are at rest.
TEST_P(VectorSamples, NotANumberTimesKeepTheSampleBefore) {
  const Function f = function_of(6, 4.65f, 4.32f, 2.8f);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<float> t;
  for (int k = 0; k < 100; ++k) t.push_back(k * 0.013f);
  t[0] = nan;
  t[17] = t[18] = t[40] = nan;
  t[50] = INFINITY;
  t[51] = -INFINITY;
  EXPECT_TRUE(same_bits(f, t, GetParam(), compared_));
  const std::vector<float> rate = sampled(f, t, GetParam());
  EXPECT_EQ(rate[0], 0.0f);
  EXPECT_EQ(rate[17], rate[16]);
  EXPECT_EQ(rate[18], rate[16]);
  EXPECT_EQ(rate[40], rate[39]);
  EXPECT_EQ(rate[50], 0.0f);
  EXPECT_EQ(rate[51], 0.0f);
  // And a function with a not-a-number breakpoint: no phase up to tr holds.
  Function broken = f;
  broken.found.tb = nan;
  EXPECT_TRUE(same_bits(broken, t, GetParam(), compared_));
}

// The inverse square root phase where the double square root of t - eps
// lands on a midpoint m between two floats: t - eps within two doubles' steps
// of m^2 (25 bits, m^2 50 of the double's 53), which takes a tiny eps below
// the float t's last bit. There the reference's double root is m itself and
// rounds to the even float of the two, whichever side of m the exact root
// lies: one step above m^2, the float nearest the exact root is the other
// one. Every kernel gives the reference's float in every lane, the case
// where it is not the float nearest the exact root among them; and at the
// exact squares of floats, and either side of 1, where the floats' spacing
// halves.
TEST_P(VectorSamples, InverseSquareRootPhaseAtFloatMidpointsSquared) {
  // One function per t - eps (eps is the function's): the phase b / root
  // for tb < t <= tr, b = 1 so that each sample is the float 1 / root.
  struct Case {
    double t_minus_eps;  // exactly t - eps
    float t, eps;
  };
  std::vector<Case> cases;
  // x = X 2^-52 (X < 2^53) as t = T 2^-23 less eps = -L 2^-52 with L below
  // 2^24 (a float), scaled by 4^q; nothing when L does not fit.
  const auto add = [&](std::uint64_t x_units, int q) {
    const std::uint64_t low = x_units % (std::uint64_t{1} << 29);
    if (low >= (std::uint64_t{1} << 24)) return false;
    const double scale = std::ldexp(1.0, 2 * q);
    const float t = static_cast<float>(std::ldexp(static_cast<double>(x_units >> 29), -23) * scale);
    const float eps = static_cast<float>(-std::ldexp(static_cast<double>(low), -52) * scale);
    cases.push_back({std::ldexp(static_cast<double>(x_units), -52) * scale, t, eps});
    return true;
  };
  int midpoints = 0, squares = 0;
  for (std::uint64_t m_units = (1u << 24) + 1; midpoints < 12 || squares < 12; m_units += 2) {
    // m = M 2^-24 (M odd: a midpoint), m^2 = 16 M^2 2^-52; r = (M + 1) 2^-24
    // a float, its square 16 (M + 1)^2 2^-52.
    const std::uint64_t m_squared = 16 * m_units * m_units;
    const std::uint64_t low = m_squared % (std::uint64_t{1} << 29);
    if (midpoints < 12 && low >= 2 && low + 2 < (std::uint64_t{1} << 24)) {
      for (int q : {-1, 0, 1}) {
        for (std::uint64_t x = m_squared - 2; x <= m_squared + 2; ++x) add(x, q);
      }
      ++midpoints;
    }
    const std::uint64_t r_squared = 16 * (m_units + 1) * (m_units + 1);
    if (squares < 12 && add(r_squared, 0)) {
      add(r_squared - 1, 0);
      add(r_squared + 1, 0);
      ++squares;
    }
  }
  for (const double x : {1.0, 1 + 0x1p-52, 1 + 0x2p-52, 1 - 0x1p-53, 1 - 0x2p-53}) {
    cases.push_back({x, 1.0f, static_cast<float>(1 - x)});
  }
  int not_nearest = 0;
  for (const Case& c : cases) {
    ASSERT_EQ(static_cast<double>(c.t) - static_cast<double>(c.eps), c.t_minus_eps)
        << "t " << c.t << " eps " << c.eps;
    // The float nearest the exact root is the reference's, unless the double
    // root m is the midpoint between it and a neighbour and the exact root
    // lies on that neighbour's side of m (m^2, of 25 bits, is exact).
    const float root = static_cast<float>(std::sqrt(c.t_minus_eps));
    const double m = std::sqrt(c.t_minus_eps);
    for (const float neighbour :
         {std::nextafter(root, INFINITY), std::nextafter(root, -INFINITY)}) {
      const bool midpoint = m == (static_cast<double>(root) + neighbour) / 2;
      if (midpoint && (c.t_minus_eps > m * m) == (neighbour > root) && c.t_minus_eps != m * m) {
        ++not_nearest;
      }
    }
    Function f{0.5f, 4 * c.t + 1, 8 * c.t + 2, {}};
    f.found.tb = c.t / 2;
    f.found.am = 1;
    f.found.last.b = 1;
    f.found.last.eps = c.eps;
    // In every lane, after a few times of the phase without a hazard.
    std::vector<float> t(3 * 16 + 5, 0.75f * c.t);
    for (std::size_t k = 0; k < t.size(); k += 3) t[k] = c.t;
    EXPECT_TRUE(same_bits(f, t, GetParam(), compared_)) << "t " << c.t << " eps " << c.eps;
    EXPECT_EQ(sampled(f, std::span(&c.t, 1), InstructionSet::scalar)[0], 1 / root);
  }
  EXPECT_GT(not_nearest, 0);
}

TEST(InstructionSets, ScalarAlwaysRunsAndTheWidestIsSupported) {
  EXPECT_TRUE(model::supported(InstructionSet::scalar));
  EXPECT_TRUE(model::supported(model::widest_instruction_set()));
  EXPECT_EQ(model::name(InstructionSet::avx512), "avx512");
#if defined(SLIPTF_AVX512_EMULATED)
  // The emulated build (tests/avx512) runs its AVX-512 kernels on AVX2.
  EXPECT_EQ(model::widest_instruction_set(), InstructionSet::avx512);
#endif
}

}  // namespace
