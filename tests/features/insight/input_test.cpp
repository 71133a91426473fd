// The narrative inputs, the rule-based text, the prompt's data block, the
// nudge and the reading of the model's answer.
#include <gtest/gtest.h>

#include <string>

#include "features/insight/input.hpp"
#include "features/insight/service.hpp"
#include "model/civil.hpp"

namespace movantra::features::insight {
namespace {

// A fixed day passed into every buildInsightInput call below, so no expected value moves with the
// real clock.
const model::Time kNow = model::dateOf(2026, 6, 15);

// With one year held, the yearly mileage equals the km passed in, so a test can put a car exactly
// on a threshold.
model::CarAnalysis heldOneYear(int64_t km) {
  model::CarAnalysis a;
  a.Car.ID = "C1";
  a.YearsHeld = 1;
  a.KmDriven = km;
  return a;
}

// The limits belong to the middle level: 8000 and 18000 km are both average, and one km outside
// changes the level. Consumption and cost levels are probed the same way further down.
TEST(InsightInput, MileageConsumptionAndCostLevelBoundaries) {
  struct Case {
    int64_t km;
    std::string level;
  } cases[] = {{7999, "low"}, {8000, "average"}, {18000, "average"}, {18001, "high"}};
  for (const auto& c : cases) {
    auto in = buildInsightInput({}, 0, "de", "CHF", heldOneYear(c.km), "", kNow);
    EXPECT_EQ(in.KmPerYear, c.km);
    EXPECT_EQ(in.MileageLevel, c.level) << c.km;
  }
  // Zero years held must not reach a division. The per-year values become 0 and the mileage level
  // stays empty, yet the 500 of fixed costs still counts as a driver, because ranking goes by the
  // total.
  auto zero = heldOneYear(12000);
  zero.YearsHeld = 0;
  zero.FixedCostsTotal = 500;
  auto in = buildInsightInput({}, 0, "de", "CHF", zero, "", kNow);
  EXPECT_EQ(in.KmPerYear, 0);
  EXPECT_EQ(in.MileageLevel, "");
  ASSERT_EQ(in.Drivers.size(), 1u);
  EXPECT_EQ(in.Drivers[0].PerYear, 0);

  // A rated consumption decides which field is filled: without one the absolute level is set, with
  // one VsRated is set and Level stays empty. 5.5 against 5.0 is 10 % more and still on par, 5.6
  // is 12 % more and above, 4.4 is 12 % less and below.
  struct Fuel {
    double measured, rated;
    std::string vsRated, level;
  } fuels[] = {{9.0, 0, "", "average"}, {9.01, 0, "", "thirsty"}, {5.9, 0, "", "economical"},
               {5.5, 5.0, "on-par", ""}, {5.6, 5.0, "above", ""},  {4.4, 5.0, "below", ""}};
  for (const auto& f : fuels) {
    model::CarAnalysis a;
    a.Car.FuelConsumptionL100km = f.rated;
    a.EnergyStreams = {{.Category = "fuel", .Unit = "L", .MeasuredConsumption = f.measured}};
    auto c = consumptionInfos(a);
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].Unit, "L/100km");
    EXPECT_EQ(c[0].VsRated, f.vsRated) << f.measured;
    EXPECT_EQ(c[0].Level, f.level) << f.measured;
  }

  // An empty currency is treated like CHF. For EUR the same 0.5 per km gets no level at all rather
  // than one measured on the CHF scale.
  auto priced = heldOneYear(10000);
  priced.AdjTotalPerKmEconomic = 0.5;
  EXPECT_EQ(buildInsightInput({}, 0, "de", "", priced, "", kNow).CostLevel, "moderate");
  EXPECT_EQ(buildInsightInput({}, 0, "de", "CHF", priced, "", kNow).CostLevel, "moderate");
  EXPECT_EQ(buildInsightInput({}, 0, "de", "EUR", priced, "", kNow).CostLevel, "");
}

// The resale estimate exceeds the price by 5000, so depreciation is left out instead of entering
// as a negative cost. The rest adds up to 1200 + 1200 + 600 = 3000: the fixed share is 1200 / 3000
// = 0.4, and over two years that is 600 a year. Fixed and energy tie at 1200, which pins their
// order.
TEST(InsightInput, DriversRankStablyAndDropWhatIsNotACost) {
  model::CarAnalysis a;
  a.YearsHeld = 2;
  a.BuyPrice = 20000;
  a.SellEstimate = {.Value = 25000, .HasValue = true};  // above the price: no depreciation
  a.FixedCostsTotal = 1200;
  a.FuelCost = 1200;
  a.WorkshopTotal = 600;
  auto d = rankDrivers(a);
  ASSERT_EQ(d.size(), 3u);
  EXPECT_EQ(d[0].Key, "fixed");
  EXPECT_EQ(d[1].Key, "energy");
  EXPECT_EQ(d[2].Key, "workshop");
  EXPECT_DOUBLE_EQ(d[0].Share, 0.4);
  EXPECT_DOUBLE_EQ(d[0].PerYear, 600);
  EXPECT_TRUE(rankDrivers(model::CarAnalysis{}).empty());
  // Without drivers the text is empty; the service turns that into no view at all.
  EXPECT_EQ(heuristicNarrative(i18n::Localizer("de"), buildInsightInput({}, 0, "de", "CHF", {}, "", kNow)), "");
}

