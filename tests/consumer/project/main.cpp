// The example's source sampled on the tool's grid: the range of slip the
// function reaches, the breakpoint and the largest sample.
#include <algorithm>
#include <cstdio>
#include <span>

#include "model/slip_velocity.hpp"

int main() {
  const float fmax = 6, slip = 4.65f, vm = 4.32f, ts = 2.8f;  // Hz, m, m/s, s

  // The slips for which the model gives a valid function.
  const model::SlipRange range = model::slip_limits(fmax, vm, ts);
  if (!range.contains(slip)) {
    std::fprintf(stderr, "slip %g m is outside %g to %g m\n", slip, range.low, range.high);
    return 1;
  }

  model::Samples tm{}, rate{};
  model::set_grid(tm);                      // the tool's grid, 0 to 10 s
  const float td = model::peak_time(fmax);  // 1/(pi fmax), s
  const float tr = model::decay_start(ts);  // 2 ts/3, s
  const model::Breakpoint found = model::vslip(std::span(tm.data(), model::nt), slip, td, vm, tr,
                                               ts, std::span(rate.data(), model::nt));
  if (!found.valid) return 1;  // not for a slip in the range

  const auto peak = std::max_element(rate.begin(), rate.begin() + model::nt);
  std::printf("slip %.6g to %.6g m; tb = %.6f s; peak %.5f m/s at t = %.2f s\n", range.low,
              range.high, found.tb, *peak, tm[peak - rate.begin()]);
  return 0;
}
