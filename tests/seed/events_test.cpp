#include <gtest/gtest.h>

#include "seed/journal.hpp"
#include "seed_testing.hpp"

namespace movantra::seed {
namespace {

using testing::fleetRow;
using testing::frozenClock;
using testing::frozenNow;

std::vector<std::string> descriptions(const std::vector<seedEntry>& events) {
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
  carSpec car = fleetRow("saab");
  car.own.buyDate = "2012-13-01";
  EXPECT_TRUE(genEreignisse(car, frozenClock()).empty());
}

TEST_F(SeedEvents, FullListOfACar) {
  auto events = genEreignisse(fleetRow("saab"), frozenClock());
  EXPECT_EQ(descriptions(events),
            (std::vector<std::string>{"MFK bestanden@2023-09-13", "Räderwechsel@2025-11-26", "Räderwechsel@2025-05-25",
                                      "Räderwechsel@2024-11-26", "Räderwechsel@2024-05-25",
                                      "Kilometerstand abgelesen@2026-02-09"}));
  const char* mounted[] = {"Sommer", "Winter", "Sommer", "Winter"};
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(events[1 + i].serviceItemsJSON,
              std::string(R"([{"item":"seasonal_swap","reason":"seasonal","mounted":")") + mounted[i] + R"("}])");
  for (const auto& e : events) {
    EXPECT_EQ(e.category, "werkstatt");
    EXPECT_EQ(e.amount, 0);
    EXPECT_EQ(e.km, 318000);
    EXPECT_EQ(e.provenance, "self_reported");
    EXPECT_FALSE(e.hasCost);
    EXPECT_TRUE(e.vendor.empty());
  }
  EXPECT_TRUE(events[0].serviceItemsJSON.empty());
  EXPECT_TRUE(events[5].serviceItemsJSON.empty());
}

TEST_F(SeedEvents, BoughtHundredDaysAgo) {
  carSpec car = fleetRow("saab");
  car.own.buyDate = localDate(localDaysBefore(frozenNow(), 100));
  auto events = genEreignisse(car, frozenClock());
  EXPECT_EQ(descriptions(events),
            (std::vector<std::string>{"Räderwechsel@2025-11-26", "Kilometerstand abgelesen@2026-02-09"}));
}

TEST_F(SeedEvents, EventOnThePurchaseDayStays) {
  carSpec car = fleetRow("saab");
  car.own.buyDate = "2026-02-09";
  EXPECT_EQ(descriptions(genEreignisse(car, frozenClock())),
            (std::vector<std::string>{"Kilometerstand abgelesen@2026-02-09"}));
  car.own.buyDate = "2026-02-10";
  EXPECT_TRUE(genEreignisse(car, frozenClock()).empty());
}

TEST_F(SeedEvents, GroupsOtherThanCar) {
  auto bike = genEreignisse(fleetRow("r12"), frozenClock());
  EXPECT_EQ(descriptions(bike), (std::vector<std::string>{"Eingewintert@2025-06-24", "Frühjahrsdurchsicht@2025-11-01",
                                                          "Kilometerstand abgelesen@2026-02-09"}));
  EXPECT_EQ(bike[0].serviceItemsJSON, R"([{"item":"seasonal_storage","reason":"seasonal"}])");
  EXPECT_EQ(bike[1].serviceItemsJSON, R"([{"item":"spring_check","reason":"seasonal"}])");

  carSpec rv = fleetRow("merct1");
  rv.own.sold = false;
  rv.own.nowKm = 80000;
  rv.mfkCanton = "BE";
  rv.mfkLastDaysAgo = 30;
  EXPECT_EQ(descriptions(genEreignisse(rv, frozenClock())),
            (std::vector<std::string>{"MFK bestanden@2026-01-30", "Kilometerstand abgelesen@2026-02-09"}));
  rv.mfkCanton.clear();
  EXPECT_EQ(descriptions(genEreignisse(rv, frozenClock())),
            (std::vector<std::string>{"Kilometerstand abgelesen@2026-02-09"}));
}

}  // namespace
}  // namespace movantra::seed
