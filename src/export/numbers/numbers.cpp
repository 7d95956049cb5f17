#include "numbers/numbers.hpp"

#include <algorithm>
#include <array>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <type_traits>

#include "number_text/number_text.hpp"

namespace exporter {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

template <typename T>
Parsed parse(std::string_view text) {
  Parsed p;
  if (text.empty()) {
    p.problem = "empty value";
    return p;
  }
  T v{};
  const char* end = text.data() + text.size();
  const auto r = std::from_chars(text.data(), end, v, std::chars_format::general);
  if (r.ptr != end || (r.ec != std::errc() && r.ec != std::errc::result_out_of_range)) {
    p.problem = in_quotes(text) + " is not a number";
    return p;
  }
  if (r.ec == std::errc::result_out_of_range) {
    p.problem = beyond_range(text, std::is_same_v<T, float>);
    return p;
  }
  p.value = static_cast<double>(v);
  return p;
}

std::string whole_text(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.0f", v);
  return buf;
}

// A whole number rule's range in words: "2 or more", "1 to 256".
std::string whole_range(const FieldRule& f) {
  return whole_text(f.low) + (std::isinf(f.high) ? " or more" : " to " + whole_text(f.high));
}

// Why the whole number `value` (shown as `shown`) is not within `f`'s
// range, or empty.
std::string whole_range_problem(double value, const std::string& shown, const FieldRule& f) {
  if (value < f.low) return shown + " is below " + whole_text(f.low);
  if (value > f.high) return shown + " is more than " + whole_text(f.high);
  return {};
}

// Why `value` is not acceptable by `f`'s range, or empty: finite, within
// the range, and at least `least`. A float's ends are floats.
std::string range_problem(double value, const FieldRule& f) {
  const bool single = f.kind == ValueKind::single;
  const auto end = [single](double e) {
    return single && std::isfinite(e) ? static_cast<double>(static_cast<float>(e)) : e;
  };
  const double low = end(f.low), high = end(f.high);
  const auto shown = [&](double bound) { return brief_beside(value, {bound}, single); };
  if (!std::isfinite(value)) return brief(value) + " is not finite";
  if (f.open_low && !(value > low)) {
    return low == 0 ? brief(value) + " is not positive"
                    : shown(low) + " is not above " + brief(low);
  }
  if (value < low || value > high) {
    if (std::isinf(high)) return shown(low) + " is below " + brief(low);
    // The least value, where there is one, is the range's closed lower end.
    std::string range(1, f.open_low && f.least == 0 ? '(' : '[');
    range += brief(f.least > 0 ? f.least : low);
    range += ", " + brief(high) + "]";
    return brief_beside(value, {low, high}, single) + " is out of range " + range;
  }
  if (value > 0 && value < f.least) {
    return shown(f.least) + " is below " + brief(f.least) + ", the smallest normal float";
  }
  return {};
}

// The rules. Where a product of them is written (mu = density vs^2, the
// moment mu area slip, the SRF's cm, cm^2 and cm/s) every bound keeps it
// finite: vs and density up to 1e5 (m/s, kg/m^3; the Earth's are below
// 14000), area up to 1e30 m^2, so that mu area slip stays below 1e90 N m for
// any float slip. The interval --dt is a normal float (a subnormal one has
// too few digits to be a step, and its sums are not finite), up to 1e30 s,
// so that every sample time of a record is finite.
constexpr double kMostVsDensity = 1e5;
constexpr FieldRule kFields[] = {
    {"--fmax", column_name(Column::fmax_hz), "Hz", ValueKind::single, 0, kInf, true},
    {"--slip", column_name(Column::slip_m), "m", ValueKind::single, 0, kInf, true, 0, nullptr,
     true},
    {"--vm", column_name(Column::vm_m_per_s), "m/s", ValueKind::single, 0, kInf, true},
    {"--ts", column_name(Column::ts_s), "s", ValueKind::single, 0, kInf, true},
    {"--dt", nullptr, "s", ValueKind::single, 0, 1e30, true, FLT_MIN},
    {"--duration", nullptr, "s", ValueKind::single, 0, kInf, true},
    {"--samples", nullptr, "", ValueKind::whole, 2, kInf, false},
    {"--onset", nullptr, "s", ValueKind::single, 0, kInf, false},
    {"--nstep", nullptr, "", ValueKind::whole, 1, kInf, false},
    {"--lon", column_name(Column::lon), "degrees", ValueKind::real, -360, 360, false},
    {"--lat", column_name(Column::lat), "degrees", ValueKind::real, -90, 90, false},
    {"--depth", column_name(Column::depth_km), "km", ValueKind::real, 0, 6371, false},
    {"--strike", column_name(Column::strike), "degrees", ValueKind::real, -360, 360, false},
    {"--dip", column_name(Column::dip), "degrees", ValueKind::real, 0, 90, false},
    {"--rake", column_name(Column::rake), "degrees", ValueKind::real, -360, 360, false},
    {"--area", column_name(Column::area_m2), "m^2", ValueKind::real, 0, 1e30, true},
    {"--tinit", column_name(Column::tinit_s), "s", ValueKind::real, 0, kInf, false},
    {"--vs", column_name(Column::vs_m_per_s), "m/s", ValueKind::real, 0, kMostVsDensity, false, 0,
     "VS"},
    {"--density", column_name(Column::density_kg_per_m3), "kg/m^3", ValueKind::real, 0,
     kMostVsDensity, false, 0, "DEN"},
    {"--m0", nullptr, "N m", ValueKind::real, 0, 1e30, true},
    {"--threads", nullptr, "", ValueKind::whole, 1, kInf, false},
    // A campaign's count of realisations, and one realisation's number.
    {"--realisations", nullptr, "", ValueKind::whole, 1, 1e7, false},
    {"--realisation", nullptr, "", ValueKind::whole, 1, 1e9, false},
    // A fault description's medium: a speed and a density above 0 (the
    // rupture velocity may be a fraction of the speed, and mu a factor of
    // every moment), with the upper ends of --vs and --density.
    {nullptr, nullptr, "m/s", ValueKind::real, 0, kMostVsDensity, true, 0, nullptr, false,
     column_name(Column::vs_m_per_s)},
    {nullptr, nullptr, "kg/m^3", ValueKind::real, 0, kMostVsDensity, true, 0, nullptr, false,
     column_name(Column::density_kg_per_m3)},
};

}  // namespace

