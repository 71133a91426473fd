#pragma once
// JSON schemas of tool records, built from the records' field tables, and
// the check of a value against such a schema.
//
//   auto in = mcp::object({
//       mcp::field("car_id", mcp::string(), "The car's id, as returned by list_cars."),
//       mcp::optionalField("limit", mcp::integer(), "Maximum rows to return."),
//   });
//   if (auto why = mcp::check(in, args)) ... // "limit: want integer"
//
// The check covers what these schemas use: type (one or a list), required
// and properties of objects, additionalProperties false or a schema, items
// of arrays, enum, maxLength of strings (in characters, as JSON Schema
// counts them: Unicode code points), and minimum and maximum of numbers. An
// integer is a whole number that a 64-bit signed integer holds (1e30 is not).
//
// Every string of an input schema has a length cap: one the field states
// (text(4096), a free text), or kMaxShortString for ids, codes, dates and
// other enum-like words, which capInputStrings adds to any string without one.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace movantra::mcp {

using json = nlohmann::ordered_json;

// Caps of input strings, in characters.
inline constexpr std::size_t kMaxShortString = 256;  // ids, codes, dates, enum-like words, names
inline constexpr std::size_t kMaxFreeText = 4096;    // descriptions and notes

json string();
// A string that is one of the values.
json enumOf(const std::vector<std::string>& values);
// A string of at most maxLength characters.
json text(std::size_t maxLength);
json integer();
// A whole number from min to max; the check refuses one outside.
json integer(int64_t min, int64_t max);
json number();
// A number from min to max.
json number(double min, double max);
json boolean();
json arrayOf(json items);
// An array that may also be null (a list left empty).
json nullableArrayOf(json items);
// An object of free keys whose values all follow values.
json mapOf(json values);

struct Field {
  std::string key;
  json schema;
  bool optional = false;
  std::string description;
};
inline Field field(std::string key, json schema, std::string description = {}) {
  return {std::move(key), std::move(schema), false, std::move(description)};
}
inline Field optionalField(std::string key, json schema, std::string description = {}) {
  return {std::move(key), std::move(schema), true, std::move(description)};
}

// An object schema: the non-optional keys are required; unknown keys are
// refused when closed.
json object(const std::vector<Field>& fields, bool closed = true);

// The schema with maxLength kMaxShortString on every string (properties,
// items, additional properties) that states none.
json capInputStrings(json schema);

// Why value does not fit schema ("limit: want integer"), or nothing.
std::optional<std::string> check(const json& schema, const json& value);

}  // namespace movantra::mcp
