#pragma once
// The benchmark gauge: a vehicle's all-in cost per kilometre on a half-circle
// dial with bands for cheap, average and expensive. The bands are in Swiss
// francs, so only vehicles kept in CHF get one.
#include <string>

#include "i18n/i18n.hpp"
#include "model/analysis.hpp"
#include "web/html.hpp"

namespace movantra::features::carcharts {

// True when the vehicle's currency is empty or exactly "CHF".
bool isCHF(const model::CarAnalysis& car);

// "low" below 0.35, "high" above 0.75, else "moderate".
std::string benchmarkLevel(double perKm);

// The scale end: 1 up to 1 CHF/km, else the value rounded up to a tenth.
double gaugeMax(double perKm);

// The option as JSON text; "{}" when the value is 0 or less or not finite.
std::string buildBenchmarkGaugeConfig(const i18n::Localizer& loc, const model::CarAnalysis& car);

// The chart element for a CHF vehicle with a value above 0; else nothing.
void BenchmarkGaugeChart(web::Html& h, const i18n::Localizer& loc, const model::CarAnalysis& car);

}  // namespace movantra::features::carcharts
