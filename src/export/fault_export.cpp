#include "export/fault_export.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "reading/description.hpp"
#include "errors/errors.hpp"
#include "layout/fault_model.hpp"
#include "layout/fault_summary.hpp"
#include "number_text/number_text.hpp"
#include "numbers/numbers.hpp"
#include "layout/plane_fit.hpp"
#include "reading/table.hpp"
#include "pipeline/in_order.hpp"
#include "pipeline/progress.hpp"
#include "pipeline/scratch_pool.hpp"
#include "pipeline/threads.hpp"
#include "pipeline/writer.hpp"

namespace exporter {

namespace {
// The samples of a record: --samples, or those of --duration, or else
// `at_rest`, up to the function's rest and one past it.
long samples_wanted(const FaultJob& job, long at_rest) {
  return job.samples ? *job.samples : job.duration ? samples_up_to(*job.duration, job.dt) : at_rest;
}
}  // namespace

Record record_of(const FaultJob& job, float ts) {
  Record r;
  r.at_rest = samples_past_end(ts, job.dt);
  r.samples = samples_wanted(job, r.at_rest);
  if (r.samples > max_samples) {
    throw InputError(std::to_string(r.samples) + " samples, more than the " +
                     std::to_string(max_samples) + " allowed for one function");
  }
  if (r.cut() && !job.truncate) {
    throw InputError(std::string(job.duration ? "--duration " : "--samples ") +
                     short_record(r.samples, job.duration, ts, job.dt));
  }
  return r;
}

namespace {
double fraction_lost(const Carried& c) {
  return c.whole > 0 ? (c.whole - c.record) / c.whole : 0;
}
}  // namespace

void Truncation::add(const Truncation& later) {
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
  rigidity_known = rigidity_known && later.rigidity_known;
}

std::string describe(const Truncation& t) {
  const bool m = t.rigidity_known;
  const double lost = m ? t.moment_lost : t.potency_lost;
  const double all = m ? t.moment : t.potency;
  std::string s;
  append_printf(s,
                "%ld of %ld subfaults cut short, %.3g %% of the fault's %s lost (%.3g of %.3g %s)",
                t.cut, t.subfaults, all > 0 ? 100 * lost / all : 0.0,
                m ? "moment" : "potency (area x slip)", lost, all, m ? "N m" : "m^3");
  s += "; the worst, " + t.worst_place + ", carries " + describe(t.worst);
  return s;
}

namespace {

// A subfault's fault reported with its place: the table's name and line, or
// the key of its cell in the description.
InputError at(const FaultJob& job, const Subfault& row, const InputError& e) {
  const std::string where = row.line > 0 ? job.table.string() + " " + place_of(row) : place_of(row);
  return InputError(where + ": " + e.what());
}

// Subfaults made in order, worked on in parallel, finished in order.
struct Chunk {
  std::size_t order = 0;   // its number in the source's order
  std::string_view block;  // whole lines of a table (in the table read whole)
  std::size_t offset = 0;  // where the block begins in the table's rows
  long first_line = 0;
  long first = 0, last = 0;                 // or subfaults [first, last) of a described fault
  std::size_t kept_block = 0, kept_at = 0;  // and where they begin in a survey's kept rows
  std::vector<Subfault> rows;
  // In the survey, the breakpoint searched for each row, where its inputs
  // were searched (none where a range or the row before decided).
  std::vector<std::optional<model::Breakpoint>> found;
  // In the written pass, the subfaults to write and the breakpoints the
  // survey found for them (or none): `rows`, or the rows the survey kept.
  std::span<const Subfault> view;
  std::span<const std::optional<model::Breakpoint>> view_found;
  // In the survey, the rows' places in the frame of the table's first row,
  // worked out ahead for the rows of its segment.
  std::vector<std::optional<fault::Offset>> placed;
  std::string text;
  Truncation cut;               // its subfaults cut short
  FaultSummary summary;         // what its subfaults amount to
  std::exception_ptr error_at;  // the first fault found in the chunk
};

// Where a chunk of the written pass begins: at a subfault (its number in
// order) and, where the survey kept its rows, at the row `at` of its block
// `block` (a chunk never spans two of the survey's blocks). The first pass
// cuts the subfaults into chunks of about kChunkBytes of text each, a
// subfault whose text is longer alone in its chunk, so that the text in
// flight stays bounded however long the records.
struct Cut {
  long row = 0;
  std::size_t block = 0, at = 0;
};
constexpr std::size_t kChunkBytes = 1 << 20;
// The text of a subfault's SRF point, nearly: 14 characters a sample.
std::size_t point_bytes(long samples) {
  return 320 + 14 * static_cast<std::size_t>(samples);
}
// The buffers that compute a chunk whose longest point's text is `point`:
// the times, the samples and the scaled samples of its record, and the text
// of a function that points share (4, 4, 4 and 14 bytes a sample), under
// twice the point's text.
std::size_t scratch_bytes(std::size_t point) {
  return 2 * point;
}

// see(line, number, offset) for each line of `block` that is not blank,
// while it returns true: `number` counts from the block's first line,
// `offset` from `at`, the block's place in the rows.
template <typename See>
void each_line(std::string_view block, long number, std::size_t at, See see) {
  std::string_view rest = block;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    const std::size_t taken = end == std::string_view::npos ? rest.size() : end + 1;
    rest.remove_prefix(taken);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find_first_not_of(" \t") != std::string_view::npos && !see(line, number, at)) {
      return;
    }
    at += taken;
    ++number;
  }
}

