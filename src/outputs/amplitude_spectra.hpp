// "slip_a.csv": amplitude spectra of slip, slip velocity and slip
// acceleration on the spectrum's fixed grid of angular frequencies.
#pragma once

#include <span>
#include <string_view>

#include "spectrum/exponential.hpp"
#include "textio/io.hpp"

namespace outputs {

inline constexpr std::string_view spectrum_file = "slip_a.csv";
inline constexpr std::string_view spectrum_layout = "fixed(8,4),3*scientific(15,5)";

// Writes the file. Every amplitude is computed first, the batches of
// frequencies shared among the cores; then for each batch, "i,om= " with i
// and om goes to the console for each frequency, in order, and then their
// rows to the file.
void write_spectrum(textio::Io& io, std::span<const float> rate,
                    spectrum::Exponential how = spectrum::widest_exponential());

}  // namespace outputs
