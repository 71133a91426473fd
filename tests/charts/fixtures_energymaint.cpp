// Fixture options of the energy and maintenance charts: consumption, price
// and seasonal consumption of a plug-in hybrid, the maintenance timeline,
// spend by system and repairs per year.
#include "car_fixtures.hpp"
#include "chart_testing.hpp"
#include "features/carcharts/energy.hpp"
#include "features/carcharts/maint.hpp"
#include "http/http.hpp"
#include "i18n/i18n.hpp"

namespace movantra::testing {
namespace {

using namespace features::carcharts;

// Unlike the entries themselves, the quantity is required here, so every fill of this fixture can
// be measured.
model::Entry fill(model::Time date, std::string category, double amount, double qty, int64_t km,
                  std::string unit = "") {
  auto e = entry(date, std::move(category), amount, km);
  e.Quantity = qty;
  e.Unit = std::move(unit);
  return e;
}

// A plug-in hybrid filling fuel and charging over a year, every month.
model::CarAnalysis hybrid() {
  std::vector<model::Entry> es;
  int64_t km = 10000;
  // Both streams move 600 km a month, with the charge 150 km after the fuel fill. February's 38 l
  // thus give 6.33 l/100 km and its 32 kWh give 5.33. The remainder makes the litres rise and fall
  // between 36 and 41.
  for (int m = 1; m <= 12; ++m) {
    km += 600;
    es.push_back(fill(day(2025, m, 3), "fuel", 60 + m, 36 + (m % 6), km, "L"));
    es.push_back(fill(day(2025, m, 18), "electricity", 9 + m * 0.1, 30 + m, km + 150, "kWh"));
  }
  auto car = carOf("phev", es);
  // Both rated figures are set, so each stream has a value for its rated line.
  car.Car.FuelConsumptionL100km = 6.456;
  car.Car.ConsumptionKwh100km = 17.2;
  return car;
}

// This fixture and the next two build the same car anew, in three languages.
const ChartFixtureRegistration kConsumption("energy/consumption-phev-de",
                                            [] { return buildConsumptionConfig(i18n::Localizer("de"), hybrid()); });
const ChartFixtureRegistration kPrice("energy/price-phev-fr",
                                      [] { return buildPriceConfig(i18n::Localizer("fr"), hybrid()); });
const ChartFixtureRegistration kSeasonal("energy/seasonal-phev-it",
                                         [] { return buildSeasonalConfig(i18n::Localizer("it"), hybrid()); });

// The visits are named in two ways, one by an item and one by a title. The due date lies 12 days
// before the fixed time, which makes the inspection overdue.
const ChartFixtureRegistration kTimeline("maint/timeline-en", [] {
  http::Request req;
  i18n::WithLocalizer(req, i18n::Localizer("en"));
  auto car = carOf("t", {});
  car.Car.VehicleGroup = "trailer";
  car.Car.Drivetrain = "elektro";
  car.Car.MFKLastDate = day(2024, 5, 2);
  car.Car.MFKNextDue = day(2026, 3, 3);
  car.ServiceVisits = {{.Date = day(2025, 6, 1), .Items = {"oil"}}, {.Date = day(2025, 11, 20), .Title = "Brakes"}};
  return buildMaintenanceConfig(req, car, local(2026, 3, 15, 12));
});

// Eight tiles from 1000 down to 300, enough to use eight colours.
const ChartFixtureRegistration kSystem("maint/spend-by-system-en", [] {
  std::vector<SystemSpend> tiles;
  for (int i = 0; i < 8; ++i) tiles.push_back({"Group " + std::to_string(i), 1000.0 - i * 100});
  return buildSpendBySystemConfig(i18n::Localizer("en"), tiles);
});

// The middle year has no repairs and stays in the list as a zero, so the axis keeps its place for
// 2023.
const ChartFixtureRegistration kReliability("maint/reliability-de", [] {
  return buildReliabilityConfig(i18n::Localizer("de"), {{2022, 1, 420.5}, {2023, 0, 0}, {2024, 3, 1830.25}});
});

}  // namespace
}  // namespace movantra::testing
