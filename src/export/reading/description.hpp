// A fault described in JSON: rectangular segments on the ellipsoid, a
// hypocentre, one rupture velocity or a rupture speed from the medium, a medium, and the slip
// velocity function of every subfault (defaults, per-segment values or grids, asperities). Reading
// checks everything and names the key of the first fault found.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fault/plane.hpp"
#include "sampling/source.hpp"

namespace exporter {

// The four inputs of the function, by key.
enum class Quantity { slip, vm, ts, fmax };
inline constexpr Quantity quantities[] = {Quantity::slip, Quantity::vm, Quantity::ts,
                                          Quantity::fmax};
const char* key_of(Quantity q);  // "slip_m", "vm_m_per_s", "ts_s", "fmax_hz"
float& value_of(Inputs& in, Quantity q);

// A vm tied to the slip, `{"per_slip": K}`: a subfault's vm is K (1/s)
// times its final slip (0 for a subfault without slip), so that every
// subfault's function has one shape, scaled by its slip. `key` is where K
// was given ("segments[0].vm_m_per_s.per_slip"), to name it in a refusal.
struct PerSlip {
  float k = 0;
  std::string key;
  float vm(float slip) const { return static_cast<float>(static_cast<double>(k) * slip); }
};

// One quantity over a segment: one value, or a grid (row j from the top,
// column i along strike from the segment's start, at j * columns + i).
struct Field {
  float value = 0;
  std::optional<PerSlip> per_slip;  // a vm by the slip (`value` is then its K)
  std::vector<float> grid;
  std::filesystem::path file;  // the grid's file (empty for one value)
  float at(long index) const {
    return grid.empty() ? value : grid[static_cast<std::size_t>(index)];
  }
};

// A rectangle of the segment's frame whose subfaults take their own values.
struct Asperity {
  double along_from = 0, along_to = 0;  // km from the top centre, along strike
  double down_from = 0, down_to = 0;    // km from the top edge, down dip
  std::optional<float> value[4];        // by Quantity
  std::optional<PerSlip> vm_per_slip;   // a vm by the slip (value[vm] is then its K)
};

struct Segment {
  fault::Plane plane;
  double rake = 0;
  long columns = 1, rows = 1;  // subfaults along strike and down dip
  Field field[4];              // by Quantity
  std::vector<Asperity> asperities;

  double cell_length_km() const { return plane.length_km / static_cast<double>(columns); }
  double cell_width_km() const { return plane.width_km / static_cast<double>(rows); }
  // The centre of subfault (row j, column i) in the segment's frame.
  fault::OnPlane centre(long row, long column) const;
  // The function's inputs there: the background, then the last asperity
  // whose ranges hold the centre (ends included); a vm by the slip is K
  // times the slip so found, and `per_slip`, where given, is set to the
  // K it came from (none for a vm of its own).
  Inputs inputs(long row, long column, const PerSlip** per_slip = nullptr) const;
};

struct Layer {
  double top_km = 0;
  double vs_m_per_s = 0, density_kg_per_m3 = 0;
};

// The moment a description asks for, by "moment_n_m" or by "magnitude"
// (one of the two, or none): every slip of the description is scaled by one
// factor to it as the fault is laid out (FaultModel::scale_to_moment).
struct MomentTarget {
  double moment_n_m = 0;            // M0 asked, or that of the magnitude
  std::optional<double> magnitude;  // where asked by magnitude
  const char* key() const { return magnitude ? "magnitude" : "moment_n_m"; }
};

// ts_s {"sqrt_slip": {"mean_s": T, "min_s": m}} over some segments.
struct RiseFromSlip {
  std::string key;  // "function.ts_s.sqrt_slip", "segments[1].ts_s.sqrt_slip"
  std::optional<double> mean_s, min_s;
  std::vector<std::size_t> segments;
};

// The rupture speed from the medium: `fraction` times the vs of the layer
// the front is in, slower near the surface where `shallow` is given.
struct ShallowReduction {
  // The speed times `factor` at and above `from_km` deep, times 1 at and
  // below `to_km`, the factor rising linearly between.
  double factor = 0.7;
  double from_km = 5, to_km = 8;
  double at(double depth_km) const;
};
struct MediumSpeed {
  double fraction = 0;
  std::optional<ShallowReduction> shallow;
};

struct Description {
  std::vector<Segment> segments;
  std::size_t hypocentre_segment = 0;
  fault::OnPlane hypocentre;
  double rupture_velocity_m_per_s = 0;  // 0 for a speed from the medium
  std::optional<MediumSpeed> medium_speed;
  std::vector<Layer> layers;  // from the surface down; one for a uniform medium
  std::optional<MomentTarget> moment_target;
  // The top-level "seed" of the random draws (0 to 2^63 - 1), where given:
  // a campaign of realisations needs one.
  std::optional<std::uint64_t> seed;
  // Rise times from the final slip, ts_s {"sqrt_slip"}: the segments that
  // take each rule, their ts grids not a number until realise_rise_times
  // makes them (FaultModel does, after the moment target's scaling).
  std::vector<RiseFromSlip> rise_from_slip;

  // The layer holding a depth: the deepest one whose top is at or above it.
  const Layer& layer_at(double depth_km) const;
  // The speed from the medium at a depth (with medium_speed).
  double medium_speed_m_per_s(double depth_km) const;
  long subfaults() const;
  // Every slip (the segments' values and grid cells, their asperities'
  // values) multiplied by `factor`, each the float of slip x factor; false,
  // leaving the slips as they were, when one would be beyond a float (not
  // finite, or a slip that is not 0 below the smallest normal float).
  bool scale_slips(double factor);
};

// Reads and checks the description; grid files are found relative to the
// description's folder. The JSON is parsed as it is read, and the read
// stops at its first fault. Throws InputError naming the key
// ("segments[1].dip: 95 is out of range [0, 90]", in the words of --dip's
// refusal and of a table's dip column; "segments[0].dip: given twice"),
// the grid file's line and column, or the description's line and column
// for a fault of its JSON (a NUL byte, bytes after the object, text that
// is not JSON).
// `realisation` (1 and up) names the realisation of a campaign that is read:
// every draw of a random description (description_random.hpp: random slip,
// a random hypocentre) depends only on its seed, the realisation and the
// draw's place, so that the same realisation is the same fault wherever and
// however often it is read.
Description read_description(const std::filesystem::path& path, long realisation = 1);

// The rise times from the final slip (d.rise_from_slip, then emptied):
// ts = C f sqrt(slip), floored at min_s or at the shortest ts the model
// reaches the subfault's slip with, C such that the area-weighted mean is
// mean_s (or Graves and Pitarka's from the fault's moment, f their shallow
// factor). Throws InputError naming the subfault and the limit where no ts
// reaches a slip, or where min_s leaves one out of reach.
void realise_rise_times(Description& d, const std::function<double()>& fault_moment_n_m);

}  // namespace exporter
