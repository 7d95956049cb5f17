// libFuzzer harness for the free-form reader. Each input is written to a
// file named "slip_t.csv" in a private directory and then used twice, on the
// code paths of a real run:
//   - as the console answers of the dialogue: driver::dialogue on a
//     textio::Io whose standard input is that file's descriptor, as when the
//     tool's input is redirected from a file;
//   - as the time history file read back: triangles::read_reference_samples,
//     with the reference times the dialogue produced, in that directory.
// Where the tool would abort, the reader throws textio::IoFailure and main()
// prints the state report. The harness catches the failure instead, checks
// that it is one of the failures the reader may report and that its state
// report is the one the tool would print, and goes on. Anything else (a
// crash, a sanitizer report, an unexpected failure or exception) stops the
// fuzzer.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "main/driver.hpp"
#include "model/slip_velocity.hpp"
#include "outputs/time_history.hpp"
#include "textio/failure.hpp"
#include "textio/io.hpp"
#include "triangles/reference.hpp"

namespace {

[[noreturn]] void wrong(const std::string& what) {
  std::fprintf(stderr, "fuzz_reader: %s\n", what.c_str());
  std::abort();
}

// What every input uses, set up once before the first input.
int null_output = -1;  // the console's output
int work_dir = -1;     // private directory holding the input file
int home_dir = -1;     // the directory the fuzzer was started in
char work_path[4096];  // the private directory's path
const std::string file_name(outputs::history_file);

void remove_work_dir() {
  ::unlinkat(work_dir, file_name.c_str(), 0);
  ::rmdir(work_path);
}

// Writes the input as the time history file and returns it opened for reading.
int write_input(const std::uint8_t* data, std::size_t size) {
  const int out =
      ::openat(work_dir, file_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out < 0) wrong("cannot write the input file");
  for (std::size_t done = 0; done < size;) {
    const ssize_t n = ::write(out, data + done, size - done);
    if (n <= 0) wrong("cannot write the input file");
    done += static_cast<std::size_t>(n);
  }
  ::close(out);
  const int in = ::openat(work_dir, file_name.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) wrong("cannot read the input file");
  return in;
}

// A failure of the reader: one of the four reading failures, naming the
// stream that was read, with the report of a free-form read from it.
void check(const textio::IoFailure& f, const textio::TransferState& state, int unit,
           std::string_view name, bool sequential) {
  const std::string first = f.context() + ": " + f.reason();
  if (first != "invalid number: incomprehensible list input" &&
      first != "exponent field: incomprehensible list input" &&
      first != "bad repetition count: incomprehensible list input" &&
      first != "list in: end of file") {
    wrong("unexpected failure: " + first);
  }
  const std::string expected =
      first + "\napparent state: unit " + std::to_string(unit) + " " +
      (name.empty() ? std::string("(unnamed)") : "named " + std::string(name)) +
      "\nlast format: list io\nlately reading " + (sequential ? "sequential" : "direct") +
      " formatted external IO\n";
  const std::string report = textio::state_report(f, state);
  if (report != expected) wrong("unexpected report:\n" + report + "expected:\n" + expected);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* tmp = std::getenv("TMPDIR");
  std::snprintf(work_path, sizeof work_path, "%s/sliptf-fuzz-XXXXXX",
                tmp != nullptr && *tmp != '\0' ? tmp : "/tmp");
  if (::mkdtemp(work_path) == nullptr) wrong(std::string("cannot create ") + work_path);
  work_dir = ::open(work_path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  home_dir = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  null_output = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (work_dir < 0 || home_dir < 0 || null_output < 0) wrong("cannot open the directories");
  std::atexit(remove_work_dir);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int input = write_input(data, size);
  {
    textio::Io io(input, null_output);
    driver::RunState run;
    model::set_grid(run.tm);
    try {
      driver::dialogue(io, run);
    } catch (const textio::IoFailure& f) {
      check(f, io.state(), textio::console_unit, "", false);
    }

    // The re-read follows the writing of the time history's rows.
    io.state().sequential = true;
    if (::fchdir(work_dir) != 0) wrong("cannot enter the work directory");
    try {
      triangles::read_reference_samples(io, std::span(run.tm.data(), model::nt),
                                        std::span(run.rate.data(), model::nt), run.td, run.tr,
                                        run.ts);
    } catch (const textio::IoFailure& f) {
      check(f, io.state(), textio::file_unit, file_name, true);
    }
    if (::fchdir(home_dir) != 0) wrong("cannot return to the start directory");
  }
  ::close(input);
  return 0;
}
