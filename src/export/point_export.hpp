// A single source exported: its function sampled over its record and
// written in one of the five formats, with the lines its reader needs.
#pragma once

#include "export/options.hpp"

namespace exporter::command_line {

// Runs the export of the single source of the line, in `format`; returns
// the exit status (0). Throws InputError, WorkError.
int run_single(const Line& l, Format format);

}  // namespace exporter::command_line
