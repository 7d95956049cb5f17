#include "triangles/reference.hpp"

#include <cmath>

#include "outputs/time_history.hpp"

namespace triangles {
namespace {

// Moves a sample time (and its slip velocity) to sample i while the distance
// to the reference time x strictly decreases; the earlier sample wins a tie.
struct Nearest {
  double x;
  float* time;
  float* velocity;  // null where only the time is wanted

  void update(float previous, float t, float v) const {
    if (std::fabs(previous - x) > std::fabs(t - x)) {
      *time = t;
      if (velocity != nullptr) *velocity = v;
    }
  }
};

}  // namespace

ReferenceSamples read_reference_samples(textio::Io& io, std::span<float> tm, std::span<float> rate,
                                        float td, float tr, float ts) {
  textio::InputFile file(io, std::string(outputs::history_file));
  file.read();  // the header

  float slip = 0, acceleration = 0;  // read and discarded
  file.read(tm[0], slip, rate[0], acceleration);

  ReferenceSamples s;
  s.td2 = s.tr2 = s.ts2 = s.tr2_2 = s.tr2_3 = s.tr2_4 = tm[0];
  s.v_tr = s.v_ts = s.v_tr_2 = s.v_tr_3 = s.v_tr_4 = rate[0];
  const double tr_ = tr;
  const Nearest nearest[] = {
      {td, &s.td2, nullptr},
      {tr_, &s.tr2, &s.v_tr},
      {ts, &s.ts2, &s.v_ts},
      {tr_ * 0.5, &s.tr2_2, &s.v_tr_2},
      {tr_ * 0.25, &s.tr2_3, &s.v_tr_3},
      {tr_ * 0.5 * 0.25, &s.tr2_4, &s.v_tr_4},
  };
  for (std::size_t i = 1; i < tm.size(); ++i) {
    file.read(tm[i], slip, rate[i], acceleration);
    for (const Nearest& n : nearest) n.update(tm[i - 1], tm[i], rate[i]);
  }
  return s;
}

}  // namespace triangles
