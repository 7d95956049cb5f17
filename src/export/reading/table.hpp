// A table of subfaults, one a row: a header naming the columns in any order,
// then one line a subfault, read in blocks of whole lines whose fields are
// parsed and checked on any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "numbers/numbers.hpp"
#include "reading/subfault.hpp"

namespace exporter {

// Its columns are numbers/numbers.hpp's Column, read by their rules there.

// A table read whole, once (from a file, a pipe or a FIFO alike; see
// reading/input.hpp for its bounds), its header parsed; throws InputError
// naming the line and the column of the first fault found.
class TableReader {
 public:
  explicit TableReader(const std::filesystem::path& path);
  TableReader(const TableReader&) = delete;
  TableReader& operator=(const TableReader&) = delete;

  // The lines after the header (blank ones among them), and the number of
  // the first. Then the fields of one line (safe to run on several threads
  // at once).
  std::string_view rows() const { return rows_; }
  long first_row_line() const { return first_row_line_; }
  void parse(std::string_view line, long number, Subfault& row) const;
  // A row looked at before it is parsed, to lay the rows out: its duration
  // of slipping (none where that field does not read) and its segment's
  // label (empty without the column), as parse() takes them; nothing is
  // checked.
  struct Glance {
    std::optional<float> ts;
    std::string_view segment;
  };
  Glance glance(std::string_view line) const;
  bool has_medium() const {
    return column_[index_of(Column::vs_m_per_s)] >= 0 &&
           column_[index_of(Column::density_kg_per_m3)] >= 0;
  }
  const std::string& name() const { return name_; }
  // Throws InputError naming the header's line and the column's place, with
  // `why`, when the table has `column`.
  void refuse_column(std::string_view column, const std::string& why) const;

 private:
  [[noreturn]] void fault(long line, const std::string& what) const;

  std::string name_;
  std::string text_;       // the whole table
  std::string_view rows_;  // its lines after the header
  long first_row_line_ = 0;
  long header_line_ = 0;
  int columns_ = 0;
  int column_[column_count];  // field index of each Column, -1 if absent
};

}  // namespace exporter
