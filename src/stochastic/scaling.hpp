// Source scaling relations that a rupture drawn at random is sized and timed
// by: a fault's length and width from its magnitude, and the mean rise time
// and its lengthening near the surface. Each evaluated with SLEEF's scalar
// functions, so that the same inputs give the same bits on every machine.
#pragma once

namespace stochastic {

// The slip types of Wells and Coppersmith (1994), by rake: strike-slip
// within 45 degrees of horizontal (|rake| <= 45 or >= 135), reverse for a
// rake above 45 and below 135, normal for one below -45 and above -135
// (rake taken to (-180, 180]).
enum class SlipType { strike_slip, reverse, normal };
SlipType slip_type_of_rake(double rake_degrees);
const char* name_of(SlipType t);  // "strike-slip", "reverse", "normal"

// Wells and Coppersmith (1994, BSSA 84, 974-1002), table 2A: the
// subsurface rupture length RLD and the down-dip rupture width RW (km) of
// moment magnitude M, log10 RLD = a + b M and log10 RW = a + b M:
//
//                 RLD: a      b      RW: a      b
//   strike-slip      -2.57   0.62       -0.76   0.27
//   reverse          -2.42   0.58       -1.61   0.41
//   normal           -1.88   0.50       -1.14   0.35
struct RuptureSize {
  double length_km = 0;
  double width_km = 0;
};
RuptureSize wells_coppersmith_1994(double mw, SlipType type);

// Graves and Pitarka (2010, BSSA 100, 2095-2123): the fault's mean rise
// time T = 1.6e-9 M0^(1/3) s, M0 in dyne cm (1 N m = 1e7 dyne cm), and the
// factor of the rise time at a depth: 2 above 5 km, 1 below 8 km, falling
// linearly between (their longer rise time near the surface).
double graves_pitarka_mean_rise_time_s(double moment_n_m);
double graves_pitarka_shallow_factor(double depth_km);

}  // namespace stochastic
