// A fault from a table of subfaults: checked as it is written where the
// output is staged (the rows laid out first, the planes fitted beside the
// points, the first bad row found by the two passes together), else
// surveyed first and written from the rows, records and breakpoints the
// survey kept.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "errors/errors.hpp"
#include "export/fault_passes.hpp"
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

// A source's chunks up to the last that begins at or before the line
// `until` holds (which may come down while the chunks are read).
template <typename Source>
class Until {
 public:
  Until(Source& source, const std::atomic<long>& until) : source_(source), until_(until) {}
  bool next(Chunk& c) {
    if (!source_.next(c)) return false;
    stopped_ = c.first_line > until_.load();
    return !stopped_;
  }
  void rows(Chunk& c) const { source_.rows(c); }
  const Subfault* first_row() const { return source_.first_row(); }
  // Whether it ended at `until`, before the source's end.
  bool stopped() const { return stopped_; }

 private:
  Source& source_;
  const std::atomic<long>& until_;
  bool stopped_ = false;
};

inline constexpr long kNoLine = std::numeric_limits<long>::max();

// The PLANE entries of a table's segments, in a pass that parses the rows
// and fits them (nothing else is checked), beside the pass that writes
// their points. It reads no chunk that begins past the line `until`: a
// fault there is the points' pass's, found first. At a fault of its rows
// (one that does not parse, or one the fit refuses), `fault_line` is set
// to its line and the fault thrown; a fault of the planes themselves,
// found once every row is fitted, is thrown with `fault_line` left as it
// is. None where it stopped at `until`.
// On half the workers: its parse and geodesics (about 2.5 us a row) on all
// of them would take the cores from the points while the writer waits for
// them (100,000 rows to a file on 15 cores: 144 to 151 ms, against 137 to
// 145 ms on half), and still end well before the points.
std::optional<std::vector<SrfPlane>> fit_planes(const FaultJob& job, const TableReader& table,
                                                const std::atomic<long>& until,
                                                std::atomic<long>& fault_line) {
  SegmentFits fits;
  TableSource all(table);
  Until<TableSource> source(all, until);
  pipeline::in_order<Chunk>(
      source, std::max(1, (job.threads - 1) / 2),
      [&](Chunk& c) { place_first_segment(all.first_row(), fits.first_laid_out(), c); },
      [&](Chunk& c) {
        try {
          fits.add(job, c);
        } catch (const InputError&) {
          fault_line = fits.line();
          throw;
        }
        if (c.fault) {
          fault_line = c.fault_line;
          std::rethrow_exception(c.fault);
        }
      });
  if (source.stopped()) return std::nullopt;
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
// writes in two passes.
// The fault thrown is the table's first bad row, or else a fault of its
// planes, or else what stopped the writing: each pass stops at its first
// fault, the other going on to that line, and after a failure to write the
// rows that are left are checked without their points.
std::optional<Truncation> write_table_at_once(const FaultJob& job, const TableReader& table,
                                              const TableLayout& layout, Output& out) {
  std::vector<SrfPlane> foreseen;
  for (const long rows : layout.segment_rows) {
    SrfPlane p;
    p.nstk = rows;
    foreseen.push_back(p);
  }
  std::size_t base = srf_head(job, foreseen, layout.rows).size();  // where the points begin
  std::exception_ptr failed;                                       // what stopped the writing
  std::atomic<bool> writing{true};  // no fault, and the writing goes on
  try {
    if (!out.begin_at(base)) return std::nullopt;
    out.reserve(base + layout.bytes);
  } catch (const WorkError&) {
    failed = std::current_exception();
    writing = false;
  }

  // The line of each pass's first fault (kNoLine while there is none),
  // beyond which the other reads no more.
  std::atomic<long> points_fault{kNoLine}, fit_fault{kNoLine};
  // The fit, on a thread of its own; stopped and waited for however this
  // ends. Where that thread cannot be made, the fit comes first, here.
  std::atomic<bool> fitted{false};
  std::optional<std::vector<SrfPlane>> planes;
  std::exception_ptr fit_failed;
  const auto fit = [&] {
    try {
      planes = fit_planes(job, table, points_fault, fit_fault);
    } catch (...) {
      fit_failed = std::current_exception();
      writing = false;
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
    planes.emplace();
    fitted = true;
  }
  struct Join {
    std::thread& t;
    std::atomic<long>& stop_at;
    ~Join() {
      if (!t.joinable()) return;
      if (std::uncaught_exceptions() > 0) stop_at = 0;
      t.join();
    }
  } join{fitter, points_fault};

  std::string head;
  bool settled = false;     // base is where the head ends
  std::size_t written = 0;  // bytes of points
  // Once the fit is known: the head, and the points moved after it.
  const auto settle = [&] {
    if (settled || !fitted || !planes) return;
    head = srf_head(job, *planes, layout.rows);
    if (head.size() != base) {
      out.move(base, head.size(), written);
      base = head.size();
    }
    settled = true;
  };

  pipeline::Progress progress(job.progress && layout.rows >= 1000, layout.rows, "subfaults");
  long done = 0;
  Truncation cut;
  TableSource blocks(table, &layout.blocks);
  Until<TableSource> source(blocks, fit_fault);
  const int threads = std::max(1, job.threads - 1);
  pipeline::ScratchPool<Scratch> scratches;
  pipeline::Writer writer(out, [&](std::size_t bytes) {
    settle();
    written += bytes;
  });
  std::exception_ptr fault;  // the first bad row met here
  try {
    pipeline::in_order<Chunk>(
        source, threads,
        [&](Chunk& c) {
          const pipeline::ScratchPool<Scratch>::Lease scratch(scratches);
          check(job, c, *scratch);
          c.failure = nullptr;
          c.text.clear();
          if (c.fault || !writing) return;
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
          if (c.fault) {
            points_fault = c.fault_line;
            std::rethrow_exception(c.fault);
          }
          if (c.failure && !failed) {
            failed = c.failure;
            writing = false;
          }
          if (writing) {
            try {
              writer.put(c.text);
            } catch (...) {
              failed = std::current_exception();
              writing = false;
            }
            cut.add(c.cut);
          }
          done += static_cast<long>(c.rows.size());
          progress.advance(done);
        },
        pipeline::tokens_for(threads, layout.largest, scratch_bytes(layout.longest)));
  } catch (...) {
    if (points_fault == kNoLine) points_fault = 0;  // not a row's: the fit stops too
    fault = std::current_exception();
  }
  try {
    writer.finish();
  } catch (...) {
    if (!failed) failed = std::current_exception();
  }
  if (fitter.joinable()) fitter.join();
  // The first bad row: this pass's, unless the fit's is on an earlier line
  // (on the same line the row's own fault comes first).
  if (fault && (!fit_failed || points_fault <= fit_fault)) std::rethrow_exception(fault);
  if (fit_failed) std::rethrow_exception(fit_failed);
  if (failed) std::rethrow_exception(failed);
  if (done != layout.rows) throw std::logic_error("a table's rows miscounted");
  settle();
  out.write_at(0, head);
  out.cut_to(base + written);
  return cut;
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
  // Where nobody sees the output before it is complete, the rows are
  // checked as they are written, and a fault met on the way leaves nothing;
  // elsewhere every row is checked first.
  if (out.stages()) {
    const TableLayout layout = lay_out(job, table);
    if (layout.rows == 0) throw no_rows();
    if (const auto cut = write_table_at_once(job, table, layout, out)) return {*cut, {}};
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

}  // namespace exporter::fault_chunks
