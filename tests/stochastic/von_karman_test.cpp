// The random slip field: its frozen bits, the same bits on any thread and
// in any order, other seeds' other fields, the spectrum's slope, and the
// slip's transform: non-negative, the mean and the coefficient of variation
// asked, the taper as stated.
#include "stochastic/von_karman.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <numbers>
#include <ranges>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using stochastic::Grid;
using stochastic::SlipShape;
using stochastic::Stream;
using stochastic::VonKarman;

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

double mean(const std::vector<double>& v) {
  double s = 0;
  for (double x : v) s += x;
  return s / static_cast<double>(v.size());
}

double cov(const std::vector<double>& v) {
  const double m = mean(v);
  double s = 0;
  for (double x : v) s += (x - m) * (x - m);
  return std::sqrt(s / static_cast<double>(v.size())) / m;
}

// The reproducibility contract: an 8 x 4 field and its slip (defaults: cov
// 0.85, taper 0.1, padding 2) for one seed, computed once by this code and
// frozen here. Unlike every other test, the program's own output pinned is
// the point: a change of these bits (of the stream, the spectrum, FFTW's
// plan or the transform) is a change of every random fault the library
// makes, and must not pass unnoticed.
TEST(VonKarmanField, FrozenSmallField) {
  const Stream stream(20270105, 1);
  const Grid grid{8, 4, 1.0, 1.0};
  const std::vector<double> field = {
      -0x1.ea7a1b1a84e7bp+0, -0x1.4892a6228f6dp+1,  -0x1.2d42a1182c594p+0, -0x1.5166e1f7ddb12p-1,
      -0x1.a66324774b75p-2,  -0x1.44c8c8a98f648p-5, -0x1.79bcced7a7018p-1, -0x1.337d74ca4c7a8p-2,
      -0x1.50b835fa4f6b8p+0, -0x1.ca794bbae1567p+0, -0x1.d2e21f0725938p-2, 0x1.142346dec408fp-2,
      0x1.108e9e85a773p-1,   0x1.daa815a0bf2e6p-2,  0x1.74172d9a3f99cp-3,  -0x1.6cf31b4620a2fp-2,
      -0x1.4cd3a324c836cp-1, -0x1.9cb6618478a1ap-1, 0x1.488f0192abe24p-1,  0x1.8738068d09aa1p-1,
      0x1.9215246f9ff83p-1,  0x1.3a96e75cdcf5fp+0,  0x1.41fe04d789e3fp+0,  0x1.67f95ca91cd3p-1,
      -0x1.a40221694b93fp-4, 0x1.7ba8cde6ef331p-3,  0x1.2f928bbc07689p-1,  0x1.570aabd849a45p+0,
      0x1.0ebabd91542p+0,    0x1.c5e50c4e8d4b9p-1,  0x1.38cb34b3eea45p+0,  0x1.2c800162ab371p+0,
  };
  const std::vector<double> slip = {
      0x0p+0,
      0x0p+0,
      0x0p+0,
      0x1.25037d6c80c28p-4,
      0x1.769183748a038p-2,
      0x1.9f28c2aaed07ep-1,
      0x0p+0,
      0x1.61c6a378fe1dcp-2,
      0x0p+0,
      0x0p+0,
      0x1.4173db631021cp-2,
      0x1.2e1a6bcb3d008p+0,
      0x1.7e5fba9170dbcp+0,
      0x1.6958e4e0a1eddp+0,
      0x1.13378414f0d5bp+0,
      0x1.325b368682dadp-2,
      0x1.d18ea248e025p-5,
      0x0p+0,
      0x1.9fcc8e3bacad6p+0,
      0x1.c532cf88f4009p+0,
      0x1.cbaec00916902p+0,
      0x1.299d1f48e23c4p+1,
      0x1.2e083df8f0b2bp+1,
      0x1.2c6c1dfef46b3p+0,
      0x1.047108f1eefe6p-1,
      0x1.1458a3a2c682bp+0,
      0x1.90e2c269cf5ap+0,
      0x1.3a98846923fa6p+1,
      0x1.0f6f78dd658cep+1,
      0x1.ea9b747c9014bp+0,
      0x1.288abf1f67c24p+1,
      0x1.8fe0c61b217cap+0,
  };
  const auto made = stochastic::von_karman_field(stream, grid, VonKarman{3, 2, 0.75});
  EXPECT_TRUE(same_bits(made, field));
  EXPECT_TRUE(same_bits(stochastic::random_slip(made, grid, SlipShape{}), slip));
}

