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
// of arrays, and enum.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace movantra::mcp {

using json = nlohmann::ordered_json;

json string();
json integer();
json number();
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

// Why value does not fit schema ("limit: want integer"), or nothing.
std::optional<std::string> check(const json& schema, const json& value);

}  // namespace movantra::mcp
