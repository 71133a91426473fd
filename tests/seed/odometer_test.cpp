/*
 * Checks the odometer curve in both directions, from a day to its km and from a km to the day it
 * is reached, first on hand-made anchors and then on the curves odometerOf builds for the fleet.
 * Between anchors the km grow evenly by day; with the riding-season flag they stand still from
 * November to March.
 */
#include <gtest/gtest.h>

#include "seed/journal.hpp"
#include "seed_testing.hpp"

namespace movantra::seed {
namespace {

// The text must be a valid date, since the result is dereferenced unchecked.
Time day(const char* d) { return *model::parseDate(d); }

TEST(SeedOdometer, CurveThroughItsAnchors) {
  // Given out of order, one anchor below an earlier one.
  KmCurve curve({{day("2020-01-11"), 2000}, {day("2020-01-01"), 1000}, {day("2020-01-21"), 1500},
                 {day("2020-01-31"), 4000}});
  struct Case {
    const char* date;
    std::int64_t km;
  };
  // The anchors are sorted and a lower one is raised to the highest before it. January 6 is 5 of
  // 10 days from 1000 to 2000, so 1500; January 26 is halfway from the held 2000 to 4000, so 3000.
  const Case cases[] = {
      {"2019-12-01", 1000},  // flat before the first anchor
      {"2020-01-01", 1000}, {"2020-01-06", 1500}, {"2020-01-11", 2000},
      {"2020-01-15", 2000},  // held at 2000 where the table says 1500
      {"2020-01-21", 2000}, {"2020-01-26", 3000}, {"2020-01-31", 4000},
      {"2021-01-01", 4000},  // flat after the last
  };
  for (const auto& c : cases) EXPECT_EQ(curve.kmAt(day(c.date)), c.km) << c.date;
  EXPECT_EQ(curve.kmAt(day("2020-01-06") + std::chrono::hours(23)), 1500) << "the day of the instant";
  EXPECT_EQ(model::formatDate(curve.dayReaching(1500)), "2020-01-06");
  // At 100 km a day, 1501 is first passed on January 7, when the curve stands at 1600. Values
  // outside the curve give its first or last day.
  EXPECT_EQ(model::formatDate(curve.dayReaching(1501)), "2020-01-07");
  EXPECT_EQ(model::formatDate(curve.dayReaching(500)), "2020-01-01");
  EXPECT_EQ(model::formatDate(curve.dayReaching(9000)), "2020-01-31");
  EXPECT_TRUE(KmCurve().empty());
}

TEST(SeedOdometer, RidingSeasonStandsStillOverWinter) {
  // By October 31, 30 of the 61 riding days have passed: 1000 * 30 / 61 is 491 in whole numbers,
  // so 1491.
  KmCurve bike({{day("2024-10-01"), 1000}, {day("2025-05-01"), 2000}}, true);
  // October and April ride: 31 + 30 days share the 1000 km.
  EXPECT_EQ(bike.kmAt(day("2024-10-31")), 1000 + 1000 * 30 / 61);
  EXPECT_EQ(bike.kmAt(day("2024-12-24")), bike.kmAt(day("2024-10-31")));
  EXPECT_EQ(bike.kmAt(day("2025-03-31")), bike.kmAt(day("2024-10-31")));
  EXPECT_GT(bike.kmAt(day("2025-04-02")), bike.kmAt(day("2025-03-31")));
  EXPECT_EQ(model::formatDate(bike.dayReaching(bike.kmAt(day("2025-03-31")) + 1)), "2025-04-01");
  // A span entirely in winter still moves.
  KmCurve winter({{day("2024-12-01"), 0}, {day("2025-01-01"), 310}}, true);
  // 310 km over 31 days is 10 a day, and ten days have passed.
  EXPECT_EQ(winter.kmAt(day("2024-12-11")), 100);
}

TEST(SeedOdometer, FleetRowsRunThroughTheirStamps) {
  testing::pinZurich();
  for (const auto& car : demoFleet()) {
    SCOPED_TRACE(car.id);
    KmCurve odometer = odometerOf(car, testing::frozenClock());
    EXPECT_EQ(odometer.kmAt(day(car.own.buyDate.c_str())), car.own.buyKm);
    if (car.own.sold) EXPECT_EQ(odometer.kmAt(day(car.own.sellDate.c_str())), car.own.sellKm);
    else EXPECT_EQ(odometer.kmAt(testing::frozenNow()), car.own.nowKm);
  }
  KmCurve saab = odometerOf(testing::fleetRow("saab"), testing::frozenClock());
  // This day lies before the purchase, so the curve must start earlier than buyDate.
  EXPECT_EQ(saab.kmAt(day("2008-05-12")), 142000) << "a stamp of the prior owner";
  EXPECT_EQ(saab.kmAt(day("2025-05-28")), 314000);
}

}  // namespace
}  // namespace movantra::seed