// Eight realisations made on four threads at once, each thread in its own
// order, are the bits of the same realisations made one after another.
TEST(VonKarmanField, SameBitsOnAnyThreadInAnyOrder) {
  const Grid grid{40, 25, 0.5, 0.5};
  const VonKarman spectrum = stochastic::mai_beroza_for_size(20, 12.5);
  constexpr int realisations = 8;
  std::vector<std::vector<double>> alone;
  for (int k = 1; k <= realisations; ++k) {
    alone.push_back(stochastic::random_slip(Stream(99, k), grid, spectrum, SlipShape{}));
  }
  std::vector<std::vector<std::vector<double>>> made(4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      made[t].resize(realisations);
      for (int n = 0; n < realisations; ++n) {
        const int k = (n + 3 * t) % realisations + 1;
        made[t][k - 1] = stochastic::random_slip(Stream(99, k), grid, spectrum, SlipShape{});
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < 4; ++t) {
    for (int k = 0; k < realisations; ++k) {
      EXPECT_TRUE(same_bits(made[t][k], alone[k])) << "thread " << t << ", realisation " << k + 1;
    }
  }
}

// Another seed or another realisation: another field, in nearly every cell.
TEST(VonKarmanField, AnotherSeedOrRealisationIsAnotherField) {
  const Grid grid{64, 32, 1, 1};
  const VonKarman spectrum{10, 5, 0.75};
  const auto first = stochastic::von_karman_field(Stream(1, 1), grid, spectrum);
  for (const Stream& other : {Stream(2, 1), Stream(1, 2), Stream(stochastic::max_seed, 1)}) {
    const auto field = stochastic::von_karman_field(other, grid, spectrum);
    const auto equal = std::ranges::count_if(std::views::iota(std::size_t{0}, field.size()),
                                             [&](std::size_t c) { return field[c] == first[c]; });
    EXPECT_LT(equal, 2) << "seed " << other.seed() << ", realisation " << other.realisation();
  }
}

// A field has mean 0 and standard deviation 1 on the fault's cells; one
// cell has no variation, and is 0.
TEST(VonKarmanField, MeanZeroAndUnitDeviation) {
  const auto field = stochastic::von_karman_field(Stream(5, 1), Grid{30, 7, 1, 2}, VonKarman{});
  EXPECT_NEAR(mean(field), 0, 1e-14);
  double squares = 0;
  for (double v : field) squares += v * v;
  EXPECT_NEAR(squares / static_cast<double>(field.size()), 1, 1e-14);
  EXPECT_EQ(stochastic::von_karman_field(Stream(5, 1), Grid{1, 1, 1, 1}, VonKarman{}),
            std::vector<double>{0});
}

// The radially averaged power spectrum of the raw field.
struct Spectrum {
  std::vector<double> k;      // rad/km, the bins' mean wavenumbers
  std::vector<double> power;  // the bins' mean power
};

// The periodogram of `field` on `grid` (a two-way discrete Fourier transform,
// rows then columns), times `window` when one is given, averaged in `bins`
// logarithmic annuli of |k| from k_low to k_high.
void add_periodogram(const std::vector<double>& field, const Grid& grid, double k_low,
                     double k_high, int bins, bool hann, std::vector<double>& sums,
                     std::vector<double>& k_sums, std::vector<int>& counts) {
  const int nx = grid.along;
  const int nz = grid.down;
  std::vector<std::complex<double>> rows(field.size());
  for (int j = 0; j < nz; ++j) {
    for (int p = 0; p < nx; ++p) {
      std::complex<double> s = 0;
      for (int i = 0; i < nx; ++i) {
        double v = field[static_cast<std::size_t>(j) * nx + i];
        if (hann) {
          v *= (1 - std::cos(2 * std::numbers::pi * (i + 0.5) / nx)) / 2 *
               (1 - std::cos(2 * std::numbers::pi * (j + 0.5) / nz)) / 2;
        }
        s += v * std::polar(1.0, -2 * std::numbers::pi * p * i / nx);
      }
      rows[static_cast<std::size_t>(j) * nx + p] = s;
    }
  }
  for (int p = 0; p < nx; ++p) {
    for (int q = 0; q < nz; ++q) {
      std::complex<double> s = 0;
      for (int j = 0; j < nz; ++j) {
        s += rows[static_cast<std::size_t>(j) * nx + p] *
             std::polar(1.0, -2 * std::numbers::pi * q * j / nz);
      }
      const int ps = p <= nx / 2 ? p : p - nx;
      const int qs = q <= nz / 2 ? q : q - nz;
      const double kx = 2 * std::numbers::pi * ps / (nx * grid.along_km);
      const double kz = 2 * std::numbers::pi * qs / (nz * grid.down_km);
      const double k = std::hypot(kx, kz);
      if (k < k_low || k >= k_high) continue;
      const int b = static_cast<int>(bins * std::log(k / k_low) / std::log(k_high / k_low));
      sums[b] += std::norm(s);
      k_sums[b] += k;
      ++counts[b];
    }
  }
}

// The least-squares slope of log power against log k.
double log_slope(const std::vector<double>& sums, const std::vector<double>& k_sums,
                 const std::vector<int>& counts) {
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  int n = 0;
  for (std::size_t b = 0; b < sums.size(); ++b) {
    if (counts[b] == 0) continue;
    const double x = std::log(k_sums[b] / counts[b]);
    const double y = std::log(sums[b] / counts[b]);
    sx += x;
    sy += y;
    sxx += x * x;
    sxy += x * y;
    ++n;
  }
  return (n * sxy - sx * sy) / (n * sxx - sx * sx);
}

// 24 realisations of a 64 x 32 field (1 km cells, correlation lengths 8 km):
// the radially averaged spectrum between k = pi/4 and pi rad/km (the upper
// two octants up to the grid's Nyquist wavenumber) falls as k^-2(H+1). There
// k a >= 2 pi, where the spectrum's own local slope, -2(H+1) k^2 a^2 /
// (1 + k^2 a^2), is within 2.5% of -2(H+1): a tolerance of 0.12 holds that
// and the fit's scatter. The periodic field (padding 1) has exactly the
// spectrum's power at each wavenumber; the padded field's window of it,
// tapered by a Hann window against the leakage of its edges, has it
// convolved with the window's kernel and its sampling's scatter: 0.25.
TEST(VonKarmanField, SpectrumFallsAsKToTheMinus2HPlus1) {
  struct Case {
    double hurst;
    int padding;
    double tolerance;
  };
  const Case cases[] = {{0.75, 1, 0.12}, {0.3, 1, 0.12}, {1.0, 1, 0.12}, {0.75, 2, 0.25}};
  const Grid grid{64, 32, 1, 1};
  constexpr int bins = 8;
  for (const auto& c : cases) {
    std::vector<double> sums(bins), k_sums(bins);
    std::vector<int> counts(bins);
    for (int k = 1; k <= 24; ++k) {
      const auto field =
          stochastic::von_karman_field(Stream(31, k), grid, VonKarman{8, 8, c.hurst}, c.padding);
      add_periodogram(field, grid, std::numbers::pi / 4, std::numbers::pi, bins, c.padding > 1,
                      sums, k_sums, counts);
    }
    EXPECT_NEAR(log_slope(sums, k_sums, counts), -2 * (c.hurst + 1), c.tolerance)
        << "H " << c.hurst << ", padding " << c.padding;
  }
}

// The correlation lengths: the periodic field's circular autocorrelation
// at a lag of ax along strike and of az down dip is the von Karman one at
// r = a, C(a) = 2^(1-H) / Gamma(H) K_H(1) (e^-1 for H = 1/2). With the
// spectrum's amplitudes and only the phases random, that autocorrelation is
// the inverse transform of the power, the same for every realisation: it
// differs from the continuous one only by the grid (the wavenumbers beyond
// Nyquist, the periodic images 32 correlation lengths away), under 0.02 at
// 8 cells a correlation length. A wavenumber in cycles rather than radians
// would put it at C(2 pi a), near 0.
TEST(VonKarmanField, CorrelationLengths) {
  const Grid grid{256, 256, 0.5, 0.25};
  for (double hurst : {0.5, 0.75}) {
    const VonKarman spectrum{4, 2, hurst};
    const auto field = stochastic::von_karman_field(Stream(8, 1), grid, spectrum, 1);
    auto lagged = [&](int di, int dj) {
      double s = 0;
      for (int j = 0; j < grid.down; ++j) {
        for (int i = 0; i < grid.along; ++i) {
          s += field[static_cast<std::size_t>(j) * grid.along + i] *
               field[static_cast<std::size_t>((j + dj) % grid.down) * grid.along +
                     (i + di) % grid.along];
        }
      }
      return s / static_cast<double>(field.size());
    };
    const double expected =
        std::pow(2.0, 1 - hurst) / std::tgamma(hurst) * std::cyl_bessel_k(hurst, 1.0);
    EXPECT_NEAR(lagged(8, 0), expected, 0.02) << "H " << hurst << ", along strike";
    EXPECT_NEAR(lagged(0, 8), expected, 0.02) << "H " << hurst << ", down dip";
  }
}

// 24 realisations of a 64 x 32 slip with the defaults of Mai and Beroza's
// relations: no negative slip, some cells clipped to 0, and each
// realisation's mean and coefficient of variation the asked ones to
// rounding (the gain is found for the slip as made, taper included).
TEST(RandomSlip, NonNegativeWithTheMeanAndCovAsked) {
  const Grid grid{64, 32, 0.5, 0.5};
  const VonKarman spectrum = stochastic::mai_beroza_for_size(32, 16);
  struct Case {
    double cov;
    double taper;
    bool surface;
  };
  const Case cases[] = {{0.85, 0.1, false}, {0.85, 0.0, false}, {0.6, 0.2, true}, {1.2, 0.1, true}};
  for (const auto& c : cases) {
    int clipped = 0;
    for (int k = 1; k <= 24; ++k) {
      const auto slip = stochastic::random_slip(Stream(4242, k), grid, spectrum,
                                                SlipShape{2.5, c.cov, c.taper, c.surface});
      EXPECT_GE(*std::ranges::min_element(slip), 0) << "realisation " << k;
      clipped += static_cast<int>(std::ranges::count(slip, 0.0));
      EXPECT_NEAR(mean(slip), 2.5, 1e-13) << "realisation " << k;
      EXPECT_NEAR(cov(slip), c.cov, 1e-12) << "realisation " << k;
    }
    if (c.cov >= 0.85) {
      EXPECT_GT(clipped, 0) << "cov " << c.cov;
    }
  }
}

// Where 1 + c f is nowhere negative and nothing is tapered, the gain is c:
// a field of +-1 gives slip D (1 +- c).
TEST(RandomSlip, GainIsCovWhenNothingIsClipped) {
  const Grid grid{4, 2, 1, 1};
  const std::vector<double> field = {1, -1, 1, -1, -1, 1, -1, 1};
  const auto slip = stochastic::random_slip(field, grid, SlipShape{3, 0.5, 0, false});
  for (std::size_t c = 0; c < field.size(); ++c)
    EXPECT_NEAR(slip[c], 3 * (1 + 0.5 * field[c]), 1e-14);
}

// The taper: (1 - cos(pi d / T)) / 2 within T of an edge, d the distance of
// a cell's centre, T = 0.2 x 10 km; the top edge untapered at the surface.
TEST(RandomSlip, EdgeTaper) {
  const Grid grid{10, 10, 1, 1};
  auto w = [](double d) { return d >= 2 ? 1 : (1 - std::cos(std::numbers::pi * d / 2)) / 2; };
  struct Case {
    bool surface;
    int i, j;
    double expected;
  };
  const Case cases[] = {
      {false, 0, 5, w(0.5)},          {false, 1, 5, w(1.5)},          {false, 2, 5, 1},
      {false, 9, 5, w(0.5)},          {false, 5, 0, w(0.5)},          {false, 5, 9, w(0.5)},
      {false, 0, 0, w(0.5) * w(0.5)}, {false, 1, 8, w(1.5) * w(1.5)}, {true, 5, 0, 1},
      {true, 0, 0, w(0.5)},           {true, 5, 9, w(0.5)},
  };
  for (const auto& c : cases) {
    const auto weight = stochastic::edge_taper(grid, 0.2, c.surface);
    EXPECT_NEAR(weight[static_cast<std::size_t>(c.j) * 10 + c.i], c.expected, 1e-15)
        << "surface " << c.surface << ", cell " << c.i << ", " << c.j;
  }
}

TEST(RandomSlip, RefusesWhatItCannotMake) {
  const Grid grid{16, 8, 1, 1};
  const auto field = stochastic::von_karman_field(Stream(1, 1), grid, VonKarman{4, 2, 0.75});
  // The taper alone varies more than 0.01; clipping reaches no 5.
  EXPECT_THROW(stochastic::random_slip(field, grid, SlipShape{1, 0.01, 0.2, false}),
               std::domain_error);
  EXPECT_THROW(stochastic::random_slip(field, grid, SlipShape{1, 5, 0.1, false}),
               std::domain_error);
  EXPECT_THROW(stochastic::random_slip(field, grid, SlipShape{0, 0.85, 0.1, false}),
               std::invalid_argument);
  EXPECT_THROW(stochastic::random_slip(field, grid, SlipShape{1, 0.85, 0.6, false}),
               std::invalid_argument);
  EXPECT_THROW(stochastic::random_slip(field, Grid{16, 4, 1, 1}, SlipShape{}),
               std::invalid_argument);
  EXPECT_THROW(stochastic::von_karman_field(Stream(1, 1), Grid{0, 8, 1, 1}, VonKarman{}),
               std::invalid_argument);
  EXPECT_THROW(stochastic::von_karman_field(Stream(1, 1), grid, VonKarman{4, 2, 0}),
               std::invalid_argument);
  EXPECT_THROW(stochastic::von_karman_field(Stream(1, 1), grid, VonKarman{0, 2, 0.75}),
               std::invalid_argument);
  EXPECT_THROW(stochastic::von_karman_field(Stream(1, 1), grid, VonKarman{}, 0),
               std::invalid_argument);
}

// Mai and Beroza's relations as the header states them.
TEST(RandomSlip, MaiBerozaDefaults) {
  const auto sized = stochastic::mai_beroza_for_size(30, 15);
  EXPECT_DOUBLE_EQ(sized.along_km, 12);
  EXPECT_DOUBLE_EQ(sized.down_km, 6);
  EXPECT_EQ(sized.hurst, 0.75);
  const auto m7 = stochastic::mai_beroza_for_magnitude(7);
  EXPECT_NEAR(m7.along_km, 10, 1e-13);
  EXPECT_NEAR(m7.down_km, std::pow(10.0, 7.0 / 3 - 1.5), 1e-13);
}

}  // namespace
