// A fault from a table of subfaults: checked as it is written where the
// output is staged (the rows laid out first, then each parsed, checked,
// fitted and written once), else surveyed first and written from the rows,
// records and breakpoints the survey kept.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "errors/errors.hpp"
#include "export/fault_passes.hpp"
#include "export/specfem_fault.hpp"
#include "numbers/numbers.hpp"
#include "pipeline/threads.hpp"
#include "reading/table.hpp"

namespace exporter::fault_chunks {

namespace {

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

// An SRF file written points first and head last, where the output is
// staged: the points begin after room for the head as foreseen, and once
// the head is known they move to where it really ends if that is
// elsewhere, the head written before them and the file cut after them.
// The only user of the output's positioned writes.
class PointsFirstSrf {
 public:
  // Room for a head of `head_bytes` and, on the disk, for about
  // `point_bytes` of points after it. None where the output is not staged
  // after all. Throws WorkError.
  static std::optional<PointsFirstSrf> begin(Output& out, std::size_t head_bytes,
                                             std::size_t point_bytes) {
    std::optional<Output::Positioned> at = out.positioned(head_bytes);
    if (!at) return std::nullopt;
    out.reserve(head_bytes + point_bytes);
    return PointsFirstSrf(*at, head_bytes);
  }

  // Counts the bytes of points written after the head's room.
  void wrote(std::size_t bytes) { points_ += bytes; }

  // Puts the head before the points. Throws WorkError.
  void finish(std::string_view head) {
    if (head.size() != base_) at_.move(base_, head.size(), points_);
    at_.write_at(0, head);
    at_.cut_to(head.size() + points_);
  }

 private:
  PointsFirstSrf(Output::Positioned at, std::size_t base) : at_(at), base_(base) {}
  Output::Positioned at_;
  std::size_t base_;        // where the points begin
  std::size_t points_ = 0;  // bytes of points
};

// A table written in one pass where the output is staged, so that nobody
// sees it before it is complete: each chunk's rows parsed, checked, placed
// for the fit and their points made on the workers, then in order fitted
// to their segments' planes and their points written. The points begin
// where the head's length is foreseen from the layout: exact for a segment
// of fewer than 100,000 rows (its NSTK and NDIP take five digits at most),
// and for a longer one taken to form no grid (NSTK its count of rows). Once
// every row is fitted, the points move to where the head really ends if
// that is elsewhere, and the head is written last. None where the output
// is not staged after all: the caller writes in two passes.
// The fault thrown is the table's first bad row (a chunk's rows before its
// fault fitted first), or else a fault of its planes, or else what stopped
// the writing: after a failure to write, the rows that are left are
// checked and fitted without their points.
std::optional<Exported> write_table_at_once(const FaultJob& job, const TableReader& table,
                                            const TableLayout& layout, Output& out) {
  std::vector<SrfPlane> foreseen;
  for (const long rows : layout.segment_rows) {
    SrfPlane p;
    p.nstk = rows;
    foreseen.push_back(p);
  }
  std::optional<PointsFirstSrf> srf;
  std::exception_ptr failed;  // what stopped the writing
  bool writing = true;        // and whether it goes on
  try {
    srf = PointsFirstSrf::begin(out, srf_head(job, foreseen, layout.rows).size(), layout.bytes);
    if (!srf) return std::nullopt;
  } catch (const WorkError&) {
    failed = std::current_exception();
    writing = false;
  }

  pipeline::Progress progress(job.progress && layout.rows >= 1000, layout.rows, "subfaults");
  long done = 0;
  Truncation cut;
  FaultSummary summary;
  SegmentFits fits;
  std::atomic<bool> computing{writing};  // the workers make the points
  TableSource source(table, &layout.blocks);
  // The writer is one of the threads; the workers the others, and two at
  // least where the planes are fitted: one in place of the fit's own
  // thread, which a pass beside the points once took.
  const int threads = std::max(job.plane ? 2 : 1, job.threads - 1);
  pipeline::ScratchPool<Scratch> scratches;
  pipeline::Writer writer(out);
  pipeline::in_order<Chunk>(
      source, threads,
      [&](Chunk& c) {
        const pipeline::ScratchPool<Scratch>::Lease scratch(scratches);
        check(job, c, *scratch);
        if (job.plane) place_first_segment(source.first_row(), fits.first_laid_out(), c);
        c.failure = nullptr;
        c.text.clear();
        if (c.fault || !computing) return;
        c.view_found = c.found;
        c.view_records = c.records;
        try {
          compute(job, c, *scratch);
        } catch (...) {
          c.failure = std::current_exception();
          c.text.clear();
        }
      },
      [&](Chunk& c) {
        if (job.plane) fits.add(job, c);
        if (c.fault) std::rethrow_exception(c.fault);
        summary.add(c.summary);
        if (c.failure && !failed) failed = c.failure;
        if (failed) writing = computing = false;
        if (writing) {
          srf->wrote(c.text.size());
          try {
            writer.put(c.text);
          } catch (...) {
            failed = std::current_exception();
            writing = computing = false;
          }
          cut.add(c.cut);
        }
        done += static_cast<long>(c.rows.size());
        progress.advance(done);
      },
      pipeline::tokens_for(threads, layout.largest, scratch_bytes(layout.longest)));
  if (done != layout.rows) throw std::logic_error("a table's rows miscounted");
  const std::vector<SrfPlane> planes = job.plane ? fits.planes(job) : std::vector<SrfPlane>();
  writer.finish();
  if (failed) std::rethrow_exception(failed);
  srf->finish(srf_head(job, planes, layout.rows));
  return Exported{cut, summary_report(summary, layout.segment_rows.size(), std::nullopt), {}};
}

}  // namespace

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
  // Its summary and planes: every row checked and the segments fitted
  // first, as a described fault's.
  if (job.format == FaultFormat::params) {
    TableSource checked(table);
    const Survey s = survey(job, checked, true, false);
    if (s.summary.subfaults == 0) throw no_rows();
    std::string text;
    write_fault_params(text, s.summary, s.planes, std::nullopt);
    out.write(text);
    return {{}, summary_report(s.summary, s.planes.size(), std::nullopt), {}};
  }
  // For SPECFEM3D every row is checked first (the records against --nstep
  // too), then the blocks and files are made from the rows kept.
  if (job.format == FaultFormat::specfem) {
    Survey s;
    {
      TableSource checked(table);
      s = survey(job, checked, false, true);
    }
    if (s.summary.subfaults == 0) throw no_rows();
    check_specfem(job, s);
    KeptSource source(s.kept, s.cuts);
    Exported done = write_specfem(job, source, s, s.summary.subfaults);
    done.report = summary_report(s.summary, s.segments, std::nullopt) + done.report;
    return done;
  }
  // Where nobody sees the output before it is complete, the rows are
  // checked as they are written, and a fault met on the way leaves nothing;
  // elsewhere every row is checked first.
  if (out.stages()) {
    const TableLayout layout = lay_out(job, table);
    if (layout.rows == 0) throw no_rows();
    if (auto done = write_table_at_once(job, table, layout, out)) return *done;
  }
  Survey s;
  {
    TableSource checked(table);
    s = survey(job, checked, job.plane, true);
  }
  if (s.summary.subfaults == 0) throw no_rows();
  out.write(srf_head(job, s.planes, s.summary.subfaults));
  KeptSource source(s.kept, s.cuts);
  const Truncation cut = write_points(job, source, s, s.summary.subfaults, out);
  return {cut, summary_report(s.summary, s.segments, std::nullopt), {}};
}

}  // namespace exporter::fault_chunks
