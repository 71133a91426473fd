// Fixture options of the value and usage charts: value curve with
// valuations and damage, usage per year and month, upgrade return and the
// collection trend.
#include "car_fixtures.hpp"
#include "chart_testing.hpp"
#include "features/carcharts/value.hpp"
#include "i18n/i18n.hpp"

namespace movantra::testing {
namespace {

using namespace features::carcharts;

// Defined above the registrations because objects in one source file are initialised in the order
// of their definition.
const model::Time kNowValue = local(2026, 3, 14, 12);

model::CarAnalysis owned() {
  // Buying on the 31st makes quarterly steps overflow: three months on would be 31 April, which
  // becomes 1 May.
  auto car = carOf("o", {entry(day(2021, 1, 31), "buy", 32000, 5000), entry(day(2022, 3, 1), "upgrade", 1800, 21000),
                         entry(day(2023, 8, 9), "fuel", 90, 38000), entry(day(2024, 7, 2), "upgrade", 650, 52000)});
  car.BuyPrice = 32000;
  car.Car.NewPrice = 41000;
  car.Car.ModelYear = 2020;
  car.SellEstimate = {.Value = 19500, .HasValue = true};
  // These two must agree with the mileage of the purchase: 60000 at the end less 5000 at the start
  // is 55000 driven.
  car.KmDriven = 55000;
  car.KmEnd = 60000;
  car.Valuations = {{.Date = day(2024, 4, 4), .Value = 21000}};
  car.ValueImpairments = {{.OccurredOn = day(2023, 2, 1)}};
  return car;
}

const ChartFixtureRegistration kValue("value/curve-de",
                                      [] { return buildDepreciationConfig(i18n::Localizer("de"), owned(), kNowValue); });
const ChartFixtureRegistration kYears("usage/km-year-fr", [] {
  return buildKmYearConfig(i18n::Localizer("fr"), carKmPerYear(owned(), kNowValue));
});
const ChartFixtureRegistration kMonths("usage/km-month-it", [] {
  return buildSeasonalUsageConfig(i18n::Localizer("it"), carSeasonalKm(owned(), kNowValue));
});
const ChartFixtureRegistration kUpgrade("value/umbau-en", [] {
  // The upgrade points and the car go to the builder together and must describe the same holding,
  // so one copy serves both.
  auto car = owned();
  return buildUpgradeRoiConfig(i18n::Localizer("en"), carUpgradeCumulative(car), car, kNowValue);
});
const ChartFixtureRegistration kCollection("value/collection-de", [] {
  auto a = owned(), b = owned();
  // With b owned from 2018 and a from 2021, the total covers one car before it covers two.
  b.BuyEntry->Date = day(2018, 6, 1);
  return buildCollectionTrendConfig(i18n::Localizer("de"), buildCollectionSeries({a, b}, kNowValue));
});

}  // namespace
}  // namespace movantra::testing
