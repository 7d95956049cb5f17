// The random stream: Threefry-4x64-20's published answer, the uniform rule,
// the seed's range, a draw's dependence on each part of its key and counter
// alone, and the phases' distribution.
#include "stochastic/stream.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <set>
#include <stdexcept>

namespace {

using stochastic::Purpose;
using stochastic::Stream;

// Random123's known-answer vector for threefry4x64 with 20 rounds, counter
// and key all zero (its kat_vectors file): the stream's block is that
// generator's output for key (seed, realisation, 0, 0) and counter
// (purpose, i, j, n).
TEST(Stream, BlockIsThreefry4x64With20Rounds) {
  const Stream zero(0, 0);
  const std::array<std::uint64_t, 4> expected = {0x09218ebde6c85537, 0x55941f5266d86105,
                                                 0x4bd25e16282434dc, 0xee29ec846bd2e40b};
  EXPECT_EQ(zero.block(Purpose{0}, 0, 0, 0), expected);
}

TEST(Stream, UniformIsTheTop52BitsAndHalfAStep) {
  struct Case {
    std::uint64_t word;
    double u;
  };
  const Case cases[] = {
      {0, 0x1p-53},                         // the smallest: never 0
      {0xfff, 0x1p-53},                     // the low 12 bits are dropped
      {0x1000, 3 * 0x1p-53},                // the next step
      {0x8000000000000000, 0.5 + 0x1p-53},  // the middle
      {0xffffffffffffffff, 1 - 0x1p-53},    // the largest: never 1
  };
  for (const auto& c : cases) {
    EXPECT_EQ(stochastic::uniform(c.word), c.u) << std::hex << c.word;
    EXPECT_EQ(1 - stochastic::uniform(c.word), stochastic::uniform(~c.word)) << std::hex << c.word;
  }
}

TEST(Stream, SeedIsAWholeNumberBelow2To63) {
  EXPECT_NO_THROW(Stream(stochastic::max_seed, 1));
  EXPECT_THROW(Stream(stochastic::max_seed + 1, 1), std::out_of_range);
  EXPECT_THROW(Stream(~std::uint64_t{0}, 1), std::out_of_range);
}

// Changing any one of seed, realisation, purpose, place or block number
// changes the block; repeating a draw repeats it.
TEST(Stream, ADrawDependsOnEachPartOfItsKeyAndCounter) {
  struct Draw {
    std::uint64_t seed, realisation;
    Purpose purpose;
    std::uint64_t i, j, n;
  };
  const Draw base{12345, 7, Purpose::slip_phases, 3, 4, 0};
  const Draw variants[] = {
      base,
      {12346, 7, Purpose::slip_phases, 3, 4, 0},
      {12345, 8, Purpose::slip_phases, 3, 4, 0},
      {12345, 7, Purpose::hypocentre, 3, 4, 0},
      {12345, 7, Purpose::slip_phases, 4, 4, 0},
      {12345, 7, Purpose::slip_phases, 3, 5, 0},
      {12345, 7, Purpose::slip_phases, 3, 4, 1},
      {12345, 7, Purpose::slip_phases, 4, 3, 0},  // i and j swapped
  };
  std::set<std::array<std::uint64_t, 4>> seen;
  for (const auto& d : variants) {
    const auto block = Stream(d.seed, d.realisation).block(d.purpose, d.i, d.j, d.n);
    EXPECT_TRUE(seen.insert(block).second);
    EXPECT_EQ(block, Stream(d.seed, d.realisation).block(d.purpose, d.i, d.j, d.n));
  }
}

// The phases are unit vectors with a uniform angle: over N places the means
// of cos t, sin t and cos 2t have standard deviation 1 / sqrt(2N), about
// 0.0022 for N = 100000; 5 of those is a bound that a correct stream
// exceeds about once in two million runs.
TEST(Stream, PhasesAreUnitVectorsWithAUniformAngle) {
  const Stream stream(2027, 1);
  constexpr int n = 100000;
  double cos_sum = 0, sin_sum = 0, cos2_sum = 0;
  int octants[8] = {};
  for (int k = 0; k < n; ++k) {
    const auto [c, s] = stream.phase(Purpose::slip_phases, static_cast<std::uint64_t>(k), 9);
    ASSERT_NEAR(c * c + s * s, 1, 1e-15);  // a few roundings
    cos_sum += c;
    sin_sum += s;
    cos2_sum += c * c - s * s;
    const double turn = std::atan2(s, c) / (2 * std::numbers::pi) + 0.5;
    ++octants[std::min(7, static_cast<int>(turn * 8))];
  }
  const double bound = 5 / std::sqrt(2.0 * n);
  EXPECT_NEAR(cos_sum / n, 0, bound);
  EXPECT_NEAR(sin_sum / n, 0, bound);
  EXPECT_NEAR(cos2_sum / n, 0, bound);
  // Each octant's count is binomial(n, 1/8): standard deviation about 105.
  for (int count : octants) EXPECT_NEAR(count, n / 8, 5 * 105);
}

// The reproducibility contract: the first draws of one seed and realisation,
// computed once by this code and frozen here. Unlike every other test, the
// program's own output pinned is the point: a change of these bits is a
// change of every random fault the library has ever made, and must not pass
// unnoticed.
TEST(Stream, FrozenDraws) {
  const Stream stream(20270105, 1);
  const std::array<std::uint64_t, 4> block = {0x66331047f3e70af6, 0x5e30becac053ca15,
                                              0x27e0ee2394146452, 0xaff9f9762fb88175};
  EXPECT_EQ(stream.block(Purpose::slip_phases, 0, 1), block);
  const std::array<double, 4> uniforms = {0x1.ab1d520fa01a3p-1, 0x1.c4b253265704fp-1,
                                          0x1.c74e25127c437p-1, 0x1.09a9b9b5abba8p-4};
  EXPECT_EQ(stream.uniforms(Purpose::hypocentre, 0, 0), uniforms);
  const std::array<double, 2> phase = {0x1.436045b8f5538p-1, 0x1.8cf40b615c29ap-1};
  EXPECT_EQ(stream.phase(Purpose::slip_phases, 3, 2), phase);
}

}  // namespace
