// A fault described in JSON: rectangular segments on the ellipsoid, a
// hypocentre, one rupture velocity, a medium, and the slip velocity function
// of every subfault (defaults, per-segment values or grids, asperities).
// Reading checks everything and names the key of the first fault found.
#pragma once

#include <filesystem>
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

// One quantity over a segment: one value, or a grid (row j from the top,
// column i along strike from the segment's start, at j * columns + i).
struct Field {
  float value = 0;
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
  // whose ranges hold the centre (ends included).
  Inputs inputs(long row, long column) const;
};

struct Layer {
  double top_km = 0;
  double vs_m_per_s = 0, density_kg_per_m3 = 0;
};

struct Description {
  std::vector<Segment> segments;
  std::size_t hypocentre_segment = 0;
  fault::OnPlane hypocentre;
  double rupture_velocity_m_per_s = 0;
  std::vector<Layer> layers;  // from the surface down; one for a uniform medium

  // The layer holding a depth: the deepest one whose top is at or above it.
  const Layer& layer_at(double depth_km) const;
  long subfaults() const;
};

// Reads and checks the description; grid files are found relative to the
// description's folder. The JSON is parsed as it is read, and the read
// stops at its first fault. Throws InputError naming the key
// ("segments[1].dip: 95 is out of range [0, 90]", in the words of --dip's
// refusal and of a table's dip column; "segments[0].dip: given twice"),
// the grid file's line and column, or the description's line and column
// for a fault of its JSON (a NUL byte, bytes after the object, text that
// is not JSON).
//
// A description that draws at random (description_random.hpp: a seed, random
// slip, rise times from slip, a random hypocentre) is read as realisation
// `realisation` (from 1): its draws depend on the seed, that number and the
// draw's place alone, so that the same realisation is the same fault
// wherever and however often it is read.
Description read_description(const std::filesystem::path& path, long realisation = 1);

}  // namespace exporter
