/*
 * Checks the cost analysis of a car: entries, recurring charges and the odometer go in, and
 * ownership periods, distance, totals and per-km rates come out. The analysis first settles which
 * periods the car was owned in, since these decide which entries count and how many km and years
 * the costs are spread over. Later tests take single parts: fixed costs over time, amounts indexed
 * by year, energy, and the split of a car's value between purchase, upgrades and gain. The current
 * time is passed in, so the results don't depend on the day the tests run.
 */
#include <gtest/gtest.h>

#include <functional>

#include "model/cost.hpp"
#include "model/inflation.hpp"

namespace movantra::model {
namespace {

using std::chrono::hours;

// Ten hours past midnight on purpose for the checks: open periods end inside a day, so whole-day
// counts and hour-based years differ visibly.
const Time kNow = dateOf(2026, 3, 15) + hours(10);

// Leaves PriorOwner, Positions, Quantity and Distance at their defaults; tests that need them set
// them on the returned entry.
Entry entry(const char* id, const char* kind, Time date, double amount, int64_t km = 0) {
  Entry e;
  e.ID = id;
  e.Category = kind;
  e.Date = date;
  e.Amount = amount;
  e.Km = km;
  return e;
}

// Has no start or end date, so the charge runs for the whole holding time. Tests that need limits
// or another period change the copy they get.
RecurringCharge monthly(double amount) {
  RecurringCharge c;
  c.ID = "c1";
  c.Category = "insurance";
  c.Amount = amount;
  c.Period = "month";
  return c;
}

// One row of the table below. The check gets the finished analysis, so a row can look at whichever
// figures matter to it.
struct Scenario {
  const char* name;
  Car car;
  std::vector<Entry> entries;
  std::vector<RecurringCharge> charges;
  std::function<void(const CarAnalysis&)> check;
};

// Runs each scenario through the same call and lets its own check judge the result. A failed
// ASSERT leaves just that check, so the remaining scenarios still run.
TEST(AnalyzeCar, Scenarios) {
  Car plain;
  Car withKm;
  withKm.CurrentKm = 30000;
  Car manualValue = withKm;
  // Set on the car even for the scenario that sells it, to show that a sale price takes the place
  // of the estimate.
  manualValue.EstimatedSellPrice = 15000;
  Time twoYearsAgo = dateOf(2024, 1, 1);
  Car firstRecorded;
  firstRecorded.CurrentKm = 53200;
  firstRecorded.Drivetrain = "benzin";
  firstRecorded.FuelConsumptionL100km = 7;
  firstRecorded.FuelPricePerL = 1.9;

  std::vector<Scenario> cases = {
      {"no rows: one open period from now to now", plain, {}, {},
       [](const CarAnalysis& a) {
         // Stops the check here if the list is empty, as the lines below index into it.
         ASSERT_EQ(a.OwnershipPeriods.size(), 1u);
         EXPECT_EQ(a.OwnershipPeriods[0].Start, kNow);
         EXPECT_EQ(a.OwnershipPeriods[0].End, kNow);
         EXPECT_TRUE(a.OwnershipPeriods[0].Open);
         EXPECT_EQ(a.KmDriven, 0);
         EXPECT_EQ(a.YearsHeld, 0);
         EXPECT_EQ(a.TotalCost, 0);
         // With no distance and no days the rates are 0 instead of the result of a division by
         // zero.
         EXPECT_EQ(a.CostPerKm, 0);
         EXPECT_EQ(a.CostPerDay, 0);
         EXPECT_FALSE(a.IsSold);
         EXPECT_FALSE(a.BuyEntry.has_value());
       }},
      {"only a buy with current km and a manual value", manualValue,
       {entry("b", "buy", twoYearsAgo, 30000, 10000)}, {},
       [&](const CarAnalysis& a) {
         EXPECT_EQ(a.KmDriven, 20000);
         // Years come from exact hours, 8766 to a year, whereas DaysHeld below counts calendar
         // days and ignores the ten hours in kNow.
         EXPECT_NEAR(a.YearsHeld, hoursBetween(twoYearsAgo, kNow) / 8766, 1e-12);
         EXPECT_EQ(a.SellEstimate.Source, "manual");
         // The total keeps the full purchase price; the estimate is taken off in the rates: (30000
         // - 15000) / 20000 km = 0.75 per km.
         EXPECT_EQ(a.VehicleCostTotal, 30000);
         EXPECT_NEAR(a.CostPerKm, (30000.0 - 15000) / 20000, 1e-12);
         EXPECT_NEAR(a.TotalPerKm, a.CostPerKm, 1e-12);
         EXPECT_EQ(a.DaysHeld, daysBetween(twoYearsAgo, kNow));
         EXPECT_NEAR(a.CostPerDay, 15000.0 / static_cast<double>(a.DaysHeld), 1e-9);
         // The estimate is the residual of the imputed interest.
         EXPECT_NEAR(a.ImputedCapitalCost, (15000 + 30000) * 0.5 * 0.03 * a.YearsHeld, 1e-9);
         // The estimate is already in today's money and stays unindexed, while the purchase is
         // raised by the factor of its year: (30060 - 15000) / 20000 = 0.753 per km.
         EXPECT_EQ(a.AdjResidual, 15000);
         EXPECT_NEAR(a.AdjBuyPrice, 30000 * InflationFactor(2024), 1e-9);
         EXPECT_NEAR(a.AdjCostPerKm, (30000 * 1.002 - 15000) / 20000, 1e-9);
         ASSERT_TRUE(a.BuyEntry);
         EXPECT_EQ(a.BuyEntry->ID, "b");
       }},
      {"buy then sell", manualValue,
       {entry("b", "buy", dateOf(2020, 1, 1), 30000, 10000), entry("w", "werkstatt", dateOf(2021, 5, 1), 800, 20000),
        entry("s", "sell", dateOf(2022, 6, 30), 18000, 40000), entry("late", "fee", dateOf(2023, 1, 1), 99)},
       {},
       [](const CarAnalysis& a) {
         EXPECT_TRUE(a.IsSold);
         ASSERT_TRUE(a.SellEntry);
         EXPECT_EQ(a.SellEntry->ID, "s");
         EXPECT_EQ(a.KmEnd, 40000);  // the sale's km, not the current odometer
         // From 10000 km at the purchase to 40000 at the sale; the car's current 30000 plays no
         // part.
         EXPECT_EQ(a.KmDriven, 30000);
         // The sale is booked as a negative cost, giving 12800. The fee of 99 dated after the sale
         // is left out.
         EXPECT_EQ(a.VehicleCostTotal, 30000 + 800 - 18000);
         // Sold: nothing is taken off for a residual.
         EXPECT_NEAR(a.CostPerKm, (30000.0 + 800 - 18000) / 30000, 1e-12);
         // Interest is charged at 3% on the mean of purchase and sale price, here 24000, for each
         // year held.
         EXPECT_NEAR(a.ImputedCapitalCost, (18000 + 30000) * 0.5 * 0.03 * a.YearsHeld, 1e-9);
         // Unlike an estimate, a real sale price is money of its own year, so it is indexed with
         // the factor of 2022.
         EXPECT_NEAR(a.AdjResidual, 18000 * InflationFactor(2022), 1e-9);
         EXPECT_EQ(a.ExclusionFor(a.Entries.back()), "out_of_window");
         EXPECT_EQ(a.WorkshopTotal, 800);
       }},
      {"buy, sell, buy again", withKm,
       {entry("b1", "buy", dateOf(2015, 1, 1), 20000, 0), entry("s1", "sell", dateOf(2017, 1, 1), 12000, 30000),
        entry("gap", "werkstatt", dateOf(2018, 1, 1), 500), entry("b2", "buy", dateOf(2019, 1, 1), 9000, 25000)},
       {},
       [](const CarAnalysis& a) {
         ASSERT_EQ(a.OwnershipPeriods.size(), 2u);
         EXPECT_FALSE(a.OwnershipPeriods[0].Open);
         EXPECT_TRUE(a.OwnershipPeriods[1].Open);
         EXPECT_FALSE(a.IsSold);
         // Each period adds its own distance: 30000 km in the first and 5000 in the second. The
         // drop from 30000 to 25000 between them is not subtracted.
         EXPECT_EQ(a.KmDriven, 30000 + (30000 - 25000));
         // The closed period counts calendar days; the open one counts full 24-hour days up to
         // now, so the ten hours of today are dropped.
         EXPECT_EQ(a.DaysHeld, daysBetween(dateOf(2015, 1, 1), dateOf(2017, 1, 1)) +
                                   static_cast<int64_t>(hoursBetween(dateOf(2019, 1, 1), kNow) / 24));
         EXPECT_NEAR(a.YearsHeld,
                     (hoursBetween(dateOf(2015, 1, 1), dateOf(2017, 1, 1)) + hoursBetween(dateOf(2019, 1, 1), kNow)) /
                         8766,
                     1e-9);
         // The repair of 2018 falls between the two periods, when the car was not owned, so it
         // reaches neither the window nor the workshop total.
         EXPECT_EQ(a.ExclusionFor(a.Entries[2]), "out_of_window");
         EXPECT_EQ(a.WorkshopTotal, 0);
         // Both purchases count, 20000 + 9000, because a sale lies between them.
         EXPECT_EQ(a.BuyPrice, 29000);
         EXPECT_EQ(FormatOwnershipYears(a.OwnershipPeriods), "2015\u20132017, 2019\u20132026");
       }},
      {"second buy while owned is redundant", withKm,
       {entry("b1", "buy", dateOf(2020, 1, 1), 20000, 1000), entry("b2", "buy", dateOf(2021, 1, 1), 5000, 9000)}, {},
       [](const CarAnalysis& a) {
         // A buy without a sale before it opens no new period: its 5000 stays out of the price,
         // and the start remains the first purchase.
         EXPECT_TRUE(a.RedundantBuyIDs.contains("b2"));
         EXPECT_EQ(a.ExclusionFor(a.Entries[1]), "redundant_buy");
         EXPECT_EQ(a.BuyPrice, 20000);
         EXPECT_EQ(a.OwnershipPeriods[0].Start, dateOf(2020, 1, 1));
       }},
      {"future entries and prior owner's entries do not count", plain,
       {entry("old", "werkstatt", dateOf(2018, 1, 1), 700, 50000), entry("b", "buy", dateOf(2019, 1, 1), 10000, 60000),
        entry("mine", "fee", dateOf(2020, 1, 1), 100, 70000), entry("future", "fee", dateOf(2027, 1, 1), 50, 80000)},
       {},
       [](const CarAnalysis& a) {
         // Excluded entries stay in the list, so callers can show them with the reason from
         // ExclusionFor.
         EXPECT_EQ(a.Entries.size(), 4u);
         EXPECT_EQ(a.ExclusionFor(a.Entries[0]), "out_of_window");
         EXPECT_EQ(a.ExclusionFor(a.Entries[3]), "out_of_window");
         // Made up of the purchase and the fee of 100; the 700 from before it and the 50 from 2027
         // are left out. The odometer check below is looser: it takes the reading of the 2027
         // entry although its amount does not count.
         EXPECT_EQ(a.VehicleCostTotal, 10100);
         // Without a current odometer the open period ends at the largest km on or after the purchase.
         EXPECT_EQ(a.KmEnd, 80000);
       }},
      {"odometer going backwards adds nothing; bought today", withKm,
       {entry("b", "buy", truncateToDay(kNow), 10000, 50000)}, {},
       [](const CarAnalysis& a) {
         // The reading falls from 50000 at the purchase to 30000 now, so the distance is held at 0
         // rather than going negative, and the per-km rate follows.
         EXPECT_EQ(a.KmDriven, 0);
         // Bought at midnight today, which is zero full days; the per-day rates have to cope with
         // that divisor.
         EXPECT_EQ(a.DaysHeld, 0);
         EXPECT_EQ(a.CostPerDay, 0);
         EXPECT_EQ(a.ImputedCapitalCostPerDay, 0);
         EXPECT_EQ(a.CostPerKm, 0);
       }},
      {"no buy entry and no current km", plain,
       {entry("x", "werkstatt", dateOf(2022, 1, 1), 300, 90000), entry("y", "fee", dateOf(2023, 1, 1), 20, 40000)}, {},
       [](const CarAnalysis& a) {
         // With no purchase to go by, the period opens at the date of the first entry.
         EXPECT_EQ(a.OwnershipPeriods[0].Start, dateOf(2022, 1, 1));
         EXPECT_EQ(a.OwnershipPeriods[0].End, kNow);
         // Without a purchase the first reading is the start; the odometer
         // going back from there adds nothing.
         EXPECT_EQ(a.KmStart, 90000);
         EXPECT_EQ(a.KmEnd, 40000);
         EXPECT_EQ(a.KmDriven, 0);
         EXPECT_FALSE(a.BuyEntry.has_value());
       }},
      {"no buy entry: first recorded at 52'350 km", firstRecorded,
       {entry("t0", "fee", dateOf(2026, 2, 10), 40, 0), entry("f1", "fuel", dateOf(2026, 2, 17), 80, 52350),
        entry("f2", "fuel", dateOf(2026, 3, 10), 75, 53000)},
       {},
       [](const CarAnalysis& a) {
         // The first entry carries km 0, which here counts as no reading. Taking it as one would
         // claim 53200 km driven instead of 850.
         EXPECT_EQ(a.KmStart, 52350);
         EXPECT_EQ(a.OwnershipPeriods[0].StartKm, 52350);
         EXPECT_EQ(a.KmDriven, 53200 - 52350);
         ASSERT_FALSE(a.EnergyStreams.empty());
         // No estimated fuel may be added for the km before the first reading, which belong to an
         // earlier time.
         for (const auto& g : a.EnergyStreams[0].Gaps) EXPECT_GE(g.FromKm, 52350);
       }},
      {"no buy entry and no reading on any entry: the odometer is the start", withKm,
       {entry("x", "fee", dateOf(2025, 6, 1), 40)}, {},
       [](const CarAnalysis& a) {
         // Start and end are then both the current 30000, so nothing counts as driven.
         EXPECT_EQ(a.KmStart, 30000);
         EXPECT_EQ(a.KmDriven, 0);
       }},
      // Readings are taken as typed: the distance stops at the end of the range.
      {"readings at the ends of the range", plain,
       {entry("b1", "buy", dateOf(2020, 1, 1), 1000, -9'223'372'036'854'775'807),
        entry("s1", "sell", dateOf(2021, 1, 1), 900, 9'223'372'036'854'775'807),
        entry("b2", "buy", dateOf(2022, 1, 1), 1000, 0),
        entry("s2", "sell", dateOf(2023, 1, 1), 900, 9'223'372'036'854'775'807)},
       {},
       [](const CarAnalysis& a) {
         EXPECT_EQ(a.OwnershipPeriods.size(), 2u);
         // The first period alone spans twice the int64_t maximum, and adding the second would
         // overflow again. Both the difference and the sum have to stop at the maximum.
         EXPECT_EQ(a.KmDriven, 9'223'372'036'854'775'807);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Default parameters are used throughout, which is where the 3% interest expected above
    // applies.
    c.check(AnalyzeCarWithParams(c.car, c.entries, c.charges, AnalysisParams{}, {}, {}, {}, kNow));
  }
}

// A purchase by a prior owner still fixes when the period starts, here 2010, but its 40000 is not
// the user's cost. Of the two fees the 999 is marked as the prior owner's, which leaves 100.
TEST(AnalyzeCar, PriorOwnerBuyOpensThePeriod) {
  Entry prior = entry("p", "buy", dateOf(2010, 1, 1), 40000, 0);
  prior.PriorOwner = true;
  Entry fee = entry("f", "fee", dateOf(2015, 1, 1), 100);
  Entry priorFee = entry("pf", "fee", dateOf(2016, 1, 1), 999);
  priorFee.PriorOwner = true;
  auto a = AnalyzeCarWithParams(Car{}, {prior, fee, priorFee}, {}, {}, {}, {}, {}, kNow);
  EXPECT_EQ(a.OwnershipPeriods[0].Start, dateOf(2010, 1, 1));
  EXPECT_EQ(a.BuyPrice, 0);
  EXPECT_EQ(a.VehicleCostTotal, 100);
  EXPECT_EQ(a.ExclusionFor(a.Entries[2]), "prior_owner");
}

TEST(AnalyzeCar, FixedCostsOverTheHoldingTime) {
  struct Case {
    const char* name;
    Time sold;
    double want;
  };
  Time bought = dateOf(2023, 1, 1);
  // Fixed costs follow exact hours, not calendar months: 8766 hours are one year and cost 12 x 100
  // = 1200, while 365 days are 8760 hours and cost about 1199.18.
  for (const auto& c : std::vector<Case>{{"exactly 8766 hours", bought + hours(8766), 1200},
                                         {"365 days", bought + hours(24 * 365), 100 * 12 * 8760.0 / 8766}}) {
    SCOPED_TRACE(c.name);
    auto a = AnalyzeCarWithParams(Car{}, {entry("b", "buy", bought, 1000), entry("s", "sell", c.sold, 0)}, {monthly(100)},
                                  {}, {}, {}, {}, kNow);
    EXPECT_NEAR(a.FixedCostsTotal, c.want, 1e-9);
    EXPECT_NEAR(a.FixedByCategory.at("insurance"), c.want, 1e-9);
    // The car is sold for 0, so the full 1000 of the purchase remains on top of the fixed costs.
    EXPECT_NEAR(a.TotalCost, c.want + 1000, 1e-9);
  }
  RecurringCharge yearly = monthly(100);
  yearly.Period = "annual";  // any other period counts once a year
  auto y = AnalyzeCarWithParams(
      Car{}, {entry("b", "buy", bought, 0), entry("s", "sell", bought + hours(8766), 0)}, {yearly}, {}, {}, {}, {}, kNow);
  EXPECT_NEAR(y.FixedCostsTotal, 100, 1e-9);
}

// Each amount is raised by the factor of the year it was paid in, so a charge that runs over
// several years has to be split by year first.
TEST(AnalyzeCar, IndexedFiguresUseTheYearOfEachAmount) {
  Car car;
  car.CurrentKm = 20000;
  Time bought = dateOf(2020, 1, 1);
  std::vector<Entry> es = {entry("b", "buy", bought, 10000, 0), entry("u", "upgrade", dateOf(2024, 6, 1), 1000),
                           entry("w", "werkstatt", dateOf(2025, 6, 1), 500)};
  // The workshop bill is split by its positions: the 200 for wear counts as repair, the 300 for
  // preventive work does not.
  es[2].Positions = {{"Bremsen", 200, "", {}, "wear"}, {"Service", 300, "", {}, "preventive"}};
  RecurringCharge tax = monthly(10);
  tax.Category = "tax";
  tax.StartDate = dateOf(2024, 1, 1);
  // The end is exclusive: a charge that ends on 1 January 2026 adds nothing for 2026.
  tax.EndDate = dateOf(2026, 1, 1);
  auto a = AnalyzeCarWithParams(car, es, {tax}, {}, {}, {}, {}, kNow);
  EXPECT_NEAR(a.AdjBuyPrice, 10000 * InflationFactor(2020), 1e-9);
  EXPECT_NEAR(a.AdjUpgradeTotal, 1000 * 1.002, 1e-9);
  EXPECT_EQ(a.UpgradeTotal, 1000);
  EXPECT_EQ(a.WorkshopRepairTotal, 200);
  // A leap year costs slightly more than 12 x 10: 2024 has 8784 hours and gives about 120.25, 2025
  // has 8760 and gives about 119.92.
  double fixed2024 = 120 * hoursBetween(dateOf(2024, 1, 1), dateOf(2025, 1, 1)) / 8766;
  double fixed2025 = 120 * hoursBetween(dateOf(2025, 1, 1), dateOf(2026, 1, 1)) / 8766;
  EXPECT_NEAR(a.FixedCostsTotal, fixed2024 + fixed2025, 1e-9);
  // Purchase and upgrade are indexed with 2020 and 2024; the bill of 2025 goes in unchanged, as
  // does the 2025 share of the tax below.
  double adjVehicle = 10000 * InflationFactor(2020) + 1000 * 1.002 + 500;
  EXPECT_NEAR(a.AdjCostPerKm, (fixed2024 * 1.002 + fixed2025 + adjVehicle) / 20000, 1e-9);
  EXPECT_NEAR(a.AdjTotalPerKm, a.AdjCostPerKm, 1e-12);  // no energy
  // With neither sale nor estimate, the purchase price stands in for the residual, so interest
  // runs on the full indexed price: (p + p) * 0.5 = p.
  EXPECT_NEAR(a.AdjImputedCapitalCostPerKm,
              (10000 * InflationFactor(2020) * 2) * 0.5 * 0.03 * a.YearsHeld / 20000, 1e-9);
  EXPECT_NEAR(a.AdjTotalPerKmEconomic, a.AdjTotalPerKm + a.AdjImputedCapitalCostPerKm, 1e-12);
  EXPECT_EQ(a.AdjResidual, 0);  // no estimate, not sold
}

// Energy is kept out of TotalCost and CostPerKm and joins in TotalPerKm. Adding it to the vehicle
// costs as well would count it twice.
TEST(AnalyzeCar, EnergyEntersOnlyThePerKmTotals) {
  Car car;
  car.Drivetrain = "benzin";
  car.FuelConsumptionL100km = 7;
  car.FuelPricePerL = 2;
  car.DrivingStyle = 0.5;
  car.CurrentKm = 11000;
  std::vector<Entry> es = {entry("b", "buy", dateOf(2025, 1, 1), 20000, 1000),
                           entry("f", "fuel", dateOf(2025, 6, 1), 140, 2000)};
  // 70 litres over 1000 km give the measured 7 l/100 km, at 2 per litre.
  es[1].Quantity = 70;
  es[1].Distance = 1000;
  auto a = AnalyzeCarWithParams(car, es, {}, {}, {}, {}, {}, kNow);
  EXPECT_NEAR(a.FuelActual, 140, 1e-9);
  EXPECT_NEAR(a.MeasuredConsumption, 7, 1e-9);
  // Of the 10000 km driven, 1000 are covered by the fill-up. The other 9000 are estimated: 90 x 7
  // x 2 = 1260, which brings the fuel cost to 1400.
  EXPECT_NEAR(a.FuelGap, 9000.0 / 100 * 7 * 2, 1e-9);
  EXPECT_NEAR(a.FuelCost, a.FuelActual + a.FuelGap, 1e-9);
  EXPECT_EQ(a.TotalCost, 20000);
  EXPECT_NEAR(a.FuelCostPerKm, a.FuelCost / 10000, 1e-12);
  EXPECT_NEAR(a.TotalPerKm, a.CostPerKm + a.FuelCostPerKm, 1e-12);
  ASSERT_EQ(a.EnergyStreams.size(), 1u);
  EXPECT_EQ(a.EnergyByCategory.at("fuel"), a.FuelCost);
}

// The value pays back the purchase first, then the upgrades, and what is left is appreciation;
// upkeep is never paid back. For the 65000 sale, 20000 cover the purchase and 45000 go against
// 77550 of upgrades, so 32550 remain as invest.
TEST(CostSplit, TheValueIsCreditedUpToPurchasePlusInvestments) {
  struct Case {
    const char* name;
    // Operating already includes Upgrades, so upkeep is the difference: 80130 - 77550 = 2580. A
    // negative upgrade sum is not subtracted, which keeps the refund case at 800 instead of 1000.
    CostFigures in;
    double depreciation, upkeep, invest, appreciation;
  } cases[] = {
      {"lost value", {.Purchase = 24500, .Operating = 1715.5, .Value = 17000}, 7500, 1715.5, 0, 0},
      {"gain over the purchase: upkeep stays as spent",
       {.Purchase = 7400, .Operating = 6775, .Value = 22500},
       0,
       6775,
       0,
       15100},
      {"sold above the purchase, below purchase plus conversion",
       {.Purchase = 20000, .Operating = 80130, .Upgrades = 77550, .Value = 65000},
       0,
       2580,
       32550,
       0},
      {"value below the purchase keeps the investments",
       {.Purchase = 10000, .Operating = 5000, .Upgrades = 5000, .Value = 8000},
       2000,
       0,
       5000,
       0},
      {"gain beyond the investments",
       {.Purchase = 10000, .Operating = 5500, .Upgrades = 5000, .Value = 18000},
       0,
       500,
       0,
       3000},
      {"no value: the whole purchase is spent", {.Purchase = 9000, .Operating = 300}, 9000, 300, 0, 0},
      {"no purchase: an estimate takes nothing off", {.Operating = 1200, .Value = 5000}, 0, 1200, 0, 5000},
      {"a refunded upgrade is set off against the upkeep",
       {.Purchase = 10000, .Operating = 800, .Upgrades = -200, .Value = 6000},
       4000,
       800,
       0,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CostFigures f = c.in;
    // Fixed and energy costs have no share in the credit, so the same 1500 is added to every case
    // and shows up unchanged in the total.
    f.Fixed = 1000;
    f.Energy = 500;
    const CostSplit s = SplitCostFigures(f);
    EXPECT_NEAR(s.Depreciation, c.depreciation, 1e-9);
    EXPECT_NEAR(s.Upkeep, c.upkeep, 1e-9);
    EXPECT_NEAR(s.Invest, c.invest, 1e-9);
    EXPECT_NEAR(s.Appreciation, c.appreciation, 1e-9);
    // What was spent less what the value gives back, never less.
    EXPECT_NEAR(s.Total(), f.Purchase + f.Operating - s.Credited + 1500, 1e-9);
    // No part of the value gets lost: with 18000 against 10000 of purchase and 5000 of upgrades,
    // 15000 are credited and 3000 are appreciation.
    EXPECT_NEAR(s.Credited + s.Appreciation, f.Value, 1e-9);
  }
}

TEST(AnalyzeCar, RatesReadTheCreditedValue) {
  // Bought for 7'400, valued 22'500 today, 6'775 of upkeep over 20'000 km.
  Car car;
  car.CurrentKm = 120000;
  car.EstimatedSellPrice = 22500;
  std::vector<Entry> es = {entry("b", "buy", dateOf(2014, 5, 1), 7400, 100000),
                           entry("w", "werkstatt", dateOf(2020, 6, 1), 6775, 110000)};
  auto a = AnalyzeCarWithParams(car, es, {monthly(50)}, {}, {}, {}, {}, kNow);
  EXPECT_NEAR(a.Appreciation, 15100, 1e-9);
  // The value covers the whole purchase, so the rate holds just the upkeep: 6775 / 20000 =
  // 0.33875. The gain of 15100 is reported separately and does not lower it.
  EXPECT_NEAR(a.VehicleCostPerKm, 6775.0 / 20000, 1e-12);
  EXPECT_NEAR(a.CostPerKm, (6775 + a.FixedCostsTotal) / 20000, 1e-12);
  const CostSplit s = SplitCosts(a);
  // The split and the analysis have to agree, in today's money and indexed, or a breakdown would
  // not add up to the rate shown beside it.
  EXPECT_NEAR(s.PerKm(s.Total()), a.TotalPerKm, 1e-12);
  const CostSplit adj = SplitCostsIndexed(a);
  EXPECT_NEAR(adj.PerKm(adj.Total()), a.AdjTotalPerKm, 1e-12);
  EXPECT_NEAR(a.AdjAppreciation, adj.Appreciation, 1e-12);
  EXPECT_GT(a.AdjAppreciation, 0);

  // Sold below purchase plus upgrades: the sale covers the purchase, then
  // part of the conversion.
  std::vector<Entry> camper = {
      entry("b", "buy", dateOf(2018, 1, 1), 20000, 50000), entry("u", "upgrade", dateOf(2018, 6, 1), 77550, 51000),
      entry("w", "werkstatt", dateOf(2020, 6, 1), 2580, 60000), entry("s", "sell", dateOf(2024, 1, 1), 65000, 90000)};
  auto sold = AnalyzeCarWithParams(Car{}, camper, {}, {}, {}, {}, {}, kNow);
  EXPECT_EQ(sold.Appreciation, 0);
  // The car has no current odometer, so the 40000 km come from the purchase and sale readings:
  // 35130 / 40000 = 0.87825 per km.
  EXPECT_NEAR(sold.VehicleCostPerKm, (20000 + 77550 + 2580 - 65000) / 40000.0, 1e-12);
  EXPECT_NEAR(SplitCosts(sold).Invest, 32550, 1e-9);
}

// Slices meet without gap or overlap: each ends at the 1 January where the next begins, while the
// first start and the last end keep the given dates. The indexed fixed costs need such pieces, as
// each year has its own factor.
TEST(YearSlices, SplitAtNewYear) {
  auto s = yearSlices(dateOf(2023, 7, 1), dateOf(2025, 3, 1));
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0].year, 2023);
  EXPECT_EQ(s[0].start, dateOf(2023, 7, 1));
  EXPECT_EQ(s[0].end, dateOf(2024, 1, 1));
  EXPECT_EQ(s[1].end, dateOf(2025, 1, 1));
  EXPECT_EQ(s[2].end, dateOf(2025, 3, 1));
  // A range of zero length has no slices, so callers must not expect a first one.
  EXPECT_TRUE(yearSlices(dateOf(2025, 1, 1), dateOf(2025, 1, 1)).empty());
  // An end exactly on 1 January makes no empty slice for that year.
  EXPECT_EQ(yearSlices(dateOf(2024, 5, 1), dateOf(2025, 1, 1)).size(), 1u);
}

}  // namespace
}  // namespace movantra::model
