// What a fault description draws at random, and the fault sized from its
// magnitude: the keys' reading and their realisation. A realisation's draws
// depend on the description's seed, the realisation's number and the draw's
// place alone (stochastic::Stream), so that realisation k is the same bytes
// whatever the thread count and whichever other realisations are made.
//
//   "seed"        a whole number from 0 to 2^63 - 1, required when anything
//                 is drawn
//   slip_m        {"random": {"mean_m", "cov", "correlation_length_km",
//                 "hurst", "taper_fraction"}} in `function` or a segment
//   ts_s          {"sqrt_slip": {"mean_s", "min_s"}} in `function` or a
//                 segment
//   hypocentre    {"segment", "random": {"along_strike_fraction",
//                 "down_dip_fraction"}}
//   "magnitude"   (or "moment_n_m", read_description's moment target) the
//                 moment every slip is scaled to; the magnitude with
//                 "scaling" and a segment's "subfault_km" the size of a
//                 single segment, and the correlation lengths' defaults
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "reading/description.hpp"
#include "reading/description_node.hpp"
#include "stochastic/stream.hpp"

namespace exporter::description_reading {

// slip_m {"random": {...}} as given, its defaults not yet applied.
struct RandomSlip {
  std::string key;  // "function.slip_m.random", "segments[1].slip_m.random"
  std::optional<double> mean_m;
  double cov = 0;
  std::optional<std::array<double, 2>> correlation_km;  // along strike, down dip
  double hurst = 0;
  double taper_fraction = 0;  // of the length at each end, of the width at the bottom (and top)
};

// ts_s {"sqrt_slip": {...}} as given.
struct SqrtSlipTs {
  std::string key;  // "function.ts_s.sqrt_slip", ...
  std::optional<double> mean_s;
  std::optional<double> min_s;
};

// The description's draws and targets, gathered as it is read.
class Draws {
 public:
  // The top-level keys: seed, magnitude, moment_n_m and scaling.
  Draws(const Node& root, long realisation);

  // A quantity of `function` or of a segment given as an object: true when
  // it is one drawn (slip_m {"random"}, ts_s {"sqrt_slip"}), read and kept
  // for segment `segment` (-1 for `function`); false for another object.
  bool read_quantity(const Node& n, Quantity q, long segment);
  // Segment `segment` takes the function's value of q, drawn when the
  // function's is (its Field's value is then a placeholder). False when
  // the function has no drawn value of q.
  bool takes_function(Quantity q, long segment);

  // Whether segment `n` is sized from the magnitude (no length_km,
  // width_km and subfault counts; a subfault_km), and its size.
  static bool sized_from_magnitude(const Node& n);
  void size_from_magnitude(const Node& n, std::size_t segments, Segment& s) const;
  std::optional<double> magnitude() const { return magnitude_; }

  // A hypocentre {"random": ...}: drawn into d.hypocentre_segment and
  // d.hypocentre. False for a hypocentre given by its place.
  bool read_hypocentre(const Node& h, Description& d) const;

  // The slip fields into the segments' grids of slip_m; the rise times
  // from the slip into d.rise_from_slip, for realise_rise_times once the
  // slip is final.
  void realise(Description& d) const;

 private:
  const stochastic::Stream& stream(const std::string& key) const;
  void realise_slip(Description& d) const;

  std::optional<stochastic::Stream> stream_;
  std::optional<double> magnitude_;
  std::string target_key_;  // "magnitude" or "moment_n_m" where the description asks a moment
  std::optional<RandomSlip> function_slip_;
  std::optional<SqrtSlipTs> function_ts_;
  // By segment: its own drawn value, or whether it takes the function's.
  std::vector<std::optional<RandomSlip>> slip_;
  std::vector<std::optional<SqrtSlipTs>> ts_;
  std::vector<bool> slip_from_function_, ts_from_function_;
};

}  // namespace exporter::description_reading
