/*
 * Works a fault's chunks through two passes. In the first, check tests rows in order and leaves a
 * summary, record lengths and breakpoints in the chunk, up to the first row refused, while
 * place_first_segment adds offsets for the plane fit. In the second, compute turns the chunk's
 * view into SRF text, using those records and breakpoints where given, and tallies what cut
 * records lose. Both keep the last function in a Scratch, whose flags say what the next row may
 * reuse.
 */
#include "export/fault_passes.hpp"

#include <string>

#include "errors/errors.hpp"
#include "reading/description.hpp"
#include "reading/subfault.hpp"

namespace exporter::fault_chunks {

// A sample count set in the job wins over a duration, and a duration over the length given as
// at_rest.
long samples_wanted(const FaultJob& job, long at_rest) {
  return job.samples ? *job.samples : job.duration ? samples_up_to(*job.duration, job.dt) : at_rest;
}

// Capped one above max_samples, so that a count over the limit still compares as over it, however
// large. A missing ts gives 0.
long samples_of(const FaultJob& job, std::optional<float> ts) {
  if (!ts) return 0;
  return std::min(samples_wanted(job, samples_past_end(*ts, job.dt)), max_samples + 1);
}

InputError at_place(const FaultJob& job, const Subfault& row, const InputError& e) {
  const std::string where = row.line > 0 ? job.table.string() + " " + place_of(row) : place_of(row);
  return InputError(where + ": " + e.what());
}

// A refused row does not throw out of here: its fault is stored with its index, and found and
// records are cut to the rows before it, so that the serial stage can fit those rows before it
// rethrows.
void check(const FaultJob& job, Chunk& c, Scratch& s) {
  c.summary = FaultSummary();
  c.steps_needed = 0;
  c.found.assign(c.rows.size(), std::nullopt);
  c.records.clear();
  for (std::size_t i = 0; i < c.rows.size(); ++i) {
    const Subfault& row = c.rows[i];
    // A subfault without slip is a point without samples: no record, no
    // function, nothing of the model to check.
    if (!(row.in.slip > 0)) {
      // The empty record keeps c.records in step with c.rows, index by index.
      c.records.push_back(RecordLength());
      c.summary.add(row.point, row.in);
      continue;
    }
    // A vm by the slip whose K is in reach gives every slip of the range
    // sure_for a valid function: no search.
    bool reached = false;
    if (row.per_slip && model::search_bounded(row.in.fmax, row.in.ts)) {
      if (!(s.k_ranged && row.in.fmax == s.k_fmax && row.in.ts == s.k_ts)) {
        s.k_range = per_slip_range(row.in.fmax, row.in.ts);
        s.k_fmax = row.in.fmax;
        s.k_ts = row.in.ts;
        s.k_ranged = true;
      }
      if (const std::string why =
              per_slip_out_of_reach(row.per_slip->k, s.k_range, row.in.fmax, row.in.ts);
          !why.empty()) {
        c.fault_at(std::make_exception_ptr(InputError(row.per_slip->key + ": " + why)), i);
        c.found.resize(i);
        c.records.resize(i);
        return;
      }
      reached = PerSlipRange::sure_for(row.in.slip);
    }
    if (job.format == FaultFormat::specfem) {
      const long needed =
          step_record(row.in.ts, job.dt, row.point.tinit_s + job.specfem.onset).needed;
      // Strictly greater, so that among rows needing equally many steps the first gives the place.
      if (needed > c.steps_needed) {
        c.steps_needed = needed;
        c.steps_place = place_of(row);
      }
    }
    try {
      c.records.push_back(record_of(job, row.in.ts));
      if (reached) {
        s.checked = false;
        c.summary.add(row.point, row.in);
        continue;
      }
      const bool same_triple = s.checked && row.in.fmax == s.last.fmax && row.in.vm == s.last.vm &&
                               row.in.ts == s.last.ts;
      if (!(same_triple && row.in.slip == s.last.slip)) {
        // The range is worked out only when a triple repeats with another slip. For slips 1, 2 and
        // 3 on one fmax, vm and ts, all within the range, the first is searched, the second finds
        // the range and the third only looks in it.
        if (same_triple && !s.ranged) {
          s.range = model::slip_limits(row.in.fmax, row.in.vm, row.in.ts);
          s.ranged = true;
        }
        if (!same_triple) s.ranged = false;
        // Cleared before sample_function, which may throw with s.f partly changed: a flag left
        // true would vouch for a function that is no longer there.
        s.held = s.checked = s.searched = false;
        if (!(s.ranged && s.range.contains(row.in.slip))) {
          sample_function(row.in, {}, s.f);
          s.searched = true;
        }
        s.last = row.in;
        s.checked = true;
      }
      if (s.searched) c.found[i] = s.f.found;
    } catch (const InputError& e) {
      c.fault_at(std::make_exception_ptr(at_place(job, row, e)), i);
      c.found.resize(i);
      c.records.resize(i);
      return;
    }
    c.summary.add(row.point, row.in);
  }
}

void compute(const FaultJob& job, Chunk& c, Scratch& s) {
  std::span<const RecordLength> records = c.view_records;
  if (records.size() != c.view.size()) {
    s.records.clear();
    for (const Subfault& row : c.view) {
      try {
        s.records.push_back(row.in.slip > 0 ? record_of(job, row.in.ts) : RecordLength());
      } catch (const InputError& e) {
        throw at_place(job, row, e);
      }
    }
    records = s.records;
  }
  std::size_t size = 0;  // the text's length, nearly
  for (const RecordLength& r : records) size += point_bytes(r.samples);
  c.text.clear();
  c.text.reserve(size);
  c.cut = Truncation();
  // A grid time depends on k and dt alone, so the buffer only grows and its earlier entries are
  // kept. A Scratch used here must therefore stay with one dt.
  const auto grow = [&](long count) {
    if (static_cast<long>(s.tm.size()) >= count) return;
    const long from = static_cast<long>(s.tm.size());
    s.tm.resize(static_cast<std::size_t>(count));
    for (long k = from; k < count; ++k) s.tm[k] = grid_time(k, job.dt);
  };
  for (std::size_t i = 0; i < c.view.size(); ++i) {
    const Subfault& row = c.view[i];
    const RecordLength& r = records[i];
    try {
      if (!(row.in.slip > 0)) {
        // SLIP1 0 and NT1 0, no sample lines: the function the scratch
        // holds stays for the points after it.
        SrfFunction none;
        none.dt = job.dt;
        append_srf_point(c.text, row.point, none, job.version1);
      } else if (!s.holds(row.in, r)) {
        s.held = s.checked = s.searched = false;
        grow(r.samples);
        const std::span<const float> tm(s.tm.data(), static_cast<std::size_t>(r.samples));
        if (i < c.view_found.size() && c.view_found[i]) {
          sample_function(row.in, *c.view_found[i], tm, s.f);
        } else {
          sample_function(row.in, tm, s.f);
        }
        // A record cut short of the function's end keeps the scale of the whole.
        if (r.cut()) sample_whole(row.in, job.dt, s.f);
        srf_function(s.f, job.dt, job.rescale, s.fn);
        s.last = row.in;
        s.last_record = r;
        s.held = true;
      }
      if (row.in.slip > 0) append_srf_point(c.text, row.point, s.fn, job.version1);
    } catch (const InputError& e) {
      throw at_place(job, row, e);
    }
    const Point& p = row.point;
    Truncation& t = c.cut;
    // Rows without slip are counted too, and a single row whose rigidity is not above 0 makes
    // rigidity_known false for the whole chunk.
    ++t.subfaults;
    t.potency += p.area_m2 * row.in.slip;
    t.moment += seismic_moment(p, row.in.slip);
    t.rigidity_known = t.rigidity_known && rigidity(p) > 0;
    if (r.cut()) t.add(one_cut(job, row, s.f, Rule::dt_sum));
  }
}

Truncation one_cut(const FaultJob& job, const Subfault& row, const Sampled& f, Rule rule) {
  Truncation one;
  one.cut = 1;
  one.worst_place = place_of(row);
  one.worst = carried_slip(f, job.dt, job.rescale, rule);
  // With 2 m in the whole function and 1.5 m in the record, 0.5 m is lost; over an area of 1e6 m2
  // that is a potency of 5e5 m3.
  const double lost = one.worst.whole - one.worst.record;
  one.potency_lost = row.point.area_m2 * lost;
  one.moment_lost = seismic_moment(row.point, lost);
  return one;
}

void place_first_segment(const Subfault* first, const std::atomic<bool>& laid_out, Chunk& c) {
  c.placed.clear();
  // A relaxed load is enough, as the flag is only a hint: a stale value means offsets worked out
  // needlessly, or left to the serial stage.
  if (!first || laid_out.load(std::memory_order_relaxed)) return;
  c.placed.resize(c.rows.size());
  for (std::size_t i = 0; i < c.rows.size(); ++i) {
    if (c.rows[i].segment == first->segment) {
      c.placed[i] = PlaneFit::offset_from(first->point, c.rows[i].point);
    }
  }
}

std::string srf_head(const FaultJob& job, const std::vector<SrfPlane>& planes, long points) {
  std::string head;
  write_srf_head(head, job.version1,
                 job.plane ? std::span<const SrfPlane>(planes) : std::span<const SrfPlane>(),
                 points);
  return head;
}

}  // namespace exporter::fault_chunks
