/*
 * Turns a car's cost per kilometre into the option text of a half-circle gauge and writes it to
 * the page as a chart element. BenchmarkGaugeChart decides whether the car gets a gauge and hands
 * over to buildBenchmarkGaugeConfig, which takes the scale end from gaugeMax and the caption from
 * benchmarkLevel. The coloured bands and the level word rest on the same two edges, so changing an
 * edge moves both together.
 */
#include "features/carcharts/gauge.hpp"

#include <cmath>

#include "charts/component.hpp"
#include "charts/option.hpp"

namespace movantra::features::carcharts {

using charts::Option;

namespace {

constexpr double kLowEdge = 0.35;
constexpr double kHighEdge = 0.75;
// Ten times a value computed just above a tenth (0.1 * 11 = 1.1000000000000001)
// is still that tenth.
constexpr double kTenthTolerance = 1e-9;

// The message key of a level, written out so the catalogue check sees it.
const char* levelKey(const std::string& level) {
  if (level == "low") return "chart.benchmark_level_low";
  if (level == "high") return "chart.benchmark_level_high";
  return "chart.benchmark_level_moderate";
}

}  // namespace

bool isCHF(const model::CarAnalysis& car) { return car.Car.Currency.empty() || car.Car.Currency == "CHF"; }

std::string benchmarkLevel(double v) {
  // Both edges belong to the middle level: exactly 0.35 and exactly 0.75 are moderate.
  if (v < kLowEdge) return "low";
  if (v > kHighEdge) return "high";
  return "moderate";
}

// At 1.23 this is ceil(12.3) / 10 = 1.3. The result is at least 1, so the two band edges, divided
// by it as shares of the dial, stay below 1 and in ascending order.
double gaugeMax(double v) { return v <= 1 ? 1.0 : std::ceil(10 * v - kTenthTolerance) / 10; }

std::string buildBenchmarkGaugeConfig(const i18n::Localizer& loc, const model::CarAnalysis& car) {
  const double v = car.AdjTotalPerKmEconomic;
  if (!std::isfinite(v) || v <= 0) return std::string(charts::kEmptyOption);
  const double m = gaugeMax(v);
  Option gauge = {
      {"type", "gauge"},
      {"min", 0},
      {"max", m},
      {"startAngle", 180},
      {"endAngle", 0},
      {"radius", "78%"},
      {"center", {"50%", "57%"}},
      {"axisLine",
       {{"lineStyle",
         {{"width", 14},
          {"color",
           {{kLowEdge / m, "var(--clr-sell-fill)"},
            {kHighEdge / m, "var(--clr-fuel-fill)"},
            {1, "var(--clr-repair-fill)"}}}}}}},
      {"pointer", {{"width", 4}, {"length", "52%"}, {"itemStyle", {{"color", "var(--text-2)"}}}}},
      {"anchor", {{"show", true}, {"size", 8}, {"itemStyle", {{"color", "var(--text-2)"}}}}},
      {"axisTick", {{"show", false}}},
      {"splitLine", {{"show", false}}},
      {"axisLabel", {{"show", false}}},
      {"detail",
       {{"formatter", "{value} CHF/km"}, {"offsetCenter", {0, "42%"}}, {"fontSize", 17}, {"color", "var(--text-2)"}}},
      {"title", {{"offsetCenter", {0, "68%"}}, {"fontSize", 12}, {"color", "var(--text-3)"}}},
      {"data", {{{"value", charts::round2(v)}, {"name", loc.T(levelKey(benchmarkLevel(v)))}}}}};
  Option o;
  o["series"] = Option::array({std::move(gauge)});
  return charts::optionText(o);
}

void BenchmarkGaugeChart(web::Html& h, const i18n::Localizer& loc, const model::CarAnalysis& car) {
  // The negated comparison also turns away NaN, which a plain test for 0 or less would let
  // through.
  if (!(car.AdjTotalPerKmEconomic > 0) || !isCHF(car)) return;
  charts::chartComponent(h, buildBenchmarkGaugeConfig(loc, car));
}

}  // namespace movantra::features::carcharts
