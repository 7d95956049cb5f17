// A directory of files written as one output: every file made in a staging
// directory and put in place at the end, so that a failure or an interrupt
// leaves the target as it was.
//
// The target DIR holds the files of the output: files at its top (by name)
// and one subdirectory of files whose names a rule gives. Those are the
// output's own names; DIR may hold anything else, which is never touched,
// but a file of the subdirectory that is not of the rule (another's, which
// the new subdirectory would take away) is refused, and so is one of the
// own names that is not a regular file.
//
// Staging: where DIR does not exist, a directory .NAME.sliptf-export.HOST.PID.XXXXXX
// beside it holds everything and is renamed to DIR at the end (its parent must
// exist). Where DIR exists, such a directory inside it, .sliptf-export.HOST.PID.XXXXXX;
// at the end its subdirectory takes the place of DIR's (an atomic exchange of
// the two, renameat2's RENAME_EXCHANGE) and its top files theirs (renames),
// and the staging directory is removed with the old subdirectory's files. A
// failure on the way puts the old subdirectory back. SIGINT, SIGTERM and
// SIGHUP, while the files are made, stop the work; the staging directory is
// then removed and the signal ends the process as it would have.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <semaphore>
#include <string>
#include <string_view>
#include <vector>

namespace exporter {

class StagedDirectory {
 public:
  struct Layout {
    std::vector<std::string> files;                  // at the top, e.g. CMTSOLUTION
    std::string subdirectory;                        // e.g. stf
    std::function<bool(std::string_view)> own_file;  // a name of the subdirectory's
  };
  // Checks the target (InputError: DIR is not a directory, a name of the
  // output is not a regular file, a file of the subdirectory is not the
  // output's own). Touches nothing.
  StagedDirectory(std::filesystem::path dir, Layout layout);
  ~StagedDirectory();  // removes the staging directory unless committed
  StagedDirectory(const StagedDirectory&) = delete;
  StagedDirectory& operator=(const StagedDirectory&) = delete;

  // Makes the staging directory and its subdirectory, the signal handlers in
  // place first. Throws WorkError.
  void begin();
  // Writes a file of the subdirectory (any thread). Throws WorkError.
  void write_in_subdirectory(const std::string& name, std::string_view bytes) const;
  // Writes a top file whole. Throws WorkError.
  void write_top(const std::string& name, std::string_view bytes) const;
  // Puts everything in place. Throws WorkError.
  void commit();

  // Set by SIGINT, SIGTERM or SIGHUP once begin() has run: the work stops.
  const std::atomic<bool>& interrupted() const;
  // After the work stopped for a signal: the staging directory removed, the
  // signal raised again with its default action.
  void end_if_interrupted();

  // The path a file of the subdirectory will have once in place.
  std::filesystem::path final_path(const std::string& name) const {
    return dir_ / layout_.subdirectory / name;
  }

 private:
  void write_at(int dirfd, const std::string& name, std::string_view bytes,
                const std::string& shown) const;
  void remove_staging() noexcept;

  std::filesystem::path dir_;
  Layout layout_;
  bool exists_ = false;  // DIR exists
  bool had_subdirectory_ = false;
  std::filesystem::path staging_;  // the staging directory
  int staging_fd_ = -1, sub_fd_ = -1;
  bool committed_ = false;
  // The files being made at once: creations in one directory take turns on
  // its lock in the kernel, so a few threads make them as fast as many,
  // and more only spin (on ext4 here: 100,000 files in 2.2 to 2.5 s with 2
  // to 15 threads, 4 s of system time with 2 and 17 s with 15).
  mutable std::counting_semaphore<> making_{4};
};

}  // namespace exporter
