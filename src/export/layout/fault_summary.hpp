// What a fault amounts to: its subfaults' area, slip and moment, its
// magnitude and the duration of its rupture; and the subfaults as rows of a
// table that --subfaults reads back.
#pragma once

#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/formats.hpp"
#include "reading/description.hpp"
#include "sampling/source.hpp"

namespace exporter {

// A subfault without slip (slip 0) counts as one of the fault's, its area
// with the others' (the mean slip weighted by area takes it), and nothing
// else: it has no function, so no duration.
struct FaultSummary {
  long subfaults = 0;
  long without_slip = 0;  // of them, those of slip 0
  // The depths of the subfaults' centres, the shallowest and the deepest.
  double depth_top_km = std::numeric_limits<double>::infinity();
  double depth_bottom_km = -std::numeric_limits<double>::infinity();
  double area_m2 = 0;
  double potency_m3 = 0;  // the sum of area x slip
  float slip_max_m = 0;
  double moment_n_m = 0;       // the sum of mu x area x slip, mu = vs^2 density
  bool rigidity_known = true;  // every subfault has vs and density
  double duration_s = 0;       // the largest tinit + ts of a subfault with slip

  void add(const Point& p, const Inputs& in);
  void add(const FaultSummary& later);
  double slip_mean_m() const { return area_m2 > 0 ? potency_m3 / area_m2 : 0; }
  // Mw = 2/3 (log10 M0 - 9.1), M0 in N m.
  double magnitude() const;
};

// What scaling a fault to a moment did (FaultModel::scale_to_moment): the
// moment asked (and the magnitude, where asked by one), the fault's moment
// before (the sum over the subfaults of mu x area x slip as the summary
// adds it up) and the factor every slip was multiplied by.
struct MomentScaling {
  MomentTarget target;
  double before_n_m = 0;
  double factor = 1;
};

// The report on standard error: one line a quantity, after the program's
// name; the rupture velocity where the fault has one (a description's, not
// a table's); after the moment, the scaling to the moment asked, where the
// fault was scaled; `duration_rule` says what the duration is the largest
// of.
std::string summary_report(const FaultSummary& s, std::size_t segments,
                           std::optional<double> rupture_velocity_m_per_s,
                           const std::optional<MomentScaling>& scaling = std::nullopt,
                           std::string_view duration_rule = "largest tinit + ts");

// JSON of the summary and of each segment's PLANE entry; the rupture
// velocity null where the fault has none; after `mw`, where the fault was
// scaled to a moment, `moment_target_n_m`, `magnitude_target` (where asked
// by a magnitude) and `slip_factor`.
void write_fault_params(std::string& out, const FaultSummary& s,
                        const std::vector<SrfPlane>& planes,
                        std::optional<double> rupture_velocity_m_per_s,
                        const std::optional<MomentScaling>& scaling = std::nullopt);

// The header of a subfault table, and one row of it: every number written
// so that it reads back as the same value, so that the table gives the same
// points as the fault it was written from.
std::string table_header();  // every column of numbers.hpp's Column
void append_table_row(std::string& out, const Point& p, const Inputs& in, std::size_t segment);

}  // namespace exporter
