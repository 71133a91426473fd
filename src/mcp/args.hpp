#pragma once
// The one reader of a tool's arguments, after the check against the input
// schema. Every value is optional: a key that is missing, null or of another
// type reads as absent, never as 0 or "". An integer is a whole number that
// int64_t holds; a float such as 1e30 or 2.5 is not one, so no conversion
// ever leaves the range of the type.
//
//   mcp::Args in(args);
//   auto km = in.integer("odometer_km");   // std::optional<int64_t>
//   std::string note = in.text("note").value_or("");
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace movantra::mcp {

// The double as an int64_t when it is whole and within the type's range.
inline std::optional<int64_t> wholeInt64(double d) {
  // -2^63 and 2^63 are exact doubles; every whole double in [-2^63, 2^63) converts.
  constexpr double lo = -9223372036854775808.0, hi = 9223372036854775808.0;
  if (!std::isfinite(d) || std::trunc(d) != d || d < lo || d >= hi) return std::nullopt;
  return static_cast<int64_t>(d);
}

// A JSON value as an int64_t: a signed or unsigned integer within range, or
// a whole float within range.
template <class Json>
std::optional<int64_t> asInt64(const Json& v) {
  if (v.is_number_unsigned()) {
    auto u = v.template get<uint64_t>();
    if (u > uint64_t(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  if (v.is_number_integer()) return v.template get<int64_t>();
  if (v.is_number_float()) return wholeInt64(v.template get<double>());
  return std::nullopt;
}

template <class Json>
class BasicArgs {
 public:
  explicit BasicArgs(const Json& args) : args_(args) {}

  std::optional<std::string> text(std::string_view key) const {
    const Json* v = find(key);
    if (!v || !v->is_string()) return std::nullopt;
    return v->template get<std::string>();
  }
  std::optional<int64_t> integer(std::string_view key) const {
    const Json* v = find(key);
    return v ? asInt64(*v) : std::nullopt;
  }
  std::optional<double> number(std::string_view key) const {
    const Json* v = find(key);
    if (!v || !v->is_number()) return std::nullopt;
    double d = v->template get<double>();
    if (!std::isfinite(d)) return std::nullopt;
    return d;
  }
  std::optional<bool> flag(std::string_view key) const {
    const Json* v = find(key);
    if (!v || !v->is_boolean()) return std::nullopt;
    return v->template get<bool>();
  }
  // The strings of a list; other items are left out.
  std::vector<std::string> list(std::string_view key) const {
    std::vector<std::string> out;
    const Json* v = find(key);
    if (!v || !v->is_array()) return out;
    for (const auto& one : *v)
      if (one.is_string()) out.push_back(one.template get<std::string>());
    return out;
  }
  bool has(std::string_view key) const {
    const Json* v = find(key);
    return v && !v->is_null();
  }

 private:
  const Json* find(std::string_view key) const {
    if (!args_.is_object()) return nullptr;
    auto it = args_.find(key);
    return it == args_.end() ? nullptr : &*it;
  }
  const Json& args_;
};

using Args = BasicArgs<nlohmann::ordered_json>;

}  // namespace movantra::mcp
