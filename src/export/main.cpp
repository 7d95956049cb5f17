// sliptf-export: the slip velocity function of sliptf, sampled and written
// for wave-propagation codes, for one source or a whole fault.
#include "export/command.hpp"

int main(int argc, char** argv) {
  return exporter::run(argc, argv);
}
