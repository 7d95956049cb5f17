// The temporary names of the export's staged outputs, beside their targets:
// ".NAME.sliptf-export.HOST.PID.XXXXXX".
#pragma once

#include <string>

namespace exporter {

// This machine's name as it goes into a temporary name: its letters, digits
// and hyphens, at most 32 ("host" when it has none).
std::string host_mark();
// ".NAME.sliptf-export.HOST." for NAME in `dir`, NAME shortened as far as the
// longest name the directory takes requires.
std::string temp_prefix(const std::string& dir, const std::string& name);
// The prefix, this process's number and six random letters.
std::string temp_name(const std::string& prefix);

}  // namespace exporter
