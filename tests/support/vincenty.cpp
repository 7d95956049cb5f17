/*
 * Solves the problem on an auxiliary sphere: the start is reduced to that sphere, the angular
 * distance is found by iteration, and the end point is carried back to the ellipsoid. Angles come
 * in and go out in degrees and are radians in between; nothing is kept between calls.
 */
#include "support/vincenty.hpp"

#include <cmath>

namespace testing_support {

Reached vincenty_direct(double lat, double lon, double azimuth, double metres) {
  const double pi = std::acos(-1.0), rad = pi / 180;
  const double a = 6378137.0, f = 1 / 298.257223563, b = a * (1 - f);
  const double s1 = std::sin(azimuth * rad), c1 = std::cos(azimuth * rad);
  const double tan_u1 = (1 - f) * std::tan(lat * rad);
  const double cos_u1 = 1 / std::sqrt(1 + tan_u1 * tan_u1), sin_u1 = tan_u1 * cos_u1;
  const double sigma1 = std::atan2(tan_u1, c1);
  const double sin_alpha = cos_u1 * s1;
  const double cos2_alpha = 1 - sin_alpha * sin_alpha;
  // Zero for a track due east on the equator, where big_a is then 1 and big_b 0, so the loop
  // settles in its first pass.
  const double u2 = cos2_alpha * (a * a - b * b) / (b * b);
  const double big_a = 1 + u2 / 16384 * (4096 + u2 * (-768 + u2 * (320 - 175 * u2)));
  const double big_b = u2 / 1024 * (256 + u2 * (-128 + u2 * (74 - 47 * u2)));
  double sigma = metres / (b * big_a), cos_2sm = 0, sin_s = 0, cos_s = 0;
  // Fixed-point iteration: delta depends on the sigma being sought. The tolerance of 1e-14 radians
  // is well under a micrometre on the ground, and the cap of 100 ends the loop if rounding keeps
  // it from settling.
  for (int i = 0; i < 100; ++i) {
    cos_2sm = std::cos(2 * sigma1 + sigma);
    sin_s = std::sin(sigma);
    cos_s = std::cos(sigma);
    const double delta = big_b * sin_s *
                         (cos_2sm + big_b / 4 *
                                        (cos_s * (-1 + 2 * cos_2sm * cos_2sm) -
                                         big_b / 6 * cos_2sm * (-3 + 4 * sin_s * sin_s) *
                                             (-3 + 4 * cos_2sm * cos_2sm)));
    const double next = metres / (b * big_a) + delta;
    const bool done = std::fabs(next - sigma) < 1e-14;
    sigma = next;
    if (done) break;
  }
  // The loop computed these before its last update of sigma, so they are taken again for the final
  // value.
  cos_2sm = std::cos(2 * sigma1 + sigma);
  sin_s = std::sin(sigma);
  cos_s = std::cos(sigma);
  const double tmp = sin_u1 * sin_s - cos_u1 * cos_s * c1;
  const double lat2 = std::atan2(sin_u1 * cos_s + cos_u1 * sin_s * c1,
                                 (1 - f) * std::sqrt(sin_alpha * sin_alpha + tmp * tmp));
  const double lambda = std::atan2(sin_s * s1, cos_u1 * cos_s - sin_u1 * sin_s * c1);
  const double c = f / 16 * cos2_alpha * (4 + f * (4 - 3 * cos2_alpha));
  // Turns the sphere's longitude difference into the ellipsoid's. Due east on the equator, lambda
  // is metres / b and c is 0, which leaves metres / b * (1 - f) = metres / a, the equatorial arc.
  const double l =
      lambda - (1 - c) * f * sin_alpha *
                   (sigma + c * sin_s * (cos_2sm + c * cos_s * (-1 + 2 * cos_2sm * cos_2sm)));
  // Longitude is not wrapped: 179.9 plus a gain of 0.2 gives 180.1. The azimuth comes from atan2,
  // so a westward course is negative, -90 rather than 270.
  return {lat2 / rad, lon + l / rad, std::atan2(sin_alpha, -tmp) / rad};
}

}  // namespace testing_support
