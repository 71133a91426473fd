// Fixture options of the cost charts: year comparison donut, charging mix,
// monthly spend, benchmark gauge and cost per km.
#include "car_fixtures.hpp"
#include "chart_testing.hpp"
#include "features/carcharts/chargemix.hpp"
#include "features/carcharts/compare.hpp"
#include "features/carcharts/gauge.hpp"
#include "features/carcharts/monthly.hpp"
#include "features/carcharts/perkm.hpp"
#include "i18n/i18n.hpp"

namespace movantra::testing {
namespace {

using namespace features::carcharts;

// The years overlap just in insurance: fuel and werkstatt are missing from the second list and
// repair from the first, so both one-sided cases are drawn.
const ChartFixtureRegistration kCompare("costcompare/two-years", [] {
  return buildCockpitPieConfig(i18n::Localizer("de"), {{"fuel", 1200}, {"insurance", 800}, {"werkstatt", 1234.5}},
                               {{"insurance", 900}, {"repair", 300}}, 2026, 2025);
});

const model::Time kNowCostCharts = local(2026, 3, 15, 12);

// Seven sources with falling first figures, from 12.5 down to 6.5, so that no two are equal.
const ChartFixtureRegistration kChargeMix("chargemix/seven-sources", [] {
  std::vector<model::ChargeMixEntry> mix;
  for (int i = 0; i < 7; ++i) mix.push_back({"Source " + std::to_string(i), 12.5 - i, 14.3, 0.325});
  return buildChargeMixConfig(i18n::Localizer("fr"), mix);
});

// The parameter moves the tyre entry: 5 gives 1 + 5 % 12 = 6, June. The remainder keeps the month
// between 1 and 12, and 12 itself wraps to January.
model::CarAnalysis spendCar(int months) {
  return carOf("m", {entry(day(2023, 1, 1), "buy", 15000), entry(day(2023, 2, 3), "fuel", 10.004),
                     entry(day(2023, 4, 3), "service", 420), entry(day(2023, 1 + months % 12, 1), "tires", 800)},
               {charge("insurance", 900, "year")});
}
// The car's entries begin in January 2023 and the fixed time is March 2026, a span of 39 calendar
// months.
const ChartFixtureRegistration kMonthly("monthly/zoomed-it", [] {
  return buildMonthlySpendConfig(i18n::Localizer("it"), spendCar(5), kNowCostCharts);
});

// The gauge pair sets a single figure on an otherwise default car: 1.23 here and 0.3 below, one
// for each end of the scale.
const ChartFixtureRegistration kGauge("gauge/high-en", [] {
  model::CarAnalysis car;
  car.AdjTotalPerKmEconomic = 1.23;
  return buildBenchmarkGaugeConfig(i18n::Localizer("en"), car);
});
const ChartFixtureRegistration kGaugeLow("gauge/low-de", [] {
  model::CarAnalysis car;
  car.AdjTotalPerKmEconomic = 0.3;
  return buildBenchmarkGaugeConfig(i18n::Localizer("de"), car);
});

// There is no sale entry, so the car is still held at the fixed time. Its present reading of 70000
// lies beyond the last entry at 60000, and 50000 km above the start.
const ChartFixtureRegistration kPerKm("perkm/unsold-de", [] {
  auto car = carOf("t", {entry(day(2020, 1, 1), "buy", 30000, 20000), entry(day(2020, 6, 1), "service", 1000, 30000),
                         entry(day(2020, 9, 1), "fuel", 90, 35000), entry(day(2022, 1, 1), "repair", 700, 60000)});
  car.KmStart = 20000;
  car.YearsHeld = 6;
  car.FixedByCategory = {{"insurance", 6000}, {"parking_fixed", 1000}};
  car.FuelCostPerKm = 0.11;
  car.Car.CurrentKm = 70000;
  return buildCostPerKmConfig(i18n::Localizer("de"), car, kNowCostCharts);
});

}  // namespace
}  // namespace movantra::testing
