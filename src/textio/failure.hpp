// Fatal input/output failures and the state report printed for them.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace textio {

// Unit numbers shown in the state report.
inline constexpr int console_unit = 5;
inline constexpr int file_unit = 10;

// Layout of a free-form (list-directed) transfer, as the report names it.
inline constexpr std::string_view list_format = "list io";

// What the last transfer of the run was; the state report prints it.
struct TransferState {
  std::string_view format = list_format;  // layout of the last transfer
  bool reading = false;                   // direction of the last transfer
  bool sequential = false;                // set once the first data row of the run is written
};

// A failure that ends the run. Thrown where it happens; the driver prints the
// report and terminates abnormally, so nothing in the program recovers from it.
class IoFailure : public std::runtime_error {
 public:
  IoFailure(std::string context, std::string reason, int unit, std::string name)
      : std::runtime_error(context + ": " + reason),
        context_(std::move(context)),
        reason_(std::move(reason)),
        unit_(unit),
        name_(std::move(name)) {}

  const std::string& context() const { return context_; }
  const std::string& reason() const { return reason_; }
  int unit() const { return unit_; }
  const std::string& name() const { return name_; }  // empty for the console

 private:
  std::string context_;
  std::string reason_;
  int unit_;
  std::string name_;
};

// The four-line diagnostic, each line ended by a newline:
//   <context>: <reason>
//   apparent state: unit <n> (unnamed) | apparent state: unit <n> named <file>
//   last format: <format>
//   lately <reading|writing> <direct|sequential> formatted external IO
std::string state_report(const IoFailure& failure, const TransferState& state);

}  // namespace textio
