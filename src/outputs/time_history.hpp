// "slip_t.csv": time, slip, slip velocity and slip acceleration per sample.
#pragma once

#include <span>
#include <string_view>

#include "textio/io.hpp"

namespace outputs {

inline constexpr std::string_view history_file = "slip_t.csv";
// Layout of its data rows as the state report names it; every field is
// followed by a comma.
inline constexpr std::string_view history_layout = "fixed(8,2),3*fixed(15,5)";

// Slip by the trapezoid rule and acceleration by backward differences of the
// slip velocity samples `rate` at the times `tm`.
void write_time_history(textio::Io& io, std::span<const float> tm, std::span<const float> rate);

}  // namespace outputs
