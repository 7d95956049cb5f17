// Random slip on a fault: a spatial random field with the von Karman power
// spectrum of Mai and Beroza (2002, "A spatial random field model to
// characterize complexity in earthquake slip", JGR 107(B11), 2308), made
// non-negative, tapered at the edges and scaled to a mean slip.
//
// The grid: `along` cells of `along_km` along strike by `down` cells of
// `down_km` down dip, the value of cell (i along, j down) at [j * along + i]
// (row by row from the top edge). Every cell has the same area, so an
// area-weighted mean is the plain mean.
//
// 1. The field (von_karman_field). On a computation grid of Nx x Nz cells,
//    Nx the smallest 2^a 3^b 5^c 7^d >= padding x along (Nz likewise), the
//    spectrum at the wavenumbers kx = 2 pi p / (Nx dx), kz = 2 pi q / (Nz dz)
//    (rad/km; p, q the signed indices, |p| <= Nx/2, |q| <= Nz/2) is
//      X(p, q) = sqrt(P(k)) e^{i phi(p, q)},
//      P(k) = (1 + k^2)^-(H + 1),  k^2 = (kx ax)^2 + (kz az)^2,
//    the spectrum whose field has the von Karman autocorrelation with
//    correlation lengths ax along strike, az down dip and Hurst exponent H
//    (so that P falls as k^-2(H+1) beyond the corner). The phases are the
//    stream's (Purpose::slip_phases at place (p, q), q as its 64-bit two's
//    complement), drawn for p = 0 .. Nx/2 and every q, except that where
//    (p, q) and (-p, -q) are both in that half (p = 0, and p = Nx/2 when Nx
//    is even) the one with q > 0 is drawn and the other is its conjugate,
//    and a self-conjugate term (q = 0 or q = Nz/2 there) is real: +sqrt(P)
//    when the phase's cosine is >= 0, -sqrt(P) otherwise; X(0, 0) = 0. So
//    the field is real. FFTW's complex-to-real transform makes it on the
//    computation grid, and its first `along` x `down` cells are the fault's:
//    a padding of 2 (the default) keeps the far side of the fault from
//    wrapping round onto the near one, since the computation grid is
//    periodic; a padding of 1 is the periodic field itself. The fault's
//    cells are then shifted and scaled to a mean 0 and a standard deviation
//    1 (both plain means over the cells).
// 2. The slip (random_slip), with mean slip D and coefficient of variation c:
//      slip = D s / mean(s),  s = w max(0, 1 + g f),
//    w the edge taper (3. below) and g >= 0 the gain such that
//    std(s) / mean(s) = c (population deviation, plain means), found by a
//    root search (a bracket from g = 0, then the Illinois variant of regula
//    falsi, to 2^-50 c). Negative slip is set to 0, but the gain is chosen
//    after the clipping and the taper, so that the slip as made has the
//    coefficient of variation asked, as a finite-fault model's slip, edges
//    included, has the one measured from it; clipping and tapering
//    D (1 + c f) would leave another (for c = 0.85, some 0.9 to 1 on a
//    64 x 32 grid). A c below the taper's own coefficient of variation
//    (that of g = 0: with the default fraction 0.1, some 0.41 with four
//    tapered edges, 0.35 with three) or above what the clipped field
//    reaches (some 1.4 for a field of many cells) is refused. With a taper
//    fraction of 0 and 1 + c f nowhere negative, g = c.
// 3. The taper, a product of one factor along strike and one down dip:
//      w(d) = (1 - cos(pi d / T)) / 2 for d < T, else 1,
//    d the distance of the cell's centre from an edge, T the taper fraction
//    times the length (for the two ends along strike) or the width (for the
//    bottom edge, and for the top edge unless the segment reaches the
//    surface, where slip does not stop). The default fraction 0.1 is the
//    library's choice.
//
// Reproducibility: every operation is an IEEE operation rounded once (the
// build contracts no multiply-add), in a fixed order, except three that a
// library does: the power (1 + k^2)^-(H+1)/2 and the taper's cos(pi u) are
// SLEEF's scalar functions (Sleef_pow_u10, Sleef_cospi_u05), whose results
// come from SLEEF's own code rather than the platform's libm; and the
// inverse transform is FFTW's, planned with FFTW_ESTIMATE | FFTW_NO_SIMD: an
// estimated plan is chosen from the sizes alone (a measured one from timings,
// which differ from run to run), and without SIMD the plan and its codelets
// do not depend on the processor's vector instructions or on the arrays'
// alignment. So a field is the same bits for the same seed, realisation and
// grid on any thread, at any thread count, on any machine with the same
// SLEEF and FFTW releases. FFTW's planner is not thread-safe: planning and
// destroying plans are serialised inside; the transforms run in parallel.
//
// Defaults from the literature:
//   cov    0.85: the coefficient of variation of slip that the Graves and
//          Pitarka (2010) generator gives its random slip (its slip_sigma,
//          the default since its 2010 version), from the spread of the
//          finite-fault inversions that Mai and Beroza (2002) analysed.
//   ax, az, H  Mai and Beroza (2002)'s von Karman relations: from the
//          fault's length L and width W (km), ax = 2.0 + L / 3 and
//          az = 1.0 + W / 3 km; from the moment magnitude,
//          log10 ax = 0.5 Mw - 2.5 and log10 az = Mw / 3 - 1.5; and
//          H = 0.75, independent of size.
#pragma once

