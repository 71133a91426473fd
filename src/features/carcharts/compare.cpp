/*
 * Draws two years of cost buckets as nested rings with a legend for the current year.
 * pieCategoryOrder merges the categories of both years into one order, pieItems lays each year out
 * in that order, and buildCockpitPieConfig puts the rings into one chart option. CostPieCompare
 * decides first whether there is anything to compare and otherwise hands over to the single-year
 * pie.
 */
#include "features/carcharts/compare.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include "features/carcharts/pie.hpp"
#include "i18n/labels.hpp"

namespace movantra::features::carcharts {

using charts::Option;
using model::CostBucket;

std::vector<std::string> pieCategoryOrder(const std::vector<CostBucket>& current,
                                          const std::vector<CostBucket>& previous) {
  std::vector<std::string> order;
  // Current {fuel, tax} and previous {tax, tyres} give fuel, tax, tyres.
  for (const auto* list : {&current, &previous})
    for (const auto& b : *list)
      if (std::find(order.begin(), order.end(), b.Category) == order.end()) order.push_back(b.Category);
  return order;
}

// Every category in the order yields an item, so both rings have the same number of slices in the
// same sequence. The colour depends on the category alone and therefore matches across the years.
Option pieItems(const i18n::Localizer& loc, const std::vector<CostBucket>& buckets,
                const std::vector<std::string>& order) {
  std::map<std::string, double> amount;
  for (const auto& b : buckets) amount[b.Category] = b.Amount;
  Option items = Option::array();
  for (const auto& cat : order) {
    auto it = amount.find(cat);
    const double v = it == amount.end() ? 0 : std::round(it->second);
    // NaN and infinity become 0 before the cast, which would be undefined for them.
    items.push_back({{"value", std::isfinite(v) ? static_cast<int64_t>(v) : 0},
                     {"name", i18n::CostCategoryLabel(loc, cat)},
                     {"itemStyle", {{"color", categoryColorVar(cat)}}}});
  }
  return items;
}

std::string buildCockpitPieConfig(const i18n::Localizer& loc, const std::vector<CostBucket>& current,
                                  const std::vector<CostBucket>& previous, int currentYear, int previousYear) {
  const auto order = pieCategoryOrder(current, previous);
  auto ring = [&](int year, const std::vector<CostBucket>& buckets, const char* inner, const char* outer) {
    return Option{{"name", std::to_string(year)},
                  {"type", "pie"},
                  {"radius", {inner, outer}},
                  {"center", {"50%", "50%"}},
                  {"data", pieItems(loc, buckets, order)},
                  {"label", {{"show", false}}},
                  {"labelLine", {{"show", false}}},
                  {"itemStyle", {{"borderColor", "var(--surface-raised)"}, {"borderWidth", 1.5}}}};
  };
  Option inner = ring(previousYear, previous, "30%", "46%");
  // Set after the ring is built because only the previous year is faded; the shared lambda leaves
  // the opacity alone.
  inner["itemStyle"]["opacity"] = 0.42;
  Option o;
  o["series"] = {std::move(inner), ring(currentYear, current, "56%", "78%")};
  // ECharts fills in {a} with the series name, here the year, which tells the two rings apart in
  // the tooltip.
  o["tooltip"] = {{"trigger", "item"}, {"formatter", "{a} \u00b7 {b}: CHF {c} ({d}%)"}};
  o["legend"] = {{"show", false}};
  o["xAxis"] = {{"show", false}};
  o["yAxis"] = {{"show", false}};
  o["title"] = {{{"text", std::to_string(currentYear)},
                 {"left", "center"},
                 {"top", "42%"},
                 {"textStyle", {{"color", "var(--text-2)"}, {"fontSize", 14}, {"fontWeight", 600}}}},
                {{"text", std::to_string(previousYear)},
                 {"left", "center"},
                 {"top", "53%"},
                 {"textStyle", {{"color", "var(--text-4)"}, {"fontSize", 11}}}}};
  return charts::optionText(o);
}

// Takes previous before current, the reverse of buildCockpitPieConfig. Both lists have the same
// type, so a swapped call still compiles.
void CostPieCompare(web::Html& h, const i18n::Localizer& loc, const std::vector<CostBucket>& previous,
                    const std::vector<CostBucket>& current, bool showAmounts, int currentYear, int previousYear) {
  const double curTotal = bucketsTotal(current);
  // Written as negated comparisons so that a NaN total also takes the fallback.
  if (!(bucketsTotal(previous) > 0) || !(curTotal > 0)) {
    renderBreakdownPie(h, loc, current, showAmounts, "");
    return;
  }
  h.el("div", {{"class", "cost-pie-container"}}, [&] {
    h.el("qv-echarts", {{"class", "cost-pie-echarts"},
                        {"option", buildCockpitPieConfig(loc, current, previous, currentYear, previousYear)}});
    h.el("div", {{"class", "cost-pie-legend"}}, [&] {
      // A category that only the previous year has appears in the inner ring but gets no row here.
      for (const auto& b : current) pieLegendRow(h, loc, b, curTotal, showAmounts);
    });
  });
}

}  // namespace movantra::features::carcharts
