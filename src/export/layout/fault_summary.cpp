/*
 * Adds up a fault's totals one subfault at a time and writes them as a text report and as JSON,
 * and writes subfaults as rows of a comma-separated table. The summary holds running sums and
 * extremes, so partial summaries can be merged, and the mean slip and magnitude are worked out
 * only when asked for. Both writers therefore need a summary whose adding is finished. The
 * rigidity flag and the count without slip decide whether they give a moment and magnitude or say
 * there is none.
 */
#include "layout/fault_summary.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "number_text/number_text.hpp"
#include "numbers/numbers.hpp"

namespace exporter {

void FaultSummary::add(const Point& p, const Inputs& in) {
  ++subfaults;
  depth_top_km = std::min(depth_top_km, p.depth_km);
  depth_bottom_km = std::max(depth_bottom_km, p.depth_km);
  area_m2 += p.area_m2;
  // Tested before the slip, so even a subfault that doesn't slip makes the whole fault's moment
  // unknown if its rigidity is 0 or NaN.
  if (!(rigidity(p) > 0)) rigidity_known = false;
  // Written as a negation so that a NaN slip also leaves here, before it can spoil the sums.
  if (!(in.slip > 0)) {
    ++without_slip;
    return;
  }
  // The area above also counts subfaults without slip: 1e6 m^2 slipping 2 m beside 3e6 m^2 at rest
  // gives 2e6 / 4e6 = 0.5 m mean slip.
  potency_m3 += p.area_m2 * in.slip;
  slip_max_m = std::max(slip_max_m, in.slip);
  moment_n_m += seismic_moment(p, in.slip);
  // The last to start need not be the last to end: tinit 4 with ts 2.5 ends at 6.5 s, after tinit
  // 5 with ts 1.
  duration_s = std::max(duration_s, p.tinit_s + in.ts);
}

// An empty summary on either side changes nothing, since its depths start at opposite infinities
// and its sums at 0.
void FaultSummary::add(const FaultSummary& later) {
  subfaults += later.subfaults;
  without_slip += later.without_slip;
  depth_top_km = std::min(depth_top_km, later.depth_top_km);
  depth_bottom_km = std::max(depth_bottom_km, later.depth_bottom_km);
  area_m2 += later.area_m2;
  potency_m3 += later.potency_m3;
  slip_max_m = std::max(slip_max_m, later.slip_max_m);
  moment_n_m += later.moment_n_m;
  rigidity_known = rigidity_known && later.rigidity_known;
  duration_s = std::max(duration_s, later.duration_s);
}

double FaultSummary::magnitude() const {
  return moment_magnitude(moment_n_m);
}

std::string summary_report(const FaultSummary& s, std::size_t segments,
                           std::optional<double> rupture_velocity_m_per_s,
                           const std::optional<MomentScaling>& scaling,
                           std::string_view duration_rule) {
  std::string out;
  append_printf(out, "sliptf-export: fault: %zu segment%s, %ld subfault%s", segments,
                segments == 1 ? "" : "s", s.subfaults, s.subfaults == 1 ? "" : "s");
  if (s.without_slip > 0) {
    append_printf(out, " (%ld of them without slip)", s.without_slip);
  }
  append_printf(out, ", area %.6g km^2\n", s.area_m2 / 1e6);
  append_printf(out, "sliptf-export: depth: %.6g to %.6g km (the subfaults' centres)\n",
                s.depth_top_km, s.depth_bottom_km);
  append_printf(out, "sliptf-export: slip: mean %.6g m (weighted by area), maximum %.6g m\n",
                s.slip_mean_m(), static_cast<double>(s.slip_max_m));
  // Comes before the rigidity test because without slip the moment is 0 whatever the medium; a
  // fault of no subfaults lands here too.
  if (s.subfaults == s.without_slip) {
    out += "sliptf-export: moment: M0 0 N m, no magnitude (no subfault slips)\n";
  } else if (s.rigidity_known) {
    append_printf(out,
                  "sliptf-export: moment: M0 %.6e N m (sum of mu x area x slip, mu = vs^2 x "
                  "density), Mw %.2f (2/3 (log10 M0 - 9.1))\n",
                  s.moment_n_m, s.magnitude());
  } else {
    out += "sliptf-export: moment: unknown (a subfault has no vs or density)\n";
  }
  if (scaling) {
    out += "sliptf-export: moment asked: ";
    // The target carries its moment in both cases; Mw 6 goes with 10^(9 + 9.1), about 1.26e18 N m.
    if (scaling->target.magnitude) {
      append_printf(out, "Mw %.6g, M0 %.6e N m (10^(1.5 Mw + 9.1))", *scaling->target.magnitude,
                    scaling->target.moment_n_m);
    } else {
      append_printf(out, "M0 %.6e N m", scaling->target.moment_n_m);
    }
    append_printf(out, "; every slip scaled by %.6g from M0 %.6e N m\n", scaling->factor,
                  scaling->before_n_m);
  }
  if (rupture_velocity_m_per_s) {
    append_printf(out, "sliptf-export: rupture velocity %.6g m/s, duration %.6g s",
                  *rupture_velocity_m_per_s, s.duration_s);
  } else {
    append_printf(out, "sliptf-export: rupture duration %.6g s", s.duration_s);
  }
  out += " (";
  out += duration_rule;
  out += ")\n";
  return out;
}

void write_fault_params(std::string& out, const FaultSummary& s,
                        const std::vector<SrfPlane>& planes,
                        std::optional<double> rupture_velocity_m_per_s,
                        const std::optional<MomentScaling>& scaling) {
  nlohmann::ordered_json j;
  j["segments"] = planes.size();
  j["subfaults"] = s.subfaults;
  j["subfaults_without_slip"] = s.without_slip;
  j["depth_top_km"] = s.depth_top_km;
  j["depth_bottom_km"] = s.depth_bottom_km;
  j["area_m2"] = s.area_m2;
  j["slip_mean_m"] = s.slip_mean_m();
  j["slip_max_m"] = json_float(s.slip_max_m);
  const bool slips = s.subfaults > s.without_slip;
  // A moment of 0 is a known value and is written even where the rigidity isn't known; null is
  // left for slip in an unknown medium.
  j["moment_n_m"] = s.rigidity_known || !slips ? nlohmann::ordered_json(s.moment_n_m) : nullptr;
  // No magnitude where nothing slips (log10 0).
  j["mw"] = s.rigidity_known && slips ? nlohmann::ordered_json(s.magnitude()) : nullptr;
  if (scaling) {
    j["moment_target_n_m"] = scaling->target.moment_n_m;
    if (scaling->target.magnitude) j["magnitude_target"] = *scaling->target.magnitude;
    j["slip_factor"] = scaling->factor;
  }
  j["rupture_duration_s"] = s.duration_s;
  j["rupture_velocity_m_per_s"] =
      rupture_velocity_m_per_s ? nlohmann::ordered_json(*rupture_velocity_m_per_s) : nullptr;
  // The reference points into `j`, so add no further key to `j` while `list` is in use: an
  // ordered_json may move its members as it grows.
  auto& list = j["planes"] = nlohmann::ordered_json::array();
  for (const SrfPlane& p : planes) {
    list.push_back({{"elon", p.elon},
                    {"elat", p.elat},
                    {"nstk", p.nstk},
                    {"ndip", p.ndip},
                    {"len_km", p.len_km},
                    {"wid_km", p.wid_km},
                    {"stk", p.stk},
                    {"dip", p.dip},
                    {"dtop_km", p.dtop_km},
                    {"shyp_km", p.shyp_km},
                    {"dhyp_km", p.dhyp_km}});
  }
  // Infinities and NaN come out of dump as null, as the depths of an empty summary would.
  out += j.dump(2);
  out += '\n';
}

std::string table_header() {
  return joined_column_names(0, column_count) + '\n';
}

// In the order of Column, every column.
void append_table_row(std::string& out, const Point& p, const Inputs& in, std::size_t segment) {
  for (double v : {p.lon, p.lat, p.depth_km, p.strike, p.dip, p.rake, p.area_m2, p.tinit_s}) {
    append_shortest(out, v);
    out += ',';
  }
  // A separate loop keeps these as floats; widened to double, 0.1 would need the digits
  // 0.10000000149011612.
  for (float v : {in.slip, in.vm, in.ts, in.fmax}) {
    append_shortest(out, v);
    out += ',';
  }
  append_shortest(out, p.vs_m_per_s);
  out += ',';
  append_shortest(out, p.density_kg_per_m3);
  out += ',';
  out += std::to_string(segment);
  out += '\n';
}

}  // namespace exporter
