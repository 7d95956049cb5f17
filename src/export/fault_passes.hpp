// The passes of the export over a fault's chunks: the survey that checks
// every subfault and sums it up before anything is written (and fits a
// table's planes), and the pass that computes and writes the points; the
// two ways of a fault, from a table (table_export.cpp) and from a
// description (fault_export.cpp).
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "export/fault_chunks.hpp"
#include "export/fault_export.hpp"
#include "formats/formats.hpp"
#include "layout/fault_summary.hpp"
#include "layout/plane_fit.hpp"
#include "model/slip_velocity.hpp"
#include "numbers/numbers.hpp"
#include "pipeline/in_order.hpp"
#include "pipeline/progress.hpp"
#include "pipeline/scratch_pool.hpp"
#include "pipeline/writer.hpp"
#include "sampling/source.hpp"
#include "staged/output.hpp"

namespace exporter::fault_chunks {

// Per-thread buffers for the computation of a chunk, and the function of the
// last subfault computed: the next one with the same inputs and record (a
// fault's background or an asperity) has the same function, floats and text.
struct Scratch {
  std::vector<float> tm;
  std::vector<RecordLength> records;
  Sampled f;
  SrfFunction fn;
  bool held = false;  // f and fn hold the function of `last` and `last_record`
  Inputs last;
  RecordLength last_record;
  bool checked = false;   // `last` was found valid
  bool searched = false;  // and f.found is the breakpoint searched for it
  bool ranged = false;    // `range` is that of last's fmax, vm and ts
  model::SlipRange range;
  // The range of a vm by the slip's K, for the fmax and ts it was found for.
  bool k_ranged = false;
  float k_fmax = 0, k_ts = 0;
  PerSlipRange k_range;

  bool holds(const Inputs& in, const RecordLength& r) const {
    return held && same(in, last) && r.samples == last_record.samples &&
           r.at_rest == last_record.at_rest;
  }
  static bool same(const Inputs& a, const Inputs& b) {
    return a.fmax == b.fmax && a.slip == b.slip && a.vm == b.vm && a.ts == b.ts;
  }
};

// Every subfault of a chunk checked before anything is written: its record,
// and that the model gives it a valid function; what they amount to summed
// up. The function is valid exactly for the slips of the model's range for
// its fmax, vm and ts: where those repeat (a grid of slip on a uniform
// background), the range found once decides; otherwise the breakpoint
// search (no samples) does, and a slip outside the range is refused by it
// with its reason.
// The breakpoint found for each row is kept in c.found, its record in
// c.records. A row refused is the chunk's fault (Chunk::fault_at), which
// comes before any fault of its parse.
// A vm by the slip whose K is out of the model's reach for the row's fmax
// and ts (per_slip_range, found once for each fmax and ts in turn) is
// refused by K's key alone: it reaches no slip, whatever the row.
void check(const FaultJob& job, Chunk& c, Scratch& s);

// The SRF points of a chunk's subfaults (its view), and the tally of those
// cut short. Their records are the view's, where its check found them.
void compute(const FaultJob& job, Chunk& c, Scratch& s);

// The tally of one subfault whose record `f` is cut short of its function's
// end: its slip carried by the record by `rule` (the file's own sum), and
// the potency and moment the cut loses.
Truncation one_cut(const FaultJob& job, const Subfault& row, const Sampled& f, Rule rule);

// The PLANE entries of a table's segments, fitted to their rows in order:
// its rows grouped by the segment column, or all of them as one. Throws
// InputError at a row of a segment begun again after another's rows, or one
// the fit refuses.
class SegmentFits {
 public:
  void add(const FaultJob& job, const Chunk& c) {
    for (std::size_t i = 0; i < c.rows.size(); ++i) {
      const Subfault& row = c.rows[i];
      try {
        if (fits_.empty() || row.segment != labels_.back()) {
          if (std::find(labels_.begin(), labels_.end(), row.segment) != labels_.end()) {
            throw InputError("segment " + in_quotes(row.segment) +
                             " again after other segments' rows: a segment's rows come "
                             "together");
          }
          labels_.push_back(row.segment);
          fits_.emplace_back();
        }
        if (fits_.size() == 1 && i < c.placed.size() && c.placed[i]) {
          fits_.back().add(row.point, row.line, *c.placed[i]);
        } else {
          fits_.back().add(row.point, row.line);
        }
        if (fits_.size() == 1)
          first_laid_out_.store(fits_[0].laid_out(), std::memory_order_relaxed);
      } catch (const InputError& e) {
        throw at_place(job, row, e);
      }
    }
  }
  std::vector<SrfPlane> planes(const FaultJob& job) const {
    return fitted_planes(fits_, [&](const PlaneFit& f) {
      return job.table.string() + " lines " + std::to_string(f.first_line()) + " to " +
             std::to_string(f.last_line());
    });
  }
  // Whether the first segment's rows so far are a laid-out grid past its
  // first row: its later rows need no offsets then (read on any thread).
  const std::atomic<bool>& first_laid_out() const { return first_laid_out_; }

