/*
 * Turns the text of a subfault table into Subfault records. The constructor loads the whole text,
 * resolves the header into column_, which maps each known column to its position in the file or to
 * -1, and leaves rows_ at the line after the header. parse then converts one line through that map
 * and refuses bad values by line and column, while glance picks out just the rise time and the
 * segment label and refuses nothing.
 */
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
// The result holds views, not copies, so it must not outlive the text behind s.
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

// The rule that reads column c, the one a single point's option has: each
// looked up once (none for the segment's label).
const FieldRule& column_rule(Column c) {
  // Built at the first call and kept. The segment's entry is null, so this must not be called for
  // Column::segment, whose label parse and glance take as text.
  static const auto rules = [] {
    std::array<const FieldRule*, column_count> r{};
    for (int i = 0; i < column_count; ++i) {
      r[static_cast<std::size_t>(i)] = rule_of_column(column_names[i]);
    }
    return r;
  }();
  return *rules[static_cast<std::size_t>(index_of(c))];
}
}  // namespace

TableReader::TableReader(const std::filesystem::path& path)
    : name_(path.string()), text_(read_input(path, "--subfaults", true)) {
  // -1 marks a column the header lacks; 0 would be a real position.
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
  // A view into text_, which must therefore stay unchanged while rows are read.
  rows_ = rest;
  first_row_line_ = number + 1;
  const auto names = split(header);
  columns_ = static_cast<int>(names.size());
  for (int i = 0; i < columns_; ++i) {
    const std::string_view n = trimmed(names[i]);
    int which = -1;
    for (int c = 0; c < column_count; ++c)
      if (n == column_names[c]) which = c;
    if (which < 0) {
      fault(number, "column " + std::to_string(i + 1) + ": unknown column name " + in_quotes(n));
    }
    if (column_[which] >= 0) {
      fault(number,
            "column " + std::to_string(i + 1) + ": column " + in_quotes(n) + " named twice");
    }
    column_[which] = i;
  }
  // Relies on the required columns coming first in column_names. The others may stay at -1, and
  // parse tests for that before reading them.
  for (int c = 0; c < required_column_count; ++c) {
    if (column_[c] < 0) fault(number, std::string("no column '") + column_names[c] + "'");
  }
  header_line_ = number;
}

// Returns without throwing when the name is unknown or the table lacks that column, so a caller
// must be ready to go on.
void TableReader::refuse_column(std::string_view column, const std::string& why) const {
  for (int c = 0; c < column_count; ++c) {
    const char* name = column_names[c];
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
  // An exact match keeps each position in column_ a valid index into fields.
  if (static_cast<int>(fields.size()) != columns_) {
    fault(number,
          std::to_string(fields.size()) + " columns, the header names " + std::to_string(columns_));
  }
  row.line = number;
  // Reads column c by the rule of its quantity.
  const auto get = [&](Column c, const FieldRule* rule = nullptr) {
    const int i = column_[index_of(c)];
    const char* name = column_name(c);
    const Reading r = read_by_rule(rule ? *rule : column_rule(c), blank_trimmed(fields[i]));
    if (!r.problem.empty()) {
      fault(number, "column " + std::to_string(i + 1) + " (" + name + "): " + r.problem);
    }
    return r.value;
  };
  Point& pt = row.point;
  pt.lon = get(Column::lon);
  pt.lat = get(Column::lat);
  pt.depth_km = get(Column::depth_km);
  pt.strike = get(Column::strike);
  pt.dip = get(Column::dip);
  pt.rake = get(Column::rake);
  pt.area_m2 = get(Column::area_m2);
  pt.tinit_s = get(Column::tinit_s);
  // -0 is no slip, written as 0.
  row.in.slip = static_cast<float>(get(Column::slip_m)) + 0.0f;
  // A subfault without slip needs no vm: its vm may be 0 too, as a
  // described fault's vm by the slip (K x 0) writes it.
  static const FieldRule vm_without_slip = [] {
    // Opening the low end of the range to its bound is the sole change; the rest of the vm rule
    // still applies.
    FieldRule r = column_rule(Column::vm_m_per_s);
    r.open_low = false;
    return r;
  }();
  // Slip has to be read before vm, since it chooses the rule. The test is on the float: a slip of
  // 1e-50 has already become 0 here.
  row.in.vm =
      static_cast<float>(get(Column::vm_m_per_s, row.in.slip > 0 ? nullptr : &vm_without_slip));
  row.in.ts = static_cast<float>(get(Column::ts_s));
  row.in.fmax = static_cast<float>(get(Column::fmax_hz));
  // A subfault without slip has no function: its inputs need no search.
  if (const std::string why = row.in.slip > 0 ? unbounded_search(row.in) : std::string();
      !why.empty()) {
    fault(number, "columns " + std::to_string(column_[index_of(Column::fmax_hz)] + 1) + " and " +
                      std::to_string(column_[index_of(Column::ts_s)] + 1) + " (" +
                      column_name(Column::fmax_hz) + ", " + column_name(Column::ts_s) +
                      "): " + why);
  }
  // 0 stands for a column the table does not have.
  pt.vs_m_per_s = column_[index_of(Column::vs_m_per_s)] >= 0 ? get(Column::vs_m_per_s) : 0;
  pt.density_kg_per_m3 =
      column_[index_of(Column::density_kg_per_m3)] >= 0 ? get(Column::density_kg_per_m3) : 0;
  if (const int i = column_[index_of(Column::segment)]; i >= 0) {
    const std::string_view label = trimmed(fields[i]);
    if (label.empty()) {
      fault(number, "column " + std::to_string(i + 1) + " (" + column_name(Column::segment) +
                        "): empty value");
    }
    row.segment.assign(label);
  } else {
    // Drops the label a reused row may still carry from an earlier line.
    row.segment.clear();
  }
}

// Unlike parse, this does not check the number of fields. An unreadable or absent rise time leaves
// g.ts as Glance initialises it, and g.segment is a view into the line.
TableReader::Glance TableReader::glance(std::string_view line) const {
  Glance g;
  const int ts = column_[index_of(Column::ts_s)], segment = column_[index_of(Column::segment)];
  const int last = std::max(ts, segment);
  int i = 0;
  each_field(line, [&](std::string_view field) {
    if (i == ts) {
      const Reading r = read_by_rule(column_rule(Column::ts_s), blank_trimmed(field));
      if (r.problem.empty()) g.ts = static_cast<float>(r.value);
    }
    if (i == segment) g.segment = trimmed(field);
    // Stops after the later of the two columns: with ts at 7 and segment at 10, field 10 makes i
    // 11 and ends the walk. An absent segment is -1, which i never equals.
    return ++i <= last;
  });
  return g;
}

}  // namespace exporter
