// A fault description laid out as subfaults: each segment's grid of
// rectangles on the ellipsoid, timed from the hypocentre, with the medium's
// values at each centre and the function's inputs of its cell.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "fault/rupture.hpp"
#include "formats/formats.hpp"
#include "reading/description.hpp"
#include "reading/subfault.hpp"

namespace exporter {

class FaultModel {
 public:
  explicit FaultModel(Description d);

  const Description& description() const { return d_; }
  // The fault's one rupture velocity (none where the speed is the medium's).
  std::optional<double> rupture_velocity_m_per_s() const;
  long subfaults() const { return total_; }
  // The cell of subfault `index`, counted in SRF order: segment by segment,
  // in each the rows from the top down and in a row along strike.
  Cell cell(long index) const;
  // Subfaults [from, to) in SRF order, appended to `out`; without
  // `positions`, their longitude and latitude are left 0 (everything else,
  // depth included, is there).
  void subfaults(long from, long to, std::vector<Subfault>& out, bool positions = true) const;

  // The PLANE entry of each segment: its top centre, grid and size, and the
  // hypocentre in its frame (for the other segments, the centre of the
  // subfault the front reaches first: at one speed the centre nearest to
  // where the front enters, at a speed from the medium the earliest).
  std::vector<SrfPlane> planes() const;

 private:
  Description d_;
  fault::RuptureFront front_;
  std::vector<long> first_;  // the index of each segment's first subfault
  // Each segment's columns: the geodesic step along strike to each.
  std::vector<std::vector<fault::Column>> columns_;
  long total_ = 0;
};

}  // namespace exporter
