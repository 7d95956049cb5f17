// A fault description laid out as subfaults: each segment's grid of
// rectangles on the ellipsoid, timed from the hypocentre, with the medium's
// values at each centre and the function's inputs of its cell.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "fault/rupture.hpp"
#include "formats/formats.hpp"
#include "layout/fault_summary.hpp"
#include "reading/description.hpp"
#include "reading/subfault.hpp"

namespace exporter {

class FaultModel {
 public:
  // Lays `d` out. Where it asks for a moment (Description::moment_target),
  // every slip is first scaled to it (scale_to_moment), so that every
  // subfault's inputs, a vm by the slip included, are made from the
  // scaled slips.
  explicit FaultModel(Description d);

  // The scaling done, where the fault was scaled to a moment.
  const std::optional<MomentScaling>& scaling() const { return scaling_; }
  // The fault's moment as its summary adds it up: the sum over the
  // subfaults that slip of mu x area x slip; none when a subfault's medium is
  // unknown.
  std::optional<double> moment_n_m() const;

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
  // The one step that brings a fault to a moment: every slip of the
  // description (its segments' values and grid cells, their asperities'
  // values) multiplied by factor = target / the fault's moment, so that the
  // sum over the subfaults of mu x area x slip is the target. Whatever made
  // the slips (values, grids, a random field), call it once they are final
  // and before any subfault is read; it is the moment's step of a
  // description's "moment_n_m" or "magnitude". Throws InputError naming
  // the target's key where nothing slips (no factor gives a moment), where
  // a subfault's medium is unknown (vs or density 0), or where a slip
  // scaled is beyond a float.
  void scale_to_moment(const MomentTarget& target);
  Description d_;
  fault::RuptureFront front_;
  std::vector<long> first_;  // the index of each segment's first subfault
  // Each segment's columns: the geodesic step along strike to each.
  std::vector<std::vector<fault::Column>> columns_;
  long total_ = 0;
  std::optional<MomentScaling> scaling_;
};

}  // namespace exporter
