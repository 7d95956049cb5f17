// An input file (a table of subfaults, a fault's description, a grid) read
// whole into memory, once: a regular file, a pipe, a FIFO, /dev/stdin or a
// process substitution alike, so that every pass over it sees the same bytes
// and nothing waits on a second open. Bounded: the file's size and, for the
// files of lines, the length of one line.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace exporter {

// Largest input file, and longest line of a table or a grid file.
inline constexpr std::size_t max_input_bytes = std::size_t{1} << 30;  // 1 GiB
inline constexpr std::size_t max_line_bytes = std::size_t{1} << 20;   // 1 MiB

// The bytes of `path`. Throws InputError beginning with `option` (when not
// empty), naming the file as `name` (else its path): the file cannot be
// read, it is larger than max_input_bytes, or (when `lines`) one of its
// lines is longer than max_line_bytes, named by its number. Reads it in
// linear time, stopping at the first excess.
std::string read_input(const std::filesystem::path& path, const std::string& option, bool lines,
                       const std::string& name = {});

}  // namespace exporter
