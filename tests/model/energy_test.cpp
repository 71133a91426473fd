/*
 * Checks the yearly inflation factors and the energy cost model against figures worked out by
 * hand. Small helpers build entries, cars and episodes, which go through computeEnergy and come
 * back as one cost stream per category, with recorded cost, estimated gap cost and gap records.
 * Usable odometer readings let measured consumption replace the rated one, and distance without
 * fills is priced per 100 km. mergeEnergy then joins several such results into one. The tests
 * share no mutable state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "model/energy.hpp"
#include "model/inflation.hpp"

namespace movantra::model {
namespace {

// The factor is a chain of yearly rates: 2025 and later give 1, and each earlier year multiplies
// its own rate onto the following year's factor. Before 1941 the rate is a flat 1.015, so 1930 is
// 11 such steps from 1941.
TEST(Inflation, FactorByYear) {
  struct Case {
    int year;
    double want;
  };
  double f1941 = InflationFactor(1941);
  for (const auto& c : std::vector<Case>{{2026, 1},
                                         {2031, 1},
                                         {2025, 1.0},
                                         {2024, 1.002},
                                         {2020, 1.006 * 1.028 * 1.021 * 1.011 * 1.002 * 1.0},
                                         {1940, 1.015 * f1941},
                                         {1930, std::pow(1.015, 11) * f1941},
                                         {1941, InflationFactor(1942) * 1.128}})
    EXPECT_NEAR(InflationFactor(c.year), c.want, 1e-12) << c.year;
  // A literal result guards the chain as a whole: 1.006 * 1.028 * 1.021 * 1.011 * 1.002 is about
  // 1.069635.
  EXPECT_NEAR(InflationFactor(2020), 1.069635, 1e-6);
}

// A qty of zero leaves Quantity at its default, which stands for a fill whose amount of energy was
// not recorded. A km of 0 likewise stands for a missing odometer reading.
Entry fill(const char* kind, Time d, int64_t km, double qty, double amount) {
  Entry e;
  e.Category = kind;
  e.Date = d;
  e.Km = km;
  if (qty > 0) e.Quantity = qty;
  e.Amount = amount;
  return e;
}

// The pointers refer to the elements of es, so the vector must outlive the result and must not
// grow while the pointers are in use.
std::vector<const Entry*> ptrs(const std::vector<Entry>& es) {
  std::vector<const Entry*> out;
  for (const auto& e : es) out.push_back(&e);
  return out;
}

// The distance is clamped at zero, so a reversed range cannot give negative kilometres. The dates
// span 2024, and a kmPerDay of 0 means that the daily distance is unknown.
EnergyEpisode episode(int64_t from, int64_t to, double kmPerDay = 0) {
  return {from, to, std::max<int64_t>(0, to - from), dateOf(2024, 1, 1), dateOf(2025, 1, 1), kmPerDay};
}

Car petrol(double l100, double price, double style) {
  Car c;
  c.Drivetrain = "benzin";
  c.FuelConsumptionL100km = l100;
  c.FuelPricePerL = price;
  c.DrivingStyle = style;
  return c;
}

// With no fills the whole 10 000 km is one gap: 10 000 / 100 * 7.0 * 1.90 = 1330. Driving style
// shifts the rating by up to 20 percent, in opposite directions: style 0 raises petrol to 8.4 but
// lowers electricity to 16, and style 1 does the reverse.
TEST(Energy, RatedStreamsWithoutFills) {
  struct Case {
    const char* name;
    Car car;
    const char* category;
    double consumption;  // per 100 km after style and split
    double gap;
  };
  Car ev;
  ev.Drivetrain = "elektro";
  ev.ConsumptionKwh100km = 20;
  ev.PricePerKwh = 0.25;
  Car evCity = ev, evMotorway = ev;
  evCity.DrivingStyle = 0;
  evMotorway.DrivingStyle = 1;
  ev.DrivingStyle = 0.5;
  std::vector<Case> cases = {
      {"petrol neutral style", petrol(7.0, 1.90, 0.5), "fuel", 7.0, 1330},
      {"petrol city", petrol(7.0, 1.90, 0), "fuel", 8.4, 1596},
      {"petrol motorway", petrol(7.0, 1.90, 1), "fuel", 5.6, 1064},
      {"ev neutral", ev, "electricity", 20, 500},
      {"ev city counts 0.8", evCity, "electricity", 16, 400},
      {"ev motorway counts 1.2", evMotorway, "electricity", 24, 600},
  };
  for (const auto& c : cases) {
    auto r = computeEnergy({}, episode(5000, 15000), c.car, 0, 0);
    // The assertion ends the test before streams[0] is read from an empty list.
    ASSERT_EQ(r.streams.size(), 1u) << c.name;
    const auto& s = r.streams[0];
    EXPECT_EQ(s.Category, c.category) << c.name;
    // The category is a C string, so it is wrapped in std::string to compare text instead of
    // pointers.
    EXPECT_EQ(s.Unit, std::string(c.category) == "fuel" ? "L" : "kWh") << c.name;
    EXPECT_EQ(s.Actual, 0) << c.name;
    EXPECT_NEAR(s.Gap, c.gap, 1e-9) << c.name;
    EXPECT_NEAR(s.Total, c.gap, 1e-9) << c.name;
    EXPECT_EQ(s.MeasuredConsumption, 0) << c.name;
    ASSERT_EQ(s.Gaps.size(), 1u) << c.name;
    EXPECT_EQ(s.Gaps[0].FromKm, 5000);
    EXPECT_EQ(s.Gaps[0].ToKm, 15000);
    EXPECT_NEAR(s.Gaps[0].Consumption, c.consumption, 1e-9) << c.name;
    EXPECT_NEAR(r.byCategory.at(c.category), c.gap, 1e-9);
  }
}

TEST(Energy, MeasuredFromFills) {
  std::vector<Entry> es = {fill("fuel", dateOf(2024, 1, 1), 1000, 40, 80), fill("fuel", dateOf(2024, 2, 1), 1500, 35, 70),
                           fill("fuel", dateOf(2024, 3, 1), 2000, 30, 60)};
  // The first fill only sets the starting odometer. Its 40 l do not count, so consumption is (35 +
  // 30) l over 1000 km = 6.5, and the rated 9 is not used. Its cost still counts in the recorded
  // 210.
  auto r = computeEnergy(ptrs(es), episode(1000, 2000), petrol(9, 1.5, 0.5), 0, 0);
  ASSERT_TRUE(r.fuel);
  EXPECT_NEAR(r.fuel->MeasuredConsumption, 6.5, 1e-12);
  EXPECT_EQ(r.fuel->Actual, 210);
  // The last fill is at the episode's end of 2000 km, so no distance is left to estimate.
  EXPECT_EQ(r.fuel->Gap, 0);
  EXPECT_TRUE(r.fuel->Gaps.empty());
  EXPECT_EQ(r.total, 210);
  EXPECT_NEAR(r.adjTotal, 210 * InflationFactor(2024), 1e-9);
}

TEST(Energy, FillWithoutOdometerKeepsDistanceBasis) {
  // The middle fill was entered without an odometer reading. It must not
  // reset the basis: the last fill covers 500 km from 1 000, not 1 500 from 0.
  std::vector<Entry> es = {fill("fuel", dateOf(2024, 1, 1), 1000, 40, 80), fill("fuel", dateOf(2024, 1, 15), 0, 30, 60),
                           fill("fuel", dateOf(2024, 2, 1), 1500, 35, 70)};
  auto r = computeEnergy(ptrs(es), episode(1000, 3000), petrol(9, 1.5, 0.5), 0, 0);
  ASSERT_TRUE(r.fuel);
  EXPECT_NEAR(r.fuel->MeasuredConsumption, 7.0, 1e-12);  // 35 l over 500 km
  // The gap uses the measured 7.0 and the price of 2.0 that the fills paid, not the car's 9 and
  // 1.5: 15 * 7 * 2 = 210.
  EXPECT_NEAR(r.fuel->Gap, 1500.0 / 100 * 7.0 * 2.0, 1e-9);
  ASSERT_EQ(r.fuel->Gaps.size(), 1u);
  EXPECT_EQ(r.fuel->Gaps[0].FromKm, 1500);
  EXPECT_EQ(r.fuel->Gaps[0].ToKm, 3000);

  // A first fill without reading gives no basis either.
  std::vector<Entry> first = {fill("fuel", dateOf(2024, 1, 1), 0, 30, 60), fill("fuel", dateOf(2024, 2, 1), 1500, 35, 70)};
  auto f = computeEnergy(ptrs(first), episode(1000, 2000), petrol(7, 2, 0.5), 0, 0);
  // Without a basis nothing is measured, so the rated 7 and the car's price of 2 apply. The cost
  // covers the full 1000 km, including the stretch before the fill at 1500: 10 * 7 * 2 = 140.
  EXPECT_EQ(f.fuel->MeasuredConsumption, 0);
  EXPECT_NEAR(f.fuel->Gap, 1000.0 / 100 * 7 * 2, 1e-9);
  ASSERT_EQ(f.fuel->Gaps.size(), 2u);
  EXPECT_EQ(f.fuel->Gaps[0].FromKm, 1000);
  EXPECT_EQ(f.fuel->Gaps[0].ToKm, 1500);
}

TEST(Energy, GapRecordsNeedFiveKm) {
  std::vector<Entry> es = {fill("fuel", dateOf(2024, 1, 1), 1004, 0, 50), fill("fuel", dateOf(2024, 2, 1), 1500, 0, 50)};
  // The distance sets where a fill's stretch begins: 1500 - 491 = 1009. The 4 km from 1000 to 1004
  // are too short for a record, while the 5 km from 1004 to 1009 just reach the limit and cost
  // 0.70.
  es[1].Distance = 491;  // starts at 1009: 5 km after the previous fill
  auto r = computeEnergy(ptrs(es), episode(1000, 1500), petrol(7, 2, 0.5), 0, 0);
  ASSERT_EQ(r.fuel->Gaps.size(), 1u);
  EXPECT_EQ(r.fuel->Gaps[0].FromKm, 1004);
  EXPECT_EQ(r.fuel->Gaps[0].ToKm, 1009);
  EXPECT_NEAR(r.fuel->Gaps[0].Cost, 5.0 / 100 * 7 * 2, 1e-12);
}

TEST(Energy, PlugInHybridSplit) {
  Car phev;
  phev.Drivetrain = "phev";
  phev.ElectricRangeKm = 50;
  phev.ElectricShare = 0.3;
  // The share is electric range over daily distance, capped at 1: 50 / 40 gives 1 and 50 / 100
  // gives 0.5. Without a daily distance the car's own ElectricShare applies.
  EXPECT_EQ(effectiveElectricShare(40, phev), 1);
  EXPECT_EQ(effectiveElectricShare(100, phev), 0.5);
  EXPECT_EQ(effectiveElectricShare(0, phev), 0.3);
  // Fuel takes the remainder of the electric share, so a day within the electric range needs none.
  // A car that is not a plug-in hybrid keeps the full amount.
  EXPECT_EQ(phevSplit("fuel", 40, phev), 0);
  EXPECT_EQ(phevSplit("electricity", 100, phev), 0.5);
  EXPECT_EQ(phevSplit("fuel", 100, petrol(1, 1, 0.5)), 1);

  phev.FuelConsumptionL100km = 6;
  phev.FuelPricePerL = 2;
  phev.ConsumptionKwh100km = 18;
  phev.PricePerKwh = 0.3;
  phev.DrivingStyle = 0.5;
  // At 100 km a day half the distance runs on fuel: 10 * 6 * 0.5 * 2 = 60.
  auto both = computeEnergy({}, episode(0, 1000, 100), phev, 0, 0);
  EXPECT_EQ(both.streams.size(), 2u);
  EXPECT_NEAR(both.byCategory.at("fuel"), 1000.0 / 100 * 6 * 0.5 * 2, 1e-9);

  // Once fills exist for just one of the two categories, the other gets no estimated stream.
  std::vector<Entry> charged = {fill("electricity", dateOf(2024, 3, 1), 500, 20, 6)};
  auto onlyElec = computeEnergy(ptrs(charged), episode(0, 1000, 100), phev, 0, 0);
  EXPECT_FALSE(onlyElec.fuel);
  ASSERT_EQ(onlyElec.streams.size(), 1u);
  EXPECT_EQ(onlyElec.streams[0].Category, "electricity");
}

TEST(Energy, DefaultPricesAndEmptyEpisode) {
  // A car price of 0 falls back to the default passed in: 10 * 5 * 1.8 = 90. If that is 0 too, the
  // stream stays, but with no cost and no gap records.
  auto withDefault = computeEnergy({}, episode(0, 1000), petrol(5, 0, 0.5), 1.8, 0);
  EXPECT_NEAR(withDefault.fuel->Gap, 10 * 5 * 1.8, 1e-9);
  auto noPrice = computeEnergy({}, episode(0, 1000), petrol(5, 0, 0.5), 0, 0);
  EXPECT_EQ(noPrice.fuel->Gap, 0);
  EXPECT_TRUE(noPrice.fuel->Gaps.empty());
  auto zeroKm = computeEnergy({}, episode(1000, 1000), petrol(5, 2, 0.5), 0, 0);
  EXPECT_EQ(zeroKm.fuel->Gap, 0);
  // This drivetrain gets no stream at all, even with a consumption and default prices set.
  Car hydrogen;
  hydrogen.Drivetrain = "wasserstoff";
  hydrogen.FuelConsumptionL100km = 5;
  EXPECT_TRUE(computeEnergy({}, episode(0, 1000), hydrogen, 2, 2).streams.empty());
}

TEST(Energy, MergeKeepsCostliestMeasurement) {
  // Only total and streams are filled in, so the merged fuel member and byCategory must be built
  // from the streams.
  EnergyResult a, b;
  a.total = 900;
  a.streams = {{"fuel", "L", 900, 0, 900, 6.0, {}}};
  b.total = 450;
  b.streams = {{"fuel", "", 400, 50, 450, 7.0, {EnergyGap{}}}, {"electricity", "kWh", 30, 0, 30, 0, {}}};
  auto m = mergeEnergy({a, b});
  // The total adds up the inputs' total members, 900 + 450. Adding the stream totals would give
  // 1380.
  EXPECT_EQ(m.total, 1350);
  ASSERT_TRUE(m.fuel);
  // Consumption is taken from one stream and not averaged: the one with 900 recorded wins over the
  // one with 400.
  EXPECT_EQ(m.fuel->MeasuredConsumption, 6.0);
  EXPECT_EQ(m.fuel->Actual, 1300);
  EXPECT_EQ(m.fuel->Total, 1350);
  EXPECT_EQ(m.fuel->Unit, "L");
  EXPECT_EQ(m.fuel->Gaps.size(), 1u);
  EXPECT_EQ(m.byCategory.at("electricity"), 30);
  EXPECT_EQ(m.streams.front().Category, "fuel");
  // On a tie of the recorded cost the later measurement wins.
  b.streams[0].Actual = 900;
  EXPECT_EQ(mergeEnergy({a, b}).fuel->MeasuredConsumption, 7.0);
  // One result passes unchanged.
  EXPECT_EQ(mergeEnergy({b}).streams[0].MeasuredConsumption, 7.0);
}

}  // namespace
}  // namespace movantra::model
