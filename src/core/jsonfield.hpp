#pragma once
// Reading one member of a JSON object into a field, with the rules of the
// encoders that write what the program reads back (stored records, the page's
// signals, request bodies): an absent member or null leaves the field as it
// is, a value of the wrong type is an error naming the member, unknown members
// are ignored. A whole number must come as an integer within int64_t; 12.5 is
// no whole number and 2^63 is out of range. Callers that only need to know
// whether a member decoded test the Result as a bool.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.hpp"

namespace movantra {

// The member key of obj, or nullptr when it is absent or null (or obj is no
// object).
inline const nlohmann::json* presentField(const nlohmann::json& obj, std::string_view key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return nullptr;
  return &*it;
}

// The value as an int64_t: false when it is no integer or above INT64_MAX.
inline bool wholeNumberOf(const nlohmann::json& v, int64_t& out) {
  if (!v.is_number_integer()) return false;
  if (v.is_number_unsigned() && v.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return false;
  out = v.get<int64_t>();
  return true;
}

inline Result<void> readField(const nlohmann::json& obj, std::string_view key, std::string& out) {
  auto* v = presentField(obj, key);
  if (!v) return ok();
  if (!v->is_string()) return fail("{}: not a text", key);
  out = v->get<std::string>();
  return ok();
}

inline Result<void> readField(const nlohmann::json& obj, std::string_view key, std::optional<std::string>& out) {
  auto* v = presentField(obj, key);
  if (!v) return ok();
  if (!v->is_string()) return fail("{}: not a text", key);
  out = v->get<std::string>();
  return ok();
}

inline Result<void> readField(const nlohmann::json& obj, std::string_view key, bool& out) {
  auto* v = presentField(obj, key);
  if (!v) return ok();
  if (!v->is_boolean()) return fail("{}: not a boolean", key);
  out = v->get<bool>();
  return ok();
}

inline Result<void> readField(const nlohmann::json& obj, std::string_view key, std::optional<double>& out) {
  auto* v = presentField(obj, key);
  if (!v) return ok();
  if (!v->is_number()) return fail("{}: not a number", key);
  out = v->get<double>();
  return ok();
}

inline Result<void> readField(const nlohmann::json& obj, std::string_view key, double& out) {
  std::optional<double> v;
  if (auto r = readField(obj, key, v); !r) return r;
  if (v) out = *v;
  return ok();
}

inline Result<void> readField(const nlohmann::json& obj, std::string_view key, std::optional<int64_t>& out) {
  auto* v = presentField(obj, key);
  if (!v) return ok();
  if (!v->is_number_integer()) return fail("{}: not a whole number", key);
  int64_t n = 0;
  if (!wholeNumberOf(*v, n)) return fail("{}: out of range", key);
  out = n;
  return ok();
}

inline Result<void> readField(const nlohmann::json& obj, std::string_view key, int64_t& out) {
  std::optional<int64_t> v;
  if (auto r = readField(obj, key, v); !r) return r;
  if (v) out = *v;
  return ok();
}

// A list of texts; a null item reads as an empty text. The list replaces out.
inline Result<void> readField(const nlohmann::json& obj, std::string_view key, std::vector<std::string>& out) {
  auto* v = presentField(obj, key);
  if (!v) return ok();
  if (!v->is_array()) return fail("{}: not a list", key);
  std::vector<std::string> items;
  items.reserve(v->size());
  for (const auto& e : *v) {
    if (e.is_null()) {
      items.emplace_back();
      continue;
    }
    if (!e.is_string()) return fail("{}: not a list of texts", key);
    items.push_back(e.get<std::string>());
  }
  out = std::move(items);
  return ok();
}

}  // namespace movantra
