// The JSON of a fault's description, parsed as it is read: the read stops
// at the first fault of its JSON, named by line and column (a NUL byte,
// bytes after the object, text that is not JSON, nesting too deep) or by
// its key path (a key given twice, a number beyond a double's range, or a
// float's for a key read as one).
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>

namespace exporter {

// The description at `path` as one JSON value. Throws InputError.
nlohmann::json parse_description(const std::filesystem::path& path);

}  // namespace exporter
