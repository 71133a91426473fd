/*
 * Runs the badge rules on hand-built analyses at three levels: the definition tables themselves,
 * the evaluators that turn a car or a fleet into earned records, and the lookup by id. A case
 * starts from the fixture's plain analysis and changes just the fields its rule reads. Results are
 * compared as whole id lists in table order, so a badge that unlocks by surprise fails a case just
 * as a missing one does, and reordering a table breaks these expectations. The stale lists are
 * checked as the counterpart of the earned ones: milestones that do not hold.
 */
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "features/achievements/achievements.hpp"
#include "features/achievements/defs.hpp"
#include "fixture.hpp"

using namespace movantra;
using namespace movantra::features::achievements;
using movantra::features::achievements::testing::analysis;
using movantra::features::achievements::testing::entry;

namespace {

// Every vehicle badge of either kind whose rule holds, in table order.
std::vector<std::string> unlocked(const model::CarAnalysis& a) {
  std::vector<std::string> out;
  for (const auto& d : carDefs())
    if (d.Unlocked(a)) out.push_back(d.ID);
  return out;
}

// Gives {-1, -1} for a definition without a progress function, so a test can tell that apart from
// the {0, 0} of a series that is closed to the car. An unknown id records a failure without
// stopping the test and yields a default Measure.
Measure progressOf(const model::CarAnalysis& a, std::string_view id) {
  for (const auto& d : carDefs())
    if (d.ID == id) return d.Progress ? d.Progress(a) : Measure{-1, -1};
  ADD_FAILURE() << "no definition " << id;
  return {};
}

std::vector<std::string> ids(const std::vector<Earned>& earned) {
  std::vector<std::string> out;
  for (const auto& e : earned) out.push_back(e.ID);
  return out;
}

using V = std::vector<std::string>;

// The yearly loss follows from the three arguments: sold(20000, 14000, 5) loses 30 % over 5 years,
// which is 6 % a year. The years are set directly and do not come from the purchase date.
model::CarAnalysis sold(double buy, double sell, double years) {
  auto a = analysis({.bought = true, .years = years});
  a.IsSold = true;
  a.BuyPrice = buy;
  a.SellPrice = sell;
  return a;
}

// Takes the analysis by value and returns the changed copy, so a modified car can be written
// inline in a case table.
model::CarAnalysis with(model::CarAnalysis a, const std::function<void(model::CarAnalysis&)>& change) {
  change(a);
  return a;
}

TEST(AchievementRules, UnlockEdgesOfEachSeries) {
  // The visits are default-constructed; their number is what matters to the rule.
  auto serviced = [](int visits) {
    return [visits](model::CarAnalysis& a) { a.ServiceVisits.resize(size_t(visits)); };
  };
  struct Case {
    const char* name;
    model::CarAnalysis a;
    V want;
  };
  // Edges come in pairs around a limit. For well_maintained, 20 visits in 5 years are 4 a year and
  // 19 are 3.8, while 20 in 4.99 years are just over 4 and still fail, so five years are a
  // condition of their own. For held_value a loss of 6 % a year earns the badge and 8 % does not;
  // selling at a gain counts, but a buy price of 0 does not. Fuel of 0 leaves ev_owner in place,
  // yet 0.01 removes it.
  const Case cases[] = {
      {"nothing at all", analysis({}), {}},
      {"no purchase: odometer tiers only",
       with(analysis({.driven = 150000, .odo = 250000, .years = 12}), serviced(25)),
       {"car_odo_100k", "car_odo_200k"}},
      {"driven exactly 100000", analysis({.bought = true, .driven = 100000}), {"car_km_100k"}},
      {"driven 99999", analysis({.bought = true, .driven = 99999}), {}},
      {"driven 300000", analysis({.bought = true, .driven = 300000}), {"car_km_100k", "car_km_200k", "car_km_300k"}},
      {"odometer 99999", analysis({.odo = 99999}), {}},
      {"odometer 400000", analysis({.odo = 400000}), {"car_odo_100k", "car_odo_200k", "car_odo_300k", "car_odo_400k"}},
      {"held 4.99 years", analysis({.bought = true, .years = 4.99}), {}},
      {"held 5 years", analysis({.bought = true, .years = 5.0}), {"car_years_5y"}},
      {"held 9.99 years", analysis({.bought = true, .years = 9.99}), {"car_years_5y"}},
      {"held 20 years", analysis({.bought = true, .years = 20.0}), {"car_years_5y", "car_years_10y", "car_years_20y"}},
      {"20 visits in 5 years", with(analysis({.bought = true, .years = 5.0}), serviced(20)),
       {"car_years_5y", "well_maintained"}},
      {"19 visits in 5 years", with(analysis({.bought = true, .years = 5.0}), serviced(19)), {"car_years_5y"}},
      {"20 visits in 4.99 years", with(analysis({.bought = true, .years = 4.99}), serviced(20)), {}},
      {"complete booklet",
       with(analysis({}), [](auto& a) { a.BookletAudit = model::BookletAudit{.Count = 2, .Complete = true}; }),
       {"serviceheft_clean"}},
      {"booklet with a gap", with(analysis({}), [](auto& a) { a.BookletAudit = model::BookletAudit{.Count = 2}; }),
       {}},
      {"electricity only", with(analysis({}), [](auto& a) { a.EnergyByCategory = {{"electricity", 500}}; }),
       {"ev_owner"}},
      {"electricity and fuel 0", with(analysis({}), [](auto& a) { a.EnergyByCategory = {{"electricity", 500}, {"fuel", 0}}; }),
       {"ev_owner"}},
      {"electricity and fuel 0.01",
       with(analysis({}), [](auto& a) { a.EnergyByCategory = {{"electricity", 500}, {"fuel", 0.01}}; }), {}},
      {"electricity 0", with(analysis({}), [](auto& a) { a.EnergyByCategory = {{"electricity", 0}}; }), {}},
      {"lost 6.0 % a year", sold(20000, 14000, 5), {"car_years_5y", "held_value"}},
      {"lost exactly 8.0 % a year", sold(20000, 12000, 5), {"car_years_5y"}},
      {"sold above the price", sold(20000, 25000, 2), {"held_value"}},
      {"not sold", with(sold(20000, 14000, 5), [](auto& a) { a.IsSold = false; }), {"car_years_5y"}},
      {"sold without a price", sold(0, 14000, 5), {"car_years_5y"}},
      {"collectible", with(analysis({}), [](auto& a) { a.Rarity = "collectible"; }), {"rare_collectible"}},
      {"uncommon", with(analysis({}), [](auto& a) { a.Rarity = "uncommon"; }), {}},
  };
  for (const auto& c : cases) EXPECT_EQ(unlocked(c.a), c.want) << c.name;
}

// Kilometres driven and years held need a purchase. Without one their progress is 0 of 0, not 0 of
// the threshold, even though the analysis carries 150000 km and 4.99 years. The odometer series
// ignores the purchase.
TEST(AchievementRules, ProgressWithoutPurchaseIsZeroOnlyForGatedSeries) {
  auto unbought = analysis({.driven = 150000, .odo = 250000, .years = 4.99});
  EXPECT_EQ(progressOf(unbought, "car_km_100k"), Measure(0, 0));
  EXPECT_EQ(progressOf(unbought, "car_years_5y"), Measure(0, 0));
  EXPECT_EQ(progressOf(unbought, "car_odo_300k"), Measure(250000, 300000));

  // With a purchase the same raw figure is measured against whichever tier is asked for: 4.99
  // years stand at 4.99 of 5 and at 4.99 of 10, without rounding.
  auto bought = analysis({.bought = true, .driven = 150000, .odo = 250000, .years = 4.99});
  EXPECT_EQ(progressOf(bought, "car_km_200k"), Measure(150000, 200000));
  EXPECT_EQ(progressOf(bought, "car_years_5y"), Measure(4.99, 5));
  EXPECT_EQ(progressOf(bought, "car_years_10y"), Measure(4.99, 10));
  EXPECT_EQ(progressOf(bought, "full_logbook"), Measure(-1, -1)) << "one-off badges have no progress";
}

// The twelve months of a year, each with an odometer reading and a fuel entry
// without km.
std::vector<model::Entry> fullYear(int year) {
  std::vector<model::Entry> out;
  // The reading and the energy sit in separate entries, so a month is complete only through both
  // together. The reading is 1000 times the month, hence above 0 in January too; a Km of 0 does
  // not count as a reading.
  for (int m = 1; m <= 12; ++m) {
    out.push_back(entry(year, m, 1000 * m, "service"));
    out.push_back(entry(year, m, 0, "fuel"));
  }
  return out;
}

TEST(AchievementRules, FullLogbookYear) {
  // Removes the fuel entry of one month but keeps that month's service entry and its reading, so
  // 23 of 24 entries remain and energy is the single thing missing.
  auto withoutEnergyIn = [](int year, int month) {
    auto out = fullYear(year);
    std::erase_if(out, [&](const model::Entry& e) { return e.Category == "fuel" && model::civilOf(e.Date).month == month; });
    return out;
  };
  // Appends b behind a without sorting. That lets a case put 2023 before 2021 and show that the
  // year is chosen by value, not by position in the list.
  auto plus = [](std::vector<model::Entry> a, const std::vector<model::Entry>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  auto electric = fullYear(2022);
  for (auto& e : electric)
    if (e.Category == "fuel") e.Category = "electricity";
  // These two lists differ in the kilometres alone: without them the fuel entries cover energy but
  // no reading, with them one entry a month meets both conditions.
  std::vector<model::Entry> energyOnly;
  for (int m = 1; m <= 12; ++m) energyOnly.push_back(entry(2022, m, 0, "fuel"));
  std::vector<model::Entry> fuelWithKm;
  for (int m = 1; m <= 12; ++m) fuelWithKm.push_back(entry(2022, m, 500 * m, "fuel"));

  struct Case {
    const char* name;
    std::vector<model::Entry> entries;
    std::string context;  // empty: not earned
  };
  // The year earned is the context. With July 2022 open and 2023 full the answer is 2023, so a
  // month of one year does not fill the gap of another.
  const Case cases[] = {
      {"no entries", {}, ""},
      {"a full year", fullYear(2022), "2022"},
      {"electricity counts as energy", electric, "2022"},
      {"one fuel entry with km covers both", fuelWithKm, "2022"},
      {"July without energy", withoutEnergyIn(2022, 7), ""},
      {"fuel without km leaves the odometer open", energyOnly, ""},
      {"July missing in one year, full in the next", plus(withoutEnergyIn(2022, 7), fullYear(2023)), "2023"},
      {"the smallest full year", plus(fullYear(2023), fullYear(2021)), "2021"},
  };
  for (const auto& c : cases) {
    auto a = analysis({});
    a.Entries = c.entries;
    auto earned = EvaluateCar(a);
    if (c.context.empty()) {
      EXPECT_TRUE(earned.empty()) << c.name;
    } else {
      // Stops the test on a mismatch, because the next line indexes the first element.
      ASSERT_EQ(ids(earned), V{"full_logbook"}) << c.name;
      EXPECT_EQ(earned[0].Context, c.context) << c.name;
    }
  }
}

// A car reaching 400000 km earns the four odometer tiers at once, and each carries the value
// reached rather than its own threshold.
TEST(AchievementEvaluation, CarMilestonesInTableOrderWithTheirContext) {
  auto a = sold(20000, 14000, 5.26);
  a.KmDriven = 100000;
  a.KmEnd = 400000;
  a.Car.ID = "c7";
  a.EnergyByCategory = {{"electricity", 500}};  // a status: never among the milestones
  auto earned = EvaluateCar(a);
  EXPECT_EQ(ids(earned), (V{"car_km_100k", "car_odo_100k", "car_odo_200k", "car_odo_300k", "car_odo_400k",
                            "car_years_5y", "held_value"}));
  std::vector<std::string> contexts;
  for (const auto& e : earned) {
    EXPECT_EQ(e.SubjectKind, "car");
    EXPECT_EQ(e.SubjectID, "c7");
    EXPECT_EQ(e.Kind, KindMilestone);
    contexts.push_back(e.Context);
  }
  // Years and yearly loss are written with one decimal: 5.26 becomes 5.3, and 30 % over 5.26 years
  // is 5.70 %, written as 5.7.
  EXPECT_EQ(contexts, (V{"100000", "400000", "400000", "400000", "400000", "5.3", "5.7"}));
}

TEST(AchievementEvaluation, FleetCountsEveryVehicleButKmOnlyOfBoughtOnes) {
  std::vector<model::CarAnalysis> fleet = {analysis({.bought = true, .driven = 100000}, "a"),
                                           analysis({.bought = true, .driven = 100000}, "b"),
                                           analysis({.driven = 100000}, "c")};
  // The third car has no purchase, so the total is 200000 km and stays below 250000, while the
  // count still reaches 3.
  auto earned = EvaluateFleet("p1", fleet);
  ASSERT_EQ(ids(earned), V{"fleet_count_3"});
  EXPECT_EQ(earned[0].SubjectKind, "fleet");
  EXPECT_EQ(earned[0].SubjectID, "p1");
  EXPECT_EQ(earned[0].Context, "3");
  EXPECT_EQ(StaleFleetMilestones(fleet), (V{"fleet_km_250k", "fleet_km_500k", "fleet_km_1m", "fleet_count_5",
                                            "fleet_count_10"}));

  // Copying a purchase entry is enough to make the third car count: 3 × 100000 = 300000 km now
  // passes the first tier.
  fleet[2].BuyEntry = fleet[0].BuyEntry;
  earned = EvaluateFleet("p1", fleet);
  ASSERT_EQ(ids(earned), (V{"fleet_km_250k", "fleet_count_3"}));
  EXPECT_EQ(earned[0].Context, "300000");

  EXPECT_TRUE(EvaluateFleet("p1", {}).empty());
  EXPECT_EQ(StaleFleetMilestones({}), (V{"fleet_km_250k", "fleet_km_500k", "fleet_km_1m", "fleet_count_3",
                                         "fleet_count_5", "fleet_count_10"}));
}

TEST(AchievementEvaluation, FleetKmOfHugeOdometersStopsAtTheEndOfTheRange) {
  // The largest int64_t. Adding two of them would overflow, which is undefined for signed
  // integers, so the fleet total has to stop at this value instead of wrapping to a negative one
  // that earns nothing.
  const int64_t most = 9'223'372'036'854'775'807;
  std::vector<model::CarAnalysis> fleet = {analysis({.bought = true, .driven = most}, "a"),
                                           analysis({.bought = true, .driven = most}, "b")};
  auto earned = EvaluateFleet("p1", fleet);
  ASSERT_EQ(ids(earned), (V{"fleet_km_250k", "fleet_km_500k", "fleet_km_1m"}));
  EXPECT_EQ(earned[2].Context, std::to_string(most));
}

TEST(AchievementEvaluation, StaleListsHoldOnlyMilestonesThatDoNotHold) {
  auto nothing = analysis({});
  nothing.EnergyByCategory = {{"electricity", 500}};  // a status holding changes nothing
  // Thirteen of the sixteen car definitions appear here. The other three, well_maintained,
  // serviceheft_clean and ev_owner, stay out whether they hold or not.
  EXPECT_EQ(StaleCarMilestones(nothing),
            (V{"car_km_100k", "car_km_200k", "car_km_300k", "car_odo_100k", "car_odo_200k", "car_odo_300k",
               "car_odo_400k", "car_years_5y", "car_years_10y", "car_years_20y", "full_logbook", "held_value",
               "rare_collectible"}));
  // The car reaches one kilometre tier, two odometer tiers and three year tiers, which leaves 13 -
  // 6 = 7.
  EXPECT_EQ(StaleCarMilestones(analysis({.bought = true, .driven = 100000, .odo = 250000, .years = 25})),
            (V{"car_km_200k", "car_km_300k", "car_odo_300k", "car_odo_400k", "full_logbook", "held_value",
               "rare_collectible"}));
}

TEST(AchievementLookup, FindsEitherTableAndOnlyKnownIds) {
  auto km = Lookup("car_km_200k");
  ASSERT_TRUE(km);
  EXPECT_EQ(km->Series, "car_km");
  EXPECT_EQ(km->Tier, 2);
  EXPECT_EQ(km->Threshold, 200000);
  EXPECT_EQ(km->Icon, "gauge");
  EXPECT_EQ(km->Kind, KindMilestone);
  // A lookup knows the definition but no car or fleet, so the fields of an award stay empty.
  EXPECT_TRUE(km->Context.empty() && km->SubjectID.empty());

  auto years = Lookup("car_years_10y");
  ASSERT_TRUE(years);
  EXPECT_EQ(years->Threshold, 10);

  auto count = Lookup("fleet_count_10");
  ASSERT_TRUE(count);
  EXPECT_EQ(count->Series, "fleet_count");
  EXPECT_EQ(count->Tier, 3);
  EXPECT_EQ(count->Icon, "car");

  auto ev = Lookup("ev_owner");
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->Kind, KindStatus);

  // The odometer series has a 400k tier, but the driven series ends at 300k.
  EXPECT_FALSE(Lookup("car_km_400k"));
  EXPECT_FALSE(Lookup(""));
}

// Both tables share one set because Lookup takes an id without saying which table it belongs to; a
// duplicate across them would hide one definition.
TEST(AchievementLookup, TablesHoldSixteenAndSixDefinitionsWithDistinctIds) {
  std::set<std::string> seen;
  for (const auto& d : carDefs()) EXPECT_TRUE(seen.insert(d.ID).second) << d.ID;
  for (const auto& d : fleetDefs()) EXPECT_TRUE(seen.insert(d.ID).second) << d.ID;
  EXPECT_EQ(carDefs().size(), 16u);
  EXPECT_EQ(fleetDefs().size(), 6u);
}

}  // namespace