// Where a block of a table's rows begins: its offset in the rows and the
// number of its first line.
struct Block {
  std::size_t offset = 0;
  long line = 0;
};

// The rows of a table, in blocks of whole lines (blank lines skipped): of
// about 64 kB, or those a layout of the rows gives.
class TableSource {
 public:
  explicit TableSource(const TableReader& table, const std::vector<Block>* blocks = nullptr)
      : table_(table), blocks_(blocks), line_(table.first_row_line()), first_(parse_first_row()) {}
  bool next(Chunk& c) {
    const std::string_view all = table_.rows();
    if (blocks_) {
      if (block_ >= blocks_->size()) return false;
      const Block& b = (*blocks_)[block_++];
      const std::size_t end = block_ < blocks_->size() ? (*blocks_)[block_].offset : all.size();
      c.block = all.substr(b.offset, end - b.offset);
      c.offset = b.offset;
      c.first_line = b.line;
      return true;
    }
    if (at_ >= all.size()) return false;
    constexpr std::size_t kBytes = 65536;
    std::size_t end = all.size();
    if (all.size() - at_ > kBytes) {
      const std::size_t nl = all.find('\n', at_ + kBytes);
      if (nl != std::string_view::npos) end = nl + 1;
    }
    c.block = all.substr(at_, end - at_);
    c.offset = at_;
    c.first_line = line_;
    line_ += static_cast<long>(std::count(c.block.begin(), c.block.end(), '\n'));
    at_ = end;
    return true;
  }
  void rows(Chunk& c) const {
    c.rows.clear();
    c.view = {};
    c.view_found = {};
    each_line(c.block, c.first_line, c.offset,
              [&](std::string_view line, long number, std::size_t) {
                c.rows.emplace_back();
                table_.parse(line, number, c.rows.back());
                return true;
              });
    c.view = c.rows;
  }
  // The table's first row; none when it does not parse (the row is refused
  // in its turn).
  const Subfault* first_row() const { return first_ ? &*first_ : nullptr; }

 private:
  std::optional<Subfault> parse_first_row() const {
    std::optional<Subfault> first;
    each_line(table_.rows(), table_.first_row_line(), 0,
              [&](std::string_view line, long number, std::size_t) {
                try {
                  Subfault row;
                  table_.parse(line, number, row);
                  first = row;
                } catch (const InputError&) {
                }
                return false;
              });
    return first;
  }

  const TableReader& table_;
  const std::vector<Block>* blocks_;
  std::size_t block_ = 0;  // the next of blocks_
  std::size_t at_ = 0;     // or the next block's offset
  long line_;              // and its first line's number
  std::optional<Subfault> first_;
};

// The samples of the record of a subfault of duration ts (none where it
// does not read), as record_of gives them but without its refusals, and at
// most one more than allowed.
long samples_of(const FaultJob& job, std::optional<float> ts) {
  if (!ts) return 0;
  return std::min(samples_wanted(job, samples_past_end(*ts, job.dt)), max_samples + 1);
}

