#pragma once
// Chart options: the JSON tree of one chart-library option as the chart
// builders make it, and the rules they all share. A builder fills an Option
// and hands it to optionText; the chart element (chartComponent) carries the
// text to the page.
//
//   charts::Option o;
//   o["xAxis"] = {{"type", "category"}, {"data", labels}};
//   o["series"].push_back({{"type", "bar"}, {"data", values}});
//   return charts::optionText(o);
//
// Include only where options are built: it brings in nlohmann/json.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace movantra::charts {

// Members keep the order in which they were set.
using Option = nlohmann::ordered_json;

// The text of an option that draws nothing.
inline constexpr std::string_view kEmptyOption = "{}";

// v rounded to two decimals, halves away from zero (2.345 -> 2.35,
// -2.345 -> -2.35); a value that is not finite comes back unchanged.
double round2(double v);

// A money, price or consumption value as it enters an option: rounded with
// round2, or JSON null when there is no value or it is not finite.
Option value2(std::optional<double> v);

// A dated point: ["YYYY-MM-DD", value2(v)].
Option datedPoint(std::string_view date, std::optional<double> v);

// The option as compact JSON text; "{}" when it is not an object, is an
// empty object, or cannot be written (text that is not UTF-8).
std::string optionText(const Option& option);

}  // namespace movantra::charts
