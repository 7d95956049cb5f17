// model_samples FMAX SLIP VM TS < times > results
//
// The model as the tool runs it, for comparison with the Python module: the
// four answers as C float literals (hexadecimal ones are exact), the sample
// times as raw float32 values on standard input. Writes raw float32 values:
// td, tr, tb, eps, b, c, ar, am and res of the breakpoint search, the range
// of slip (low, high) and 1 or 0 for a valid function or not, then the slip
// velocity at each time.
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "model/slip_velocity.hpp"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fputs("usage: model_samples FMAX SLIP VM TS < times\n", stderr);
    return 2;
  }
  const float fmax = std::strtof(argv[1], nullptr), slip = std::strtof(argv[2], nullptr),
              vm = std::strtof(argv[3], nullptr), ts = std::strtof(argv[4], nullptr);
  std::vector<float> tm;
  for (float t; std::fread(&t, sizeof t, 1, stdin) == 1;) tm.push_back(t);

  const float td = model::peak_time(fmax), tr = model::decay_start(ts);
  std::vector<float> rate(tm.size());
  const model::Breakpoint found = model::vslip(tm, slip, td, vm, tr, ts, rate);
  const model::SlipRange range = model::slip_limits(fmax, vm, ts);
  const float valid = found.valid ? 1.0f : 0.0f;
  const float head[] = {td,
                        tr,
                        found.tb,
                        found.last.eps,
                        found.last.b,
                        found.last.c,
                        found.last.ar,
                        found.am,
                        found.last.res,
                        range.low,
                        range.high,
                        valid};
  std::fwrite(head, sizeof head[0], std::size(head), stdout);
  std::fwrite(rate.data(), sizeof(float), rate.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
