/*
 * Refuses a survey that cannot be written, then turns each subfault with slip into a CMTSOLUTION
 * block and the text of its time function file. For one subfault, append_block adds the block to
 * the chunk's text, and ModelSteps then samples the function at the solver's steps into the
 * worker's scratch and adds to the chunk's Truncation. The two meet only through the file name, so
 * the name in the block must be the one the file is written under. The report is made from the
 * totals once all chunks are in.
 */
#include "export/specfem_fault.hpp"

#include <algorithm>
#include <string>

#include "errors/errors.hpp"
#include "number_text/number_text.hpp"

namespace exporter::fault_chunks {

namespace {
std::string shortest(float v) {
  std::string s;
  append_shortest(s, v);
  return s;
}
}  // namespace

// Takes any run of six or more digits, with no check against a block count, so files of a longer
// earlier run count as own too.
bool own_step_file(std::string_view name) {
  if (!name.ends_with(".txt")) return false;
  const std::string_view digits = name.substr(0, name.size() - 4);
  return digits.size() >= 6 && digits.find_first_not_of("0123456789") == std::string_view::npos;
}

// The width follows the total, so all names of one run are equally long: block 7 is 000007.txt of
// 528 blocks and 0000007.txt of 1234567.
std::string step_file_name(long block, long blocks) {
  const std::size_t width = std::max<std::size_t>(6, std::to_string(blocks).size());
  std::string n = std::to_string(block);
  return std::string(width > n.size() ? width - n.size() : 0, '0') + n + ".txt";
}

// A folder of "." adds nothing to the path, so the bare name is given.
std::string step_file_line(const std::string& folder, const std::string& name) {
  return folder == "." ? name : folder + "/" + name;
}

void check_specfem(const FaultJob& job, const Survey& s) {
  if (s.blocks == 0) {
    throw InputError(
        "--format specfem: no subfault slips, and SPECFEM3D needs one source at least");
  }
  if (!s.summary.rigidity_known) {
    throw InputError(
        "--format specfem: each block's moment is mu x area x slip: every subfault needs "
        "vs_m_per_s and density_kg_per_m3");
  }
  const long nstep = job.specfem.nstep;
  if (s.steps_needed > nstep && !job.truncate) {
    const std::string place =
        job.description.empty() ? job.table.string() + " " + s.steps_place : s.steps_place;
    // Steps count from 0, so the last of n needed steps lies at (n - 1) dt.
    throw InputError("--nstep: " + std::to_string(nstep) + " steps end before the function of " +
                     place + " (the last to come to rest) comes to rest: at least " +
                     std::to_string(s.steps_needed) + " steps (" +
                     shortest(grid_time(s.steps_needed - 1, job.dt)) + " s at --dt " +
                     shortest(job.dt) + ") needed, or --truncate to cut it");
  }
}

// The block is appended last: when the projection fails, `blocks` is left as it was.
void append_block(const FaultJob& job, const Point& p, double m0_n_m, const std::string& file,
                  std::string& blocks) {
  CmtSolution cmt;
  cmt.lat = p.lat;
  cmt.lon = p.lon;
  cmt.depth_km = p.depth_km;
  if (const auto& projection = job.specfem.projection) {
    const std::optional<fault::MapPoint> xy = projection->forward(p.lon, p.lat);
    if (!xy) {
      std::string where;
      append_printf(where, "lon %.10g, lat %.10g", p.lon, p.lat);
      throw InputError("--utm-zone: " + where + " lies beyond what " + projection->name() +
                       " projects");
    }
    cmt.north_m = xy->northing_m;
    cmt.east_m = xy->easting_m;
  }
  cmt.m0_n_m = m0_n_m;
  cmt.tensor_n_m = double_couple(p.strike, p.dip, p.rake, m0_n_m);
  cmt.file = file;
  blocks += cmtsolution_block(cmt);
}

void ModelSteps::operator()(const FaultJob& job, const Chunk& c, std::size_t i,
                            SpecfemScratch& scratch, Truncation& cut) const {
  const Subfault& row = c.view[i];
  const Point& p = row.point;
  // The function at the solver's steps, from its rupture time on.
  const long nstep = job.specfem.nstep;
  const double onset = p.tinit_s + job.specfem.onset;
  const StepRecord r = step_record(row.in.ts, job.dt, onset);
  const long count = std::min(nstep, r.through);
  // With dt 0.1 and onset 0.25, step 2 (at -0.05 s) is the first sampled. Where --nstep ends
  // before that step, the clamp leaves no samples rather than a negative size.
  const long first = std::min(r.first, count);
  scratch.tm.resize(static_cast<std::size_t>(count - first));
  for (long k = first; k < count; ++k) {
    scratch.tm[static_cast<std::size_t>(k - first)] = step_time(k, job.dt, onset);
  }
  // A breakpoint already found for this row spares the search and gives the same floats.
  if (i < c.view_found.size() && c.view_found[i]) {
    sample_function(row.in, *c.view_found[i], scratch.tm, scratch.f);
  } else {
    sample_function(row.in, scratch.tm, scratch.f);
  }
  // Judged by `needed`, not `through`: steps between the two lie past ts, where the function is at
  // rest. The whole sums must follow sample_function, which resets them.
  const bool cut_short = r.needed > nstep;
  // A record cut short of the function's end keeps the scale of the whole.
  if (cut_short) sample_whole_steps(row.in, job.dt, onset, scratch.f);
  scratch.text.clear();
  write_specfem(scratch.text, scratch.f, job.dt, nstep, job.rescale, first, scratch.m);

  // Every sampled subfault enters the totals; only one cut short adds a loss.
  ++cut.subfaults;
  cut.potency += p.area_m2 * row.in.slip;
  cut.moment += seismic_moment(p, row.in.slip);
  if (cut_short) cut.add(one_cut(job, row, scratch.f, Rule::trapezoid));
}

std::string specfem_report(const FaultJob& job, long blocks, double moment_n_m,
                           const std::string& folder) {
  std::string s;
  append_printf(s,
                "sliptf-export: specfem: %ld CMTSOLUTION blocks (the subfaults with slip), their "
                "moments summing to %.6e N m (%.6e dyne cm); %ld time function files in ",
                blocks, moment_n_m, moment_n_m * 1e7, blocks);
  s += (job.specfem.dir / kStepsFolder).string() + ", " + std::to_string(job.specfem.nstep) +
       " steps of " + shortest(job.dt) + " s each\n";
  // The solver reads the name line into 256 characters.
  const std::size_t line = step_file_line(folder, step_file_name(blocks, blocks)).size();
  if (line > 256) {
    s += "sliptf-export: warning: the file name lines have " + std::to_string(line) +
         " characters, of which SPECFEM3D reads the first 256\n";
  }
  return s;
}

}  // namespace exporter::fault_chunks