std::string brief(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6g", v);
  return buf;
}

Parsed parse_double(std::string_view text) {
  return parse<double>(text);
}
Parsed parse_float(std::string_view text) {
  return parse<float>(text);
}

ParsedWhole parse_whole(std::string_view text) {
  ParsedWhole p;
  if (text.empty()) {
    p.problem = "empty value";
    return p;
  }
  const char* end = text.data() + text.size();
  const auto r = std::from_chars(text.data(), end, p.value);
  if (r.ptr != end || (r.ec != std::errc() && r.ec != std::errc::result_out_of_range)) {
    p.problem = in_quotes(text) + " is not a whole number";
  } else if (r.ec == std::errc::result_out_of_range) {
    p.problem = in_quotes(text) + " is out of range";
  }
  return p;
}

std::string beyond_range(std::string_view text, bool single) {
  // Its first and last 18 bytes when it is longer than 40.
  const std::string shown = text.size() <= 40
                                ? in_quotes(text)
                                : in_quotes(std::string(text.substr(0, 18)) + "..." +
                                            std::string(text.substr(text.size() - 18))) +
                                      " (" + std::to_string(text.size()) + " bytes)";
  return shown + " is beyond the range of a " + (single ? "float" : "double");
}

std::string_view blank_trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

std::string brief_beside(double v, std::initializer_list<double> ends, bool single) {
  std::string text = brief(v);
  for (const double e : ends) {
    if (e != v && text == brief(e)) {
      text.clear();
      if (single) {
        append_shortest(text, static_cast<float>(v));
      } else {
        append_shortest(text, v);
      }
      break;
    }
  }
  return text;
}

