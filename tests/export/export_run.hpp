// Runs the real sliptf-export in a directory, and reads its files back.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/tool_process.hpp"

namespace export_test {

struct Run {
  std::string out;      // standard output
  std::string err;      // standard error
  int status = -1;      // exit status, or -1 when killed by a signal
  int signal = 0;       // the signal that ended it
  long max_rss_kb = 0;  // its peak resident memory
};

struct RunOptions {
  // RLIMIT_FSIZE in bytes, -1 for none. SIGXFSZ is left at its default (the
  // export ignores it itself) unless ignore_sigxfsz.
  long file_size_limit = -1;
  bool ignore_sigxfsz = false;
  long address_space_limit = -1;  // RLIMIT_AS in bytes, -1 for none
  int send_signal = 0;  // a signal sent after `signal_after_ms` (+ `_us`) unless it ended first
  int signal_after_ms = 0;
  int signal_after_us = 0;
  // The signal sent instead once the process holds a file open in its
  // directory (its output begun), unless it ended first.
  bool signal_once_writing = false;
  bool stderr_terminal = false;  // standard error a pseudo-terminal (err holds what it showed)
  bool one_cpu = false;          // the process may run on a single CPU only (its affinity)
  // Standard input a pipe that a writer process fills with these bytes
  // (else /dev/null).
  std::optional<std::string> input = std::nullopt;
  // Added to the environment ("NAME=value").
  std::vector<std::string> environment = {};
  // Run as this user (the test must be root to switch to another), from
  // testing_support::restricted_user(why, SLIPTF_EXPORT_BINARY), which makes
  // the command reachable to it.
  std::optional<testing_support::RunAs> user = std::nullopt;
};

// Runs the command with `args` in `dir`, standard input empty unless `options.input`.
Run run_export(const std::filesystem::path& dir, const std::vector<std::string>& args,
               RunOptions options = {});

// The entries of a directory (names).
std::vector<std::string> entries(const std::filesystem::path& dir);

// Whitespace-separated tokens of a text.
std::vector<std::string> tokens(std::string_view text);

// The arguments of the example source of the tool's prompts (6 Hz, 4.65 m, 4.32 m/s, 2.8 s).
std::vector<std::string> example_source();

// An SRF read as its readers read it: free-format tokens (a PLANE block of
// any number of segments, or none), each point's SLIP2 to NT3 checked to be
// zero.
struct SrfPoint {
  std::vector<double> head;  // LON LAT DEP STK DIP AREA TINIT DT [VS DEN]
  double rake = 0, slip1 = 0;
  long nt1 = 0;
  std::vector<double> sr1;
};
struct SrfFile {
  std::string version;
  bool plane = false;
  // Each segment's entry: ELON ELAT NSTK NDIP LEN WID STK DIP DTOP SHYP DHYP.
  std::vector<std::vector<double>> planes;
  std::vector<SrfPoint> points;
};
SrfFile read_srf(const std::string& text);

// Standard error past the report of a fault that begins it (its lines
// "sliptf-export: fault: ...", "depth: ", "slip: ", "moment: ",
// "rupture ..."): what else the command said.
std::string past_fault_report(const std::string& err);

// The arguments `a` followed by `b`.
std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b);

}  // namespace export_test
