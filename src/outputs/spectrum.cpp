/*
 * Turns a sampled slip rate into amplitude spectra, one row per angular frequency. write_spectrum
 * walks the grid, takes each om from angular_frequency and hands it with the whole series to
 * amplitude, which sums from zero each time, so no state passes between frequencies.
 */
#include "outputs/spectrum.hpp"

#include <cmath>
#include <utility>

#include "model/slip_velocity.hpp"

namespace outputs {

// For the grid's i the product is exact in double, so only the cast rounds.
float angular_frequency(int i) { return static_cast<float>(i * static_cast<double>(0.1f)); }

float amplitude(float om, std::span<const float> rate) {
  const double dt = model::dt;
  float dv_re = 0, dv_im = 0;    // the sum
  float fv1_re = 0, fv1_im = 0;  // integrand at the previous sample
  // fv1 starts at zero, so the first increment is fv2 * dt / 2; fewer than two samples give 0.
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
  // Magnitude without overflow: divide by the larger component first.
  double big = std::fabs(static_cast<double>(dv_re));
  double small = std::fabs(static_cast<double>(dv_im));
  if (small > big) std::swap(big, small);
  // Avoids 0 / 0 below. For components 3 and 4, q is 0.75 and the result 4 * 1.25 = 5.
  if (big == 0) return 0.0f;
  const double q = small / big;
  return static_cast<float>(big * std::sqrt(1 + q * q));
}

void write_spectrum(textio::Io& io, std::span<const float> rate) {
  textio::OutputFile file(io, std::string(spectrum_file));
  file.record(textio::Record().text("freq (Hz),slip_a (dis),slip_a (vel),slip_a (acc)"));
  for (int i = 1; i <= n_frequencies; ++i) {
    const float om = angular_frequency(i);
    io.say(textio::Record().text("i,om= ").integer(i).real(om));
    const float a = amplitude(om, rate);
    const double om_ = om;
    // Dividing the velocity amplitude by om gives slip, multiplying gives acceleration; i starts
    // at 1, so om is not zero.
    file.row(textio::Row()
                 .fixed(static_cast<float>(om_ / 6.2831855f), 8, 4)
                 .scientific(static_cast<float>(a / om_), 15, 5)
                 .scientific(a, 15, 5)
                 .scientific(static_cast<float>(a * om_), 15, 5),
             spectrum_layout);
  }
  file.close();
}

}  // namespace outputs