// Fixed costs are 375 of 1000, so 37.5 % prints as 38. The haircut of 12.5 % prints as 13, which
// rounding half to even would make 12; this is the value that tells the two roundings apart. The
// estimate carries the haircut as a negative number, but the text shows it without the sign.
TEST(InsightInput, RuleBasedTextRoundsShareAndHaircut) {
  model::CarAnalysis a;
  a.FixedCostsTotal = 375;
  a.FuelCost = 300;
  a.WorkshopTotal = 325;
  a.SellEstimate.ImpairmentApplied = true;
  a.SellEstimate.ImpairmentPct = -0.125;
  a.ValueImpairments = {{.OccurredOn = model::dateOf(2025, 3, 4), .Kind = "hail", .ImpactPct = 0.125}};
  auto in = buildInsightInput({}, 0, "de", "CHF", a, "", kNow);
  ASSERT_TRUE(in.Impairment);
  EXPECT_EQ(in.Impairment->OccurredOn, "04.03.2025");
  EXPECT_EQ(heuristicNarrative(i18n::Localizer("de"), in),
            "Grösster Kostenblock: Fixkosten (38 %). Der geschätzte Restwert ist zudem durch den Schaden "
            "(Hagelschaden, 04.03.2025) um rund 13 % reduziert.");
  // A kind without a translation appears in the text under its raw key, whereas "hail" above
  // became "Hagelschaden".
  in.Impairment->Kind = "flood";
  EXPECT_NE(heuristicNarrative(i18n::Localizer("en"), in).find("(flood, 04.03.2025)"), std::string::npos);
}

// Classes are compared after trimming and upper-casing, so "b " on the car equals "B" and is no
// drift. A real difference also has to move the tax by enough to be worth telling.
TEST(InsightInput, DriftNeedsDifferentClassesAndAFrancOfTax) {
  model::Car car;
  car.EfficiencyClass = "b ";
  auto tax = [](double perGrade) {
    return [perGrade](const model::Car& c, int) {
      return cantontax::Result{.CHF = 300 + perGrade * (c.EfficiencyClass[0] - 'A'), .Confidence = 2};
    };
  };
  EXPECT_FALSE(efficiencyDriftDetail("B", 2026, car, tax(10)));
  car.EfficiencyClass = "A";
  EXPECT_FALSE(efficiencyDriftDetail("C", 2026, car, tax(0.40))) << "0.80 CHF apart";
  auto drift = efficiencyDriftDetail(" c", 2026, car, tax(10));
  ASSERT_TRUE(drift);
  EXPECT_EQ(drift->ClassToday, "C");
  EXPECT_EQ(drift->Grades, 2);
  EXPECT_DOUBLE_EQ(drift->TaxDeltaCHF, 20);
  EXPECT_FALSE(efficiencyDriftDetail("C", 2026, car, [](const model::Car&, int) { return cantontax::Result{}; }))
      << "no rule applied";
}

// The damage flag and the damage sum are separate: a position of amount 0 and a service item
// without any amount still set the flag, while the sum stays 0.
TEST(InsightInput, DamageAndChargingFromTheEntries) {
  model::CarAnalysis a;
  a.Car.Drivetrain = "elektro";
  model::Entry tagged;
  tagged.Positions = {{.Amount = 0, .Reason = "damage"}};
  model::Entry serviced;
  serviced.ServiceItems = {{.Item = "bodywork", .Reason = "damage"}};
  a.Entries = {tagged, serviced};
  a.ChargeMix = {{.Label = "Home", .Kwh = 100, .Pct = 80}, {.Label = "Unknown", .Kwh = 25, .Pct = 20}};
  // Two sources share the label Home, so its price is the later 0.25 and not 0.1. "Unknown"
  // matches no source and keeps a price of 0, but its share stays in the list.
  auto in = buildInsightInput({{.Label = "Home", .ChfPerKwh = 0.1}, {.Label = "Home", .ChfPerKwh = 0.25}}, 0, "de",
                              "CHF", a, "", kNow);
  EXPECT_TRUE(in.HasDamage);
  EXPECT_EQ(in.DamageCHF, 0);
  ASSERT_TRUE(in.Charging);
  EXPECT_EQ((*in.Charging)[0].ChfPerKwh, 0.25) << "a later source of the same label wins";
  EXPECT_EQ((*in.Charging)[1].ChfPerKwh, 0);
  EXPECT_EQ(in.ChargePriceLevel, "moderate");
  EXPECT_EQ(in.Drivetrain, "ev");
}

