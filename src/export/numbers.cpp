/*
 * Reads decimal text into a double, or says in words why it cannot, and words the refusal of a
 * value outside a range. Both readers go through one template, so float and double texts follow
 * the same syntax and differ only in range and rounding. An empty message means success.
 */
#include "export/numbers.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace exporter {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

template <typename T>
Parsed parse(std::string_view text) {
  Parsed p;
  std::string_view s = trim(text);
  const auto quoted = [&] {
    std::string q(1, '\'');
    q.append(text).push_back('\'');
    return q;
  };
  if (s.empty()) {
    p.problem = "empty value";
    return p;
  }
  bool minus = false;
  if (s.front() == '+' || s.front() == '-') {
    minus = s.front() == '-';
    s.remove_prefix(1);
  }
  T v{};
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  // from_chars takes a '-' itself, so without the second sign test "--5" would read as 5. The
  // empty test comes first because a lone sign leaves nothing for front() to look at.
  if (s.empty() || s.front() == '+' || s.front() == '-' || r.ptr != s.data() + s.size() ||
      (r.ec != std::errc() && r.ec != std::errc::result_out_of_range)) {
    p.problem = quoted() + " is not a number";
    return p;
  }
  if (r.ec == std::errc::result_out_of_range) {
    p.problem = quoted() + " is out of range";
    return p;
  }
  p.value = minus ? -static_cast<double>(v) : static_cast<double>(v);
  return p;
}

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

std::string check_range(double value, double low, double high, bool open_low) {
  if (!std::isfinite(value)) return brief(value) + " is not finite";
  if (open_low && !(value > low)) {
    return low == 0 ? brief(value) + " is not positive"
                    : brief(value) + " is not above " + brief(low);
  }
  if (value < low || value > high) {
    // A finite value cannot exceed an infinite `high`, so here it is below `low`.
    if (std::isinf(high)) return brief(value) + " is below " + brief(low);
    return brief(value) + " is out of range [" + brief(low) + ", " + brief(high) + "]";
  }
  return {};
}

}  // namespace exporter
