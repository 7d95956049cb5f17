// The run: dialogue, model and the output stages, in their fixed order.
#pragma once

#include "model/slip_velocity.hpp"
#include "textio/io.hpp"

namespace driver {

// State of the run, shared by all stages.
struct RunState {
  model::Samples tm{};    // sample times (s); from the re-read on, as written
  model::Samples rate{};  // slip velocity samples (m/s); likewise
  float fmax = 0;         // highest frequency (Hz)
  float td = 0;           // time of peak slip velocity (s)
  float slip = 0;         // final slip (m)
  float vm = 0;           // maximum slip velocity (m/s)
  float ts = 0;           // duration of slipping (s)
  float tr = 0;           // start of the linear decay (s)
};

// Asks for fmax, slip, vm and ts and derives td and tr.
void dialogue(textio::Io& io, RunState& state);

// The whole run. Failures propagate as textio::IoFailure.
void run(textio::Io& io);

}  // namespace driver
