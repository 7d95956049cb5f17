/*
 * Writes velocity, slip and acceleration spectra from one set of amplitudes, computed for the slip
 * velocity alone: dividing by the angular frequency integrates to slip, multiplying by it
 * differentiates to acceleration.
 */
#include "outputs/amplitude_spectra.hpp"

#include <algorithm>
#include <cstddef>
#include <string>

#include "spectrum/amplitudes.hpp"

namespace outputs {

using spectrum::Amplitudes;
using spectrum::angular_frequency;
using spectrum::n_frequencies;

void write_spectrum(textio::Io& io, std::span<const float> rate, spectrum::Exponential how) {
  textio::OutputFile file(io, std::string(spectrum_file));
  file.record(textio::Record().text("freq (Hz),slip_a (dis),slip_a (vel),slip_a (acc)"));
  // Every amplitude first, on all cores; then the records, in the order of
  // the frequencies.
  float om[n_frequencies], a[n_frequencies];
  // Frequencies are numbered from 1 but stored from index 0, so frequency i is om[i - 1] and a[i -
  // 1].
  for (int i = 1; i <= n_frequencies; ++i) om[i - 1] = angular_frequency(i);
  spectrum::amplitudes(om, rate, a, how);
  for (int first = 1; first <= n_frequencies; first += static_cast<int>(Amplitudes::batch)) {
    // The last batch is cut to what remains: were the batch 8 and the frequencies 20, the third
    // would start at 17 and hold 4.
    const int count = std::min(static_cast<int>(Amplitudes::batch), n_frequencies - first + 1);
    for (int f = first; f < first + count; ++f) {
      io.say(textio::Record().text("i,om= ").integer(f).real(om[f - 1]));
    }
    io.show();
    for (int f = first - 1; f < first - 1 + count; ++f) {
      // Widened to double so that each quotient and product below is rounded to float only once.
      const double om_ = om[f];
      file.row(textio::Row()
                   .fixed(static_cast<float>(om_ / 6.2831855f), 8, 4)
                   .scientific(static_cast<float>(a[f] / om_), 15, 5)
                   .scientific(a[f], 15, 5)
                   .scientific(static_cast<float>(a[f] * om_), 15, 5),
               spectrum_layout);
    }
  }
  file.close();
}

}  // namespace outputs
