/*
 * Checks the estimates made from a few specifications: the shared parts such as age, maintenance
 * tier and applicability level, the per-kilometre costs of EstimateFromSpecs, and the yearly
 * points of BuildCostCurve. Expected values come from DegressiveResidualAt, called with the same
 * price, year and model parameters, or from sums worked out by hand. Each case copies a base input
 * and changes a few members, so a differing result can be traced to them. Members left unset stand
 * for the defaults, such as 15 000 km a year.
 */
#include <gtest/gtest.h>

#include "model/estimate.hpp"
#include "model/value.hpp"

namespace movantra::model {
namespace {

// A fixed reference date keeps ages and residual values independent of the day on which the tests
// run.
const Time kAsOf = dateOf(2026, 6, 1);

TEST(Estimate, SharedParts) {
  // The results fit 26.4 g/km of CO2 per litre for diesel and 23.2 for petrol: 132 / 26.4 and 116
  // / 23.2 both give 5.0. Case and surrounding spaces in the drivetrain do not matter, and zero
  // CO2 gives zero litres.
  EXPECT_NEAR(litresPer100FromCO2("diesel", 132), 5.0, 1e-12);
  EXPECT_NEAR(litresPer100FromCO2("benzin", 116), 5.0, 1e-12);
  EXPECT_NEAR(litresPer100FromCO2("  Diesel ", 132), 5.0, 1e-12);
  EXPECT_NEAR(litresPer100FromCO2(" BENZIN", 116), 5.0, 1e-12);
  EXPECT_EQ(litresPer100FromCO2("diesel", 0), 0);

  // The arguments are age in years, odometer and new price. The multiplier raises the price share,
  // 0.015 * 1.4 = 0.021, while the tier depends on the price.
  auto m = maintTierParts(5, 60000, 45000);
  EXPECT_EQ(m.Multiplier, 1.4);
  EXPECT_FALSE(m.KmDominant);
  EXPECT_EQ(m.Tier, 1);
  EXPECT_EQ(m.BaseAmount, 500);
  EXPECT_NEAR(m.PriceShare, 0.021, 1e-12);
  EXPECT_EQ(m.WearRate, 0.008);
  // The base amount is scaled by yearly distance over 15 000 km, which is 1 here: 0.029 * 45 000 +
  // 500 = 1805 a year.
  double yearly = (m.PriceShare + m.WearRate) * 45000 + m.BaseAmount * 15000 / 15000;
  EXPECT_NEAR(yearly, 1805, 1e-9);
  EXPECT_NEAR(yearly / 15000, 0.1203, 1e-4);

  // At 2 years old the car would be in a low age step, but 170 000 km puts it in a higher one. The
  // mileage therefore decides the multiplier, and KmDominant reports that.
  auto k = maintTierParts(2, 170000, 25000);
  EXPECT_TRUE(k.KmDominant);
  EXPECT_EQ(k.Multiplier, 2.5);
  EXPECT_EQ(k.Tier, 0);
  EXPECT_EQ(k.WearRate, 0.025);
  EXPECT_EQ(maintTierParts(13, 0, 120000).Tier, 3);
  EXPECT_EQ(maintTierParts(8, 0, 100000).Multiplier, 1.9);

  // The two flags say whether bestand and trend carry a value. A stock of 400 gives level 2 when
  // known and level 0 when not. The produced count has no flag, so 0 itself means absent.
  struct Case {
    const char* name;
    int64_t bestand;
    bool bestandKnown;
    bool trendKnown;
    int64_t produced;
    double age;
    double trend;
    int want;
  };
  // The rows sit on or near the limits: an age of 15 already gives level 1 while 14.9 gives 0, and
  // a trend of -10 gives level 1 while -20 gives 2.
  for (const auto& c : std::vector<Case>{{"age 30", 0, false, false, 0, 30, 0, 2},
                                         {"stock of 400", 400, true, false, 0, 5, 0, 2},
                                         {"trend -10 at 5", 0, false, true, 0, 5, -10, 1},
                                         {"trend -20", 0, false, true, 0, 5, -20, 2},
                                         {"produced 0 is absent", 0, false, false, 0, 5, 0, 0},
                                         {"produced 4999", 0, false, false, 4999, 5, 0, 2},
                                         {"stock 2999", 2999, true, false, 0, 5, 0, 1},
                                         {"unknown stock of 400", 400, false, false, 0, 5, 0, 0},
                                         {"age 14.9", 0, false, false, 0, 14.9, 0, 0},
                                         {"age 15", 0, false, false, 0, 15, 0, 1}})
    EXPECT_EQ(DegressiveApplicability(c.bestand, c.bestandKnown, c.trendKnown, c.produced, c.age, c.trend), c.want)
        << c.name;
  // An unknown year and a year in the future both give age 0, so later formulas never see a
  // negative age.
  EXPECT_EQ(ageYearsOf(0, kAsOf), 0);
  EXPECT_EQ(ageYearsOf(2030, kAsOf), 0);
  // Age runs from 1 January of the first year in units of 8766 hours, which is 365.25 days. From 1
  // January to 1 June 2026 there are 151 days, or about 0.413 years.
  EXPECT_NEAR(ageYearsOf(2026, kAsOf), hoursBetween(dateOf(2026, 1, 1), kAsOf) / 8766, 1e-12);
  // Matching ignores case and outer spaces and accepts ue for the umlaut. Unknown text gives 0,
  // which is distinct from the recognised conditions.
  EXPECT_EQ(ConditionFromText(" Neuwertig"), 1);
  EXPECT_EQ(ConditionFromText("reparaturbeduerftig"), 4);
  EXPECT_EQ(ConditionFromText("so-so"), 0);
}

TEST(Estimate, FromSpecs) {
  SpecEstimateInput base;
  base.NewPrice = 40000;
  base.FirstYear = 2022;
  base.Drivetrain = "Benzin";
  base.CO2Gkm = 116;
  base.AsOf = kAsOf;

  // The holding period and yearly distance are not set, so the estimate uses 5 years, which ends
  // on 1 June 2031, and 15 000 km a year.
  auto e = EstimateFromSpecs(base);
  EXPECT_EQ(e.Applicability, 0);
  EXPECT_FALSE(e.NeedsValuation);
  // This car carries just the price and year, so DegressiveResidualAt gives the plain model value
  // to compare with.
  Car c;
  c.NewPrice = 40000;
  c.ModelYear = 2022;
  DepreciationParams model{0.2, 0.1, 1.25};
  EXPECT_NEAR(e.ValueToday, DegressiveResidualAt(c, kAsOf, model), 1e-9);
  EXPECT_NEAR(e.ValueEnd, DegressiveResidualAt(c, dateOf(2031, 6, 1), model), 1e-9);
  EXPECT_NEAR(e.PerKm.Depreciation, (e.ValueToday - e.ValueEnd) / (5 * 15000), 1e-12);
  // CO2 of 116 gives 5.0 l per 100 km, and at 1.8 per litre that is 0.09 per km. The figure is
  // marked as estimated because no consumption was entered.
  EXPECT_NEAR(e.PerKm.Energy, 5.0 / 100 * 1.8, 1e-12);
  EXPECT_TRUE(e.PerKm.EnergyKnown && e.PerKm.EnergyEstimated);
  // 4 whole years and 60 000 km: multiplier 1.4, tier 1.
  EXPECT_NEAR(e.PerKm.Maintenance, ((0.021 + 0.008) * 40000 + 500) / 15000, 1e-12);
  // Capital cost is 3 percent of today's value a year, not of the new price.
  EXPECT_NEAR(e.PerKm.Capital, 0.03 * e.ValueToday / 15000, 1e-12);
  EXPECT_NEAR(e.PerKm.Vignette, 100.0 / 15000, 1e-12);
  EXPECT_NEAR(e.PerKm.Total,
              e.PerKm.Depreciation + e.PerKm.Energy + e.PerKm.Maintenance + e.PerKm.Capital + e.PerKm.Vignette, 1e-12);
  EXPECT_TRUE(e.PerKm.ExcludesTaxInsurance);

  // A user valuation sets today's value; the model's slope carries it forward,
  // and the condition factor cancels out.
  SpecEstimateInput valued = base;
  valued.UserValuation = 20000;
  valued.Condition = 4;
  auto v = EstimateFromSpecs(valued);
  EXPECT_EQ(v.ValueToday, 20000);
  EXPECT_NEAR(v.ValueEnd, 20000 * DegressiveResidualAt(c, dateOf(2031, 6, 1), model) / DegressiveResidualAt(c, kAsOf, model),
              1e-9);
  valued.Condition = 1;
  EXPECT_NEAR(EstimateFromSpecs(valued).ValueEnd, v.ValueEnd, 1e-9);

  // At 36 years the car reaches level 2, where the model alone is not enough and a valuation is
  // asked for.
  SpecEstimateInput old = base;
  old.FirstYear = 1990;
  auto o = EstimateFromSpecs(old);
  EXPECT_EQ(o.Applicability, 2);
  EXPECT_TRUE(o.NeedsValuation);
  EXPECT_NEAR(o.PerKm.Vignette, 100.0 / 6000, 1e-12);  // the level's default mileage

  // These inputs still carry the CO2 figure of the base, but for these drivetrains it must not be
  // turned into litres. Energy stays 0 and is marked unknown, so 0 is not taken for a real cost.
  for (const char* dt : {"elektro", "wasserstoff", "gas"}) {
    SpecEstimateInput n = base;
    n.Drivetrain = dt;
    auto r = EstimateFromSpecs(n);
    EXPECT_EQ(r.PerKm.Energy, 0) << dt;
    EXPECT_FALSE(r.PerKm.EnergyKnown) << dt;
  }
  SpecEstimateInput ev = base;
  ev.Drivetrain = "elektro";
  ev.ElecConsumption = 18;
  auto er = EstimateFromSpecs(ev);
  // 18 kWh per 100 km at 0.3 per kWh gives 0.054 per km. An entered consumption makes the cost
  // known without marking it as estimated.
  EXPECT_NEAR(er.PerKm.Energy, 0.18 * 0.3, 1e-12);
  EXPECT_TRUE(er.PerKm.EnergyKnown);
  EXPECT_FALSE(er.PerKm.EnergyEstimated);

  // Without a new price, the parts based on value drop to zero. Maintenance keeps just its lowest
  // base amount: 300 / 15 000 = 0.02 per km.
  SpecEstimateInput free = base;
  free.NewPrice = 0;
  auto f = EstimateFromSpecs(free);
  EXPECT_EQ(f.ValueToday, 0);
  EXPECT_EQ(f.ValueEnd, 0);
  EXPECT_EQ(f.PerKm.Depreciation, 0);
  EXPECT_EQ(f.PerKm.Capital, 0);
  EXPECT_NEAR(f.PerKm.Maintenance, 300.0 / 15000, 1e-12);

  // An unknown first year counts as age 0, not as the age of the calendar.
  SpecEstimateInput unknownYear = base;
  unknownYear.FirstYear = 0;
  EXPECT_NEAR(EstimateFromSpecs(unknownYear).PerKm.Maintenance, ((0.015 + 0.003) * 40000 + 500) / 15000, 1e-12);
}

TEST(Estimate, CollectorSuggestion) {
  CarAnalysis a;
  // At 31 years age alone is enough. At 16 years the car needs a rarity as well, and at 2 years
  // the rarity "collectible" is enough by itself.
  a.Car.ModelYear = 1995;
  a.SellEstimate.HasValue = true;
  a.SellEstimate.Source = "degressive";
  EXPECT_TRUE(carCollectorSuggestion(a, kAsOf));
  CarAnalysis mid = a;
  mid.Car.ModelYear = 2010;
  EXPECT_FALSE(carCollectorSuggestion(mid, kAsOf));
  mid.Rarity = "uncommon";
  EXPECT_TRUE(carCollectorSuggestion(mid, kAsOf));
  CarAnalysis young = a;
  young.Car.ModelYear = 2024;
  young.Rarity = "collectible";
  EXPECT_TRUE(carCollectorSuggestion(young, kAsOf));

  // Each copy starts from the accepted 1995 car, so its rejection must come from its own change:
  // already marked, sold, priced by hand or backed by a valuation.
  CarAnalysis marked = a, sold = a, manual = a, valuation = a;
  marked.Car.IsCollectorVehicle = true;
  sold.IsSold = true;
  manual.SellEstimate.IsManual = true;
  manual.SellEstimate.Source = "manual";
  valuation.SellEstimate.Source = "valuation";
  for (const auto* x : {&marked, &sold, &manual, &valuation}) EXPECT_FALSE(carCollectorSuggestion(*x, kAsOf));
}

// The year range stays unset here, so a test that needs more than the default single year has to
// set it.
CostCurveInput curveBase() {
  CostCurveInput in;
  in.NewPrice = 40000;
  in.FirstYear = 2024;
  in.Drivetrain = "diesel";
  in.CO2Gkm = 132;
  in.AsOf = kAsOf;
  return in;
}

TEST(CostCurve, PointsAndBounds) {
  CostCurveInput in = curveBase();
  in.FromYear = 2026;
  // The range asks for 35 years, but a curve holds at most 20 points and so ends in 2045.
  in.ToYear = 2060;
  auto c = BuildCostCurve(in);
  ASSERT_EQ(c.Points.size(), 20u);
  EXPECT_EQ(c.Points.front().Year, 2026);
  EXPECT_EQ(c.Points.back().Year, 2045);
  EXPECT_TRUE(c.Nominal && c.ExcludesInsurance);
  EXPECT_TRUE(c.EnergyKnown && c.EnergyEstimated);
  EXPECT_FALSE(c.TaxIncluded);

  Car car;
  car.NewPrice = 40000;
  car.ModelYear = 2024;
  DepreciationParams model{0.2, 0.1, 1.25};
  const auto& p = c.Points[0];
  // A point runs from 1 January to the next 1 January. Its value is taken at the start, and
  // depreciation is the drop until the next start.
  EXPECT_NEAR(p.Value, DegressiveResidualAt(car, dateOf(2026, 1, 1), model), 1e-9);
  EXPECT_NEAR(p.Depreciation, p.Value - DegressiveResidualAt(car, dateOf(2027, 1, 1), model), 1e-9);
  // Curve amounts are per year, not per km: 0.09 * 15 000 = 1350 for energy and 0.018 * 40 000 +
  // 500 = 1220 for maintenance.
  EXPECT_NEAR(p.Energy, 5.0 / 100 * 1.8 * 15000, 1e-9);
  EXPECT_NEAR(p.Maintenance, (0.015 + 0.003) * 40000 + 500, 1e-9);  // age 2, 30 000 km
  EXPECT_NEAR(p.Capital, p.Value * 0.03, 1e-9);
  EXPECT_EQ(p.Vignette, 100);
  EXPECT_FALSE(p.Tax.has_value());
  EXPECT_NEAR(p.Total, p.Depreciation + p.Energy + p.Maintenance + p.Capital + 100, 1e-9);
  EXPECT_NEAR(p.PerKm, p.Total / 15000, 1e-12);

  // An end year of 0 gives one point, for the start year. A start year of 0 then takes the year of
  // AsOf.
  in.ToYear = 0;
  EXPECT_EQ(BuildCostCurve(in).Points.size(), 1u);
  in.FromYear = 0;
  auto now = BuildCostCurve(in);
  ASSERT_EQ(now.Points.size(), 1u);
  EXPECT_EQ(now.Points[0].Year, 2026);

  // A car that needs a valuation gets no points instead of a misleading curve. A missing new price
  // also gives none, but does not set NeedsValuation.
  CostCurveInput old = curveBase();
  old.FirstYear = 1990;
  auto needs = BuildCostCurve(old);
  EXPECT_TRUE(needs.Points.empty());
  EXPECT_TRUE(needs.NeedsValuation);
  EXPECT_EQ(needs.Applicability, 2);

  CostCurveInput free = curveBase();
  free.NewPrice = 0;
  auto none = BuildCostCurve(free);
  EXPECT_TRUE(none.Points.empty());
  EXPECT_FALSE(none.NeedsValuation);
  EXPECT_EQ(none.CheapestYear, 0);

  CostCurveInput ev = curveBase();
  ev.Drivetrain = "elektro";
  ev.CO2Gkm = 0;
  auto e = BuildCostCurve(ev);
  EXPECT_FALSE(e.EnergyKnown);
  EXPECT_EQ(e.Points[0].Energy, 0);
}

TEST(CostCurve, ValuationScalesAndEarlyYears) {
  CostCurveInput in = curveBase();
  in.FromYear = 2026;
  in.ToYear = 2030;
  auto model = BuildCostCurve(in);
  Car car;
  car.NewPrice = 40000;
  car.ModelYear = 2024;
  double today = DegressiveResidualAt(car, kAsOf, {0.2, 0.1, 1.25});
  // A valuation at 75 percent of the model's value today scales the whole curve by 0.75, so each
  // year's loss shrinks in the same proportion.
  in.UserValuation = today * 0.75;
  auto scaled = BuildCostCurve(in);
  ASSERT_EQ(scaled.Points.size(), model.Points.size());
  for (size_t i = 0; i < model.Points.size(); ++i) {
    EXPECT_NEAR(scaled.Points[i].Value, model.Points[i].Value * 0.75, 1e-6);
    EXPECT_NEAR(scaled.Points[i].Depreciation, model.Points[i].Depreciation * 0.75, 1e-6);
  }

  // Both years lie before the first year 2024, so the car counts as new. The value is the new
  // price times 0.92 for condition 2, which is 36 800, with no loss of value and the maintenance
  // of age 0.
  CostCurveInput early = curveBase();
  early.FromYear = 2020;
  early.ToYear = 2021;
  early.Condition = 2;
  auto ec = BuildCostCurve(early);
  EXPECT_NEAR(ec.Points[0].Value, 40000 * 0.92, 1e-9);
  EXPECT_EQ(ec.Points[0].Depreciation, 0);
  EXPECT_NEAR(ec.Points[0].Maintenance, (0.015 + 0.003) * 40000 + 500, 1e-9);
}

TEST(CostCurve, TaxAndExtremes) {
  CostCurveInput in = curveBase();
  in.FromYear = 2026;
  in.ToYear = 2031;
  in.Canton = "ZH";
  std::string seenCanton;
  // The callback writes to a local by reference, so seenCanton must outlive each call that uses
  // this input. An AnnualTax of zeros leaves the point without tax, which empties 2026 and 2027.
  in.TaxFor = [&](int year, const std::string& canton) {
    seenCanton = canton;
    if (year < 2028) return AnnualTax{0, 0};
    return AnnualTax{50000, 2};  // large enough to decide the extremes if it counted
  };
  auto c = BuildCostCurve(in);
  EXPECT_EQ(seenCanton, "ZH");
  ASSERT_EQ(c.Points.size(), 6u);
  EXPECT_FALSE(c.Points[0].Tax.has_value());
  EXPECT_FALSE(c.Points[1].Tax.has_value());
  ASSERT_TRUE(c.Points[2].Tax.has_value());
  EXPECT_TRUE(c.Points[2].TaxKnown);
  EXPECT_TRUE(c.TaxIncluded);
  auto [cheap, dear] = costCurveExtremes(c.Points);
  // Taking the tax out again must leave both extremes unchanged. Years without a known tax would
  // otherwise look cheap beside those that carry one.
  std::vector<CostCurvePoint> noTax = c.Points;
  for (auto& p : noTax) {
    // The tax must be subtracted before the reset, because afterwards there is no value left to
    // read.
    if (p.Tax) p.Total -= *p.Tax;
    p.Tax.reset();
    p.TaxKnown = false;
  }
  EXPECT_EQ(std::make_pair(cheap, dear), costCurveExtremes(noTax));
  EXPECT_EQ(c.CheapestYear, cheap);
  in.Canton = "";
  EXPECT_FALSE(BuildCostCurve(in).TaxIncluded);

  std::vector<CostCurvePoint> flat(3);
  for (size_t i = 0; i < flat.size(); ++i) {
    flat[i].Year = 2030 + static_cast<int64_t>(i);
    flat[i].Total = 1000;
  }
  // With equal totals the first year is both the cheapest and the dearest. The extra parentheses
  // stop the macro from splitting its arguments at the comma in the template list.
  EXPECT_EQ(costCurveExtremes(flat), (std::pair<int64_t, int64_t>{2030, 2030}));
  EXPECT_EQ(costCurveExtremes({}), (std::pair<int64_t, int64_t>{0, 0}));
}

}  // namespace
}  // namespace movantra::model

namespace movantra::model {
namespace {

// Adding one year to 29 February 2024 gives a day that does not exist. The end date moves on to 1
// March 2025 and not back to 28 February.
TEST(Estimate, HoldingYearsFromLeapDayRollOver) {
  SpecEstimateInput in;
  in.NewPrice = 30000;
  in.FirstYear = 2020;
  in.AsOf = dateOf(2024, 2, 29);
  in.HoldingYears = 1;
  Car c;
  c.NewPrice = 30000;
  c.ModelYear = 2020;
  EXPECT_NEAR(EstimateFromSpecs(in).ValueEnd, DegressiveResidualAt(c, dateOf(2025, 3, 1), {0.2, 0.1, 1.25}), 1e-9);
}

}  // namespace
}  // namespace movantra::model
