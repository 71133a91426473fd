/*
 * Builds JSON schemas as ordinary ordered JSON values and tests values against them. The builders
 * nest freely: the result of one can be the items, map values or field schema of another. The
 * check walks schema and value side by side, carries the path of the current spot for its message,
 * and stops at the first mismatch. Nothing is shared between calls, so a schema is only data that
 * the caller keeps.
 */
#include "mcp/schema.hpp"

#include "mcp/args.hpp"

#include <cmath>

#include <fmt/format.h>

namespace movantra::mcp {

json string() { return {{"type", "string"}}; }
json enumOf(const std::vector<std::string>& values) { return {{"type", "string"}, {"enum", values}}; }
json text(std::size_t maxLength) { return {{"type", "string"}, {"maxLength", maxLength}}; }
json integer() { return {{"type", "integer"}}; }
json integer(int64_t min, int64_t max) { return {{"type", "integer"}, {"minimum", min}, {"maximum", max}}; }
json number() { return {{"type", "number"}}; }
json number(double min, double max) { return {{"type", "number"}, {"minimum", min}, {"maximum", max}}; }
json boolean() { return {{"type", "boolean"}}; }
json arrayOf(json items) { return {{"type", "array"}, {"items", std::move(items)}}; }
// A null passes the type list and then skips the items step in checkAt, which runs for arrays
// only.
json nullableArrayOf(json items) { return {{"type", json::array({"null", "array"})}, {"items", std::move(items)}}; }
// With no properties listed, checkAt tests each key's value against additionalProperties.
json mapOf(json values) { return {{"type", "object"}, {"additionalProperties", std::move(values)}}; }

// Keys keep the order of fields. Without closed, additionalProperties is left out altogether, and
// checkAt then lets unknown keys through without looking at their values.
json object(const std::vector<Field>& fields, bool closed) {
  json props = json::object();
  json required = json::array();
  for (const auto& f : fields) {
    // The description goes on a copy, so one schema can serve several fields with different
    // descriptions.
    json s = f.schema;
    if (!f.description.empty()) s["description"] = f.description;
    props[f.key] = std::move(s);
    if (!f.optional) required.push_back(f.key);
  }
  json out = {{"type", "object"}, {"properties", std::move(props)}};
  if (!required.empty()) out["required"] = std::move(required);
  if (closed) out["additionalProperties"] = false;
  return out;
}

namespace {

// Also true when the name is one entry of a type list, so capInputStrings caps a string that may
// be null as well.
bool typeIs(const json& schema, std::string_view name) {
  auto t = schema.find("type");
  if (t == schema.end()) return false;
  if (t->is_string()) return *t == name;
  if (t->is_array())
    for (const auto& one : *t)
      if (one == name) return true;
  return false;
}

// Code points of a UTF-8 text: every byte that does not continue a sequence.
std::size_t characters(const std::string& s) {
  // Continuation bytes have the form 10xxxxxx. For "é", the bytes C3 A9, C3 masks to C0 and
  // counts, A9 masks to 80 and does not, which gives 1.
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// An unknown type name matches no value, so a misspelt type in a schema refuses everything.
bool hasType(const json& v, const std::string& t) {
  if (t == "string") return v.is_string();
  if (t == "boolean") return v.is_boolean();
  if (t == "null") return v.is_null();
  if (t == "object") return v.is_object();
  if (t == "array") return v.is_array();
  if (t == "number") return v.is_number() && (!v.is_number_float() || std::isfinite(v.get<double>()));
  // The same conversion that Args::integer uses, so a value accepted here also reads as an integer
  // there: 3.0 passes, 2.5 does not.
  if (t == "integer") return asInt64(v).has_value();
  return false;
}

std::string at(const std::string& path) { return path.empty() ? "arguments" : path; }

// Returns the first mismatch, or nothing. A schema that is not an object, such as true, places no
// limit on the value. The type is tested first; the later steps each apply only to the kind of
// value they concern.
std::optional<std::string> checkAt(const json& schema, const json& value, const std::string& path) {
  if (!schema.is_object()) return std::nullopt;
  if (auto t = schema.find("type"); t != schema.end()) {
    bool fits = false;
    std::string want;
    if (t->is_string()) {
      fits = hasType(value, t->get<std::string>());
      want = t->get<std::string>();
    } else if (t->is_array()) {
      for (const auto& one : *t) {
        // The loop runs on after a match so that want names every type, as in "null or array".
        fits = fits || hasType(value, one.get<std::string>());
        want += (want.empty() ? "" : " or ") + one.get<std::string>();
      }
    }
    if (!fits) return fmt::format("{}: want {}", at(path), want);
  }
  if (auto e = schema.find("enum"); e != schema.end() && e->is_array()) {
    bool found = false;
    std::string allowed;
    for (const auto& one : *e) {
      found = found || one == value;
      allowed += (allowed.empty() ? "" : ", ") + (one.is_string() ? one.get<std::string>() : one.dump());
    }
    if (!found) return fmt::format("{}: not one of the allowed values ({})", at(path), allowed);
  }
  // Both bounds are inclusive: with integer(1, 100), 1 and 100 pass and 0 gives "want integer from
  // 1 to 100". A bound that the schema lacks shows as "-".
  if (value.is_number()) {
    auto below = schema.find("minimum"), above = schema.find("maximum");
    bool under = below != schema.end() && below->is_number() && value < *below;
    bool over = above != schema.end() && above->is_number() && value > *above;
    if (under || over)
      return fmt::format("{}: want {} from {} to {}", at(path), typeIs(schema, "integer") ? "integer" : "number",
                         below != schema.end() ? below->dump() : "-", above != schema.end() ? above->dump() : "-");
  }
  if (auto m = schema.find("maxLength"); m != schema.end() && m->is_number_integer() && value.is_string()) {
    auto cap = m->get<int64_t>();
    if (int64_t(characters(value.get_ref<const std::string&>())) > cap)
      return fmt::format("{}: longer than {} characters", at(path), cap);
  }
  if (value.is_object()) {
    auto props = schema.find("properties");
    // Only presence counts here. A required key holding null is present, and its own schema
    // decides whether null fits.
    if (auto req = schema.find("required"); req != schema.end()) {
      for (const auto& k : *req)
        if (!value.contains(k.get<std::string>()))
          return fmt::format("{}: missing required property {}", at(path), k.dump());
    }
    auto extra = schema.find("additionalProperties");
    for (const auto& [k, v] : value.items()) {
      // Top-level keys stand alone and deeper ones are joined by dots, as in "filter.limit".
      std::string sub = path.empty() ? k : path + "." + k;
      if (props != schema.end() && props->contains(k)) {
        if (auto why = checkAt((*props)[k], v, sub)) return why;
      } else if (extra != schema.end()) {
        // False refuses the key; true falls through to checkAt, which accepts any value for a
        // schema that is not an object.
        if (extra->is_boolean() && !extra->get<bool>())
          return fmt::format("{}: unexpected property {}", at(path), json(k).dump());
        if (auto why = checkAt(*extra, v, sub)) return why;
      }
    }
  }
  if (value.is_array()) {
    if (auto items = schema.find("items"); items != schema.end()) {
      for (size_t i = 0; i < value.size(); ++i)
        if (auto why = checkAt(*items, value[i], fmt::format("{}[{}]", at(path), i))) return why;
    }
  }
  return std::nullopt;
}

}  // namespace

// Works through nested schemas and hands back the changed copy. A maxLength already there is kept,
// so a second pass changes nothing.
json capInputStrings(json schema) {
  if (!schema.is_object()) return schema;
  // This insertion has to come before the lookups below: ordered_json keeps its members in a
  // vector, and adding one can invalidate iterators into it.
  if (typeIs(schema, "string") && !schema.contains("maxLength")) schema["maxLength"] = kMaxShortString;
  if (auto p = schema.find("properties"); p != schema.end() && p->is_object())
    for (auto& [k, v] : p->items()) v = capInputStrings(std::move(v));
  // A boolean additionalProperties is no schema and stays as it is.
  for (const char* key : {"items", "additionalProperties"})
    if (auto sub = schema.find(key); sub != schema.end() && sub->is_object()) *sub = capInputStrings(std::move(*sub));
  return schema;
}

std::optional<std::string> check(const json& schema, const json& value) { return checkAt(schema, value, ""); }

}  // namespace movantra::mcp
