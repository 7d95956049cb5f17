// The description's values as its reading walks them: each with the path of
// keys that leads to it, so that a refusal names its key. Shared by the
// reading of the description's fixed keys (description.cpp) and of its
// random ones (description_random.cpp).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "errors/errors.hpp"
#include "number_text/number_text.hpp"
#include "numbers/numbers.hpp"
#include "reading/description.hpp"

namespace exporter::description_reading {

using json = nlohmann::json;

// A value of the description and the path of keys that leads to it.
class Node {
 public:
  Node(const json& value, std::string path) : value_(value), path_(std::move(path)) {}

  const std::string& path() const { return path_; }
  [[noreturn]] void fail(const std::string& what) const { throw InputError(path_ + ": " + what); }

  bool has(const char* name) const { return value_.contains(name); }
  Node key(const char* name) const {
    const std::string path = path_.empty() ? std::string(name) : path_ + "." + name;
    const auto it = value_.find(name);
    if (it == value_.end()) throw InputError(path + ": missing");
    return Node(*it, path);
  }
  Node item(std::size_t i) const { return Node(value_[i], path_ + "[" + std::to_string(i) + "]"); }

  // An object whose keys are all among `known`.
  const Node& object(std::initializer_list<const char*> known) const {
    expect(value_.is_object(), "an object");
    for (const auto& [name, v] : value_.items()) {
      if (std::find_if(known.begin(), known.end(), [&](const char* k) { return name == k; }) ==
          known.end()) {
        throw InputError((path_.empty() ? "" : path_ + ".") + name + ": unknown key");
      }
    }
    return *this;
  }
  std::size_t array(std::size_t at_least) const {
    expect(value_.is_array(), "a list");
    if (value_.size() < at_least) {
      fail("a list of at least " + std::to_string(at_least) + " expected, not of " +
           std::to_string(value_.size()));
    }
    return value_.size();
  }
  bool is_object() const { return value_.is_object(); }
  const json& value() const { return value_; }
  // A seed: a whole number from 0 to 2^63 - 1, read exactly (beyond 2^53 a
  // double would round it); 6.0 is the whole number 6.
  std::uint64_t seed() const {
    constexpr std::uint64_t most = (std::uint64_t{1} << 63) - 1;
    const auto out_of_range = [&](const std::string& text) {
      fail(text + " is out of range [0, 2^63 - 1]");
    };
    if (value_.is_number_unsigned()) {
      const auto v = value_.get<std::uint64_t>();
      if (v > most) out_of_range(std::to_string(v));
      return v;
    }
    if (value_.is_number_integer()) out_of_range(std::to_string(value_.get<std::int64_t>()));
    expect(value_.is_number(), "a whole number");
    const double v = value_.get<double>();
    if (v != std::floor(v) || !std::isfinite(v)) fail(brief(v) + " is not a whole number");
    if (v < 0 || v >= 0x1p63) out_of_range(brief(v));
    return static_cast<std::uint64_t>(v);
  }
  std::string text() const {
    expect(value_.is_string(), "a string");
    return value_.get<std::string>();
  }

  double real() const {
    expect(value_.is_number(), "a number");
    return value_.get<double>();
  }
  double positive() const {
    const double v = real();
    if (!(v > 0) || !std::isfinite(v)) fail(brief(v) + " is not positive");
    return v;
  }
  // A number by its quantity's rule, in the words of an option's or a
  // table's refusal of the same value; a float's value is the float its
  // shortest text reads as, as the tool reads its numbers.
  double by_rule(const FieldRule& rule) const {
    expect(value_.is_number(), rule.kind == ValueKind::whole ? "a whole number" : "a number");
    const Reading r = check_by_rule(rule, value_.get<double>());
    if (!r.problem.empty()) fail(r.problem);
    return r.value;
  }
  // A quantity of a subfault's function by its column's rule: a slip may
  // also be 0 (a subfault without slip), written as 0, never -0.
  float quantity_float(const char* key) const {
    const float v = static_cast<float>(by_rule(*rule_of_column(key)));
    return v == 0 ? 0.0f : v;
  }
  // A quantity of a subfault's function where it may also be a vm by the
  // slip, {"per_slip": K} (K by vm's rule): its value (or K), and the
  // PerSlip for K.
  float quantity_or_per_slip(Quantity q, std::optional<PerSlip>& per_slip) const {
    const char* name = key_of(q);
    if (q != Quantity::vm || !value_.is_object()) return quantity_float(name);
    object({"per_slip"});
    const Node k = key("per_slip");
    per_slip = PerSlip{k.quantity_float(name), k.path()};
    return per_slip->k;
  }
  // A whole number from `low` to `high`; 6.0 is the whole number 6, as JSON
  // writers write a float.
  long integer(long low, long high) const {
    FieldRule rule{};
    rule.unit = "";
    rule.kind = ValueKind::whole;
    rule.low = static_cast<double>(low);
    rule.high = static_cast<double>(high);
    return static_cast<long>(by_rule(rule));
  }

 private:
  void expect(bool ok, const char* what) const {
    if (!ok) fail(std::string(what) + " expected, not " + kind());
  }
  std::string kind() const {
    if (value_.is_number()) return "a number";
    if (value_.is_string()) return "a string";
    if (value_.is_object()) return "an object";
    if (value_.is_array()) return "a list";
    if (value_.is_boolean()) return "true or false";
    return "null";
  }

  const json& value_;
  std::string path_;
};

}  // namespace exporter::description_reading
