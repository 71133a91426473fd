#include "features/carcharts/perkm.hpp"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <optional>

#include "charts/component.hpp"
#include "charts/option.hpp"
#include "features/carcharts/rollup.hpp"

namespace movantra::features::carcharts {

using charts::Option;
using model::CarAnalysis;
using model::Time;

namespace {

constexpr double kHoursPerYear = 8766;

// The local calendar date of an instant as YYYY-MM-DD.
std::string localDate(Time t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(std::chrono::time_point_cast<std::chrono::seconds>(t));
  std::tm tm{};
  localtime_r(&secs, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

}  // namespace

std::vector<CostPerKmPoint> getCostPerKmTimeline(const CarAnalysis& car, Time now) {
  std::vector<CostPerKmPoint> points;
  if (car.Entries.size() < 2 || car.KmStart == 0) return points;

  double yearlyFixed = 0;
  if (car.YearsHeld > 0) {
    for (const auto& [cat, amount] : car.FixedByCategory)
      if (cat != "parking_fixed") yearlyFixed += amount;
    yearlyFixed /= car.YearsHeld;
  }
  double vehicleCost = 0;
  std::optional<Time> bought;
  // Before any purchase entry there is no start to accrue fixed costs from.
  auto point = [&](Time at, std::string date, int64_t km) {
    const double distance = static_cast<double>(km - car.KmStart);
    const double fixed = car.YearsHeld > 0 && bought ? model::hoursBetween(*bought, at) / kHoursPerYear * yearlyFixed
                                                     : 0;
    const double net = (vehicleCost + fixed) / distance;
    points.push_back({std::move(date), km, vehicleCost / distance, net, net + car.FuelCostPerKm});
  };

  for (const auto& e : car.Entries) {
    if (e.Category == "buy") {
      vehicleCost += e.Amount;
      bought = e.Date;
      continue;
    }
    if (e.Category == "sell") {
      vehicleCost -= e.Amount;
    } else if (e.Category != "fuel" && e.Category != "electricity") {
      vehicleCost += e.Amount;
    }
    if (e.Km - car.KmStart <= 0) continue;
    point(e.Date, model::formatDate(e.Date), e.Km);
  }
  if (!car.IsSold && car.Car.CurrentKm && *car.Car.CurrentKm > car.KmStart)
    point(now, localDate(now), *car.Car.CurrentKm);
  return points;
}

std::vector<CostPerKmPoint> getCostPerKmTimeline(const CarAnalysis& car) {
  return getCostPerKmTimeline(car, model::now());
}

std::vector<CostPerKmPoint> thinCostPerKmPoints(std::vector<CostPerKmPoint> points, size_t most) {
  most = std::max<size_t>(most, 2);
  if (points.size() <= most) return points;
  std::vector<CostPerKmPoint> out;
  out.reserve(most);
  const size_t last = points.size() - 1;
  for (size_t k = 0; k < most; ++k) out.push_back(std::move(points[k * last / (most - 1)]));
  return out;
}

std::string buildCostPerKmConfig(const i18n::Localizer& loc, const CarAnalysis& car, Time now) {
  const auto points = thinCostPerKmPoints(getCostPerKmTimeline(car, now), kCostPerKmChartPoints);
  if (points.empty()) return std::string(charts::kEmptyOption);
  Option labels = Option::array(), vehicle = Option::array(), fixed = Option::array(), energy = Option::array();
  for (const auto& p : points) {
    labels.push_back(axisDate(loc, p.Date));
    vehicle.push_back(charts::value2(p.VehiclePerKm));
    fixed.push_back(charts::value2(p.NetPerKm - p.VehiclePerKm));
    energy.push_back(charts::value2(p.TotalPerKm - p.NetPerKm));
  }
  const std::string names[] = {loc.T("comparison.seg.vehicle"), loc.T("comparison.seg.fixed"),
                               loc.T("comparison.seg.energy")};
  const char* colours[] = {"var(--clr-buy-fill)", "var(--clr-fixed-fill)", "var(--clr-fuel-fill)"};
  Option* data[] = {&vehicle, &fixed, &energy};

  Option series = Option::array();
  for (size_t i = 0; i < 3; ++i) {
    series.push_back({{"name", names[i]},
                      {"type", "line"},
                      {"stack", "cost"},
                      {"data", std::move(*data[i])},
                      {"smooth", true},
                      {"symbol", "none"},
                      {"areaStyle", {{"opacity", 0.55}}},
                      {"lineStyle", {{"width", 1}}},
                      {"itemStyle", {{"color", colours[i]}}}});
  }
  Option o;
  o["tooltip"] = {{"trigger", "axis"}};
  o["legend"] = {{"data", {names[0], names[1], names[2]}}, {"bottom", 0}};
  // The first and last dates sit inside the plot, aligned inwards.
  o["grid"] = {{"left", "2%"}, {"right", "3%"}, {"bottom", "12%"}, {"top", "12%"}, {"containLabel", true}};
  o["xAxis"] = {{"type", "category"},
                {"data", std::move(labels)},
                {"boundaryGap", false},
                {"axisLabel", {{"hideOverlap", true}, {"alignMinLabel", "left"}, {"alignMaxLabel", "right"}}}};
  o["yAxis"] = {{"type", "value"}, {"name", loc.T("chart.chf_per_km")}, {"nameTextStyle", {{"align", "left"}}}};
  o["series"] = std::move(series);
  return charts::optionText(o);
}

std::string buildCostPerKmConfig(const i18n::Localizer& loc, const CarAnalysis& car) {
  return buildCostPerKmConfig(loc, car, model::now());
}

void CostPerKmChart(web::Html& h, const i18n::Localizer& loc, const CarAnalysis& car) {
  if (car.Entries.empty()) return;
  charts::chartComponent(h, buildCostPerKmConfig(loc, car));
}

}  // namespace movantra::features::carcharts
