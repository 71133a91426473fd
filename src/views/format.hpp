#pragma once
// Numbers in the reader's locale and the labels and icons of stored vehicle
// keys. Every lookup compares the whole key, byte for byte.
#include <cstdint>
#include <string>
#include <string_view>

#include "i18n/i18n.hpp"
#include "model/car.hpp"
#include "model/value.hpp"

namespace movantra::views {

// The amount grouped with the given decimals, without currency sign.
std::string formatCHF(const i18n::Localizer& loc, double amount, int decimals);
std::string formatInt(const i18n::Localizer& loc, int64_t n);
// Plain decimal text, never grouped.
std::string formatFloat(const i18n::Localizer& loc, double x, int decimals);
// Digits grouped in threes: "," in English, the apostrophe otherwise.
std::string formatThousands(const i18n::Localizer& loc, int64_t n);

// Vehicle groups "car", "moto", "rv", "truck", "trailer"; any other value
// takes the row of "car".
std::string vehicleGroupLabel(const i18n::Localizer& loc, std::string_view group);
std::string vehicleGroupIcon(std::string_view group);
// The label of a body style; a key outside the table comes back unchanged.
std::string formatCategory(const i18n::Localizer& loc, std::string_view bodyStyle);
// The sprite icon of the car's body style, else of its vehicle group.
std::string categoryIcon(const model::Car& car);
// The label of a comparison metric; an unknown metric gives the "all_in" label.
std::string comparisonMetricLabel(const i18n::Localizer& loc, std::string_view metric);
// How a sell estimate was made: collector value, estimated, or manual.
std::string sellEstimateMethodLabel(const i18n::Localizer& loc, const model::SellPriceEstimate& e);

}  // namespace movantra::views
