/*
 * Joins a failure's details with the last transfer's state into one string and prints nothing
 * itself.
 */
#include "textio/failure.hpp"

namespace textio {

std::string state_report(const IoFailure& failure, const TransferState& state) {
  std::string out = failure.context() + ": " + failure.reason() + "\n";
  out += "apparent state: unit " + std::to_string(failure.unit()) + " ";
  out += failure.name().empty() ? std::string("(unnamed)") : "named " + failure.name();
  // The leading newline ends the unit line, since neither name branch above adds one.
  out += "\nlast format: ";
  out += state.format;
  out += "\nlately ";
  out += state.reading ? "reading" : "writing";
  out += state.sequential ? " sequential" : " direct";
  out += " formatted external IO\n";
  return out;
}

}  // namespace textio
