/*
 * Checks the value side of the model: recurring charges, the loss from damage, and the estimated
 * sell price that combines these losses with depreciation. The helpers build times at a fractional
 * age, counting a year as 8766 hours, so that expected values come out as round figures. The sell
 * price tests start with the bare degressive curve, add the corrections for mileage, battery and
 * damage one at a time, and end with the order in which the sources of a price are tried.
 */
#include <gtest/gtest.h>

#include "model/value.hpp"

namespace movantra::model {
namespace {

using std::chrono::hours;

// The fractional hours are cast to whole microseconds, since a floating-point duration does not
// convert implicitly to an integer one. The cast truncates, which is why results at such times are
// compared with a tolerance.
Time hoursAfter(Time t, double h) {
  return t + std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::duration<double, std::ratio<3600>>(h));
}

TEST(RecurringCharge, PerYearActiveYearsAndActiveOn) {
  struct Case {
    const char* period;
    double perYear;
  };
  // With an amount of 100 the result shows the factor directly: 52, 12, 4 and 1. A period that is
  // not recognised, here "daily", counts as yearly.
  for (const auto& c : std::vector<Case>{{"week", 5200}, {"month", 1200}, {"quarter", 400}, {"year", 100}, {"daily", 100}}) {
    RecurringCharge r;
    r.Amount = 100;
    r.Period = c.period;
    EXPECT_EQ(r.PerYear(), c.perYear) << c.period;
  }
  RecurringCharge half;
  half.StartDate = dateOf(2025, 7, 1);
  // The charge starts halfway through the queried range, so the overlap alone counts: 184 days are
  // 4416 hours, and 4416 / 8766 is about 0.504.
  double h = hoursBetween(dateOf(2025, 7, 1), dateOf(2026, 1, 1));
  EXPECT_DOUBLE_EQ(half.ActiveYears(dateOf(2025, 1, 1), dateOf(2026, 1, 1)), h / 8766);
  EXPECT_NEAR(half.ActiveYears(dateOf(2025, 1, 1), dateOf(2026, 1, 1)), 0.5, 0.01);

  RecurringCharge backwards;
  backwards.StartDate = dateOf(2025, 6, 1);
  backwards.EndDate = dateOf(2025, 3, 1);
  // An end before the start gives 0, not a negative number of years.
  EXPECT_EQ(backwards.ActiveYears(dateOf(2025, 1, 1), dateOf(2026, 1, 1)), 0);

  RecurringCharge bounded;
  bounded.StartDate = dateOf(2025, 1, 10);
  bounded.EndDate = dateOf(2025, 2, 10);
  // Both bounds are inclusive, and a charge without dates is active on any day, even one in 1990.
  EXPECT_TRUE(bounded.IsActiveOn(dateOf(2025, 1, 10)));
  EXPECT_TRUE(bounded.IsActiveOn(dateOf(2025, 2, 10)));
  EXPECT_FALSE(bounded.IsActiveOn(dateOf(2025, 1, 9)));
  EXPECT_FALSE(bounded.IsActiveOn(dateOf(2025, 2, 11)));
  EXPECT_TRUE(RecurringCharge{}.IsActiveOn(dateOf(1990, 1, 1)));
}

TEST(ValueImpairment, HaircutFadesOverSixYears) {
  Time day = dateOf(2020, 1, 1);
  ValueImpairment total;
  total.OccurredOn = day;
  total.Severity = "total";
  total.Repaired = true;
  // A repaired total loss has no haircut of its own until ImpactPct is set.
  EXPECT_EQ(total.EffectiveHaircut(day), 0);
  total.ImpactPct = 0.5;
  total.Repaired = false;
  // Damage left unrepaired weighs one and a half times: 0.5 × 1.5 = 0.75. The effect then falls in
  // a straight line to a fifth of that after six years (0.45 at three, 0.15 at six) and stays
  // there.
  EXPECT_DOUBLE_EQ(total.EffectiveHaircut(day), 0.75);
  EXPECT_NEAR(total.EffectiveHaircut(hoursAfter(day, 3 * 8766)), 0.45, 1e-12);
  EXPECT_NEAR(total.EffectiveHaircut(hoursAfter(day, 6 * 8766)), 0.15, 1e-12);
  EXPECT_NEAR(total.EffectiveHaircut(hoursAfter(day, 10 * 8766)), 0.15, 1e-12);
  // Before the damage the age counts as 0: the full effect.
  EXPECT_DOUBLE_EQ(total.EffectiveHaircut(dateOf(2019, 1, 1)), 0.75);

  struct Case {
    const char* severity;
    bool repaired;
    double want;
  };
  // Without ImpactPct the severity sets the base. An unrepaired "major" gives 0.25 × 1.5 = 0.375,
  // and an unknown severity gives 0.
  for (const auto& c : std::vector<Case>{{"minor", true, 0.03}, {"moderate", true, 0.10}, {"major", true, 0.25},
                                         {"major", false, 0.375}, {"bogus", false, 0}}) {
    ValueImpairment i;
    i.OccurredOn = day;
    i.Severity = c.severity;
    i.Repaired = c.repaired;
    EXPECT_DOUBLE_EQ(i.EffectiveHaircut(day), c.want) << c.severity;
  }
  ValueImpairment capped;
  capped.OccurredOn = day;
  capped.ImpactPct = 0.8;
  // 0.8 × 1.5 would be 1.2, more than the whole value, so the haircut stops at 0.9.
  EXPECT_DOUBLE_EQ(capped.EffectiveHaircut(day), 0.9);
}

Car degressiveCar() {
  Car c;
  c.NewPrice = 50000;
  c.ModelYear = 2020;
  c.DepreciationMethod = "degressive";
  return c;
}

// Age counts from 1 January of the model year, so this fits cars with ModelYear 2020, as
// degressiveCar makes them.
Time atAge(double years) { return hoursAfter(dateOf(2020, 1, 1), years * 8766); }

TEST(SellPrice, DegressiveValues) {
  DepreciationParams p;
  Car c = degressiveCar();
  // The first year takes 20 %, later years 10 % of what is left: 50000 × 0.8 × 0.9 × 0.9 = 32400.
  // Within the first year the loss is linear, hence 45000 at half a year. Before the model year
  // the new price stands.
  EXPECT_NEAR(DegressiveResidualAt(c, atAge(1), p), 40000, 1e-6);
  EXPECT_NEAR(DegressiveResidualAt(c, atAge(3), p), 32400, 1e-6);
  EXPECT_NEAR(DegressiveResidualAt(c, atAge(0.5), p), 45000, 1e-6);
  EXPECT_EQ(DegressiveResidualAt(c, dateOf(2019, 1, 1), p), 50000);
  Car noYear = c;
  noYear.ModelYear = 0;
  EXPECT_EQ(DegressiveResidualAt(noYear, atAge(1), p), 0);
  // The EV factor raises both rates, capped at 0.9.
  Car ev = c;
  ev.Drivetrain = "elektro";
  EXPECT_NEAR(DegressiveResidualAt(ev, atAge(1), p), 50000 * 0.75, 1e-6);
  EXPECT_NEAR(DegressiveResidualAt(ev, atAge(1), {0.8, 0.1, 1.25}), 50000 * 0.1, 1e-6);

  auto e = EstimateSellPrice(c, atAge(3), {}, {}, {}, 0, p);
  EXPECT_TRUE(e.HasValue);
  EXPECT_EQ(e.Source, "degressive");
  EXPECT_NEAR(e.Value, 32400, 1e-6);

  Car driven = c;
  // 90000 km is a gap of 100 %, twice the 45000 km expected at age three. The adjustment of -0.5
  // halves 32400 to 16200.
  driven.CurrentKm = 90000;
  auto m = EstimateSellPrice(driven, atAge(3), {}, {}, {}, 0, p);
  EXPECT_TRUE(m.MileageApplied);
  EXPECT_NEAR(m.MileageGapPct, 100, 1e-9);
  EXPECT_DOUBLE_EQ(m.MileageAdjPct, -0.5);
  EXPECT_NEAR(m.Value, 16200, 1e-6);

  Car evAged = c;
  evAged.Drivetrain = "elektro";
  std::vector<BatteryReading> readings(2);
  readings[0].Date = dateOf(2023, 1, 1);
  readings[0].SohPct = 99;
  readings[1].Date = dateOf(2023, 6, 1);
  readings[1].SohPct = 90;
  auto b = EstimateSellPrice(evAged, atAge(4), {}, readings, {}, 0, p);
  EXPECT_TRUE(b.SohApplied);
  // The reading of June counts, not the better one of January: 90 lies 2 points below an expected
  // 92.
  EXPECT_NEAR(b.SohGapPct, -2, 1e-9);
  EXPECT_NEAR(b.SohAdjPct, -0.007, 1e-12);
}

TEST(SellPrice, ImpairmentsFloorAndCap) {
  DepreciationParams p;
  Car c;
  c.NewPrice = 20000;
  c.ModelYear = 2020;
  c.DepreciationMethod = "degressive";
  Time ref = dateOf(2020, 1, 1);  // age 0: value is the new price
  ValueImpairment major;
  major.OccurredOn = ref;
  major.Severity = "major";
  major.Repaired = true;
  auto two = EstimateSellPrice(c, ref, {}, {}, {major, major}, 0, p);
  // Impairments multiply rather than add up: 20000 × 0.75 × 0.75 = 11250. Ten of them would leave
  // about 1126, but the result stops at 6000, 30 % of the undamaged value.
  EXPECT_NEAR(two.Value, 11250, 1e-6);
  EXPECT_TRUE(two.ImpairmentApplied);
  EXPECT_NEAR(two.ImpairmentPct, 11250.0 / 20000 - 1, 1e-12);
  auto many = EstimateSellPrice(c, ref, {}, {}, std::vector<ValueImpairment>(10, major), 0, p);
  EXPECT_NEAR(many.Value, 6000, 1e-6);

  // The second to last argument is the buy price, which limits the estimate; 0 means there is no
  // limit.
  auto capped = EstimateSellPrice(c, ref, {}, {}, {}, 15000, p);
  EXPECT_TRUE(capped.CappedAtBuyPrice);
  EXPECT_EQ(capped.Value, 15000);
  EXPECT_FALSE(EstimateSellPrice(c, ref, {}, {}, {}, 0, p).CappedAtBuyPrice);
}

TEST(SellPrice, RuleOrder) {
  DepreciationParams p;
  Time ref = dateOf(2024, 1, 1);
  Car c = degressiveCar();
  c.EstimatedSellPrice = 25000;
  Valuation zero{"v1", "c", dateOf(2023, 12, 1), 0, "appraisal"};
  // A valuation of 0 is passed over, so the manual estimate of the car takes its place.
  auto manual = EstimateSellPrice(c, ref, {zero}, {}, {}, 0, p);
  EXPECT_EQ(manual.Source, "manual");
  EXPECT_TRUE(manual.IsManual);
  EXPECT_EQ(manual.Value, 25000);

  Valuation older{"v2", "c", dateOf(2023, 1, 1), 99999, "appraisal"};
  Valuation latest{"v3", "c", dateOf(2023, 6, 1), 28000, "auction"};
  Valuation sameDay{"v4", "c", dateOf(2023, 6, 1), 1, "auction"};
  // A real valuation beats the manual estimate, and the latest date decides, not the highest
  // amount or the place in the list.
  auto val = EstimateSellPrice(c, ref, {older, latest, sameDay}, {}, {}, 10, p);
  EXPECT_EQ(val.Source, "valuation");
  EXPECT_EQ(val.Value, 28000);  // first among equal dates, and never capped
  EXPECT_FALSE(val.CappedAtBuyPrice);

  Car collector = degressiveCar();
  collector.IsCollectorVehicle = true;
  auto col = EstimateSellPrice(collector, ref, {}, {}, {}, 60000, p);
  EXPECT_EQ(col.Source, "collector");
  // The collector rule follows the buy price of 60000 although the new price is 50000. With
  // neither price there is nothing to go by and the estimate stays empty.
  EXPECT_EQ(col.Value, 60000);
  collector.NewPrice.reset();
  auto none = EstimateSellPrice(collector, ref, {}, {}, {}, 0, p);
  EXPECT_FALSE(none.HasValue);
  EXPECT_EQ(none.Source, "");

  Car manualMethod = degressiveCar();
  manualMethod.DepreciationMethod = "manual";
  // The method "manual" does not fall back to the degressive curve, even though new price and
  // model year are known.
  EXPECT_FALSE(EstimateSellPrice(manualMethod, ref, {}, {}, {}, 0, p).HasValue);
  EXPECT_FALSE(LatestValuation({}).has_value());
}

}  // namespace
}  // namespace movantra::model
