// The two kinds of failure of the export command, each with its exit status:
// the message is the one line written on standard error.
#pragma once

#include <stdexcept>
#include <string_view>

namespace exporter {

// Bad usage or input: reported in one line, exit status 2. The message is
// made one line whatever the bytes of the values it echoes (echo::one_line).
class InputError : public std::runtime_error {
 public:
  explicit InputError(std::string_view what);
};

// A failure while working (writing the output): exit status 1.
class WorkError : public std::runtime_error {
 public:
  explicit WorkError(std::string_view what);
};

}  // namespace exporter
