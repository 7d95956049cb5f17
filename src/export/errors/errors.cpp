/*
 * Both constructors pass the message through echo::one_line before the base class stores it.
 */
#include "errors/errors.hpp"

#include "echo/one_line.hpp"

namespace exporter {

InputError::InputError(std::string_view what) : std::runtime_error(echo::one_line(what)) {}

WorkError::WorkError(std::string_view what) : std::runtime_error(echo::one_line(what)) {}

}  // namespace exporter
