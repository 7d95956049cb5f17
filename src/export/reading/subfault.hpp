// One subfault of a fault: its SRF point and the inputs of its function, and
// where it came from, to name it in a message.
#pragma once

#include <cstddef>
#include <string>

#include "formats/formats.hpp"
#include "sampling/source.hpp"

namespace exporter {

// The place of a subfault in a described fault: its segment, and its row
// (from the top) and column (along strike from the segment's start), from 0.
struct Cell {
  std::size_t segment = 0;
  long row = 0, column = 0;
};

struct PerSlip;

struct Subfault {
  long line = 0;        // its line in a table (the header is line 1); 0 in a described fault
  Cell cell;            // its place in a described fault
  std::string segment;  // in a table, its segment column (empty without one)
  Point point;
  Inputs in;
  // In a described fault, the K its vm is made from, where its vm is by the
  // slip (the description's, which outlives the subfault); none otherwise.
  const PerSlip* per_slip = nullptr;
};

// "line 12" in a table, "segments[1] row 3 column 7" (counted from 1, as in
// a grid file) in a described fault.
std::string place_of(const Subfault& s);

}  // namespace exporter
