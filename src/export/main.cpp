// sliptf-export: the slip velocity function of sliptf, sampled and written
// for wave-propagation codes, for one source or a whole fault.
#include <csignal>

#include "export/command.hpp"

int main(int argc, char** argv) {
  // A file-size limit is then a write that fails (EFBIG), reported, the
  // temporary file removed, rather than a death that leaves it.
  std::signal(SIGXFSZ, SIG_IGN);
  return exporter::run(argc, argv);
}