std::span<const FieldRule> field_rules() {
  return kFields;
}

std::string joined_column_names(int from, int to) {
  std::string s;
  for (int c = from; c < to; ++c) {
    if (c > from) s += ',';
    s += column_names[c];
  }
  return s;
}

const FieldRule* rule_of_option(std::string_view option) {
  const auto* f = std::find_if(std::begin(kFields), std::end(kFields), [&](const FieldRule& x) {
    return x.option != nullptr && option == x.option;
  });
  return f == std::end(kFields) ? nullptr : f;
}

const FieldRule& rule_of(Column c) {
  return *rule_of_column(column_name(c));
}

const FieldRule* rule_of_key(std::string_view key) {
  const auto* f = std::find_if(std::begin(kFields), std::end(kFields), [&](const FieldRule& x) {
    return x.key != nullptr && key == x.key;
  });
  return f == std::end(kFields) ? nullptr : f;
}

const FieldRule* rule_of_column(std::string_view column) {
  static const auto columns = [] {
    std::array<FieldRule, std::size(kFields)> c{};
    std::copy(std::begin(kFields), std::end(kFields), c.begin());
    for (FieldRule& f : c) {
      if (f.column_takes_low) f.open_low = false;
    }
    return c;
  }();
  const auto* f = std::find_if(columns.begin(), columns.end(), [&](const FieldRule& x) {
    return x.column != nullptr && column == x.column;
  });
  return f == columns.end() ? nullptr : &*f;
}

Reading read_by_rule(const FieldRule& f, std::string_view text) {
  Reading r;
  if (f.kind == ValueKind::whole) {
    const ParsedWhole p = parse_whole(text);
    if (!p.problem.empty()) {
      r.problem = p.problem;
      // What the value should have been.
      if (r.problem.ends_with(" is not a whole number")) {
        r.problem += " (expected: digits only, " + whole_range(f) + ")";
      }
    } else {
      r.problem = whole_range_problem(static_cast<double>(p.value), std::to_string(p.value), f);
    }
    r.value = static_cast<double>(p.value);
    return r;
  }
  const Parsed p = f.kind == ValueKind::single ? parse_float(text) : parse_double(text);
  r.problem = p.problem.empty() ? range_problem(p.value, f) : p.problem;
  r.value = p.value;
  return r;
}

Reading check_by_rule(const FieldRule& f, double value) {
  if (f.kind != ValueKind::whole) {
    std::string text;
    append_shortest(text, value);
    return read_by_rule(f, text);
  }
  Reading r;
  r.value = value;
  if (value != std::floor(value)) {
    r.problem = brief_beside(value, {std::floor(value), std::ceil(value)}) +
                " is not a whole number (expected: a whole number, " + whole_range(f) + ")";
  } else {
    r.problem = whole_range_problem(value, whole_text(value), f);
  }
  return r;
}

std::string rule_text(const FieldRule& f) {
  if (f.kind == ValueKind::whole) return "a whole number, " + whole_range(f);
  const std::string unit = *f.unit ? std::string(" ") + f.unit : std::string();
  std::string s;
  if (f.open_low) {
    s = "above " + brief(f.low) + (std::isinf(f.high) ? unit : " up to " + brief(f.high) + unit);
  } else {
    s = brief(f.low) + (std::isinf(f.high) ? unit + " or more" : " to " + brief(f.high) + unit);
  }
  if (f.least > 0) s += " (a normal float, at least " + brief(f.least) + ")";
  return s;
}

std::string srf1_refusal(const FieldRule& f) {
  return std::string("cannot be used with --srf-version 1.0 (it has no ") + f.srf2_only + ")";
}

}  // namespace exporter
