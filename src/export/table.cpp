/*
 * Reads a comma-separated table whose header may name its columns in any order. The constructor
 * loads the text, finds the header and records in column_ where each known name stands; parse()
 * uses that map to turn one line into a Subfault, checking the numbers' ranges on the way. A fault
 * tied to a line goes through fault(), which throws InputError with the file name and line number.
 */
#include "export/table.hpp"

#include <algorithm>
#include <limits>
#include <string_view>

#include "export/errors.hpp"
#include "export/input.hpp"
#include "export/numbers.hpp"

namespace exporter {

namespace {
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";  // U+FEFF in UTF-8

// Quotes have no meaning here: each comma separates. Empty fields are kept, so "a,,b," gives four,
// the last one empty, and an empty line gives one. The views point into the text behind `s`, which
// must outlive them.
std::vector<std::string_view> split(std::string_view s) {
  std::vector<std::string_view> f;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = s.find(',', start);
    if (comma == std::string_view::npos) {
      f.push_back(s.substr(start));
      return f;
    }
    f.push_back(s.substr(start, comma - start));
    start = comma + 1;
  }
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  // A line cut at '\n' from a file with CRLF endings still ends in '\r', which would otherwise
  // stick to the last column's name.
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}
}  // namespace

TableReader::TableReader(const std::filesystem::path& path)
    : name_(path.string()), text_(read_input(path, "--subfaults", true)) {
  // Indexed by known column, 0 to 11 required and 12 to 14 optional; the value is the position in
  // the file, -1 while not named.
  std::fill(std::begin(column_), std::end(column_), -1);
  // The header: the first line that is not blank. A spreadsheet saving "CSV
  // UTF-8" starts the file with a byte-order mark; it belongs to the file,
  // not to the first column's name.
  std::string_view rest = text_;
  if (rest.starts_with(kByteOrderMark)) rest.remove_prefix(kByteOrderMark.size());
  std::string_view header;
  long number = 0;
  while (header.empty() && !rest.empty()) {
    // Without a final newline find() gives npos, and min() takes all that is left as the line; the
    // min() below keeps remove_prefix() from passing the end.
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    header = trimmed(rest.substr(0, end));
    rest.remove_prefix(std::min(end + 1, rest.size()));
    ++number;
  }
  if (header.empty()) {
    throw InputError("--subfaults: " + name_ +
                     (number == 0 ? " is empty" : " holds only blank lines") + ": no header line");
  }
  rows_ = rest;
  first_row_line_ = number + 1;
  const auto names = split(header);
  columns_ = static_cast<int>(names.size());
  for (int i = 0; i < columns_; ++i) {
    const std::string_view n = trimmed(names[i]);
    int which = -1;
    for (int c = 0; c < 12; ++c)
      if (n == required_columns[c]) which = c;
    for (int c = 0; c < 3; ++c)
      if (n == optional_columns[c]) which = 12 + c;
    if (which < 0) {
      fault(number,
            "column " + std::to_string(i + 1) + ": unknown column name '" + std::string(n) + "'");
    }
    if (column_[which] >= 0) {
      fault(number,
            "column " + std::to_string(i + 1) + ": column '" + std::string(n) + "' named twice");
    }
    column_[which] = i;
  }
  for (int c = 0; c < 12; ++c) {
    if (column_[c] < 0) fault(number, std::string("no column '") + required_columns[c] + "'");
  }
}

void TableReader::fault(long line, const std::string& what) const {
  throw InputError(name_ + " line " + std::to_string(line) + ": " + what);
}

// Values are checked in the fixed order below, not in file order, which decides the fault reported
// when several fields are bad. A throw can leave `row` partly filled.
void TableReader::parse(std::string_view line, long number, Subfault& row) const {
  const auto fields = split(line);
  // Equal counts make each fields[i] below valid, since column_ holds positions under columns_.
  if (static_cast<int>(fields.size()) != columns_) {
    fault(number,
          std::to_string(fields.size()) + " columns, the header names " + std::to_string(columns_));
  }
  row.line = number;
  // Reads column c, checks it is finite and in [low, high] (above low when open).
  const auto get = [&](int c, double low, double high, bool open_low, bool as_float) {
    const int i = column_[c];
    const char* name = c < 12 ? required_columns[c] : optional_columns[c - 12];
    const auto where = [&] { return "column " + std::to_string(i + 1) + " (" + name + "): "; };
    const Parsed p = as_float ? parse_float(fields[i]) : parse_double(fields[i]);
    if (!p.problem.empty()) fault(number, where() + p.problem);
    const std::string bad = check_range(p.value, low, high, open_low);
    if (!bad.empty()) fault(number, where() + bad);
    return p.value;
  };
  Point& pt = row.point;
  pt.lon = get(0, -360, 360, false, false);
  pt.lat = get(1, -90, 90, false, false);
  pt.depth_km = get(2, 0, 6371, false, false);
  pt.strike = get(3, -360, 360, false, false);
  pt.dip = get(4, 0, 90, false, false);
  pt.rake = get(5, -360, 360, false, false);
  pt.area_m2 = get(6, 0, 1e30, true, false);
  pt.tinit_s = get(7, 0, kInf, false, false);
  row.in.slip = static_cast<float>(get(8, 0, kInf, true, true));
  row.in.vm = static_cast<float>(get(9, 0, kInf, true, true));
  row.in.ts = static_cast<float>(get(10, 0, kInf, true, true));
  row.in.fmax = static_cast<float>(get(11, 0, kInf, true, true));
  // The test comes first because an absent column's -1 must not index the fields. The range
  // includes 0, so a 0 here may also come from the file.
  pt.vs_m_per_s = column_[12] >= 0 ? get(12, 0, kInf, false, false) : 0;
  pt.density_kg_per_m3 = column_[13] >= 0 ? get(13, 0, kInf, false, false) : 0;
  if (const int i = column_[14]; i >= 0) {
    const std::string_view label = trimmed(fields[i]);
    if (label.empty()) {
      fault(number, "column " + std::to_string(i + 1) + " (segment): empty value");
    }
    row.segment.assign(label);
  } else {
    // A row object used again would otherwise keep the label of an earlier line.
    row.segment.clear();
  }
}

}  // namespace exporter
