// The command line of sliptf-export: options read, checked and carried out.
#pragma once

namespace exporter {

// Runs the command; returns the exit status: 0 done, 2 bad usage or input
// (one line on standard error, nothing written), 1 a failure while working
// (no output file left behind).
int run(int argc, char** argv);

}  // namespace exporter
