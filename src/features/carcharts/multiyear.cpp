/*
 * Adds up the costs of one or more cars per calendar year, split into cost segments, and draws
 * them as stacked bars. costYears finds the years, multiYearSegData sorts the rollups' categories
 * into segments, and buildMultiYearConfig makes the option text. The config goes through segData,
 * which keeps the sums with the first car's analysis. Years and sums are matched by position, so
 * the same year list has to be used throughout.
 */
#include "features/carcharts/multiyear.hpp"

#include <algorithm>
#include <optional>

#include "charts/component.hpp"
#include "charts/option.hpp"
#include "features/carcharts/rollup.hpp"
#include "model/kinds.hpp"

namespace movantra::features::carcharts {

using charts::Option;
using model::CarAnalysis;
using model::Time;

namespace {

// The difference between last and first year, so at most 41 years are shown.
constexpr int kMaxYearSpan = 40;

std::string_view segmentColour(std::string_view seg) {
  if (seg == "upkeep") return "var(--clr-service-fill)";
  if (seg == "invest") return "var(--clr-upgrade-fill)";
  if (seg == "energy") return "var(--clr-fuel-fill)";
  return "var(--clr-fixed-fill)";
}

}  // namespace

// The kind's tab is tested before the upgrade kind. Whatever matches neither, including a category
// FindKind does not know, lands in upkeep, so no amount is lost from the bars.
std::string_view multiYearSegment(std::string_view category) {
  if (const auto* k = model::FindKind(category)) {
    if (k->tab == model::KindTab::FixedCosts) return "fixed";
    if (k->tab == model::KindTab::Energy) return "energy";
  }
  if (category == model::kind::kUpgrade) return "invest";
  return "upkeep";
}

std::vector<int> costYears(std::span<const CarAnalysis> cars, Time now) {
  std::optional<int> first, last;
  for (const auto& car : cars) {
    auto [start, end] = ownershipWindow(car, now);
    // A car without an ownership window would otherwise pull the first year back to that of the
    // default time.
    if (start == Time{}) continue;
    int s = localYear(start), e = localYear(end);
    first = first ? std::min(*first, s) : s;
    last = last ? std::max(*last, e) : e;
  }
  std::vector<int> years;
  if (!first || *last < *first) return years;
  // Keeps the latest years: 1970 to 2025 spans 55, so the first year becomes 1985.
  if (*last - *first > kMaxYearSpan) first = *last - kMaxYearSpan;
  // Years between two cars' windows are listed too, which keeps the axis free of gaps.
  for (int y = *first; y <= *last; ++y) years.push_back(y);
  return years;
}

std::vector<int> costYears(std::span<const CarAnalysis> cars) { return costYears(cars, chartClock()); }

std::map<std::string, std::vector<double>> multiYearSegData(std::span<const CarAnalysis> cars,
                                                            const std::vector<int>& years, Time now) {
  std::map<std::string, std::vector<double>> seg;
  // Each segment starts with one zero per year, so the additions below stay in range and a segment
  // without costs still has a full row.
  for (auto key : kMultiYearSegments) seg[std::string(key)].assign(years.size(), 0.0);
  const std::vector<CockpitRollup> rollups = cockpitRollups(cars, years, now);
  for (size_t i = 0; i < years.size(); ++i)
    for (const auto& [cat, amount] : rollups[i].ByCategory) seg[std::string(multiYearSegment(cat))][i] += amount;
  return seg;
}

namespace {

const char kOneCarSegTag = 0;

using SegData = std::map<std::string, std::vector<double>>;

// The segments of cars are kept with the first analysis, when it is kept,
// for the instant and the years asked for: the cars are the only run of
// that length that starts at it, and as fixed as it is.
SegData segData(std::span<const CarAnalysis> cars, const std::vector<int>& years, Time now) {
  // front() on an empty span is undefined, so this case is calculated directly and not kept.
  if (cars.empty()) return multiYearSegData(cars, years, now);
  // The key joins the number of cars, the instant and each year, as in "2;<ticks>,2023,2024".
  // Leaving one out would return sums that belong to another request.
  std::string key = std::to_string(cars.size()) + ';' + std::to_string(now.time_since_epoch().count());
  for (int y : years) key += ',' + std::to_string(y);
  return *cars.front().Kept.getAt<SegData>(&kOneCarSegTag, key, [&] { return multiYearSegData(cars, years, now); });
}

}  // namespace

std::map<std::string, std::vector<double>> multiYearSegData(std::span<const CarAnalysis> cars,
                                                            const std::vector<int>& years) {
  return segData(cars, years, chartClock());
}

std::string buildMultiYearConfig(const i18n::Localizer& loc, std::span<const CarAnalysis> cars,
                                 const std::vector<int>& years, Time now) {
  if (years.empty()) return std::string(charts::kEmptyOption);
  auto seg = segData(cars, years, now);

  Option labels = Option::array();
  for (int y : years) labels.push_back(std::to_string(y));
  Option legend = Option::array();
  Option series = Option::array();
  // Follows the fixed segment list, not the map's alphabetical order, so stack and legend keep the
  // same sequence.
  for (auto key : kMultiYearSegments) {
    const auto& sums = seg[std::string(key)];
    // A segment with no positive year is left out of both the legend and the series.
    if (std::none_of(sums.begin(), sums.end(), [](double v) { return v > 0; })) continue;
    Option data = Option::array();
    for (double v : sums) data.push_back(charts::value2(v));
    std::string name = loc.T("comparison.seg." + std::string(key));
    legend.push_back(name);
    // Bars with the same stack name are piled on one another; the name also has to equal the
    // legend entry for the two to be linked.
    series.push_back({{"name", name},
                      {"type", "bar"},
                      {"stack", "cost"},
                      {"data", std::move(data)},
                      {"itemStyle", {{"color", segmentColour(key)}}}});
  }

  Option o;
  o["tooltip"] = {{"trigger", "axis"}, {"axisPointer", {{"type", "shadow"}}}};
  // The legend below the plot, room for two of its rows on a narrow tile:
  // the axis's unit stands alone above the plot.
  o["legend"] = {{"data", std::move(legend)}, {"bottom", 0}, {"left", "center"}};
  o["grid"] = {{"left", "3%"}, {"right", "4%"}, {"bottom", 52}, {"top", 30}, {"containLabel", true}};
  o["xAxis"] = {{"type", "category"}, {"data", std::move(labels)}};
  o["yAxis"] = {{"type", "value"}, {"name", "CHF"}};
  o["series"] = std::move(series);
  return charts::optionText(o);
}

std::string buildMultiYearConfig(const i18n::Localizer& loc, std::span<const CarAnalysis> cars,
                                 const std::vector<int>& years) {
  return buildMultiYearConfig(loc, cars, years, chartClock());
}

void MultiYearCostChart(web::Html& h, const i18n::Localizer& loc, std::span<const CarAnalysis> cars,
                        const std::vector<int>& years) {
  // Without years the config would be the empty option, so no chart element is written.
  if (years.empty()) return;
  charts::chartComponent(h, buildMultiYearConfig(loc, cars, years));
}

}  // namespace movantra::features::carcharts
