#pragma once
// The cost breakdown pie: an inline SVG pie with a legend beside it, drawn on
// the server. Each slice of a vehicle's pie links to the tab of the vehicle
// page where that category's costs are kept. The colours, legend rows and
// percentage texts are shared with the year comparison donut.
#include <string>
#include <string_view>
#include <vector>

#include "i18n/i18n.hpp"
#include "model/analysis.hpp"
#include "web/html.hpp"

namespace movantra::features::carcharts {

// The sum of all amounts, unrounded (0 for none).
double bucketsTotal(const std::vector<model::CostBucket>& buckets);

// The fill colour of a cost category, as var(--token).
std::string_view categoryColorVar(std::string_view category);

// The path data of one slice around (cx, cy), angles in degrees clockwise
// from 12 o'clock; empty for a sweep of 0 or less. A sweep of a full turn
// draws the whole disc as two half arcs (an arc between equal points draws
// nothing).
std::string buildPieSlicePath(double cx, double cy, double r, double start, double sweep);

// The SVG markup of all slices; empty when the total is 0 or less. With a
// carID each slice links to that vehicle's page.
std::string buildPieSlices(const i18n::Localizer& loc, const std::vector<model::CostBucket>& buckets,
                           std::string_view carID);

// The share of part in total: one decimal below 1 %, else none (halves to
// even); "0%" when the total is 0 or less.
std::string formatPercentage(double part, double total);

// One legend row: swatch, label, the amount with showAmounts, share in total.
void pieLegendRow(web::Html& h, const i18n::Localizer& loc, const model::CostBucket& b, double total, bool showAmounts);

// Pie and legend; nothing at all when the total is 0 or less.
void renderBreakdownPie(web::Html& h, const i18n::Localizer& loc, const std::vector<model::CostBucket>& buckets,
                        bool showAmounts, std::string_view carID);

// The pie of one vehicle's running costs, its slices linked to its page.
void CostPieChart(web::Html& h, const i18n::Localizer& loc, const model::CarAnalysis& car);

}  // namespace movantra::features::carcharts
