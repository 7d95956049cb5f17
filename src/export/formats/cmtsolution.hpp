// SPECFEM3D's CMTSOLUTION block for one point source whose time function is
// an external file: the moment tensor of a double couple, the path the solver
// opens, and the block's lines.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace exporter {

// A symmetric moment tensor in the frame of CMTSOLUTION: r up, t south (the
// colatitude's direction), p east.
struct MomentTensor {
  double rr = 0, tt = 0, pp = 0, rt = 0, rp = 0, tp = 0;
};

// The double couple of slip on a fault of strike, dip and rake (degrees, Aki
// and Richards' convention: strike clockwise from north with the fault
// dipping to its right, rake from the strike direction in the fault plane,
// positive for the hanging wall going up) and scalar moment `m0`, in the unit
// of `m0`. Strikes and dips at multiples of 45 degrees and rakes at multiples
// of 90 give exact zeros where the tensor has them.
MomentTensor double_couple(double strike_deg, double dip_deg, double rake_deg, double m0);

// The moment magnitude of a scalar moment (N m) as SPECFEM3D reports it
// (Hanks and Kanamori, 1979): 2/3 log10 M0 - 10.7, M0 in dyne cm.
double moment_magnitude(double m0_n_m);

// `file` as a path relative to the directory `solver_dir` (both relative to
// the working directory or absolute), worked out from the names alone
// (symbolic links are not followed).
std::string path_from(const std::filesystem::path& file, const std::filesystem::path& solver_dir);

// What the block says. A value that is not known is written as "?", which the
// solver refuses to read as a number (so a block used unfinished stops it
// rather than placing or scaling the source wrongly).
struct CmtSolution {
  std::optional<double> lat, lon, depth_km;  // degrees, km
  // In a projected mesh's metres: written as latorUTM and longorUTM in place
  // of lat and lon, which the header line keeps.
  std::optional<double> north_m, east_m;
  std::optional<double> m0_n_m;            // the header's magnitude
  std::optional<MomentTensor> tensor_n_m;  // N m, written in dyne cm
  std::string file;                        // the line after Mtp
};

// The block, each line ending in a newline: the header line (a placeholder
// origin time, the position, the moment magnitude twice for the two
// magnitudes), the event name, time shift and half duration (0: the external
// function holds the timing), position, depth and the six components, each
// value right-aligned to column 23 as in the Global CMT catalogue's files,
// then the name of the external function's file.
std::string cmtsolution_block(const CmtSolution& s);

// Whether SPECFEM3D reads the file name line `name` as its keyword "reuse"
// (the first block's function again) rather than as a file: its text less
// the blanks around it is "reuse" in any case (the solver's own test takes
// three spellings of it; every one is refused here).
bool reads_as_reuse(std::string_view name);

}  // namespace exporter
