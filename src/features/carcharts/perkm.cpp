/*
 * Walks a vehicle's journal once with running sums of indexed costs, turns them into a cost per
 * kilometre at each usable odometer reading, and draws the result as a stacked area chart. The
 * timeline is thinned, split into three bands by the config builder and written to the page by the
 * chart function. Intermediate points come from the running sums, while the closing point is
 * computed from the whole analysis. Entries are taken in the order the journal holds them, so
 * accrued charges and the ownership state depend on that order.
 */
#include "features/carcharts/perkm.hpp"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <optional>

#include "charts/component.hpp"
#include "charts/option.hpp"
#include "features/carcharts/rollup.hpp"
#include "features/carcharts/value.hpp"
#include "model/cost.hpp"
#include "model/inflation.hpp"

namespace movantra::features::carcharts {

using charts::Option;
using model::CarAnalysis;
using model::Time;

namespace {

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

  // Each point is the indexed cost split as of its date: what was spent so
  // far less the value then, credited as in the breakdown, with the charges
  // accrued over the ownership so far and energy at today's rate per km.
  const double energyPerKm = car.KmDriven > 0 ? car.AdjEnergyTotal / double(car.KmDriven) : 0;
  // Purchase, operating, upgrade and fixed sums in f carry over from entry to entry, while point
  // overwrites value, distance and energy each time.
  model::CostFigures f;
  double adjSold = 0;
  bool owned = false;
  Time accruedTo{};
  bool accruing = false;
  // The first call only sets the starting mark. Later calls add the charges between the mark and
  // the new date, clipped to the ownership periods, so time between two ownerships costs nothing.
  // Slicing by year lets each part take its own year's inflation factor.
  auto accrue = [&](Time to) {
    if (!accruing) {
      accruedTo = to;
      accruing = true;
      return;
    }
    // A date at or before the mark adds nothing and leaves the mark in place, so no stretch of
    // time is charged twice.
    if (!(to > accruedTo)) return;
    for (const auto& p : car.OwnershipPeriods) {
      const Time from = std::max(p.Start, accruedTo), until = std::min(p.End, to);
      if (!(until > from)) continue;
      for (const auto& c : car.Charges) {
        const double perYear = c.PeriodsPerYear() * c.Amount;
        for (const auto& slice : model::yearSlices(from, until))
          f.Fixed += perYear * c.ActiveYears(slice.start, slice.end) * model::InflationFactor(slice.year);
      }
    }
    accruedTo = to;
  };
  // Needs km above KmStart, because the split divides by the distance. After a sale the car's
  // value counts as 0 and only the proceeds in adjSold are credited.
  auto point = [&](Time at, std::string date, int64_t km) {
    const int64_t distance = km - car.KmStart;
    f.Value = adjSold + (owned ? carValueAt(at, car) : 0);
    f.KmDriven = distance;
    f.Energy = energyPerKm * double(distance);
    const model::CostSplit s = model::SplitCostFigures(f);
    const double vehicle = s.PerKm(s.VehicleCost()), net = s.PerKm(s.VehicleCost() + s.Fixed);
    points.push_back({std::move(date), km, vehicle, net, net + energyPerKm});
  };

  // The last point is the breakdown itself, at the sale or today.
  const Time end = car.IsSold && car.SellEntry ? car.SellEntry->Date : now;
  for (const auto& e : car.Entries) {
    // Entries at the end date, the sale itself among them, are left to the closing point.
    if (!car.EntryCounts(e) || e.Date >= end) continue;
    // Charges accrue from the first purchase on.
    if (e.Category == "buy" || accruing) accrue(e.Date);
    const double adj = e.Amount * model::InflationFactor(model::yearOf(e.Date));
    switch (e.Role()) {
      case model::AccountingRole::CapitalIn:
        f.Purchase += adj;
        owned = true;
        // This continues the entry loop, so a purchase yields no point of its own even with a
        // reading; its amount shows up from the next point on.
        continue;
      case model::AccountingRole::CapitalOut:
        adjSold += adj;
        owned = false;
        break;
      case model::AccountingRole::Operating:
        f.Operating += adj;
        // An upgrade counts in Operating as well; Upgrades holds the part of it that the split can
        // tell apart.
        if (e.Category == "upgrade") f.Upgrades += adj;
        break;
      // Energy amounts are not summed here, since energyPerKm already spreads the car's whole
      // energy cost over its distance.
      case model::AccountingRole::Energy: break;
    }
    // Skips only the point, as the entry's costs are already in the sums. With KmStart 50000, an
    // entry without a reading gives 0 - 50000 and is passed over.
    if (e.Km - car.KmStart <= 0) continue;
    point(e.Date, model::formatDate(e.Date), e.Km);
  }
  if (car.KmDriven > 0) {
    const model::CostSplit s = model::SplitCostsIndexed(car);
    const double vehicle = s.PerKm(s.VehicleCost()), net = s.PerKm(s.VehicleCost() + s.Fixed);
    points.push_back(
        {car.IsSold ? model::formatDate(end) : localDate(now), car.KmEnd, vehicle, net, s.PerKm(s.Total())});
  }
  return points;
}

std::vector<CostPerKmPoint> getCostPerKmTimeline(const CarAnalysis& car) {
  return getCostPerKmTimeline(car, chartClock());
}

std::vector<CostPerKmPoint> thinCostPerKmPoints(std::vector<CostPerKmPoint> points, size_t most) {
  // Two is the least that keeps both ends, and it keeps the divisor most - 1 above zero.
  most = std::max<size_t>(most, 2);
  if (points.size() <= most) return points;
  std::vector<CostPerKmPoint> out;
  out.reserve(most);
  const size_t last = points.size() - 1;
  // Integer division spreads the indices: 11 points cut to 5 give 0, 2, 5, 7 and 10. More points
  // than most means the index grows at every step, so no point is moved from twice.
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
    // The point's figures are cumulative but the chart stacks its series, so each band is a
    // difference: 0.40, 0.55 and 0.65 become 0.40, 0.15 and 0.10.
    fixed.push_back(charts::value2(p.NetPerKm - p.VehiclePerKm));
    energy.push_back(charts::value2(p.TotalPerKm - p.NetPerKm));
  }
  const std::string names[] = {loc.T("comparison.seg.vehicle"), loc.T("comparison.seg.fixed"),
                               loc.T("comparison.seg.energy")};
  const char* colours[] = {"var(--clr-buy-fill)", "var(--clr-fixed-fill)", "var(--clr-fuel-fill)"};
  // Names, colours and data are matched by index, so the three arrays must keep the same order.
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
  return buildCostPerKmConfig(loc, car, chartClock());
}

void CostPerKmChart(web::Html& h, const i18n::Localizer& loc, const CarAnalysis& car) {
  // A car with a single entry still gets the element, filled with the empty option.
  if (car.Entries.empty()) return;
  charts::chartComponent(h, buildCostPerKmConfig(loc, car));
}

}  // namespace movantra::features::carcharts
