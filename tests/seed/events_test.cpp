/*
 * Checks the undated-cost-free side of a car's journal: inspections, tyre changes, winter storage,
 * spring checks and odometer readings, derived from the fleet row and today's date. The clock is
 * frozen on 1 March 2026 and the time zone pinned before each fixture test, so the expected dates
 * can be written out. Most cases take a fleet row, change one or two fields and compare the
 * resulting list as text. The seasonal date rules are also tested directly, with several values
 * for today.
 */
#include <gtest/gtest.h>

#include "seed/journal.hpp"
#include "seed_testing.hpp"

namespace movantra::seed {
namespace {

using testing::fleetRow;
using testing::frozenClock;

// Joins text and date, so that one vector comparison covers content, dates and order.
std::vector<std::string> descriptions(const std::vector<SeedEntry>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(e.description + "@" + e.date);
  return out;
}

class SeedEvents : public ::testing::Test {
 protected:
  void SetUp() override { testing::pinZurich(); }
};

TEST_F(SeedEvents, SoldCarHasNone) { EXPECT_TRUE(genEreignisse(fleetRow("merct1"), frozenClock()).empty()); }

TEST_F(SeedEvents, UnreadablePurchaseDateHasNone) {
  CarSpec car = fleetRow("saab");
  car.own.buyDate = "2012-13-01";
  EXPECT_TRUE(genEreignisse(car, frozenClock()).empty());
}

TEST_F(SeedEvents, FullListOfACar) {
  const CarSpec& saab = fleetRow("saab");
  auto events = genEreignisse(saab, frozenClock());
  // The list is grouped, not sorted by date: the inspection, then the tyre changes from newest to
  // oldest, then the odometer reading.
  EXPECT_EQ(descriptions(events),
            (std::vector<std::string>{"MFK bestanden@2023-09-13", "Räderwechsel@2025-10-24",
                                      "Räderwechsel@2025-04-19", "Räderwechsel@2024-10-24",
                                      "Räderwechsel@2024-04-19", "Kilometerstand abgelesen@2026-02-09"}));
  const char* mounted[] = {"Winter", "Sommer", "Winter", "Sommer"};
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(events[1 + i].serviceItemsJSON,
              std::string(R"([{"item":"seasonal_swap","reason":"seasonal","mounted":")") + mounted[i] + R"("}])");
  KmCurve odometer = odometerOf(saab, frozenClock());
  for (const auto& e : events) {
    EXPECT_EQ(e.category, "werkstatt");
    EXPECT_EQ(e.amount, 0);
    // The km must come from the car's own odometer curve at the event's date, so that the events
    // agree with the rest of its history.
    EXPECT_EQ(e.km, odometer.kmAt(*model::parseDate(e.date))) << e.date;
    EXPECT_EQ(e.provenance, "self_reported");
    EXPECT_FALSE(e.hasCost);
    EXPECT_TRUE(e.vendor.empty());
  }
  // The reading of 20 days ago lies just below today's km, the inspection of 2023 far below.
  EXPECT_GT(events[5].km, 317000);
  EXPECT_LT(events[5].km, 318000);
  EXPECT_LT(events[0].km, 310000);
  EXPECT_TRUE(events[0].serviceItemsJSON.empty());
  EXPECT_TRUE(events[5].serviceItemsJSON.empty());
}

TEST_F(SeedEvents, ChangesBeforeThePurchaseAreSkipped) {
  CarSpec car = fleetRow("saab");
  // The inspection of 2023 and the tyre changes up to April 2025 fall before this date. The change
  // of 24 October 2025 is the one that remains.
  car.own.buyDate = "2025-10-12";
  auto events = genEreignisse(car, frozenClock());
  EXPECT_EQ(descriptions(events),
            (std::vector<std::string>{"Räderwechsel@2025-10-24", "Kilometerstand abgelesen@2026-02-09"}));
}

// The seasons of the tyre changes and the motorcycle's storage, by today's date.
TEST_F(SeedEvents, SeasonalDaysFollowToday) {
  struct Case {
    const char* today;
    std::vector<std::string> changes;  // newest first, S = to summer tyres
    const char* storage;
    const char* springCheck;
  };
  // A change is dated 19 April or 24 October, or today while the season has begun but that day is
  // still ahead. On 16 April it reads 16 April; on 14 April the season has not begun and the
  // newest change is last October's. Likewise, on 27 March the spring check of the 28th is still
  // last year's.
  const Case cases[] = {
      {"2026-12-17", {"W2026-10-24", "S2026-04-19", "W2025-10-24", "S2025-04-19"}, "2026-11-08", "2026-03-28"},
      {"2026-06-17", {"S2026-04-19", "W2025-10-24", "S2025-04-19", "W2024-10-24"}, "2025-11-08", "2026-03-28"},
      // In the first days of a season the change is dated today.
      {"2026-04-16", {"S2026-04-16", "W2025-10-24"}, "2025-11-08", "2026-03-28"},
      {"2026-10-15", {"W2026-10-15", "S2026-04-19"}, "2025-11-08", "2026-03-28"},
      {"2026-04-14", {"W2025-10-24", "S2025-04-19"}, "2025-11-08", "2026-03-28"},
      {"2026-03-27", {"W2025-10-24"}, "2025-11-08", "2025-03-28"},
  };
  for (const auto& c : cases) {
    Time now = *model::parseDate(c.today) + std::chrono::hours(11);
    std::vector<std::string> got;
    // Asks for as many changes as the case lists, so a case with two entries checks the newest
    // two.
    for (const auto& change : recentTyreChanges(now, static_cast<int>(c.changes.size())))
      got.push_back((change.summer ? "S" : "W") + model::formatDate(change.date));
    EXPECT_EQ(got, c.changes) << c.today;
    EXPECT_EQ(model::formatDate(lastWinterStorage(now)), c.storage) << c.today;
    EXPECT_EQ(model::formatDate(lastSpringCheck(now)), c.springCheck) << c.today;
  }
}

TEST_F(SeedEvents, EventOnThePurchaseDayStays) {
  CarSpec car = fleetRow("saab");
  car.own.buyDate = "2026-02-09";
  EXPECT_EQ(descriptions(genEreignisse(car, frozenClock())),
            (std::vector<std::string>{"Kilometerstand abgelesen@2026-02-09"}));
  // One day after the reading of 9 February: the purchase day itself counts as owned, the day
  // before it does not.
  car.own.buyDate = "2026-02-10";
  EXPECT_TRUE(genEreignisse(car, frozenClock()).empty());
}

TEST_F(SeedEvents, GroupsOtherThanCar) {
  auto bike = genEreignisse(fleetRow("r12"), frozenClock());
  EXPECT_EQ(descriptions(bike), (std::vector<std::string>{"Eingewintert@2025-11-08", "Frühjahrsdurchsicht@2025-03-28",
                                                          "Kilometerstand abgelesen@2026-02-09"}));
  // Stored over winter: the reading in February shows the km of the storage.
  EXPECT_EQ(bike[0].km, bike[2].km);
  EXPECT_EQ(bike[0].serviceItemsJSON, R"([{"item":"seasonal_storage","reason":"seasonal"}])");
  EXPECT_EQ(bike[1].serviceItemsJSON, R"([{"item":"spring_check","reason":"seasonal"}])");

  CarSpec rv = fleetRow("merct1");
  // A sold vehicle has no events, so the row is turned into an owned one with a current km.
  rv.own.sold = false;
  rv.own.nowKm = 80000;
  rv.mfkCanton = "BE";
  rv.mfkLastDaysAgo = 30;
  EXPECT_EQ(descriptions(genEreignisse(rv, frozenClock())),
            (std::vector<std::string>{"MFK bestanden@2026-01-30", "Kilometerstand abgelesen@2026-02-09"}));
  // Without a canton the inspection is left out, although its age of 30 days is still set.
  rv.mfkCanton.clear();
  EXPECT_EQ(descriptions(genEreignisse(rv, frozenClock())),
            (std::vector<std::string>{"Kilometerstand abgelesen@2026-02-09"}));
}

}  // namespace
}  // namespace movantra::seed
