// A table of subfaults, one a row: a header naming the columns in any order,
// then one line a subfault, read in blocks of whole lines whose fields are
// parsed and checked on any thread.
#pragma once

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "export/subfault.hpp"

namespace exporter {

// Column names of the table.
inline constexpr const char* required_columns[] = {"lon",    "lat",        "depth_km", "strike",
                                                   "dip",    "rake",       "area_m2",  "tinit_s",
                                                   "slip_m", "vm_m_per_s", "ts_s",     "fmax_hz"};
inline constexpr const char* optional_columns[] = {"vs_m_per_s", "density_kg_per_m3", "segment"};

// Reads the rows of a table one at a time; throws InputError naming the line
// and the column of the first fault found.
class TableReader {
 public:
  explicit TableReader(const std::filesystem::path& path);
  TableReader(const TableReader&) = delete;
  TableReader& operator=(const TableReader&) = delete;

  // The lines after the header in blocks of whole lines: the next block and
  // the number of its first line; false at the end of the table. Then the
  // fields of one line (safe to run on several threads at once).
  bool next_block(std::string& block, long& first_line);
  void parse(std::string_view line, long number, Subfault& row) const;
  bool has_medium() const { return column_[12] >= 0 && column_[13] >= 0; }
  const std::string& name() const { return name_; }
  // Throws InputError naming the header's line and the column's place, with
  // `why`, when the table has `column`.
  void refuse_column(std::string_view column, const std::string& why) const;

 private:
  [[noreturn]] void fault(long line, const std::string& what) const;
  bool next_line();

  // The open file and getline's buffer, released however construction ends.
  struct File {
    std::FILE* file = nullptr;
    char* buf = nullptr;
    std::size_t cap = 0;
    File() = default;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();
  };

  std::string name_;
  File in_;
  std::string line_;
  long number_ = 0;  // lines read so far
  long header_line_ = 0;
  std::string carry_;  // the start of a line not yet complete
  int columns_ = 0;
  int column_[15];  // field index of each required then optional column, -1 if absent
};

}  // namespace exporter
