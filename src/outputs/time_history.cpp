/*
 * Writes slip, slip rate and acceleration for each sample, integrating the rate by trapezoids and
 * differencing it backwards.
 */
#include "outputs/time_history.hpp"

#include "model/slip_velocity.hpp"

namespace outputs {

void write_time_history(textio::Io& io, std::span<const float> tm, std::span<const float> rate) {
  textio::OutputFile file(io, std::string(history_file));
  file.record(textio::Record().text("time (s),slip_t (dis),slip_t (vel),slip_t (acc)"));

  const auto row = [&](float t, float d, float v, float a) {
    file.row(textio::Row().fixed(t, 8, 2).fixed(d, 15, 5).fixed(v, 15, 5).fixed(a, 15, 5),
             history_layout);
  };
  const double dt = model::dt;
  float d0 = 0;
  const float a0 = 0;
  // Needs at least one sample, and rate at least as long as tm.
  row(tm[0], d0, rate[0], a0);
  for (std::size_t i = 1; i < tm.size(); ++i) {
    // With rates 1 then 3, dt 0.5 and d0 0, d1 is 1 and a1 is 4.
    const float d1 = static_cast<float>((static_cast<double>(rate[i]) + rate[i - 1]) * dt / 2 + d0);
    const float a1 = static_cast<float>((static_cast<double>(rate[i]) - rate[i - 1]) / dt);
    row(tm[i], d1, rate[i], a1);
    d0 = d1;
  }
  file.close();
}

}  // namespace outputs
