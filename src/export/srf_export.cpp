#include "export/srf_export.hpp"

#include <tbb/info.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <span>
#include <string>
#include <utility>

#include "errors/errors.hpp"
#include "export/specfem_fault.hpp"
#include "layout/plane_fit.hpp"
#include "number_text/number_text.hpp"
#include "reading/input.hpp"

namespace exporter {

namespace {

// The samples of column `k` (0 to 2: SR1 to SR3) of point i.
std::span<const double> samples(const srf::Points& p, int k, std::size_t i) {
  const srf::Column<double>* const columns[] = {&p.sr1, &p.sr2, &p.sr3};
  const srf::Column<std::int64_t>* const starts[] = {&p.sr1_start, &p.sr2_start, &p.sr3_start};
  const auto from = static_cast<std::size_t>((*starts[k])[i]);
  const auto to = static_cast<std::size_t>((*starts[k])[i + 1]);
  return std::span<const double>(columns[k]->data() + from, to - from);
}

// A value an SRF 1.0 lacks (NaN) is the export's unknown, 0.
double known(double v) {
  return std::isnan(v) ? 0 : v;
}

Point point_of(const srf::Points& p, std::size_t i, const srf::ShearSlip& slip) {
  Point x;
  x.lon = p.lon[i];
  x.lat = p.lat[i];
  x.depth_km = p.dep_km[i];
  x.strike = p.stk[i];
  x.dip = p.dip[i];
  x.rake = slip.rake;
  x.area_m2 = p.area_cm2[i] / 1e4;
  x.tinit_s = p.tinit_s[i];
  x.vs_m_per_s = known(p.vs_cm_per_s[i]) / 100;
  x.density_kg_per_m3 = known(p.den_g_per_cm3[i]) * 1000;
  return x;
}

// The time from a point's TINIT to the end of its last sample of SR1 or
// SR2 above 0 (each sample the rate over its interval DT).
double slipping_time(const srf::Points& p, std::size_t i) {
  std::size_t last = 0;
  for (int k = 0; k < 2; ++k) {
    const std::span<const double> v = samples(p, k, i);
    for (std::size_t j = v.size(); j > last; --j) {
      if (v[j - 1] != 0) {
        last = j;
        break;
      }
    }
  }
  return static_cast<double>(last) * p.dt_s[i];
}

// Point i of the file as written again: its values as read (VS and DEN 0,
// unknown, where an SRF 1.0 has none), and its samples copied, or with `dt`
// resampled at it into `resampled`.
void append_point(std::string& text, const srf::Points& p, std::size_t i, bool version1,
                  std::optional<double> dt, std::vector<double> (&resampled)[3]) {
  SrfPointValues v;
  v.lon = p.lon[i];
  v.lat = p.lat[i];
  v.dep_km = p.dep_km[i];
  v.stk = p.stk[i];
  v.dip = p.dip[i];
  v.area_cm2 = p.area_cm2[i];
  v.tinit_s = p.tinit_s[i];
  v.dt_s = dt.value_or(p.dt_s[i]);
  v.vs_cm_per_s = known(p.vs_cm_per_s[i]);
  v.den_g_per_cm3 = known(p.den_g_per_cm3[i]);
  v.rake = p.rake[i];
  v.slip1_cm = p.slip1_cm[i];
  v.slip2_cm = p.slip2_cm[i];
  v.slip3_cm = p.slip3_cm[i];
  std::span<const double> sr[3];
  for (int k = 0; k < 3; ++k) {
    sr[k] = samples(p, k, i);
    if (dt && !sr[k].empty()) {
      resample_rates(sr[k], p.dt_s[i], *dt, resampled[k]);
      sr[k] = resampled[k];
    }
  }
  v.nt1 = static_cast<long>(sr[0].size());
  v.nt2 = static_cast<long>(sr[1].size());
  v.nt3 = static_cast<long>(sr[2].size());
  // The values read, each kept as it is; resampled rates are new values,
  // written as the export writes its own.
  append_srf_point_lines(text, v, version1, true);
  for (const std::span<const double> s : sr) append_srf_samples(text, s, !dt);
}

}  // namespace

void sampled_subfault(const srf::Rupture& r, std::size_t i, std::optional<double> dt,
                      SampledSubfault& out) {
  const srf::Points& p = r.points;
  const srf::ShearSlip slip = srf::shear_slip(p.rake[i], p.slip1_cm[i], p.slip2_cm[i]);
  out.point = point_of(p, i, slip);
  out.slip_m = slip.slip_cm / 100;
  out.dt_s = p.dt_s[i];
  out.rate_m_per_s.clear();
  if (!(slip.slip_cm > 0)) return;
  // The unit vector of the slip, in the directions of SLIP1 and SLIP2.
  const double along1 = p.slip1_cm[i] / slip.slip_cm, along2 = p.slip2_cm[i] / slip.slip_cm;
  const std::span<const double> sr1 = samples(p, 0, i), sr2 = samples(p, 1, i);
  std::vector<double> rate(std::max(sr1.size(), sr2.size()), 0.0);
  for (std::size_t k = 0; k < sr1.size(); ++k) rate[k] += sr1[k] * along1 / 100;
  for (std::size_t k = 0; k < sr2.size(); ++k) rate[k] += sr2[k] * along2 / 100;
  if (dt && !rate.empty()) {
    resample_rates(rate, out.dt_s, *dt, out.rate_m_per_s);
    out.dt_s = *dt;
  } else {
    out.rate_m_per_s = std::move(rate);
  }
}

SrfFault read_srf_fault(const std::filesystem::path& input) {
  SrfFault f;
  {
    const std::string text = read_input(input, "--srf", false);
    try {
      f.rupture = srf::parse(text, input.string());
    } catch (const srf::Error& e) {
      throw InputError(std::string("--srf: ") + e.what());
    }
  }
  const srf::Points& p = f.rupture.points;
  for (std::size_t i = 0; i < p.size(); ++i) {
    const srf::ShearSlip slip = srf::shear_slip(p.rake[i], p.slip1_cm[i], p.slip2_cm[i]);
    Inputs in;
    in.slip = static_cast<float>(slip.slip_cm / 100);
    in.ts = static_cast<float>(slipping_time(p, i));
    f.summary.add(point_of(p, i, slip), in);
    if (p.slip3_cm[i] != 0) ++f.opening;
  }
  f.segments = f.rupture.planes.empty() ? f.rupture.blocks.size() : f.rupture.planes.size();
  return f;
}

std::vector<SrfPlane> srf_planes(const SrfFault& f, const std::filesystem::path& input) {
  const srf::Rupture& r = f.rupture;
  std::vector<SrfPlane> planes;
  for (const srf::Plane& q : r.planes) {
    SrfPlane s;
    s.elon = q.elon;
    s.elat = q.elat;
    s.nstk = static_cast<long>(q.nstk);
    s.ndip = static_cast<long>(q.ndip);
    s.len_km = q.len_km;
    s.wid_km = q.wid_km;
    s.stk = q.stk;
    s.dip = q.dip;
    s.dtop_km = q.dtop_km;
    s.shyp_km = q.shyp_km;
    s.dhyp_km = q.dhyp_km;
    planes.push_back(s);
  }
  if (!planes.empty()) return planes;
  // Each POINTS block a segment, its points its rows.
  const srf::Points& p = r.points;
  std::vector<PlaneFit> fits;
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (i == 0 || p.block[i] != p.block[i - 1]) fits.emplace_back();
    const srf::ShearSlip slip = srf::shear_slip(p.rake[i], p.slip1_cm[i], p.slip2_cm[i]);
    try {
      fits.back().add(point_of(p, i, slip), static_cast<long>(p.line[i]));
    } catch (const InputError& e) {
      throw InputError("--srf: " + input.string() + ": line " + std::to_string(p.line[i]) + ": " +
                       e.what() + " in its POINTS block (--no-plane writes no PLANE)");
    }
  }
  return fitted_planes(fits, [&](const PlaneFit& fit) {
    return "--srf: " + input.string() + ": lines " + std::to_string(fit.first_line()) + " to " +
           std::to_string(fit.last_line());
  });
}

