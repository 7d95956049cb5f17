// A fault written for SPECFEM3D: one CMTSOLUTION of a block a subfault with
// slip, in the fault's order, and a time function file a block, written into
// a staged directory on the pipeline's threads.
//
// The writer takes the fault's subfaults as the other passes do (a Source of
// chunks of Subfault rows: a point and the inputs of its function); what a
// block needs of a subfault is its point, its moment and its normalised
// moment function at the solver's steps (SpecfemSteps), so a subfault whose
// function comes sampled (an SRF's slip rates) plugs in by giving those.
#pragma once

#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "export/fault_passes.hpp"
#include "formats/cmtsolution.hpp"
#include "pipeline/in_order.hpp"
#include "pipeline/progress.hpp"
#include "staged/directory.hpp"

namespace exporter::fault_chunks {

// The output's own names: CMTSOLUTION, and in stf/ the files 000001.txt,
// 000002.txt, ... (six digits, more where the blocks need them).
inline constexpr const char* kCmtName = "CMTSOLUTION";
inline constexpr const char* kStepsFolder = "stf";
bool own_step_file(std::string_view name);
std::string step_file_name(long block, long blocks);
// The name line of a file of the steps folder: its path relative to the
// directory the solver runs in, from the folder's (`folder`, path_from's).
std::string step_file_line(const std::string& folder, const std::string& name);

// Refuses what cannot be written before anything is: a fault without slip,
// subfaults whose rigidity is unknown (no moment), and a record that does
// not fit --nstep without --truncate (naming the subfault that needs the
// most steps, and the count).
void check_specfem(const FaultJob& job, const Survey& s);

// A worker's buffers for a block's file.
struct SpecfemScratch {
  std::vector<float> tm, m;
  Sampled f;
  std::string text;  // the file
};

// Appends the block of a subfault at `p` of moment `m0_n_m`, naming `file`,
// to `blocks`. Throws InputError for a point the projection cannot reach.
void append_block(const FaultJob& job, const Point& p, double m0_n_m, const std::string& file,
                  std::string& blocks);

// The file of a block: what makes it from the subfault, into scratch.text,
// adding the subfault to `cut` (and, when its record is cut short, its
// loss). The model's function of the subfault's inputs is ModelSteps; a
// subfault whose function comes sampled (an SRF's slip rates) plugs in its
// own, with the same signature.
struct ModelSteps {
  void operator()(const FaultJob& job, const Chunk& c, std::size_t i, SpecfemScratch& scratch,
                  Truncation& cut) const;
};

// "sliptf-export: specfem: 528 blocks ..." for standard error, and a warning
// when the file name lines (in `folder`) are longer than the solver reads.
std::string specfem_report(const FaultJob& job, long blocks, double moment_n_m,
                           const std::string& folder);

// Writes every subfault of the source (the chunks the survey cut: its
// blocks before each in blocks_before, all of them in blocks), each file made
// by `steps`; returns those cut short and the report line.
template <typename Source, typename Steps = ModelSteps>
Exported write_specfem(const FaultJob& job, Source& source, const Survey& s, long total,
                       const Steps& steps = {}) {
  StagedDirectory dir(job.specfem.dir, {{kCmtName}, kStepsFolder, [](std::string_view n) {
                                          return own_step_file(n);
                                        }});
  dir.begin();
  pipeline::Progress progress(job.progress && total >= 1000, total, "subfaults");
  long done = 0, blocks = 0;
  double moment = 0;
  Truncation cut;
  std::string cmt;
  cmt.reserve(static_cast<std::size_t>(s.blocks) * 400);
  pipeline::ScratchPool<SpecfemScratch> scratches;
  const std::string folder = path_from(job.specfem.dir / kStepsFolder, job.specfem.solver_dir);
  pipeline::in_order<Chunk>(
      source, std::max(1, job.threads),
      [&](Chunk& c) {
        const pipeline::ScratchPool<SpecfemScratch>::Lease scratch(scratches);
        c.text.clear();
        c.cut = Truncation();
        c.moment_n_m = 0;
        c.blocks = 0;
        long block = s.blocks_before.at(c.order);
        for (std::size_t i = 0; i < c.view.size(); ++i) {
          const Subfault& row = c.view[i];
          if (!(row.in.slip > 0)) continue;
          if (dir.interrupted()) return;
          const std::string name = step_file_name(++block, s.blocks);
          const double m0 = seismic_moment(row.point, row.in.slip);
          try {
            append_block(job, row.point, m0, step_file_line(folder, name), c.text);
            steps(job, c, i, *scratch, c.cut);
          } catch (const InputError& e) {
            throw at_place(job, row, e);
          }
          c.moment_n_m += m0;
          dir.write_in_subdirectory(name, (*scratch).text);
          ++c.blocks;
        }
      },
      [&](Chunk& c) {
        cmt += c.text;
        blocks += c.blocks;
        moment += c.moment_n_m;
        cut.add(c.cut);
        done += static_cast<long>(c.view.size());
        progress.advance(done);
      },
      0, &dir.interrupted());
  dir.end_if_interrupted();
  if (done != total)
    throw InputError("--subfaults: " + job.table.string() + " changed while it was read");
  dir.write_top(kCmtName, cmt);
  dir.commit();
  return Exported{cut, specfem_report(job, blocks, moment, folder), {}};
}

}  // namespace exporter::fault_chunks
