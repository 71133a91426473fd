/*
 * Turns numbers into JSON values and a finished option into text. Dated points go through value2
 * and so through round2, which keeps rounding and null handling alike.
 */
#include "charts/option.hpp"

#include <cmath>

namespace movantra::charts {

double round2(double v) {
  if (!std::isfinite(v)) return v;
  double r = std::round(v * 100) / 100;
  // -0.001 rounds to -0, which equals 0 and becomes plain 0.0.
  return r == 0 ? 0.0 : r;  // no "-0" in an option
}

Option value2(std::optional<double> v) {
  if (!v || !std::isfinite(*v)) return nullptr;
  return round2(*v);
}

Option datedPoint(std::string_view date, std::optional<double> v) {
  return Option::array({std::string(date), value2(v)});
}

std::string optionText(const Option& option) {
  if (!option.is_object() || option.empty()) return std::string(kEmptyOption);
  try {
    // Strict handling makes dump throw on invalid UTF-8.
    return option.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
  } catch (const nlohmann::ordered_json::exception&) {
    return std::string(kEmptyOption);
  }
}

}  // namespace movantra::charts