Exported export_srf(const SrfJob& job, Output& out) {
  const SrfFault f = read_srf_fault(job.input);
  const srf::Rupture& r = f.rupture;
  const srf::Points& p = r.points;
  const bool version1 = job.version1.value_or(r.version == "1.0");
  // PLANE entries for the summary and for an SRF that writes them; the
  // SPECFEM3D directory has none.
  const bool planes_wanted =
      job.format == SrfFormat::params || (job.format == SrfFormat::srf && job.plane);
  const std::vector<SrfPlane> planes =
      planes_wanted ? srf_planes(f, job.input) : std::vector<SrfPlane>();
  Exported done;
  done.report = summary_report(f.summary, f.segments, std::nullopt, std::nullopt,
                               "largest TINIT + the end of its last sample above 0");
  if (f.opening > 0) {
    append_printf(done.report,
                  "sliptf-export: opening: %ld point%s with SLIP3 (normal to the fault), no shear "
                  "slip: left out of the slip and the moment\n",
                  f.opening, f.opening == 1 ? "" : "s");
  }
  if (job.format == SrfFormat::specfem) {
    Exported specfem = export_srf_specfem(job, f);
    specfem.report = done.report + specfem.report;
    return specfem;
  }
  if (job.format == SrfFormat::params) {
    std::string text;
    write_fault_params(text, f.summary, planes, std::nullopt);
    out.write(text);
    return done;
  }
  std::string head;
  write_srf_head(head, version1, planes, static_cast<long>(p.size()));
  out.write(head);
  // DT as written, so that DT times the sum of the resampled rates, as a
  // reader adds them, is the slip.
  const std::optional<double> dt =
      job.dt ? std::optional<double>(written_exp(*job.dt)) : std::nullopt;
  // The points' text made in pieces on TBB's threads, a round of pieces at a
  // time, and written in order: memory bounded by a round's text.
  constexpr std::size_t kPiece = 1024;  // points
  const std::size_t round = 4 * static_cast<std::size_t>(tbb::info::default_concurrency());
  std::vector<std::string> texts(round);
  for (std::size_t from = 0; from < p.size(); from += round * kPiece) {
    const std::size_t pieces = std::min(round, (p.size() - from + kPiece - 1) / kPiece);
    tbb::parallel_for(std::size_t{0}, pieces, [&](std::size_t k) {
      std::string& text = texts[k];
      text.clear();
      std::vector<double> resampled[3];
      const std::size_t first = from + k * kPiece, last = std::min(p.size(), first + kPiece);
      for (std::size_t i = first; i < last; ++i) append_point(text, p, i, version1, dt, resampled);
    });
    for (std::size_t k = 0; k < pieces; ++k) out.write(texts[k]);
  }
  return done;
}

