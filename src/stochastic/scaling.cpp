/*
 * Stateless closed-form relations: a rake is classed as a SlipType, which then selects both the
 * printed name and the magnitude-to-size coefficients, while rise time needs only moment and
 * depth.
 */
#include "stochastic/scaling.hpp"

#include <sleef.h>

#include <cmath>

namespace stochastic {

SlipType slip_type_of_rake(double rake_degrees) {
  // A rake of 270 becomes -90, hence normal; a NaN fails each comparison below and ends as
  // strike_slip.
  double r = std::remainder(rake_degrees, 360.0);  // [-180, 180]
  if (r == -180) r = 180;
  if (r > 45 && r < 135) return SlipType::reverse;
  if (r < -45 && r > -135) return SlipType::normal;
  return SlipType::strike_slip;
}

const char* name_of(SlipType t) {
  switch (t) {
    case SlipType::strike_slip:
      return "strike-slip";
    case SlipType::reverse:
      return "reverse";
    case SlipType::normal:
      break;
  }
  return "normal";
}

RuptureSize wells_coppersmith_1994(double mw, SlipType type) {
  struct Row {
    double length_a, length_b, width_a, width_b;
  };
  static constexpr Row table[] = {
      {-2.57, 0.62, -0.76, 0.27},  // strike-slip
      {-2.42, 0.58, -1.61, 0.41},  // reverse
      {-1.88, 0.50, -1.14, 0.35},  // normal
  };
  // Rows are indexed by enumerator value, so table and SlipType must keep the same order.
  const Row& r = table[static_cast<int>(type)];
  return {Sleef_exp10_u10(r.length_a + r.length_b * mw),
          Sleef_exp10_u10(r.width_a + r.width_b * mw)};
}

double graves_pitarka_mean_rise_time_s(double moment_n_m) {
  return 1.6e-9 * Sleef_cbrt_u10(moment_n_m * 1e7);
}

double graves_pitarka_shallow_factor(double depth_km) {
  if (depth_km <= 5) return 2;
  if (depth_km >= 8) return 1;
  // Meets both constant branches without a jump: 6.5 km gives 2 - 1.5 / 3 = 1.5.
  return 2 - (depth_km - 5) / 3;
}

}  // namespace stochastic
