// Re-reading the time history file and picking the samples nearest to the
// reference times td, tr, ts, tr/2, tr/4 and tr/8.
#pragma once

#include <span>

#include "textio/io.hpp"

namespace triangles {

// Sample times (2 suffix) and slip velocities (v_ prefix) nearest the reference times.
struct ReferenceSamples {
  float td2 = 0;                  // nearest td
  float tr2 = 0, v_tr = 0;        // nearest tr
  float ts2 = 0, v_ts = 0;        // nearest ts
  float tr2_2 = 0, v_tr_2 = 0;    // nearest tr/2
  float tr2_3 = 0, v_tr_3 = 0;    // nearest tr/4
  float tr2_4 = 0, v_tr_4 = 0;    // nearest tr/8
};

// Reads "slip_t.csv" back into tm and rate (times and slip velocities as
// written) and picks the reference samples. A pair whose reference time is
// nearest the first sample is left at the first sample.
ReferenceSamples read_reference_samples(textio::Io& io, std::span<float> tm, std::span<float> rate,
                                        float td, float tr, float ts);

}  // namespace triangles
