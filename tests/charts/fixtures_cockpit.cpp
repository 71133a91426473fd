// Fixture options of the overview's trend chart.
#include "car_fixtures.hpp"
#include "chart_testing.hpp"
#include "features/cockpit/section.hpp"
#include "i18n/i18n.hpp"

namespace movantra::testing {
namespace {

using features::cockpit::buildCockpit;
using features::cockpit::buildCockpitTrendConfig;

// Entries in both 2025 and 2026, and a yearly charge beside them, let one car serve the two
// fixtures below.
std::vector<model::CarAnalysis> fleetCockpit() {
  return {carOf("a", {entry(day(2025, 2, 1), "fuel", 95.5, 3000), entry(day(2025, 6, 1), "werkstatt", 640, 9000),
                      entry(day(2026, 1, 10), "fuel", 80.25, 9800), entry(day(2026, 2, 10), "tires", 420, 10400)},
                {charge("insurance", 1100, "year")})};
}

// Lies in the third month of 2026, so that year is still running while 2025 is complete.
const model::Time kNowCockpit = local(2026, 3, 15, 12);

const ChartFixtureRegistration kCurrent("cockpit-trend/current-year-de", [] {
  auto cars = fleetCockpit();
  auto v = buildCockpit(cars, 2026, {}, kNowCockpit);
  // The view has its own clock. It is pinned to the time used for building, or the trend could be
  // drawn for another day than its figures.
  v.Clock = [] { return kNowCockpit; };
  return buildCockpitTrendConfig(i18n::Localizer("de"), v);
});
const ChartFixtureRegistration kPast("cockpit-trend/past-year-en", [] {
  auto cars = fleetCockpit();
  auto v = buildCockpit(cars, 2025, {}, kNowCockpit);
  v.Clock = [] { return kNowCockpit; };
  return buildCockpitTrendConfig(i18n::Localizer("en"), v);
});

}  // namespace
}  // namespace movantra::testing
