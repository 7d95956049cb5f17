/*
 * Turns the command line of sliptf-export into one export: the options are declared and parsed,
 * check_target settles the source and format, and a job is filled for a whole fault, an SRF read
 * again or a single source. Parsing and exporting have a try block each, where errors thrown
 * further down become one line on standard error and an exit status. Where an Output carries the
 * file, it is committed only once the export has returned, so an exception skips the commit.
 */
#include "export/command.hpp"

#include <tbb/info.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "errors/errors.hpp"
#include "export/campaign.hpp"
#include "export/fault_export.hpp"
#include "export/options.hpp"
#include "export/point_export.hpp"
#include "export/srf_export.hpp"
#include "numbers/numbers.hpp"
#include "staged/output.hpp"

namespace exporter {

namespace command_line {
namespace {

// A directory of files for SPECFEM3D, `dir`, staged and put in place by
// the export itself: its steps, onset, names and coordinates.
SpecfemOutput specfem_output(const Line& l, const std::filesystem::path& dir) {
  SpecfemOutput o;
  // Dereferenced without a test: --nstep has to be given by the time a SPECFEM3D export gets here.
  o.nstep = static_cast<long>(*l.whole("--nstep"));
  if (o.nstep > max_samples) {
    throw InputError("--nstep: more than the " + std::to_string(max_samples) + " steps allowed");
  }
  o.onset = l.single("--onset", 0);
  o.dir = dir;
  if (l.given("--solver-dir")) o.solver_dir = l.text("--solver-dir");
  o.projection = projection_of(l);
  return o;
}

// The report of a fault written, and what --truncate cut of it.
void report_done(const Exported& done) {
  // Written as it stands, not as a format, so a percent sign in the report is printed unchanged.
  std::fputs(done.report.c_str(), stderr);
  if (done.cut.cut > 0) {
    std::fprintf(stderr, "sliptf-export: --truncate: %s\n", truncation_report(done.cut).c_str());
  }
}

// A whole fault: a table of subfaults, or a fault's description.
int run_fault(const Line& l, const Target& target, bool interactive_err) {
  // Just one of the two paths is set, and export_fault chooses by it: an empty description means
  // the table.
  FaultJob job;
  if (target.source == Source::fault) {
    job.description = l.text("--fault");
  } else {
    job.table = l.text("--subfaults");
  }
  job.format = target.format == Format::csv_table ? FaultFormat::table
               : target.format == Format::params  ? FaultFormat::params
               : target.format == Format::specfem ? FaultFormat::specfem
                                                  : FaultFormat::srf;
  job.dt = l.single("--dt", 0.01f);
  job.samples = l.whole("--samples");
  if (const auto d = l.number("--duration")) job.duration = static_cast<float>(*d);
  // Refused before any input file is read. Without --duration the test is skipped, and the length
  // comes from --samples or from each subfault's ts.
  if (job.duration && samples_up_to(*job.duration, job.dt) < 2) {
    throw InputError("--duration: " + l.text("--duration") + " s gives fewer than 2 samples");
  }
  job.version1 = l.given("--srf-version") && l.srf_version == 1;
  job.plane = !l.given("--no-plane");
  job.rescale = !l.given("--no-rescale");
  job.truncate = l.given("--truncate");
  // By default, the cores this process may run on (its affinity mask).
  const int cores = std::max(1, tbb::info::default_concurrency());
  // --threads wins over the core count, even when larger; export_description lowers it again for
  // its own arena.
  job.threads = static_cast<int>(l.whole("--threads").value_or(cores));
  job.progress = interactive_err;

  if (l.given("--realisations")) {
    if (!l.given("--output")) {
      throw InputError("--realisations: --output is required (the folder of the campaign)");
    }
    const long count = static_cast<long>(*l.whole("--realisations"));
    // The job goes over with its output and SPECFEM3D fields still unset; the campaign's folder is
    // a separate argument.
    campaign::run(job, count, l.text("--output"), interactive_err);
    std::fprintf(stderr, "sliptf-export: campaign: %ld realisation%s in %s, listed in its %s\n",
                 count, count == 1 ? "" : "s", l.text("--output").c_str(), campaign::kManifest);
    return 0;
  }
  if (l.given("--realisation")) {
    // Without the option the job keeps its default, realisation 1.
    job.realisation = static_cast<long>(*l.whole("--realisation"));
    campaign::seed_of(job.description, "--realisation");
  }

  const auto output =
      l.given("--output") ? std::optional<std::filesystem::path>(l.text("--output")) : std::nullopt;
  const bool described = target.source == Source::fault;
  if (job.format == FaultFormat::specfem) {
    // The path is dereferenced, so this format needs --output. The directory travels in
    // job.specfem, and job.output stays empty.
    job.specfem = specfem_output(l, *output);
    Output none(std::nullopt);  // nothing goes to standard output
    report_done(export_fault(job, none));
    return 0;
  }
  // Compared before the Output is made, so that an input named as its own output is refused first.
  refuse_same_file(output, described ? job.description : job.table,
                   described ? "--fault" : "--subfaults");
  // Passed on as well because a description may name grid files, known only once it is read;
  // export_description compares those.
  job.output = output;
  // Opened at the first byte written, once every subfault has been checked.
  Output out(output);
  const Exported done = export_fault(job, out);
  // Reached only if the export did not throw. The report comes after it, so a failed commit is not
  // preceded by a report of success.
  out.commit();
  report_done(done);
  return 0;
}

// An SRF read and written again, or summed up.
int run_srf(const Line& l, const Target& target) {
  SrfJob job;
  job.input = l.text("--srf");
  job.format = target.format == Format::params    ? SrfFormat::params
               : target.format == Format::specfem ? SrfFormat::specfem
                                                  : SrfFormat::srf;
  // Set only when given, unlike in run_fault: an option left out leaves the default of SrfJob
  // standing.
  if (l.given("--dt")) job.dt = l.single("--dt", 0.01f);
  if (l.given("--srf-version")) job.version1 = l.srf_version == 1;
  job.plane = !l.given("--no-plane");
  const auto output =
      l.given("--output") ? std::optional<std::filesystem::path>(l.text("--output")) : std::nullopt;
  refuse_same_file(output, job.input, "--srf");
  job.output = output;
  if (job.format == SrfFormat::specfem) {
    job.specfem = specfem_output(l, *output);
    // Truncation is passed on for SPECFEM3D alone; in the other formats the job keeps its default.
    job.truncate = l.given("--truncate");
    Output none(std::nullopt);  // nothing goes to standard output
    report_done(export_srf(job, none));
    return 0;
  }
  Output out(output);
  const Exported done = export_srf(job, out);
  out.commit();
  report_done(done);
  return 0;
}

// Prints a refusal or failure: "sliptf-export: <one line>".
int report(const std::string& what, int status) {
  // Messages of the parser and of the standard library also come through here, so the text is made
  // one line again.
  std::fprintf(stderr, "sliptf-export: %s\n", one_line(what).c_str());
  return status;
}

}  // namespace
}  // namespace command_line

int run(int argc, char** argv) {
  using namespace command_line;
  CLI::App app{
      "Writes the slip velocity function of sliptf (the same model: fmax, slip, vm, ts), "
      "sampled at --dt, for wave-propagation codes: one source, or a whole fault from a table "
      "of subfaults (--subfaults) as one SRF, or an SRF read again (--srf).",
      "sliptf-export"};
  app.set_version_flag("--version", "sliptf-export " SLIPTF_VERSION);
  Line line(app);
  declare(app, line);

  try {
    // min(argc, 1) skips the program's name without stepping past the end: argc 3 gives argv[1]
    // and argv[2], argc 0 an empty list.
    refuse_names_as_values(app, std::vector<std::string>(argv + std::min(argc, 1), argv + argc));
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ExtrasError& e) {
    const std::vector<std::string> extras = app.remaining();
    return report(extras.empty() ? e.what() : not_an_option(app, extras.front()), 2);
  } catch (const CLI::ParseError& e) {
    return report(e.what(), 2);
  } catch (const InputError& e) {
    return report(e.what(), 2);
  }

  try {
    const Target target = check_target(line);
    if (target.source == Source::srf) return run_srf(line, target);
    if (target.source != Source::point) {
      // Both a table and a description come this way. The progress bar is wanted only when
      // standard error is a terminal.
      return run_fault(line, target, ::isatty(STDERR_FILENO) == 1);
    }
    return run_single(line, target.format);
  } catch (const InputError& e) {
    // InputError, WorkError and bad_alloc all derive from std::exception, so the general handler
    // has to be last; only InputError gives status 2.
    return report(e.what(), 2);
  } catch (const WorkError& e) {
    return report(e.what(), 1);
  } catch (const std::bad_alloc&) {
    return report("out of memory", 1);
  } catch (const std::exception& e) {
    return report(e.what(), 1);
  }
}

}  // namespace exporter
