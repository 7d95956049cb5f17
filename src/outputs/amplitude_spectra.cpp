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
  Amplitudes amplitudes(how);
  for (int first = 1; first <= n_frequencies; first += static_cast<int>(Amplitudes::batch)) {
    const int count = std::min(static_cast<int>(Amplitudes::batch), n_frequencies - first + 1);
    float om[Amplitudes::batch], a[Amplitudes::batch];
    for (int f = 0; f < count; ++f) {
      om[f] = angular_frequency(first + f);
      io.say(textio::Record().text("i,om= ").integer(first + f).real(om[f]));
    }
    io.show();
    const auto n = static_cast<std::size_t>(count);
    amplitudes.compute(std::span(om, n), rate, std::span(a, n));
    for (int f = 0; f < count; ++f) {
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
