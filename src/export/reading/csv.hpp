// The lines and fields of the export's CSV files, the table of subfaults and
// the grid files alike: one rule for the byte-order mark, the line ends and
// the blank lines, and for cutting a line at its commas.
#pragma once

#include <cstddef>
#include <string_view>

namespace exporter {

// A spreadsheet saving "CSV UTF-8" starts the file with a byte-order mark
// (U+FEFF in UTF-8): it belongs to the file, not to its first field. The
// text without it.
inline constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";
inline std::string_view without_byte_order_mark(std::string_view text) {
  if (text.starts_with(byte_order_mark)) text.remove_prefix(byte_order_mark.size());
  return text;
}

// see(line, number, offset) for each line of `block` that is not blank
// (nothing but spaces and tabs), without the CR of a CRLF line end, while it
// returns true: `number` counts from the block's first line, `offset` from
// `at`, the block's place in the file.
template <typename See>
void each_line(std::string_view block, long number, std::size_t at, See see) {
  std::string_view rest = block;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    const std::size_t taken = end == std::string_view::npos ? rest.size() : end + 1;
    rest.remove_prefix(taken);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find_first_not_of(" \t") != std::string_view::npos && !see(line, number, at)) {
      return;
    }
    at += taken;
    ++number;
  }
}

// see(field) for each field of `line`, cut at its commas (blanks kept), in
// order while it returns true.
template <typename See>
void each_field(std::string_view line, See see) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = line.find(',', start);
    const std::string_view field = line.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    if (!see(field) || comma == std::string_view::npos) return;
    start = comma + 1;
  }
}

}  // namespace exporter
