#pragma once
// Lenient decoding of a language model's JSON answer into a record: member
// names match the record's names without regard to ASCII case, unknown
// members are ignored, null leaves a field as it is, and integers go through
// ai::flexInt. A member of the wrong type is an error, reported after the
// other members have been applied. Only for the extraction sources; it pulls
// in nlohmann-json.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "ai/extract.hpp"

namespace movantra::features::ledger::lenient {

using json = nlohmann::json;

// Applies one member's value; an error text for a value of the wrong type.
using Setter = std::function<std::optional<std::string>(const json& v, std::string_view name)>;
struct Field {
  std::string_view name;
  Setter set;
};

inline std::string_view kindOf(const json& v) {
  if (v.is_string()) return "string";
  if (v.is_number()) return "number";
  if (v.is_boolean()) return "bool";
  if (v.is_array()) return "array";
  if (v.is_object()) return "object";
  return "null";
}

inline std::string mismatch(const json& v, std::string_view name, std::string_view type) {
  return fmt::format("json: cannot unmarshal {} into field {} of type {}", kindOf(v), name, type);
}

inline bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Null: nothing happens. Another value that is not an object fails.
inline std::optional<std::string> decodeObject(const json& v, std::string_view typeName,
                                               std::initializer_list<Field> fields) {
  if (v.is_null()) return std::nullopt;
  if (!v.is_object()) return fmt::format("json: cannot unmarshal {} into value of type {}", kindOf(v), typeName);
  std::optional<std::string> first;
  for (const auto& [key, value] : v.items()) {
    for (const auto& f : fields) {
      if (!sameName(key, f.name)) continue;
      if (!value.is_null())
        if (auto e = f.set(value, f.name); e && !first) first = std::move(e);
      break;
    }
  }
  return first;
}

inline Setter text(std::string& out) {
  return [&out](const json& v, std::string_view name) -> std::optional<std::string> {
    if (!v.is_string()) return mismatch(v, name, "string");
    out = v.get<std::string>();
    return std::nullopt;
  };
}

inline Setter number(double& out) {
  return [&out](const json& v, std::string_view name) -> std::optional<std::string> {
    if (!v.is_number()) return mismatch(v, name, "float64");
    out = v.get<double>();
    return std::nullopt;
  };
}

inline Setter flex(int64_t& out) {
  return [&out](const json& v, std::string_view name) -> std::optional<std::string> {
    auto n = ai::flexInt(v.dump());
    if (!n) return fmt::format("field {}: {}", name, n.error().message);
    out = *n;
    return std::nullopt;
  };
}

// The text parsed as JSON; the error names the offset only, never the text.
inline std::optional<json> parse(std::string_view text, std::string& error) {
  try {
    return json::parse(text);
  } catch (const json::parse_error& e) {
    error = text.find_first_not_of(" \t\r\n") == std::string_view::npos
                ? std::string("unexpected end of JSON input")
                : fmt::format("invalid JSON at offset {}", e.byte);
  } catch (const json::exception& e) {
    error = e.what();
  }
  return std::nullopt;
}

}  // namespace movantra::features::ledger::lenient
