#pragma once
// What one or several vehicles cost per calendar year, as stacked bars of
// four segments: upkeep, investments, energy and fixed costs.
#include <map>
#include <string>
#include <string_view>
#include <span>
#include <vector>

#include "i18n/i18n.hpp"
#include "model/analysis.hpp"
#include "model/civil.hpp"
#include "web/html.hpp"

namespace movantra::features::carcharts {

// The segment keys in series order.
inline constexpr std::string_view kMultiYearSegments[] = {"upkeep", "invest", "energy", "fixed"};
// The segment of a roll-up category: "fixed", "energy", "invest" or "upkeep".
std::string_view multiYearSegment(std::string_view category);

// The calendar years the cars' ownership windows cover, ascending and at
// most the latest 41; empty when no car has a window.
std::vector<int> costYears(std::span<const model::CarAnalysis> cars, model::Time now);
std::vector<int> costYears(std::span<const model::CarAnalysis> cars);

// Segment key -> one unrounded sum per year of years (all four keys).
std::map<std::string, std::vector<double>> multiYearSegData(std::span<const model::CarAnalysis> cars,
                                                            const std::vector<int>& years, model::Time now);
std::map<std::string, std::vector<double>> multiYearSegData(std::span<const model::CarAnalysis> cars,
                                                            const std::vector<int>& years);

// The chart option as JSON text; "{}" without years.
std::string buildMultiYearConfig(const i18n::Localizer& loc, std::span<const model::CarAnalysis> cars,
                                 const std::vector<int>& years, model::Time now);
std::string buildMultiYearConfig(const i18n::Localizer& loc, std::span<const model::CarAnalysis> cars,
                                 const std::vector<int>& years);

// The chart element; nothing at all without years. Pass costYears of the
// same cars.
void MultiYearCostChart(web::Html& h, const i18n::Localizer& loc, std::span<const model::CarAnalysis> cars,
                        const std::vector<int>& years);

}  // namespace movantra::features::carcharts
