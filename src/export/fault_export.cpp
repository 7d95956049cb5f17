/*
 * Settles how long a subfault's record is, keeps account of records cut short, and exports a
 * described fault. export_fault sends a job without a description to export_table and any other to
 * export_description, which reads the description, lays it out as a model, surveys the subfaults
 * and only then writes. The survey's cuts, size and summary feed the writing of the formats that
 * need them.
 */
#include "export/fault_export.hpp"

#include <tbb/info.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "errors/errors.hpp"
#include "export/fault_passes.hpp"
#include "export/specfem_fault.hpp"
#include "layout/fault_model.hpp"
#include "layout/fault_summary.hpp"
#include "number_text/number_text.hpp"
#include "reading/description.hpp"

namespace exporter {

RecordLength record_of(const FaultJob& job, float ts) {
  RecordLength r;
  // Found first, since samples_wanted falls back on it when neither --samples nor --duration is
  // given; the record then equals it and is not cut.
  r.at_rest = samples_past_end(ts, job.dt);
  r.samples = fault_chunks::samples_wanted(job, r.at_rest);
  // Tested before the cut, so --truncate does not lift this limit.
  if (r.samples > max_samples) {
    throw InputError(std::to_string(r.samples) + " samples, more than the " +
                     std::to_string(max_samples) + " allowed for one function");
  }
  // With 100 samples wanted and 151 needed to come to rest, cut() is true: an error without
  // --truncate, a shortened record with it.
  if (r.cut() && !job.truncate) {
    throw InputError(std::string(job.duration ? "--duration " : "--samples ") +
                     short_record(r.samples, job.duration, ts, job.dt));
  }
  return r;
}

namespace {
double fraction_lost(const Carried& c) {
  // A function with no slip loses nothing, which also avoids dividing by zero. A whole of 2
  // recorded as 1.5 gives 0.25.
  return c.whole > 0 ? (c.whole - c.record) / c.whole : 0;
}
}  // namespace

void Truncation::add(const Truncation& later) {
  // Must come before the sums: cut == 0 means that no worst is held yet. The strict comparison
  // keeps the earlier subfault on a tie.
  if (later.cut > 0 && (cut == 0 || fraction_lost(later.worst) > fraction_lost(worst))) {
    worst_place = later.worst_place;
    worst = later.worst;
  }
  cut += later.cut;
  subfaults += later.subfaults;
  moment_lost += later.moment_lost;
  moment += later.moment;
  potency_lost += later.potency_lost;
  potency += later.potency;
  // One subfault of unknown rigidity turns the whole tally, and so the report, to potency.
  rigidity_known = rigidity_known && later.rigidity_known;
}

std::string truncation_report(const Truncation& t) {
  const bool m = t.rigidity_known;
  const double lost = m ? t.moment_lost : t.potency_lost;
  const double all = m ? t.moment : t.potency;
  std::string s;
  append_printf(s,
                "%ld of %ld subfaults cut short, %.3g %% of the fault's %s lost (%.3g of %.3g %s)",
                t.cut, t.subfaults, all > 0 ? 100 * lost / all : 0.0,
                m ? "moment" : "potency (area x slip)", lost, all, m ? "N m" : "m^3");
  s += "; the worst, " + t.worst_place + ", carries " + carried_text(t.worst);
  return s;
}

namespace fault_chunks {

Exported export_description(const FaultJob& job, Output& out) {
  // The description's draws (a random slip's field, and in the layout the
  // rise times from the slip) made on the job's threads; their values are
  // the same on any. At most one thread a core (TBB makes no more; asked
  // for more, it warns).
  tbb::task_arena arena(std::min(job.threads, tbb::info::default_concurrency()));
  Description read;
  arena.execute([&] { read = read_description(job.description, job.realisation); });
  // The grid files are known only now, and have to be compared before `read` is moved into the
  // model below.
  for (const Segment& segment : read.segments) {
    for (const Field& f : segment.field) {
      if (!f.file.empty()) refuse_same_file(job.output, f.file, "--fault as a grid");
    }
  }
  const FaultModel model = arena.execute([&] { return FaultModel(std::move(read)); });
  FaultSource checked(model, false);
  // Runs before the first byte goes to `out`, so a subfault refused here leaves nothing written.
  const Survey s = survey(job, checked, false, false);
  const std::vector<SrfPlane> planes = model.planes();
  Exported done;
  switch (job.format) {
    case FaultFormat::srf: {
      const std::string head = srf_head(job, planes, model.subfaults());
      out.write(head);
      // The whole size is known by now: the head's bytes and those the survey counted for the
      // points.
      out.reserve(head.size() + s.bytes);
      FaultSource source(model, true, &s.cuts);
      done.cut = write_points(job, source, s, model.subfaults(), out);
      break;
    }
    case FaultFormat::table: {
      out.write(table_header());
      FaultSource source(model);
      pipeline::Writer writer(out);
      pipeline::in_order<Chunk>(
          source, std::max(1, job.threads - 1),
          [&](Chunk& c) {
            c.text.clear();
            for (const Subfault& row : c.rows) {
              append_table_row(c.text, row.point, row.in, row.cell.segment);
            }
          },
          [&](Chunk& c) { writer.put(c.text); });
      // Has to precede the return, as the caller commits `out` next.
      writer.finish();
      break;
    }
    case FaultFormat::params: {
      std::string text;
      write_fault_params(text, s.summary, planes, model.rupture_velocity_m_per_s(),
                         model.scaling());
      out.write(text);
      break;
    }
    case FaultFormat::specfem: {
      check_specfem(job, s);
      FaultSource source(model, true, &s.cuts);
      done = write_specfem(job, source, s, model.subfaults());
      break;
    }
  }
  // Put in front, not assigned: write_specfem replaces `done` whole and may have left a report of
  // its own.
  done.report = summary_report(s.summary, planes.size(), model.rupture_velocity_m_per_s(),
                               model.scaling()) +
                done.report;
  // Taken from the model, since `read` was moved from.
  const Description& d = model.description();
  done.described = {s.summary, d.seed, d.hypocentre_segment, d.hypocentre,
                    fault::locate(d.segments[d.hypocentre_segment].plane, d.hypocentre)};
  return done;
}

}  // namespace fault_chunks

Exported export_fault(const FaultJob& job, Output& out) {
  return job.description.empty() ? fault_chunks::export_table(job, out)
                                 : fault_chunks::export_description(job, out);
}

}  // namespace exporter