// Pins the exact bytes the model receives: field order, null for absent parts and an empty string
// for levels that could not be set. CostLevel is empty despite CHF because the cost per km is 0.
// The monthly total is 10 a day times 30.44, and its last digits are the plain double product,
// written unrounded.
TEST(InsightPrompt, DataBlockIsOneCompactObjectInFieldOrder) {
  model::CarAnalysis a = heldOneYear(12000);
  a.FixedCostsTotal = 1000;
  a.CostPerDay = 10;
  auto in = buildInsightInput({}, 3, "fr", "CHF", a, "", kNow);
  EXPECT_EQ(insightInputJSON(in),
            R"({"Drivers":[{"Key":"fixed","CHF":1000,"PerYear":1000,"Share":1}],"AgeYears":0,"YearsHeld":1,)"
            R"("KmPerYear":12000,"MileageLevel":"average","Drivetrain":"ice","Consumption":null,"TotalPerKm":0,)"
            R"("TotalPerMonth":304.40000000000003,"CostLevel":"","ResidualShare":0,"BatterySoH":"","Charging":null,)"
            R"("ChargePriceLevel":"","HasDamage":false,"DamageCHF":0,"Impairment":null,"EfficiencyDrift":null,)"
            R"("IsSold":false,"FleetRank":0,"FleetSize":3,"Locale":"fr"})");
  auto prompt = buildInsightPrompt("NUDGE", in);
  ASSERT_TRUE(prompt) << prompt.error().message;
  EXPECT_NE(prompt->find("Rules:"), std::string::npos);
  EXPECT_NE(prompt->find("(a nudge for variety, not a template \u2013 obey every rule above): NUDGE\n\nDATA (JSON):\n{"),
            std::string::npos);
  // The header is 13 characters long including its line break, so the search starts at the opening
  // brace. Finding no further break also shows that nothing follows the data on a line of its own.
  EXPECT_EQ(prompt->find('\n', prompt->find("DATA (JSON):\n") + 13), std::string::npos) << "data on one line";
}

// The hash constants must stay put, or cars would switch to another nudge. An empty input returns
// the FNV offset basis untouched. For "car-1" the hash modulo 5 is 4, hence the fifth nudge.
// Addresses are compared, so nudgeFor has to return a reference into the list, not a copy.
TEST(InsightPrompt, NudgeIsFnv1aOfTheCarIdModuloFive) {
  EXPECT_EQ(fnv1a32(""), 0x811c9dc5u);
  EXPECT_EQ(fnv1a32("a"), 0xe40c292cu);
  EXPECT_EQ(fnv1a32("car-1"), 0x30a18c0fu);
  EXPECT_EQ(&nudgeFor("car-1"), &insightNudges()[4]);
  EXPECT_EQ(&nudgeFor("car-2"), &insightNudges()[3]);
  EXPECT_EQ(&nudgeFor("car-1"), &nudgeFor("car-1"));
}

// The cut counts code points, not bytes: 450 two-byte letters become 400, which is 800 bytes.
// Cutting by bytes could split a letter and leave invalid UTF-8.
TEST(InsightPrompt, ParseNarrativeTrimsCutsAndRefusesBlanks) {
  std::string umlauts;
  for (int i = 0; i < 450; ++i) umlauts += "\xC3\xA4";  // ä, two bytes each
  auto cut = parseNarrative(R"({"narrative":")" + umlauts + R"("})");
  ASSERT_TRUE(cut) << cut.error().message;
  EXPECT_EQ(cut->size(), 800u) << "400 code points";
  // In the raw literal \n is a JSON escape, so it becomes a line break during parsing. Trimming
  // therefore has to come after the parse.
  auto spaced = parseNarrative(R"({"narrative":"  Kurz. \n"})");
  ASSERT_TRUE(spaced);
  EXPECT_EQ(*spaced, "Kurz.");
  // A missing key counts as an empty narrative, not as a parse error. "[1]" is valid JSON but no
  // object, and is reported like broken JSON.
  struct Bad {
    std::string raw, error;
  } bad[] = {{R"({"narrative":"   "})", "model returned an empty narrative"},
             {R"({"text":"x"})", "model returned an empty narrative"},
             {"not json", "parse narrative JSON: "},
             {"[1]", "parse narrative JSON: "}};
  for (const auto& b : bad) {
    auto r = parseNarrative(b.raw);
    ASSERT_FALSE(r) << b.raw;
    // rfind from position 0 tests for a prefix, since the parser's own wording follows the fixed
    // part.
    EXPECT_EQ(r.error().message.rfind(b.error, 0), 0u) << r.error().message;
  }
  EXPECT_NE(parseNarrative("not json").error().message.find("(raw: not json)"), std::string::npos);
}

}  // namespace
}  // namespace movantra::features::insight