// The subfaults of a described fault, a few hundred at a time (without
// their positions on the ellipsoid, for the checks that need none), or as
// the cuts of a first pass give them.
class FaultSource {
 public:
  explicit FaultSource(const FaultModel& model, bool positions = true,
                       const std::vector<Cut>* cuts = nullptr)
      : model_(model), positions_(positions), cuts_(cuts) {}
  bool next(Chunk& c) {
    constexpr long kChunk = 256;
    if (next_ >= model_.subfaults()) return false;
    c.first = next_;
    if (cuts_) {
      while (cut_ < cuts_->size() && (*cuts_)[cut_].row <= next_) ++cut_;
      next_ = cut_ < cuts_->size() ? (*cuts_)[cut_].row : model_.subfaults();
    } else {
      next_ = std::min(next_ + kChunk, model_.subfaults());
    }
    c.last = next_;
    return true;
  }
  void rows(Chunk& c) const {
    c.rows.clear();
    c.view = {};
    c.view_found = {};
    model_.subfaults(c.first, c.last, c.rows, positions_);
    c.view = c.rows;
  }
  const Subfault* first_row() const { return nullptr; }

 private:
  const FaultModel& model_;
  bool positions_;
  const std::vector<Cut>* cuts_;
  std::size_t cut_ = 0;
  long next_ = 0;
};

// The subfaults of a survey's chunk, kept as the survey parsed them, and the
// breakpoints it found for them.
struct Kept {
  std::vector<Subfault> rows;
  std::vector<std::optional<model::Breakpoint>> found;
};

// The subfaults a survey kept (a table's rows, parsed once), in the chunks
// of its cuts.
class KeptSource {
 public:
  KeptSource(const std::vector<Kept>& kept, const std::vector<Cut>& cuts)
      : kept_(kept), cuts_(cuts) {}
  bool next(Chunk& c) {
    if (cut_ >= cuts_.size()) return false;
    const Cut& k = cuts_[cut_++];
    c.first = k.row;
    c.last = cut_ < cuts_.size() ? cuts_[cut_].row : c.first + static_cast<long>(tail(k));
    c.kept_block = k.block;
    c.kept_at = k.at;
    return true;
  }
  void rows(Chunk& c) const {
    c.rows.clear();
    const Kept& block = kept_[c.kept_block];
    const auto count = static_cast<std::size_t>(c.last - c.first);
    c.view = std::span<const Subfault>(block.rows).subspan(c.kept_at, count);
    c.view_found =
        std::span<const std::optional<model::Breakpoint>>(block.found).subspan(c.kept_at, count);
  }

 private:
  std::size_t tail(const Cut& k) const { return kept_[k.block].rows.size() - k.at; }

  const std::vector<Kept>& kept_;
  const std::vector<Cut>& cuts_;
  std::size_t cut_ = 0;
};

// Per-thread buffers for the computation of a chunk, and the function of the
// last subfault computed: the next one with the same inputs and record (a
// fault's background or an asperity) has the same function, floats and text.
struct Scratch {
  std::vector<float> tm;
  std::vector<Record> records;
  Sampled f;
  SrfFunction fn;
  bool held = false;  // f and fn hold the function of `last` and `last_record`
  Inputs last;
  Record last_record;
  bool checked = false;   // `last` was found valid
  bool searched = false;  // and f.found is the breakpoint searched for it
  bool ranged = false;    // `range` is that of last's fmax, vm and ts
  model::SlipRange range;

