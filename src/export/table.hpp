// A kinematic fault from a table of subfaults, one a row, exported as one SRF
// with every point in the table's order. The table is read twice: once to
// check every row and count the points (which the SRF states before them),
// then in chunks whose points are computed in parallel and written in order,
// so that the output is the same whatever the number of threads and memory
// stays bounded whatever the table's length.
#pragma once

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "export/formats.hpp"
#include "export/output.hpp"
#include "export/source.hpp"

namespace exporter {

struct Subfault {
  long line = 0;  // line of the table (the header is line 1)
  Point point;
  Inputs in;
};

// Column names of the table.
inline constexpr const char* required_columns[] = {"lon",    "lat",        "depth_km", "strike",
                                                   "dip",    "rake",       "area_m2",  "tinit_s",
                                                   "slip_m", "vm_m_per_s", "ts_s",     "fmax_hz"};
inline constexpr const char* optional_columns[] = {"vs_m_per_s", "density_kg_per_m3"};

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
  long number_ = 0;    // lines read so far
  std::string carry_;  // the start of a line not yet complete
  int columns_ = 0;
  int column_[14];  // field index of each required then optional column, -1 if absent
};

struct FaultJob {
  std::filesystem::path table;
  float dt = 0.01f;
  std::optional<long> samples;    // samples of every function
  std::optional<float> duration;  // or their duration (s); else up to ts and one past
  bool version1 = false;
  bool plane = true;
  bool rescale = true;
  bool truncate =
      false;  // a record that ends before its function comes to rest is cut, not refused
  int threads = 1;
  bool progress = false;  // a progress bar on standard error
};

// The record of a subfault's function: its samples, and those up to ts and
// one at rest past it.
struct Record {
  long samples = 0;
  long at_rest = 0;
  bool cut() const { return samples < at_rest; }
};
// Throws InputError (without the subfault's place) for more samples than
// allowed, or for a record that ends before the function comes to rest
// without --truncate.
Record record_of(const FaultJob& job, float ts);

// The subfaults of a fault whose records were cut short (--truncate): how
// many of how many, the moment lost of the fault's (mu area slip, the slip
// requested; where a subfault's rigidity is unknown, the fault's potency,
// area times slip, instead), and the one that lost the largest part of its
// slip, each slip as DT times the sum of the SRF's samples.
struct Truncation {
  long cut = 0;
  long subfaults = 0;
  double moment_lost = 0, moment = 0;    // N m
  double potency_lost = 0, potency = 0;  // m^3
  bool rigidity_known = true;            // every subfault has vs and density
  long worst_line = 0;
  Carried worst;
  // The tally of the subfaults that follow these, added in order.
  void add(const Truncation& later);
};
// "27 of 200 subfaults cut short, ... lost; the worst, line 57, carries ...".
std::string describe(const Truncation& t);

// Writes the SRF of the table to `out` and returns the subfaults cut short.
// Throws InputError for a bad table or a subfault whose function the model
// cannot give or whose record is short without --truncate (naming its line),
// WorkError for a failed write.
Truncation export_fault(const FaultJob& job, Output& out);

}  // namespace exporter
