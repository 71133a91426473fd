#pragma once
// The monthly spend chart: one bar per month of a vehicle's ownership and,
// on a second axis, the running total since the first month.
#include <string>
#include <vector>

#include "i18n/i18n.hpp"
#include "model/analysis.hpp"
#include "model/civil.hpp"
#include "web/html.hpp"

namespace movantra::features::carcharts {

struct SpendPoint {
  std::string Label;  // YYYY-MM
  double Cost = 0;    // CHF, two decimals
  double Cum = 0;     // running total in CHF, two decimals
};

// The months of the ownership window (of the latest 41 years), in order.
std::vector<SpendPoint> carMonthlySpend(const model::CarAnalysis& car, model::Time now);
std::vector<SpendPoint> carMonthlySpend(const model::CarAnalysis& car);

// The option as JSON text; "{}" with fewer than two points. More than 24
// points add the zoom controls.
std::string buildMonthlySpendConfig(const i18n::Localizer& loc, const model::CarAnalysis& car, model::Time now);
std::string buildMonthlySpendConfig(const i18n::Localizer& loc, const model::CarAnalysis& car);
// The same from months worked out already.
std::string buildMonthlySpendConfig(const i18n::Localizer& loc, const std::vector<SpendPoint>& points);

// The chart element; nothing with fewer than two points.
void MonthlySpendChart(web::Html& h, const i18n::Localizer& loc, const model::CarAnalysis& car);
void MonthlySpendChart(web::Html& h, const i18n::Localizer& loc, const std::vector<SpendPoint>& points);

}  // namespace movantra::features::carcharts
