// An SRF of any writer as the export's input (--srf): read whole by the srf
// room's reader (every version and form it reads), summed up as a fault is,
// and written again as one SRF of all its points, as the fault's summary or
// as SPECFEM3D's directory of a fault.
// The file is read and checked in full before anything is written, so a
// malformed SRF leaves nothing.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <vector>

#include "export/fault_export.hpp"
#include "formats/formats.hpp"
#include "layout/fault_summary.hpp"
#include "srf/rupture.hpp"
#include "staged/output.hpp"

namespace exporter {

enum class SrfFormat {
  srf,      // one SRF: the PLANE block and one POINTS block of every point
  params,   // JSON of the summary and the planes
  specfem,  // SPECFEM3D's CMTSOLUTION of its points and their time function files
};

struct SrfJob {
  std::filesystem::path input;
  SrfFormat format = SrfFormat::srf;
  // Every point's samples resampled at this interval (resample_rates'
  // rule); else copied as they are, with their own DT.
  std::optional<float> dt;
  std::optional<bool> version1;  // the version written; by default the input's
  bool plane = true;             // the PLANE block written (kept, or fitted)
  std::optional<std::filesystem::path> output;
  // For SPECFEM3D: the solver's step is `dt`; a record longer than the
  // steps is cut with `truncate`, else refused.
  SpecfemOutput specfem;
  bool truncate = false;
};

// One point of an SRF as a fault's export carries a subfault: its point
// (SI units, its rake the direction of its shear slip, srf::shear_slip), its
// shear slip, and the rate of that slip sampled at `dt_s` from its TINIT.
// The rate is the one along the slip's direction, SR1 and SR2 projected on
// it (a point's slip keeps its direction), so `dt_s` times the sum of the
// rates is the slip where DT times the sums of SR1 and SR2 are SLIP1 and
// SLIP2; SR3, the opening, has no part in it. A point that does not slip
// has no rates.
struct SampledSubfault {
  Point point;
  double slip_m = 0;
  double dt_s = 0;
  std::vector<double> rate_m_per_s;
};
// Point i of `r`; with `dt`, its rates resampled at that interval
// (resample_rates).
void sampled_subfault(const srf::Rupture& r, std::size_t i, std::optional<double> dt,
                      SampledSubfault& out);

// An SRF read as a fault: the file, what it amounts to (each point's slip
// its shear slip, its duration from its TINIT to the end of its last
// sample of shear slip rate above 0, its mu VS^2 x DEN where the file has
// both: never in an SRF 1.0, whose moment is then unknown), its segments
// (its PLANE entries, else its POINTS blocks) and the points that open.
struct SrfFault {
  srf::Rupture rupture;
  FaultSummary summary;
  std::size_t segments = 0;
  long opening = 0;  // points of SLIP3 other than 0
};
// Throws InputError naming --srf: the file that cannot be read, or the line
// of a malformed SRF and what was expected there.
SrfFault read_srf_fault(const std::filesystem::path& input);

// The PLANE entries written for the SRF: its own, or where it has none each
// POINTS block's fitted to its points as a table's segment is
// (layout/plane_fit). Throws InputError naming the points' lines.
std::vector<SrfPlane> srf_planes(const SrfFault& f, const std::filesystem::path& input);

// Writes the SRF's fault to `out` as the job asks (for SPECFEM3D, to the
// directory job.specfem.dir, `out` unused); returns its report, and for
// SPECFEM3D the points cut short. Throws InputError, WorkError.
Exported export_srf(const SrfJob& job, Output& out);

// SPECFEM3D's directory of the SRF's points with slip, as a fault's
// (export/specfem_fault.hpp): a CMTSOLUTION block each, in the file's order,
// of its point (the rake its shear slip's direction) and moment mu x area x
// shear slip, and its time function file, the normalised moment function of
// its rates (sampled_subfault, step_moment_function) at the solver's steps
// from its TINIT plus the onset. Refused before anything is written: no
// point slips, a point with slip but no VS and DEN (no moment: every SRF
// 1.0), or a record that ends after the last step without `truncate`,
// naming the point that ends last and the steps it needs.
Exported export_srf_specfem(const SrfJob& job, const SrfFault& f);

}  // namespace exporter