Exported export_srf_specfem(const SrfJob& job, const SrfFault& f) {
  using namespace fault_chunks;
  const srf::Rupture& r = f.rupture;
  const srf::Points& p = r.points;
  const std::size_t n = p.size();
  const float dt = *job.dt;
  const double onset = job.specfem.onset;
  const long nstep = job.specfem.nstep;
  const std::string file = job.input.string();
  // Every point with slip numbered as its block, its moment known and its
  // record's steps counted, before anything is written.
  std::vector<long> block_of(n, 0);
  long blocks = 0, needed = 0;
  std::size_t latest = 0;
  SampledSubfault s;
  for (std::size_t i = 0; i < n; ++i) {
    sampled_subfault(r, i, std::nullopt, s);
    if (!(s.slip_m > 0)) continue;
    block_of[i] = ++blocks;
    if (!(rigidity(s.point) > 0)) {
      throw InputError("--format specfem: each block's moment is mu x area x slip, and " + file +
                       " line " + std::to_string(p.line[i]) +
                       " has no VS and DEN (an SRF 2.0's) for its mu");
    }
    // Its steps: up to the first at or past its last sample, that one
    // included (where the function is 1).
    const double end =
        p.tinit_s[i] + onset + static_cast<double>(s.rate_m_per_s.size() - 1) * s.dt_s;
    long k = std::max(0L, static_cast<long>(std::ceil(end / dt)));
    while (k > 0 && static_cast<double>(grid_time(k - 1, dt)) >= end) --k;
    while (static_cast<double>(grid_time(k, dt)) < end) ++k;
    if (k + 1 > needed) {
      needed = k + 1;
      latest = i;
    }
  }
  if (blocks == 0) {
    throw InputError("--format specfem: no point of " + file +
                     " slips, and SPECFEM3D needs one source at least");
  }
  if (needed > nstep && !job.truncate) {
    std::string at;
    append_shortest(at, grid_time(needed - 1, dt));
    std::string step;
    append_shortest(step, dt);
    throw InputError("--nstep: " + std::to_string(nstep) + " steps end before the record of " +
                     file + " line " + std::to_string(p.line[latest]) +
                     " (the last to end) ends: at least " + std::to_string(needed) + " steps (" +
                     at + " s at --dt " + step + ") needed, or --truncate to cut it");
  }
  FaultJob fault;
  fault.dt = dt;
  fault.specfem = job.specfem;
  StagedDirectory dir(job.specfem.dir, {{kCmtName}, kStepsFolder, [](std::string_view name) {
                                          return own_step_file(name);
                                        }});
  dir.begin();
  const std::string folder = path_from(job.specfem.dir / kStepsFolder, job.specfem.solver_dir);
  // The blocks made in pieces on TBB's threads, each piece's lines, moment
  // and cuts kept to be joined in order; each file written as it is made.
  constexpr std::size_t kPiece = 256;
  const std::size_t pieces = (n + kPiece - 1) / kPiece;
  std::vector<std::string> cmt(pieces);
  std::vector<double> moment(pieces, 0.0);
  std::vector<Truncation> cut(pieces);
  std::vector<std::exception_ptr> failed(pieces);
  tbb::parallel_for(std::size_t{0}, pieces, [&](std::size_t piece) {
    SampledSubfault x;
    std::vector<float> m;
    std::string text;
    try {
      for (std::size_t i = piece * kPiece; i < std::min(n, (piece + 1) * kPiece); ++i) {
        if (block_of[i] == 0 || dir.interrupted()) continue;
        sampled_subfault(r, i, std::nullopt, x);
        const std::string name = step_file_name(block_of[i], blocks);
        const double m0 = seismic_moment(x.point, x.slip_m);
        try {
          append_block(fault, x.point, m0, step_file_line(folder, name), cmt[piece]);
        } catch (const InputError& e) {
          throw InputError(file + " line " + std::to_string(p.line[i]) + ": " + e.what());
        }
        step_moment_function(x.rate_m_per_s, x.dt_s, x.point.tinit_s + onset, dt, nstep, m);
        text.clear();
        for (const float v : m) {
          append_shortest(text, v);
          text += '\n';
        }
        dir.write_in_subdirectory(name, text);
        moment[piece] += m0;
        Truncation& t = cut[piece];
        ++t.subfaults;
        t.potency += x.point.area_m2 * x.slip_m;
        t.moment += m0;
        // A record cut short: the part of the slip its last step reaches.
        if (!m.empty() && m.back() < 1) {
          Truncation one;
          one.cut = 1;
          one.worst_place = "line " + std::to_string(p.line[i]);
          one.worst = {static_cast<double>(m.back()) * x.slip_m, x.slip_m};
          const double lost = one.worst.whole - one.worst.record;
          one.potency_lost = x.point.area_m2 * lost;
          one.moment_lost = seismic_moment(x.point, lost);
          t.add(one);
        }
      }
    } catch (...) {
      failed[piece] = std::current_exception();
    }
  });
  dir.end_if_interrupted();
  for (const std::exception_ptr& e : failed) {
    if (e) std::rethrow_exception(e);
  }
  std::string all;
  double total = 0;
  Truncation cuts;
  for (std::size_t k = 0; k < pieces; ++k) {
    all += cmt[k];
    total += moment[k];
    cuts.add(cut[k]);
  }
  dir.write_top(kCmtName, all);
  dir.commit();
  return Exported{cuts, specfem_report(fault, blocks, total, folder), {}};
}

}  // namespace exporter
