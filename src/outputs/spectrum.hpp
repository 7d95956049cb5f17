// "slip_a.csv": amplitude spectra of slip, slip velocity and slip
// acceleration on a fixed grid of angular frequencies.
#pragma once

#include <span>
#include <string_view>

#include "textio/io.hpp"

namespace outputs {

inline constexpr std::string_view spectrum_file = "slip_a.csv";
inline constexpr std::string_view spectrum_layout = "fixed(8,4),3*scientific(15,5)";
inline constexpr int n_frequencies = 2512;  // om = 0.1, 0.2, ... 251.2 rad/s

// om for frequency i = 1..n_frequencies.
float angular_frequency(int i);

// |integral of rate(t) exp(i om t) dt| by the trapezoid rule over the samples
// rate[0..] at the times k dt; the integrand at t = 0 is taken as zero.
float amplitude(float om, std::span<const float> rate);

// Writes the file, echoing "i,om= " with i and om on the console before each
// frequency's sum is computed.
void write_spectrum(textio::Io& io, std::span<const float> rate);

}  // namespace outputs
