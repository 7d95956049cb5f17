// A fault's subfaults in chunks, as the pipeline carries them: what a chunk
// holds, and the sources that cut a table's rows, a described fault's
// subfaults or a survey's kept rows into chunks. Shared by the export's
// passes over a fault (fault_passes.hpp).
#pragma once

#include <algorithm>
#include <cstddef>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "errors/errors.hpp"
#include "export/fault_export.hpp"
#include "fault/plane.hpp"
#include "layout/fault_model.hpp"
#include "layout/fault_summary.hpp"
#include "model/slip_velocity.hpp"
#include "reading/csv.hpp"
#include "reading/subfault.hpp"
#include "reading/table.hpp"

namespace exporter::fault_chunks {

// The samples of a record: --samples, or those of --duration, or else
// `at_rest`, up to the function's rest and one past it.
long samples_wanted(const FaultJob& job, long at_rest);

// The samples of the record of a subfault of duration ts (none where it
// does not read), as record_of gives them but without its refusals, and at
// most one more than allowed.
long samples_of(const FaultJob& job, std::optional<float> ts);

// A subfault's fault reported with its place: the table's name and line, or
// the key of its cell in the description.
InputError at_place(const FaultJob& job, const Subfault& row, const InputError& e);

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
  // And the record of each row, as its check found it.
  std::vector<RecordLength> records;
  // In the written pass, the subfaults to write, the breakpoints the survey
  // found for them (or none) and their records (or none, to be found):
  // `rows`, or the rows the survey kept.
  std::span<const Subfault> view;
  std::span<const std::optional<model::Breakpoint>> view_found;
  std::span<const RecordLength> view_records;
  // In the survey, the rows' places in the frame of the table's first row,
  // worked out ahead for the rows of its segment.
  std::vector<std::optional<fault::Offset>> placed;
  std::string text;
  // For SPECFEM3D: in the survey, the most solver steps a subfault with slip
  // needs for its function to come to rest, and its place; in the written
  // pass, its blocks (the subfaults with slip) and their moments' sum (N m).
  long steps_needed = 0;
  std::string steps_place;
  long blocks = 0;
  double moment_n_m = 0;
  Truncation cut;               // its subfaults cut short
  FaultSummary summary;         // what its subfaults amount to
  std::exception_ptr error_at;  // the first fault found in the chunk
  // The first fault of its subfaults in their order, a row that does not
  // parse or one its check refuses: `rows` are then the rows before it, for
  // the fit of the planes to look at before the fault is raised. So the
  // fault reported is the first bad row, whatever the chunks.
  std::exception_ptr fault;
  // In the written pass, what stopped its points being made (they are
  // none then), raised once every row is known to be good.
  std::exception_ptr failure;
  // Empties the chunk for a source to fill with its rows again.
  void clear_rows() {
    rows.clear();
    view = {};
    view_found = {};
    view_records = {};
    fault = nullptr;
  }
  // The fault `e` at subfault `row` of the chunk, those after it dropped.
  void fault_at(std::exception_ptr e, std::size_t row) {
    fault = std::move(e);
    rows.resize(row);
    view = rows;
  }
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
inline constexpr std::size_t kChunkBytes = 1 << 20;
// The text of a subfault's SRF point, nearly: 14 characters a sample.
inline std::size_t point_bytes(long samples) {
  return 320 + 14 * static_cast<std::size_t>(samples);
}
// The buffers that compute a chunk whose longest point's text is `point`:
// the times, the samples and the scaled samples of its record, and the text
// of a function that points share (4, 4, 4 and 14 bytes a sample), under
// twice the point's text.
inline std::size_t scratch_bytes(std::size_t point) {
  return 2 * point;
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
  // The chunk's rows up to the first that does not parse, its fault kept.
  void rows(Chunk& c) const {
    c.clear_rows();
    each_line(c.block, c.first_line, c.offset,
              [&](std::string_view line, long number, std::size_t) {
                c.rows.emplace_back();
                try {
                  table_.parse(line, number, c.rows.back());
                } catch (const InputError&) {
                  c.fault_at(std::current_exception(), c.rows.size() - 1);
                  return false;
                }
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
    c.clear_rows();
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
// breakpoints and records it found for them.
struct Kept {
  std::vector<Subfault> rows;
  std::vector<std::optional<model::Breakpoint>> found;
  std::vector<RecordLength> records;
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
    c.fault = nullptr;
    const Kept& block = kept_[c.kept_block];
    const auto count = static_cast<std::size_t>(c.last - c.first);
    c.view = std::span<const Subfault>(block.rows).subspan(c.kept_at, count);
    c.view_found =
        std::span<const std::optional<model::Breakpoint>>(block.found).subspan(c.kept_at, count);
    c.view_records = std::span<const RecordLength>(block.records).subspan(c.kept_at, count);
  }

 private:
  std::size_t tail(const Cut& k) const { return kept_[k.block].rows.size() - k.at; }

  const std::vector<Kept>& kept_;
  const std::vector<Cut>& cuts_;
  std::size_t cut_ = 0;
};

}  // namespace exporter::fault_chunks
