// The two kinds of failure of the export command, each with its exit status:
// the message is the one line written on standard error.
#pragma once

#include <stdexcept>

namespace exporter {

// Bad usage or input: reported in one line, exit status 2.
class InputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A failure while working (writing the output): exit status 1.
class WorkError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace exporter
