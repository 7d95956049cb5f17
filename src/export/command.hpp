// The command line of sliptf-export: options read, checked and carried out.
//
// The export's rooms, one folder each under src/export (a library each, by
// src/export/CMakeLists.txt), lowest first; each links only those above it
// in this list:
//
//   errors/       InputError (exit status 2) and WorkError (1)
//   number_text/  the files' number texts, byte for byte as printf writes them
//   numbers/      strict reading of numbers; the one table of the quantities'
//                 rules, shared by the options and the table's columns
//   staged/       the output file, staged and put in place once complete:
//                 written and committed, its positioned writes a handle for
//                 the SRF written points first alone; and a directory of
//                 files (SPECFEM3D's) staged and put in place whole
//   pipeline/     work in chunks on threads, finished in order; the writer's
//                 thread, the scratch pool, the progress bar, the threads
//   sampling/     one source: the tool's inputs, the model's function sampled
//   formats/      CSV, SW4, SPECFEM (and CMTSOLUTION), SRF, params
//   reading/      input files, the table of subfaults, the fault's description
//   layout/       a description laid out as subfaults, the PLANE fit of a
//                 table's rows, the fault's summary and its table rows
//   export/       this room: the command line and its one table of options
//                 (options), a single source's export (point_export), a
//                 fault's (fault_export: its chunks, their passes, a table's
//                 way in table_export, its SRF written points first and
//                 head last; for SPECFEM3D specfem_fault, a block and a file
//                 a subfault into a staged directory), an SRF read and
//                 written again, summed up or for SPECFEM3D (srf_export), a
//                 campaign of realisations and its manifest (campaign), and
//                 the entry point
//
// A table's row goes, once each way: reading/table (parsed and checked by
// the numbers' rules) -> export/fault_chunks (a chunk of rows, carrying
// its first fault) -> export/fault_passes (checked by sampling, its SRF
// point made by formats, on the pipeline's threads; then, in order, fitted
// to its segment's PLANE by layout/plane_fit) -> pipeline/writer ->
// staged/output, the SRF head written last at the file's start by
// table_export's points-first writer.
#pragma once

namespace exporter {

// Runs the command; returns the exit status: 0 done, 2 bad usage or input
// (one line on standard error, nothing written), 1 a failure while working
// (no output file left behind).
int run(int argc, char** argv);

}  // namespace exporter
