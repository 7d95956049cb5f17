// A kinematic fault of many subfaults exported as one file: from a table of
// subfaults, one a row, or from a fault's description, laid out on its
// planes. Every subfault is checked before anything is seen: before the
// first byte, or, for a table written to a file staged and put in place at
// the end, as its point is written, a refusal leaving nothing. The subfaults
// are made in chunks, computed in parallel and written in order, so that
// the output is the same whatever the number of threads and memory stays
// bounded whatever the fault's size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "fault/plane.hpp"
#include "layout/fault_summary.hpp"
#include "fault/projection.hpp"
#include "reading/subfault.hpp"
#include "sampling/source.hpp"
#include "staged/output.hpp"

namespace exporter {

// What is written of a described fault.
enum class FaultFormat {
  srf,      // the SRF of its subfaults
  table,    // its subfaults as a table that --subfaults reads
  params,   // JSON of its summary and its planes
  specfem,  // SPECFEM3D's CMTSOLUTION of its subfaults and their time function files
};

// What a fault's SPECFEM3D output needs besides the functions: the solver's
// steps (the step is the job's dt), the onset of the earliest subfault's
// function after the first step (each starts at its rupture time after it),
// the directory the output is written to and the one the solver runs in,
// and the coordinates of the blocks (degrees, or a projection's metres).
struct SpecfemOutput {
  long nstep = 0;
  float onset = 0;
  std::filesystem::path dir;
  std::filesystem::path solver_dir = ".";
  std::optional<fault::MapProjection> projection;
};

struct FaultJob {
  std::filesystem::path table;        // a table of subfaults, or
  std::filesystem::path description;  // a fault's description
  long realisation = 1;               // of the description, which its draws depend on
  FaultFormat format = FaultFormat::srf;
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
  // The file written, refused when it is one of the files read.
  std::optional<std::filesystem::path> output;
  SpecfemOutput specfem;  // for FaultFormat::specfem
};

// The record of a subfault's function: its samples, and those up to ts and
// one at rest past it.
struct RecordLength {
  long samples = 0;
  long at_rest = 0;
  bool cut() const { return samples < at_rest; }
};
// Throws InputError (without the subfault's place) for more samples than
// allowed, or for a record that ends before the function comes to rest
// without --truncate.
RecordLength record_of(const FaultJob& job, float ts);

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
  std::string worst_place;               // "line 57", "segments[0] row 2 column 5"
  Carried worst;
  // The tally of the subfaults that follow these, added in order.
  void add(const Truncation& later);
};
// "27 of 200 subfaults cut short, ... lost; the worst, line 57, carries ...".
std::string truncation_report(const Truncation& t);

// What an export tells besides its file: the subfaults cut short, and for a
// described fault the report of what it amounts to.
// Of a described fault also what its subfaults amount to, its seed and its
// hypocentre (a campaign's manifest lists them for each realisation).
struct Described {
  FaultSummary summary;
  std::optional<std::uint64_t> seed;
  std::size_t hypocentre_segment = 0;
  fault::OnPlane hypocentre;
  fault::Position hypocentre_place;
};
struct Exported {
  Truncation cut;
  std::string report;
  Described described;  // a table's: none of it
};

// Writes the fault to `out`. Throws InputError for a bad table or
// description or a subfault whose function the model cannot give or whose
// record is short without --truncate (naming its place), WorkError for a
// failed write.
Exported export_fault(const FaultJob& job, Output& out);

}  // namespace exporter
