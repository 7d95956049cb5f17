// A campaign: realisations 1 to N of a described fault, each its own file
// in one folder (realisation-0001.srf, ...), and the folder's manifest.csv,
// one row a realisation: its seed, hypocentre, moment, magnitude and largest
// slip, the file's name and the SHA-256 of its bytes. Each file is the one
// --realisation K writes, byte for byte, so that realisations written one
// a task by a scheduler's job array are the campaign's own.
//
// A file appears whole, given its name once written, and the manifest,
// rewritten whole after each file (while it is shorter than the files
// written since its last rewrite), lists the files written so far: a
// campaign interrupted leaves whole files and a manifest of them. Run again, it
// resumes: a file the manifest lists with the SHA-256 of its bytes is kept,
// and so is a file the manifest does not list that is byte for byte its
// realisation (one put there by a job array, or written just before an
// interruption); the others are written. A file in the folder that is
// neither listed nor its realisation is another's: the campaign refuses to
// start rather than replace it, as it does with a manifest that is not a
// campaign's.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "export/fault_export.hpp"

namespace exporter::campaign {

// The manifest's header, and its name in the campaign's folder.
std::string manifest_header();
inline constexpr const char* kManifest = "manifest.csv";

// The name of realisation k of a campaign of `count`:
// "realisation-0007.srf", four digits or as many as `count` has, the
// extension of the format (.srf, .csv for csv-table, .json for params).
std::string file_name(long k, long count, FaultFormat format);

// The lowercase hexadecimal SHA-256 of a file's bytes. Throws WorkError
// naming the file.
std::string sha256_of_file(const std::filesystem::path& file);

// Realisation `job.realisation` of a description written to `out`, and its
// row of the manifest up to its file's name (realisation, seed, hypocentre,
// moment, magnitude, slip): `file` and `sha256` complete it. Throws
// InputError for a description without a seed (naming "seed"), and as
// export_fault does.
struct Written {
  Exported exported;
  std::string fields;  // "3,42,0,-1.5,4,...,1.25" without a line end
};
Written export_realisation(const FaultJob& job, Output& out);
std::string manifest_row(const std::string& fields, const std::string& file,
                         const std::string& sha256);

// The rows of a folder's manifest by realisation, each its whole line
// without the line end; none for a folder without one. Throws InputError
// for a manifest that is not a campaign's (its header), naming it.
struct Row {
  std::string line;
  std::string seed;
  std::string file;
  std::string sha256;
};
std::map<long, Row> read_manifest(const std::filesystem::path& dir);

// The manifest of `rows` (each a whole line) written as dir/manifest.csv,
// in the order of their realisations, staged and put in place whole.
void write_manifest(const std::filesystem::path& dir, const std::map<long, std::string>& rows);

// What one realisation of a campaign comes to in its folder: its row, and
// whether its file was written (false: kept as it was).
struct Member {
  std::string row;
  bool written = false;
};

// Realisation k of a campaign of `count` in `dir` (which exists), given the
// manifest read there: its file kept where it is the campaign's (listed with
// its bytes' SHA-256, or byte for byte the realisation), else written.
// Throws InputError, leaving the file, where it is another's.
Member settle(const FaultJob& job, long k, long count, const std::filesystem::path& dir,
              const std::map<long, Row>& manifest);

// The folder made (with its parents) where it is not there. Throws
// InputError for one that is no folder, WorkError where it cannot be made.
void make_folder(const std::filesystem::path& dir);

// A description's seed, refused without one: a campaign of realisations
// needs it. `option` names what asked for it ("--realisations").
std::uint64_t seed_of(const std::filesystem::path& description, const char* option);

// The whole campaign: realisations 1 to `count` of job's description in
// `dir`, made if missing, written side by side and the manifest rewritten
// after each file written; a progress bar on standard error with
// `progress`. Every file of the folder is looked at before any is written:
// a refusal leaves the folder as it was.
void run(const FaultJob& job, long count, const std::filesystem::path& dir, bool progress);

}  // namespace exporter::campaign
