// Builds a slip velocity time function from four numbers typed at the console
// and writes its time history, spectra, five-triangle approximation and
// parameter summary to CSV files in the working directory.
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include "main/driver.hpp"
#include "textio/channel.hpp"

int main() {
  // A file-size limit is then a write that fails (EFBIG), reported and its
  // file cut back to whole records like any other failed write, rather than
  // a death in the middle of a record.
  std::signal(SIGXFSZ, SIG_IGN);
  textio::install_interrupt_handlers();
  textio::Io io;
  try {
    driver::run(io);
    io.finish();
  } catch (const textio::IoFailure& failure) {
    // Fatal: show what the console holds, the report, and terminate abnormally.
    try {
      io.flush_console();
    } catch (const textio::IoFailure&) {
    }
    const std::string report = textio::state_report(failure, io.state());
    for (std::size_t done = 0; done < report.size();) {
      const ssize_t n = ::write(2, report.data() + done, report.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    std::abort();
  }
  return 0;
}