 private:
  std::vector<PlaneFit> fits_;
  std::vector<std::string> labels_;  // of the segments begun
  std::atomic<bool> first_laid_out_{false};
};

// The geodesics of the chunk's rows of the first segment (the table's first
// row's, if any), from that row: worked out on any thread, rather than in the
// serial stage that fits them. None while the segment is a laid-out grid so
// far (`laid_out`), whose rows need none: the serial stage works out any it
// then needs, if the grid breaks in an earlier chunk.
void place_first_segment(const Subfault* first, const std::atomic<bool>& laid_out, Chunk& c);

// The first pass's work on a chunk: its subfaults checked and, for the
// planes of a table, its first segment's rows placed.
template <typename Source>
void survey_chunk(const FaultJob& job, const Source& source, const SegmentFits* fits, Chunk& c,
                  Scratch& scratch) {
  check(job, c, scratch);
  if (fits) place_first_segment(source.first_row(), fits->first_laid_out(), c);
}

// Every subfault checked, counted and summed up, and for a table the PLANE
// entry of each of its segments.
// Also the cuts of the subfaults into the chunks of the SRF's points, and
// the text of the longest chunk.
// With `keep`, also every subfault in order and the breakpoint and record
// found for it, for the written pass to use as they are: the rows are
// parsed, their records found and their breakpoints searched once.
struct Survey {
  FaultSummary summary;
  std::size_t segments = 0;  // the runs of rows of one segment label (1 in a description)
  std::vector<SrfPlane> planes;
  std::vector<Cut> cuts;
  std::size_t largest = 0;
  std::size_t longest = 0;  // the text of the longest point
  std::size_t bytes = 0;    // the text of every point, nearly
  std::vector<Kept> kept;
  // For SPECFEM3D: the most steps a subfault needs (the first such
  // subfault's place), and the subfaults with slip before each cut.
  long steps_needed = 0;
  std::string steps_place;
  std::vector<long> blocks_before;
  long blocks = 0;
};

// The text of a subfault as the pass that writes it makes it, nearly: its
// SRF point, or for SPECFEM3D its block and its file of nstep lines.
inline std::size_t subfault_bytes(const FaultJob& job, const RecordLength& r, bool slips) {
  if (job.format != FaultFormat::specfem) return point_bytes(r.samples);
  return slips ? 400 + 10 * static_cast<std::size_t>(job.specfem.nstep) : 0;
}

template <typename Source>
Survey survey(const FaultJob& job, Source& source, bool fit_planes, bool keep) {
  Survey s;
  SegmentFits fits;
  long rows = 0;             // subfaults so far
  std::size_t in_chunk = 0;  // the text of the chunk begun
  std::string label;         // the segment label of the last row
  pipeline::in_order<Chunk>(
      source, std::max(1, job.threads),
      [&](Chunk& c) {
        thread_local Scratch scratch;
        survey_chunk(job, source, fit_planes ? &fits : nullptr, c, scratch);
      },
      [&](Chunk& c) {
        // The rows before the chunk's fault fitted first: a fault of the
        // fit among them is the earlier.
        if (fit_planes) fits.add(job, c);
        if (c.fault) std::rethrow_exception(c.fault);
        s.summary.add(c.summary);
        if (c.steps_needed > s.steps_needed) {
          s.steps_needed = c.steps_needed;
          s.steps_place = c.steps_place;
        }
        for (std::size_t i = 0; i < c.rows.size(); ++i) {
          if (rows == 0 || c.rows[i].segment != label) {
            ++s.segments;
            label = c.rows[i].segment;
          }
          const bool slips = c.rows[i].in.slip > 0;
          const std::size_t bytes = subfault_bytes(job, c.records[i], slips);
          if (s.cuts.empty() || in_chunk + bytes > kChunkBytes || (keep && i == 0)) {
            s.largest = std::max(s.largest, in_chunk);
            s.cuts.push_back({rows, s.kept.size(), i});
            s.blocks_before.push_back(s.blocks);
            in_chunk = 0;
          }
          if (slips) ++s.blocks;
          in_chunk += bytes;
          s.longest = std::max(s.longest, bytes);
          s.bytes += bytes;
          ++rows;
        }
        if (keep) {
          s.kept.emplace_back();
          s.kept.back().rows.swap(c.rows);
          s.kept.back().found.swap(c.found);
          s.kept.back().records.swap(c.records);
        }
      });
  s.largest = std::max(s.largest, in_chunk);
  if (fit_planes) s.planes = fits.planes(job);
  return s;
}

// Writes the points of every subfault of the source, in order; returns those
// cut short.
// The chunks are those the survey cut, as many in flight as keep their text
// within the pipeline's bound.
template <typename Source>
Truncation write_points(const FaultJob& job, Source& source, const Survey& s, long total,
                        Output& out) {
  pipeline::Progress progress(job.progress && total >= 1000, total, "subfaults");
  long done = 0;
  Truncation cut;
  const int threads = std::max(1, job.threads - 1);
  pipeline::ScratchPool<Scratch> scratches;
  pipeline::Writer writer(out);
  pipeline::in_order<Chunk>(
      source, threads,
      [&](Chunk& c) {
        const pipeline::ScratchPool<Scratch>::Lease scratch(scratches);
        compute(job, c, *scratch);
      },
      [&](Chunk& c) {
        writer.put(c.text);
        cut.add(c.cut);
        done += static_cast<long>(c.view.size());
        progress.advance(done);
      },
      pipeline::tokens_for(threads, s.largest, scratch_bytes(s.longest)));
  writer.finish();
  if (done != total)
    throw InputError("--subfaults: " + job.table.string() + " changed while it was read");
  return cut;
}

// The SRF head of a fault: the version line, the PLANE block (none without
// --plane) and the POINTS line.
std::string srf_head(const FaultJob& job, const std::vector<SrfPlane>& planes, long points);

// A fault from its table, and from its description.
Exported export_table(const FaultJob& job, Output& out);
Exported export_description(const FaultJob& job, Output& out);

}  // namespace exporter::fault_chunks
