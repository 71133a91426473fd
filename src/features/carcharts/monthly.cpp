/*
 * Produces a car's spend month by month with a running total, and draws it as bars plus a line on
 * a second axis. monthlySpendOf walks the ownership window using the yearly rollups,
 * carMonthlySpend keeps its result with the analysis, and buildMonthlySpendConfig turns the points
 * into option text. The overloads without an instant take it from chartClock, and those given
 * points skip the calculation.
 */
#include "features/carcharts/monthly.hpp"

#include <cstdio>

#include "charts/component.hpp"
#include "charts/option.hpp"
#include "features/carcharts/multiyear.hpp"
#include "features/carcharts/rollup.hpp"

namespace movantra::features::carcharts {

using charts::Option;
using model::CarAnalysis;
using model::Time;

namespace {

constexpr size_t kZoomAbove = 24;

std::string monthLabel(int year, int month) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d", year, month);
  return buf;
}

}  // namespace

namespace {

// Only the address matters: it identifies this kind of kept result, so the value is not read.
const char kMonthlySpendTag = 0;

std::vector<SpendPoint> monthlySpendOf(const CarAnalysis& car, Time now) {
  std::vector<SpendPoint> points;
  auto [start, end] = ownershipWindow(car, now);
  // A default start time means the car has no ownership window, and so no months.
  if (start == Time{}) return points;
  const std::span<const CarAnalysis> one(&car, 1);
  double running = 0;
  const std::vector<int> years = costYears(one, now);
  // The rollups are read by the same index as the years: rollups[i] holds the twelve months of
  // years[i].
  const std::vector<CockpitRollup> rollups = cockpitRollups(one, years, now);
  for (size_t i = 0; i < years.size(); ++i) {
    const int year = years[i];
    const CockpitRollup& r = rollups[i];
    for (int m = 1; m <= 12; ++m) {
      // For December this asks for month 13 and relies on localMonthStart to carry that into
      // January of the next year.
      Time monthStart = localMonthStart(year, m), monthEnd = localMonthStart(year, m + 1);
      if (monthEnd < start || monthStart > end) continue;
      const double amount = r.Monthly[static_cast<size_t>(m - 1)];
      // Adds the unrounded amount, so rounding does not pile up: three months of 0.333 end at
      // 1.00, while their rounded costs would give 0.99. A month skipped above does not enter the
      // total either.
      running += amount;
      points.push_back({monthLabel(year, m), charts::round2(amount), charts::round2(running)});
    }
  }
  return points;
}

}  // namespace

// The instant's tick count is the key, so a different now gets its own result. The caller receives
// a copy of the kept points.
std::vector<SpendPoint> carMonthlySpend(const CarAnalysis& car, Time now) {
  // Kept with a kept analysis for the instant asked for (the pages ask for
  // the minute of the clock).
  return *car.Kept.getAt<std::vector<SpendPoint>>(&kMonthlySpendTag, std::to_string(now.time_since_epoch().count()),
                                                  [&] { return monthlySpendOf(car, now); });
}

std::vector<SpendPoint> carMonthlySpend(const CarAnalysis& car) { return carMonthlySpend(car, chartClock()); }

std::string buildMonthlySpendConfig(const i18n::Localizer& loc, const CarAnalysis& car, Time now) {
  return buildMonthlySpendConfig(loc, carMonthlySpend(car, now));
}

std::string buildMonthlySpendConfig(const i18n::Localizer& loc, const std::vector<SpendPoint>& points) {
  if (points.size() < 2) return std::string(charts::kEmptyOption);
  const std::string barName = loc.T("chart.monthly_spend");
  const std::string lineName = loc.T("chart.spend_cumulative");
  Option labels = Option::array(), costs = Option::array(), cums = Option::array();
  for (const auto& p : points) {
    labels.push_back(axisDate(loc, p.Label));
    costs.push_back(charts::value2(p.Cost));
    cums.push_back(charts::value2(p.Cum));
  }
  // 24 points still fit without zoom controls; the 25th brings them in.
  const bool zoom = points.size() > kZoomAbove;

  Option o;
  o["tooltip"] = {{"trigger", "axis"}};
  // The legend below the plot: the axis's unit stands alone above it.
  o["legend"] = {{"data", {barName, lineName}}, {"bottom", 0}, {"left", "center"}};
  // The months a little lower than usual, clear of the two axes' "0".
  o["xAxis"] = {
      {"type", "category"}, {"data", std::move(labels)}, {"axisLabel", {{"hideOverlap", true}, {"margin", 14}}}};
  // The order fixes the axis numbers: the bars use axis 0 by default and the line names axis 1. A
  // shared scale would flatten the monthly bars as the total grows.
  o["yAxis"] = {{{"type", "value"}, {"name", "CHF"}},
                {{"type", "value"}, {"position", "right"}, {"splitLine", {{"show", false}}}}};
  o["series"] = {{{"name", barName},
                  {"type", "bar"},
                  {"data", std::move(costs)},
                  {"itemStyle", {{"color", "var(--clr-service-fill)"}, {"borderRadius", {2, 2, 0, 0}}}}},
                 {{"name", lineName},
                  {"type", "line"},
                  {"yAxisIndex", 1},
                  {"data", std::move(cums)},
                  {"smooth", true},
                  {"symbol", "none"},
                  {"lineStyle", {{"width", 2}, {"color", "var(--accent)"}}},
                  {"itemStyle", {{"color", "var(--accent)"}}}}};
  if (zoom) {
    // The inside control has no visible part; the slider does, and sits above the legend.
    o["dataZoom"] = {
        {{"type", "inside"}},
        {{"type", "slider"}, {"height", 14}, {"bottom", 30}, {"handleStyle", {{"color", "var(--accent)"}}}}};
  }
  // The slider covers 30 to 44 from the bottom, so a margin of 56 keeps the plot clear of it.
  // Without it, 30 is enough for the legend.
  o["grid"] = {{"left", "2%"}, {"right", "3%"}, {"bottom", zoom ? 56 : 30}, {"top", "14%"}, {"containLabel", true}};
  return charts::optionText(o);
}

std::string buildMonthlySpendConfig(const i18n::Localizer& loc, const CarAnalysis& car) {
  return buildMonthlySpendConfig(loc, car, chartClock());
}

void MonthlySpendChart(web::Html& h, const i18n::Localizer& loc, const CarAnalysis& car) {
  MonthlySpendChart(h, loc, carMonthlySpend(car));
}

void MonthlySpendChart(web::Html& h, const i18n::Localizer& loc, const std::vector<SpendPoint>& points) {
  std::string option = buildMonthlySpendConfig(loc, points);
  // Leaves the decision about too few points to the config builder, so the limit stands in one
  // place.
  if (option == charts::kEmptyOption) return;
  charts::chartComponent(h, option);
}

}  // namespace movantra::features::carcharts
