/*
 * Turns a subfault's origin into message text: a positive line wins, otherwise cell row 2 prints
 * as 3.
 */
#include "reading/subfault.hpp"

#include <string>

namespace exporter {

std::string place_of(const Subfault& s) {
  if (s.line > 0) return "line " + std::to_string(s.line);
  return "segments[" + std::to_string(s.cell.segment) + "] row " + std::to_string(s.cell.row + 1) +
         " column " + std::to_string(s.cell.column + 1);
}

}  // namespace exporter
