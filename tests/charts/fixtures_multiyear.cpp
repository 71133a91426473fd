// Fixture options of the multi-year cost chart.
#include "car_fixtures.hpp"
#include "chart_testing.hpp"
#include "features/carcharts/multiyear.hpp"
#include "i18n/i18n.hpp"

namespace movantra::testing {
namespace {

using features::carcharts::buildMultiYearConfig;
using features::carcharts::costYears;

// Two cars over 2021 to 2025 with every segment, a year without costs and a
// credit.
std::vector<model::CarAnalysis> fleetMultiYear() {
  // Car a has no entry in 2023, the year in which car b is bought, and its tires entry of -80 is
  // the credit. Its charges use two periods: a tax of 35 a month makes 420 a year, beside 1100
  // once a year for insurance.
  return {carOf("a",
                {entry(day(2021, 3, 1), "buy", 20000, 1000), entry(day(2021, 6, 1), "fuel", 95.5, 3000),
                 entry(day(2022, 5, 10), "werkstatt", 640, 9000), entry(day(2022, 8, 1), "upgrade", 1200, 11000),
                 entry(day(2024, 2, 2), "tires", -80, 20000), entry(day(2025, 4, 1), "sell", 12000, 30000)},
                {charge("insurance", 1100, "year"), charge("tax", 35, "month")}),
          carOf("b", {entry(day(2023, 1, 15), "buy", 9000), entry(day(2023, 7, 1), "electricity", 44.2),
                      entry(day(2025, 1, 5), "sell", 7000)})};
}

// Fixed, and later than the last sale in 2025, so the options don't change with the day of the
// run.
const model::Time kNowMultiYear = local(2026, 3, 15, 12);

// The cars are kept in a variable because costYears and the builder must see the same list and the
// same now.
const ChartFixtureRegistration kFleet("multiyear/fleet-de", [] {
  auto cars = fleetMultiYear();
  return buildMultiYearConfig(i18n::Localizer("de"), cars, costYears(cars, kNowMultiYear), kNowMultiYear);
});
const ChartFixtureRegistration kFleetEn("multiyear/fleet-en", [] {
  auto cars = fleetMultiYear();
  return buildMultiYearConfig(i18n::Localizer("en"), cars, costYears(cars, kNowMultiYear), kNowMultiYear);
});
const ChartFixtureRegistration kOneYear("multiyear/one-year", [] {
  // All three entries fall in 2024, and 0.004 is a cost that rounds to 0.00 at two decimals.
  std::vector cars{carOf("c", {entry(day(2024, 2, 1), "buy", 5000), entry(day(2024, 3, 1), "parking_adhoc", 0.004),
                               entry(day(2024, 11, 1), "sell", 4000)})};
  return buildMultiYearConfig(i18n::Localizer("fr"), cars, costYears(cars, kNowMultiYear), kNowMultiYear);
});

}  // namespace
}  // namespace movantra::testing