#include <span>
#include <vector>

#include "stochastic/stream.hpp"

namespace stochastic {

struct Grid {
  int along = 0;        // cells along strike (> 0)
  int down = 0;         // cells down dip (> 0)
  double along_km = 1;  // a cell's length along strike (> 0)
  double down_km = 1;   // its width down dip (> 0)
};

// The von Karman spectrum's parameters.
struct VonKarman {
  double along_km = 1;  // correlation length ax along strike (> 0)
  double down_km = 1;   // correlation length az down dip (> 0)
  double hurst = 0.75;  // Hurst exponent H (> 0, at most 1)
};

inline constexpr double default_cov = 0.85;
inline constexpr double mai_beroza_hurst = 0.75;
inline constexpr double default_taper_fraction = 0.1;
inline constexpr int default_padding = 2;

// Mai and Beroza (2002)'s parameters for a fault `length_km` x `width_km`.
VonKarman mai_beroza_for_size(double length_km, double width_km);
// Mai and Beroza (2002)'s parameters for a moment magnitude.
VonKarman mai_beroza_for_magnitude(double mw);

// The field (1. above): grid.along x grid.down values, mean 0 and standard
// deviation 1 (all 0 when the grid has one cell). `padding` >= 1. Throws
// std::invalid_argument naming the first parameter out of its range.
std::vector<double> von_karman_field(const Stream& stream, const Grid& grid,
                                     const VonKarman& spectrum, int padding = default_padding);

struct SlipShape {
  double mean_m = 1;                               // D (> 0)
  double cov = default_cov;                        // c (>= 0)
  double taper_fraction = default_taper_fraction;  // 0 to 0.5
  bool reaches_surface = false;                    // the top edge untapered
};

// The taper's weight w of each cell of `grid` (3. above), in the grid's
// order. `fraction` 0 to 0.5.
std::vector<double> edge_taper(const Grid& grid, double fraction, bool reaches_surface);

// The slip (2. and 3. above) of a field on `grid` (field.size() cells, mean 0
// and standard deviation 1 as von_karman_field makes it): non-negative, mean
// shape.mean_m and coefficient of variation shape.cov to rounding. Throws
// std::invalid_argument for a parameter out of range, std::domain_error when
// no gain reaches shape.cov.
std::vector<double> random_slip(std::span<const double> field, const Grid& grid,
                                const SlipShape& shape);

// Both: the slip of realisation stream.realisation() on the grid.
std::vector<double> random_slip(const Stream& stream, const Grid& grid, const VonKarman& spectrum,
                                const SlipShape& shape, int padding = default_padding);

}  // namespace stochastic
