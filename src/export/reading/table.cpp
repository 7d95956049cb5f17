#include "reading/table.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <string_view>

#include "errors/errors.hpp"
#include "numbers/numbers.hpp"
#include "reading/csv.hpp"
#include "reading/input.hpp"
#include "sampling/source.hpp"

namespace exporter {

namespace {
std::vector<std::string_view> split(std::string_view s) {
  std::vector<std::string_view> f;
  each_field(s, [&](std::string_view field) {
    f.push_back(field);
    return true;
  });
  return f;
}

std::string_view trimmed(std::string_view s) {
  return blank_trimmed(s);
}

// The rule that reads column c (the required columns, then the optional
// ones), the one a single point's option has: each looked up once.
const FieldRule& column_rule(int c) {
  static const auto rules = [] {
    std::array<const FieldRule*, 15> r{};
    for (int i = 0; i < 15; ++i) {
      r[static_cast<std::size_t>(i)] =
          rule_of_column(i < 12 ? required_columns[i] : optional_columns[i - 12]);
    }
    return r;
  }();
  return *rules[static_cast<std::size_t>(c)];
}
}  // namespace

TableReader::TableReader(const std::filesystem::path& path)
    : name_(path.string()), text_(read_input(path, "--subfaults", true)) {
  std::fill(std::begin(column_), std::end(column_), -1);
  // The header: the first line that is not blank, after the byte-order mark
  // that may begin the file.
  std::string_view rest = without_byte_order_mark(text_);
  std::string_view header;
  long number = 0;
  while (header.empty() && !rest.empty()) {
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
      fault(number, "column " + std::to_string(i + 1) + ": unknown column name " + in_quotes(n));
    }
    if (column_[which] >= 0) {
      fault(number,
            "column " + std::to_string(i + 1) + ": column " + in_quotes(n) + " named twice");
    }
    column_[which] = i;
  }
  for (int c = 0; c < 12; ++c) {
    if (column_[c] < 0) fault(number, std::string("no column '") + required_columns[c] + "'");
  }
  header_line_ = number;
}

void TableReader::refuse_column(std::string_view column, const std::string& why) const {
  for (int c = 0; c < 15; ++c) {
    const char* name = c < 12 ? required_columns[c] : optional_columns[c - 12];
    if (column == name && column_[c] >= 0) {
      fault(header_line_, "column " + std::to_string(column_[c] + 1) + " (" + name + "): " + why);
    }
  }
}

void TableReader::fault(long line, const std::string& what) const {
  throw InputError(name_ + " line " + std::to_string(line) + ": " + what);
}

void TableReader::parse(std::string_view line, long number, Subfault& row) const {
  const auto fields = split(line);
  if (static_cast<int>(fields.size()) != columns_) {
    fault(number,
          std::to_string(fields.size()) + " columns, the header names " + std::to_string(columns_));
  }
  row.line = number;
  // Reads column c by the rule of its quantity.
  const auto get = [&](int c) {
    const int i = column_[c];
    const char* name = c < 12 ? required_columns[c] : optional_columns[c - 12];
    const Reading r = read_by_rule(column_rule(c), blank_trimmed(fields[i]));
    if (!r.problem.empty()) {
      fault(number, "column " + std::to_string(i + 1) + " (" + name + "): " + r.problem);
    }
    return r.value;
  };
  Point& pt = row.point;
  pt.lon = get(0);
  pt.lat = get(1);
  pt.depth_km = get(2);
  pt.strike = get(3);
  pt.dip = get(4);
  pt.rake = get(5);
  pt.area_m2 = get(6);
  pt.tinit_s = get(7);
  row.in.slip = static_cast<float>(get(8));
  row.in.vm = static_cast<float>(get(9));
  row.in.ts = static_cast<float>(get(10));
  row.in.fmax = static_cast<float>(get(11));
  if (const std::string why = unbounded_search(row.in); !why.empty()) {
    fault(number, "columns " + std::to_string(column_[11] + 1) + " and " +
                      std::to_string(column_[10] + 1) + " (fmax_hz, ts_s): " + why);
  }
  pt.vs_m_per_s = column_[12] >= 0 ? get(12) : 0;
  pt.density_kg_per_m3 = column_[13] >= 0 ? get(13) : 0;
  if (const int i = column_[14]; i >= 0) {
    const std::string_view label = trimmed(fields[i]);
    if (label.empty()) {
      fault(number, "column " + std::to_string(i + 1) + " (segment): empty value");
    }
    row.segment.assign(label);
  } else {
    row.segment.clear();
  }
}

TableReader::Glance TableReader::glance(std::string_view line) const {
  Glance g;
  const int ts = column_[10], segment = column_[14];
  const int last = std::max(ts, segment);
  int i = 0;
  each_field(line, [&](std::string_view field) {
    if (i == ts) {
      const Reading r = read_by_rule(column_rule(10), blank_trimmed(field));
      if (r.problem.empty()) g.ts = static_cast<float>(r.value);
    }
    if (i == segment) g.segment = trimmed(field);
    return ++i <= last;
  });
  return g;
}

}  // namespace exporter