  bool holds(const Inputs& in, const Record& r) const {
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
// The breakpoint found for each row is kept in c.found.
void check(const FaultJob& job, Chunk& c, Scratch& s) {
  c.summary = FaultSummary();
  c.found.assign(c.rows.size(), std::nullopt);
  for (std::size_t i = 0; i < c.rows.size(); ++i) {
    const Subfault& row = c.rows[i];
    try {
      record_of(job, row.in.ts);
      const bool same_triple = s.checked && row.in.fmax == s.last.fmax && row.in.vm == s.last.vm &&
                               row.in.ts == s.last.ts;
      if (!(same_triple && row.in.slip == s.last.slip)) {
        if (same_triple && !s.ranged) {
          s.range = model::slip_limits(row.in.fmax, row.in.vm, row.in.ts);
          s.ranged = true;
        }
        if (!same_triple) s.ranged = false;
        s.held = s.checked = s.searched = false;
        if (!(s.ranged && s.range.contains(row.in.slip))) {
          sample(row.in, {}, s.f);
          s.searched = true;
        }
        s.last = row.in;
        s.checked = true;
      }
      if (s.searched) c.found[i] = s.f.found;
    } catch (const InputError& e) {
      throw at(job, row, e);
    }
    c.summary.add(row.point, row.in);
  }
}

// The SRF points of a chunk's subfaults (its view), and the tally of those
// cut short.
void compute(const FaultJob& job, Chunk& c, Scratch& s) {
  std::size_t size = 0;  // the text's length, nearly: 14 characters a sample
  s.records.clear();
  for (const Subfault& row : c.view) {
    try {
      s.records.push_back(record_of(job, row.in.ts));
    } catch (const InputError& e) {
      throw at(job, row, e);
    }
    size += 320 + 14 * static_cast<std::size_t>(s.records.back().samples);
  }
  c.text.clear();
  c.text.reserve(size);
  c.cut = Truncation();
  const auto grow = [&](long count) {
    if (static_cast<long>(s.tm.size()) >= count) return;
    const long from = static_cast<long>(s.tm.size());
    s.tm.resize(static_cast<std::size_t>(count));
    for (long k = from; k < count; ++k) s.tm[k] = grid_time(k, job.dt);
  };
  for (std::size_t i = 0; i < c.view.size(); ++i) {
    const Subfault& row = c.view[i];
    const Record& r = s.records[i];
    try {
      if (!s.holds(row.in, r)) {
        s.held = s.checked = s.searched = false;
        grow(r.samples);
        const std::span<const float> tm(s.tm.data(), static_cast<std::size_t>(r.samples));
        if (i < c.view_found.size() && c.view_found[i]) {
          sample(row.in, *c.view_found[i], tm, s.f);
        } else {
          sample(row.in, tm, s.f);
        }
        // A record cut short of the function's end keeps the scale of the whole.
        if (r.cut()) sample_whole(row.in, job.dt, s.f);
        srf_function(s.f, job.dt, job.rescale, s.fn);
        s.last = row.in;
        s.last_record = r;
        s.held = true;
      }
      append_srf_point(c.text, row.point, s.fn, job.version1);
    } catch (const InputError& e) {
      throw at(job, row, e);
    }
    const Point& p = row.point;
    const double mu = p.density_kg_per_m3 * p.vs_m_per_s * p.vs_m_per_s;
    Truncation& t = c.cut;
    ++t.subfaults;
    t.potency += p.area_m2 * row.in.slip;
    t.moment += mu * p.area_m2 * row.in.slip;
    t.rigidity_known = t.rigidity_known && mu > 0;
    if (r.cut()) {
      Truncation one;
      one.cut = 1;
      one.worst_place = place_of(row);
      one.worst = carried_slip(s.f, job.dt, job.rescale, Rule::dt_sum);
      const double lost = one.worst.whole - one.worst.record;
      one.potency_lost = p.area_m2 * lost;
      one.moment_lost = mu * p.area_m2 * lost;
      t.add(one);
    }
  }
}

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
        throw at(job, row, e);
      }
    }
  }
  std::vector<Plane> planes(const FaultJob& job) const {
    std::vector<Plane> planes;
    // The hypocentre's segment: the one holding the earliest row.
    const PlaneFit* first = nullptr;
    for (const PlaneFit& f : fits_) {
      if (!first || f.earliest_tinit() < first->earliest_tinit()) first = &f;
    }
    for (const PlaneFit& f : fits_) {
      try {
        planes.push_back(f.plane(&f == first));
      } catch (const InputError& e) {
        throw InputError(job.table.string() + " lines " + std::to_string(f.first_line()) + " to " +
                         std::to_string(f.last_line()) + ": " + e.what());
      }
    }
    return planes;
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
void place_first_segment(const Subfault* first, const std::atomic<bool>& laid_out, Chunk& c) {
  c.placed.clear();
  if (!first || laid_out.load(std::memory_order_relaxed)) return;
  c.placed.resize(c.rows.size());
  for (std::size_t i = 0; i < c.rows.size(); ++i) {
    if (c.rows[i].segment == first->segment) {
      c.placed[i] = PlaneFit::offset_from(first->point, c.rows[i].point);
    }
  }
}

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
// With `keep`, also every subfault in order and the breakpoint found for
// it, for the written pass to use as they are: the rows are parsed and
// their breakpoints searched once.
struct Survey {
  FaultSummary summary;
  std::vector<Plane> planes;
  std::vector<Cut> cuts;
  std::size_t largest = 0;
  std::size_t longest = 0;  // the text of the longest point
  std::size_t bytes = 0;    // the text of every point, nearly
  std::vector<Kept> kept;
};

template <typename Source>
Survey survey(const FaultJob& job, Source& source, bool fit_planes, bool keep) {
  Survey s;
  SegmentFits fits;
  long rows = 0;             // subfaults so far
  std::size_t in_chunk = 0;  // the text of the chunk begun
  pipeline::in_order<Chunk>(
      source, std::max(1, job.threads),
      [&](Chunk& c) {
        thread_local Scratch scratch;
        survey_chunk(job, source, fit_planes ? &fits : nullptr, c, scratch);
      },
      [&](Chunk& c) {
        s.summary.add(c.summary);
        for (std::size_t i = 0; i < c.rows.size(); ++i) {
          const Subfault& row = c.rows[i];
          const std::size_t bytes = point_bytes(record_of(job, row.in.ts).samples);
          if (s.cuts.empty() || in_chunk + bytes > kChunkBytes || (keep && i == 0)) {
            s.largest = std::max(s.largest, in_chunk);
            s.cuts.push_back({rows, s.kept.size(), i});
            in_chunk = 0;
          }
          in_chunk += bytes;
          s.longest = std::max(s.longest, bytes);
          s.bytes += bytes;
          ++rows;
        }
        if (fit_planes) fits.add(job, c);
        if (keep) {
          s.kept.emplace_back();
          s.kept.back().rows.swap(c.rows);
          s.kept.back().found.swap(c.found);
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

std::string srf_head(const FaultJob& job, const std::vector<Plane>& planes, long points) {
  std::string head;
  write_srf_head(head, job.version1,
                 job.plane ? std::span<const Plane>(planes) : std::span<const Plane>(), points);
  return head;
}

// A table's rows as a look at them finds them before they are parsed: how
// many, the runs of rows of one segment (a PLANE entry each), and blocks of
// about kChunkBytes of SRF text each (a row whose text is longer alone in
// its block). A row that does not read counts as one of no samples and of
// its segment label as it stands: it is refused once parsed.
struct TableLayout {
  long rows = 0;
  std::vector<long> segment_rows;  // of each run
  std::vector<Block> blocks;
  std::size_t largest = 0;  // the text of the longest block, nearly
  std::size_t longest = 0;  // of the longest row
  std::size_t bytes = 0;    // and of every row
};

// Looked at in the table's blocks of whole lines on every thread, each
// block's runs and blocks of text its own, then joined: a run that goes on
// into the next block is one.
TableLayout lay_out(const FaultJob& job, const TableReader& table) {
  struct Piece {
    Chunk block;  // the lines of one of the table's blocks
    TableLayout layout;
    std::string_view first_label, last_label;
  };
  std::vector<Piece> pieces;
  TableSource source(table);
  for (Piece piece; source.next(piece.block);) pieces.push_back(piece);
  const auto look = [&](Piece& piece) {
    TableLayout& layout = piece.layout;
    std::size_t in_block = 0;
    const Chunk& b = piece.block;
    each_line(b.block, b.first_line, b.offset,
              [&](std::string_view line, long number, std::size_t at) {
                const TableReader::Glance g = table.glance(line);
                if (layout.rows == 0) piece.first_label = g.segment;
                if (layout.rows == 0 || g.segment != piece.last_label) {
                  layout.segment_rows.push_back(0);
                }
                ++layout.segment_rows.back();
                piece.last_label = g.segment;
                const std::size_t bytes = point_bytes(samples_of(job, g.ts));
                if (layout.blocks.empty() || in_block + bytes > kChunkBytes) {
                  layout.largest = std::max(layout.largest, in_block);
                  layout.blocks.push_back({at, number});
                  in_block = 0;
                }
                in_block += bytes;
                layout.longest = std::max(layout.longest, bytes);
                layout.bytes += bytes;
                ++layout.rows;
                return true;
              });
    layout.largest = std::max(layout.largest, in_block);
  };
  std::atomic<std::size_t> next{0};
  pipeline::on_threads(job.threads, [&] {
    for (std::size_t i; (i = next++) < pieces.size();) look(pieces[i]);
  });
  TableLayout layout;
  std::string_view label;
  for (const Piece& piece : pieces) {
    const TableLayout& part = piece.layout;
    if (part.rows > 0) {
      std::size_t run = 0;
      if (layout.rows > 0 && piece.first_label == label) {
        layout.segment_rows.back() += part.segment_rows[0];
        run = 1;
      }
      layout.segment_rows.insert(layout.segment_rows.end(), part.segment_rows.begin() + run,
                                 part.segment_rows.end());
      layout.blocks.insert(layout.blocks.end(), part.blocks.begin(), part.blocks.end());
      layout.rows += part.rows;
      layout.largest = std::max(layout.largest, part.largest);
      layout.longest = std::max(layout.longest, part.longest);
      layout.bytes += part.bytes;
      label = piece.last_label;
    }
  }
  return layout;
}

// The PLANE entries of a table's segments, in a pass that parses the rows
// and fits them (nothing else is checked), beside the pass that writes
// their points; it ends early once `stop` is set.
// On half the workers: its parse and geodesics (about 2.5 us a row) on all
// of them would take the cores from the points while the writer waits for
// them (100,000 rows to a file on 15 cores: 144 to 151 ms, against 137 to
// 145 ms on half), and still end well before the points.
std::vector<Plane> fit_planes(const FaultJob& job, const TableReader& table,
                              const std::atomic<bool>& stop) {
  SegmentFits fits;
  TableSource source(table);
  pipeline::in_order<Chunk>(
      source, std::max(1, (job.threads - 1) / 2),
      [&](Chunk& c) { place_first_segment(source.first_row(), fits.first_laid_out(), c); },
      [&](Chunk& c) { fits.add(job, c); }, 0, &stop);
  return fits.planes(job);
}

// A table written in one pass where the output is staged, so that nobody
// sees it before it is complete: each chunk's rows parsed, checked and their
// points made and written in order, while the segments are fitted beside
// them. The points begin where the head's length is foreseen from the
// layout: exact for a segment of fewer than 100,000 rows (its NSTK and NDIP
// take five digits at most), and for a longer one taken to form no grid
// (NSTK its count of rows). Once the fit is known, the points written so far
// move to where the head really ends if that is elsewhere, and the head is
// written last. None where the output is not staged after all: the caller
// writes in two passes. Throws what the chunks or the fit throw.
std::optional<Truncation> write_table_at_once(const FaultJob& job, const TableReader& table,
                                              const TableLayout& layout, Output& out) {
  std::vector<Plane> foreseen;
  for (const long rows : layout.segment_rows) {
    Plane p;
    p.nstk = rows;
    foreseen.push_back(p);
  }
  std::size_t base = srf_head(job, foreseen, layout.rows).size();  // where the points begin
  if (!out.begin_at(base)) return std::nullopt;
  out.reserve(base + layout.bytes);

  // The fit, on a thread of its own; stopped and waited for however this
  // ends. Where that thread cannot be made, the fit comes first, here.
  std::atomic<bool> stop_fit{false}, stop_points{false}, fitted{false};
  std::vector<Plane> planes;
  std::exception_ptr fit_failed;
  const auto fit = [&] {
    try {
      planes = fit_planes(job, table, stop_fit);
    } catch (...) {
      fit_failed = std::current_exception();
      stop_points = true;
    }
    fitted = true;
  };
  std::thread fitter;
  if (job.plane) {
    try {
      fitter = std::thread(fit);
    } catch (const std::system_error&) {
      fit();
    }
  } else {
    fitted = true;
  }
  struct Join {
    std::thread& t;
    std::atomic<bool>& stop;
    ~Join() {
      if (!t.joinable()) return;
      if (std::uncaught_exceptions() > 0) stop = true;
      t.join();
    }
  } join{fitter, stop_fit};

  std::string head;
  bool settled = false;     // base is where the head ends
  std::size_t written = 0;  // bytes of points
  // Once the fit is known: the head, and the points moved after it.
  const auto settle = [&] {
    if (settled || !fitted || fit_failed) return;
    head = srf_head(job, planes, layout.rows);
    if (head.size() != base) {
      out.move(base, head.size(), written);
      base = head.size();
    }
    settled = true;
  };

  pipeline::Progress progress(job.progress && layout.rows >= 1000, layout.rows, "subfaults");
  long done = 0;
  Truncation cut;
  TableSource source(table, &layout.blocks);
  const int threads = std::max(1, job.threads - 1);
  pipeline::ScratchPool<Scratch> scratches;
  pipeline::Writer writer(out, [&](std::size_t bytes) {
    settle();
    written += bytes;
  });
  pipeline::in_order<Chunk>(
      source, threads,
      [&](Chunk& c) {
        const pipeline::ScratchPool<Scratch>::Lease scratch(scratches);
        check(job, c, *scratch);
        c.view_found = c.found;
        compute(job, c, *scratch);
      },
      [&](Chunk& c) {
        writer.put(c.text);
        cut.add(c.cut);
        done += static_cast<long>(c.rows.size());
        progress.advance(done);
      },
      pipeline::tokens_for(threads, layout.largest, scratch_bytes(layout.longest)), &stop_points);
  writer.finish();
  if (fitter.joinable()) fitter.join();
  if (fit_failed) std::rethrow_exception(fit_failed);
  if (done != layout.rows) throw std::logic_error("a table's rows miscounted");
  settle();
  out.write_at(0, head);
  out.cut_to(base + written);
  return cut;
}

Exported export_table(const FaultJob& job, Output& out) {
  // Read once: both passes see the same rows, whatever the file is.
  const TableReader table(job.table);
  // SRF 1.0 has no VS and DEN: their columns are refused as their options
  // are for a single point.
  if (job.version1) {
    for (const FieldRule& f : field_rules()) {
      if (f.srf2_only && f.column) table.refuse_column(f.column, srf1_refusal(f));
    }
  }
  const auto no_rows = [&] {
    return InputError("--subfaults: " + job.table.string() + " has no rows");
  };
  // Where nobody sees the output before it is complete, the rows are
  // checked as they are written, and a fault met on the way leaves nothing;
  // elsewhere every row is checked first.
  if (out.stages()) {
    try {
      const TableLayout layout = lay_out(job, table);
      if (layout.rows == 0) throw no_rows();
      if (const auto cut = write_table_at_once(job, table, layout, out)) return {*cut, {}};
    } catch (...) {
      // The fault reported is the one checking first would report: a fault
      // of the table (the first, in order) before any other, and before a
      // failure to write.
      TableSource checked(table);
      survey(job, checked, job.plane, false);
      throw;
    }
  }
  Survey s;
  {
    TableSource checked(table);
    s = survey(job, checked, job.plane, true);
  }
  if (s.summary.subfaults == 0) throw no_rows();
  out.write(srf_head(job, s.planes, s.summary.subfaults));
  KeptSource source(s.kept, s.cuts);
  return {write_points(job, source, s, s.summary.subfaults, out), {}};
}

Exported export_description(const FaultJob& job, Output& out) {
  Description d = read_description(job.description);
  for (const Segment& segment : d.segments) {
    for (const Field& f : segment.field) {
      if (!f.file.empty()) refuse_same_file(job.output, f.file, "--fault as a grid");
    }
  }
  const FaultModel model(std::move(d));
  FaultSource checked(model, false);
  const Survey s = survey(job, checked, false, false);
  const std::vector<Plane> planes = model.planes();
  Exported done;
  switch (job.format) {
    case FaultFormat::srf: {
      const std::string head = srf_head(job, planes, model.subfaults());
      out.write(head);
      out.reserve(head.size() + s.bytes);
      FaultSource source(model, true, &s.cuts);
      done.cut = write_points(job, source, s, model.subfaults(), out);
      break;
    }
    case FaultFormat::table: {
      out.write(table_header);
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
      writer.finish();
      break;
    }
    case FaultFormat::params: {
      std::string text;
      write_fault_params(text, s.summary, planes, model.description().rupture_velocity_m_per_s);
      out.write(text);
      break;
    }
  }
  done.report = describe(s.summary, planes.size());
  return done;
}

}  // namespace

Exported export_fault(const FaultJob& job, Output& out) {
  return job.description.empty() ? export_table(job, out) : export_description(job, out);
}

}  // namespace exporter
