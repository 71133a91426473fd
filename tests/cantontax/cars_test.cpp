// Car rule registrations, note parameters and the tariff helpers of single cantons.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "cantontax/cars.hpp"
#include "cantontax/registry.hpp"
#include "examples.hpp"

namespace movantra::cantontax::testing {
namespace cars_test {

// One registered rule reduced to what the table compares. A "to" of 0 means the period is open; an
// empty reform means none is pending, while a reform of 0 means one is pending without a known
// year, as for ZG. The defaulted comparison looks at all four fields.
struct Period {
  int from, to;
  std::string basis;
  std::optional<int> reform;
  friend bool operator==(const Period&, const Period&) = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Period. A failure then reads like "2020-0 displacement reform 2027" and not as raw bytes.
void PrintTo(const Period& p, std::ostream* os) {
  *os << p.from << "-" << p.to << " " << p.basis << (p.reform ? " reform " + std::to_string(*p.reform) : "");
}

TEST(CarRules, RegisteredPeriods) {
  const std::map<std::string, std::vector<Period>> want = {
      {"AG", {{2020, 2025, "displacement", {}}, {2026, 0, "weight_power", {}}}},
      {"AI", {{2020, 0, "weight", {}}}},
      {"AR", {{2020, 0, "weight", {}}}},
      {"BE", {{2020, 0, "weight", {}}}},
      {"BL", {{2026, 0, "weight_co2", {}}}},
      {"BS", {{2018, 0, "weight_co2", {}}}},
      {"FR", {{2022, 2024, "power", {}}, {2025, 0, "power", {}}}},
      {"GE", {{2025, 0, "co2", {}}}},
      {"GL", {{2020, 0, "displacement", 2027}}},
      {"GR", {{2020, 0, "displacement", 2027}}},
      {"JU", {{2024, 0, "weight_power_co2", {}}}},
      {"LU", {{2017, 2024, "displacement", {}}, {2025, 0, "weight_power", {}}}},
      {"NE", {{2025, 0, "co2", {}}}},
      {"NW", {{2020, 0, "displacement", {}}}},
      {"OW", {{2020, 0, "displacement", {}}}},
      {"SG", {{2020, 2025, "weight", {}}, {2026, 0, "weight_power", {}}}},
      {"SH", {{2020, 0, "displacement", {}}}},
      {"SO", {{2020, 0, "displacement", 2027}}},
      {"SZ", {{2020, 0, "weight_power", {}}}},
      {"TG", {{2023, 0, "displacement", {}}}},
      {"TI", {{2024, 0, "weight_power", {}}}},
      {"UR", {{1998, 0, "weight", {}}}},
      {"VD", {{2024, 0, "weight_power_co2", {}}}},
      {"VS", {{2018, 0, "displacement", {}}}},
      {"ZG", {{2020, 0, "displacement", 0}}},
      {"ZH", {{2014, 0, "displacement_weight", {}}}},
  };
  const Registry& reg = registry();
  // The loop below only visits the 26 cantons of the table; this count is what notices an
  // additional canton in the registry.
  EXPECT_EQ(reg.size(), 26u);
  for (const auto& [canton, periods] : want) {
    SCOPED_TRACE(canton);
    ASSERT_TRUE(reg.contains(canton));
    ASSERT_TRUE(reg.at(canton).contains("car"));
    // Collected in registration order and compared as a list, so swapped periods fail too. The
    // order matters because the first period that covers the year is chosen.
    std::vector<Period> got;
    for (const Rule& rule : reg.at(canton).at("car")) {
      got.push_back({rule.from, rule.to, rule.basis,
                     rule.reform ? std::optional<int>(rule.reform->year) : std::nullopt});
      // Checked for every car rule here, since a provisional rule would have its confidence capped
      // and an empty source would leave the result without a reference.
      EXPECT_FALSE(rule.provisional);
      EXPECT_NE(rule.fn, nullptr);
      EXPECT_FALSE(rule.source.empty());
      if (rule.reform) {
        EXPECT_FALSE(rule.reform->source.empty());
      }
    }
    EXPECT_EQ(got, periods);
  }
}

// Returns the first note with the code. The reference points into r.Notes, so r must be a named
// object that outlives it and not a temporary.
const Note& findNote(const Result& r, const std::string& code) {
  for (const Note& n : r.Notes)
    if (n.Code == code) return n;
  // Static, so that the reference stays valid after the return. ADD_FAILURE marks the test as
  // failed but lets it go on, and the caller's comparison then shows the empty parameters.
  static const Note none{"(missing)", {}};
  ADD_FAILURE() << "no note " << code << " among " << ::testing::PrintToString(noteCodes(r));
  return none;
}

TEST(CarRules, NoteParameters) {
  using P = NoteParams;
  struct Case {
    const char* name;
    int year;
    Inputs in;
    std::string code;
    NoteParams params;
  };
  // The cases fix the kind of each value: a finished text such as "+10 %", a double such as 46.8
  // or an int64_t such as 60. The two FR cases show the cap at work: the electric class A car
  // reaches the limit of 60, the hybrid stays below it with 45. The two VD cases with known CO2
  // differ only in the emission, where 160 g/km gives a surcharge and 110 g/km a discount.
  const Case cases[] = {
      {"TI assumed fuel factor", 2026,
       {.Canton = "TI", .PowerKw = 100, .KerbWeightKg = 1500, .Drivetrain = Drivetrain::Gas}, "kv_assumed",
       P{{"Kv", 1.9}}},
      {"VD malus as text", 2025,
       {.Canton = "VD", .PowerKw = 110, .GrossWeightKg = 1800, .CO2Gkm = 160, .CO2Known = true,
        .Drivetrain = Drivetrain::Benzin, .FirstRegistration = reg(2019)},
       "co2_bonus_malus", P{{"Pct", "+10 %"}}},
      {"VD bonus as text", 2025,
       {.Canton = "VD", .PowerKw = 110, .GrossWeightKg = 1800, .CO2Gkm = 110, .CO2Known = true,
        .Drivetrain = Drivetrain::Benzin, .FirstRegistration = reg(2019)},
       "co2_bonus_malus", P{{"Pct", "\u221260 %"}}},
      {"VD unknown CO2 from 2026", 2026,
       {.Canton = "VD", .PowerKw = 110, .GrossWeightKg = 1800, .Drivetrain = Drivetrain::Benzin},
       "co2_unknown_surcharge", P{{"Pct", "+25 %"}}},
      {"VD missing measure", 2026, {.Canton = "VD", .PowerKw = 110, .Drivetrain = Drivetrain::Benzin},
       "input_unknown_underestimated", P{{"Field", "weight_power"}}},
      {"ZH eco discount", 2026,
       {.Canton = "ZH", .DisplacementCcm = 1984, .GrossWeightKg = 1950, .CO2Gkm = 120, .CO2Known = true,
        .EfficiencyClass = "A", .Drivetrain = Drivetrain::Benzin, .FirstRegistration = reg(2025)},
       "eco_discount_class_co2", P{{"Pct", 80.0}, {"Class", "A"}, {"Gkm", int64_t{120}}}},
      {"FR capped discount", 2025,
       {.Canton = "FR", .PowerKw = 110, .EfficiencyClass = "A", .Drivetrain = Drivetrain::Elektro},
       "discount_drivetrain_efficiency", P{{"Pct", int64_t{60}}, {"MaxPct", int64_t{60}}}},
      {"FR hybrid class A", 2025,
       {.Canton = "FR", .PowerKw = 110, .EfficiencyClass = "A", .Drivetrain = Drivetrain::Hybrid},
       "discount_drivetrain_efficiency", P{{"Pct", int64_t{45}}, {"MaxPct", int64_t{60}}}},
      {"LU eco limit as a decimal", 2025,
       {.Canton = "LU", .PowerKw = 110, .GrossWeightKg = 1800, .CO2Gkm = 40, .CO2Known = true,
        .EfficiencyClass = "B", .Drivetrain = Drivetrain::Benzin, .FirstRegistration = reg(2025)},
       "eco_discount_class_co2", P{{"Class", "A/B"}, {"Pct", int64_t{80}}, {"Years", int64_t{5}}, {"Gkm", 46.8}}},
      {"BL yearly rate", 2026, {.Canton = "BL", .GrossWeightKg = 2000}, "rate_set_annually",
       P{{"Rate", 0.288641}, {"Year", int64_t{2026}}}},
      {"SG class F malus", 2026,
       {.Canton = "SG", .PowerKw = 110, .GrossWeightKg = 1800, .EfficiencyClass = "F"}, "eco_malus_pct_class",
       P{{"Pct", 12.5}, {"Class", "F"}}},
      {"JU electric discount date", 2026,
       {.Canton = "JU", .PowerKw = 110, .KerbWeightKg = 1500, .Drivetrain = Drivetrain::Elektro},
       "ev_co2_zero_discount_until", P{{"Pct", int64_t{20}}, {"Date", "30.6.2027"}}},
      {"GR threshold met", 2025,
       {.Canton = "GR", .DisplacementCcm = 1968, .CO2Gkm = 95, .CO2Known = true, .Drivetrain = Drivetrain::Benzin,
        .FirstRegistration = reg(2022)},
       "co2_threshold_discount", P{{"Gkm", int64_t{100}}, {"Pct", int64_t{60}}}},
      {"SZ not computable", 2026, {.Canton = "SZ", .GrossWeightKg = 1800}, "input_unknown_not_computable",
       P{{"Field", "weight_power"}}},
      {"AG old rule plain missing note", 2025, {.Canton = "AG", .Drivetrain = Drivetrain::Elektro}, "input_unknown",
       P{{"Field", "power"}}},
      {"ZG missing weight", 2026, {.Canton = "ZG", .Drivetrain = Drivetrain::Elektro}, "input_unknown",
       P{{"Field", "gross_weight"}}},
      {"ZH exempt electric", 2026, {.Canton = "ZH", .Drivetrain = Drivetrain::Elektro}, "ev_exempt_canton",
       P{{"Canton", "ZH"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result r = AnnualTaxCHF(c.in, c.year);
    // The parameters are compared as a whole, so an extra one fails as much as a missing one.
    // Other notes of the same result do not matter here.
    EXPECT_EQ(findNote(r, c.code).Params, c.params);
  }
}

// Fixes the spelling: U+2212 for minus and not a hyphen, an explicit plus that zero gets too, a
// blank before the percent sign, and decimals only where needed, so 0.125 becomes "+12.5 %" but
// 0.1 becomes "+10 %".
TEST(CarRules, PercentText) {
  // Values such as 0.9 have no exact binary form, so the text must not show digits from the
  // multiplication by 100.
  EXPECT_EQ(pct(-0.9), "\u221290 %");
  EXPECT_EQ(pct(-0.75), "\u221275 %");
  EXPECT_EQ(pct(0.15), "+15 %");
  EXPECT_EQ(pct(0.1), "+10 %");
  EXPECT_EQ(pct(0), "+0 %");
  EXPECT_EQ(pct(0.125), "+12.5 %");
}

TEST(CarRules, ZurichFeeBands) {
  struct Case {
    int x;
    double want;
  };
  // The pairs sit on both sides of a band edge, because the upper edge belongs to the lower band:
  // 1200 still costs 69 and 1201 costs 88; 2500 costs 208 and 2501 costs 358. Zero falls into the
  // lowest band.
  for (const Case& c : {Case{0, 69}, {1200, 69}, {1201, 88}, {2500, 208}, {2501, 358}, {11000, 2758},
                        {11001, 3058}, {12500, 3358}})
    EXPECT_EQ(zhDisplacementFee(c.x), c.want) << c.x;
  // The same edges by weight: 1200 kg costs 50 and 1201 kg costs 70; 3500 kg costs 930 and 3501 kg
  // costs 1190. That last step of 260 returns in the engine test of heavy cars.
  for (const Case& c : {Case{1200, 50}, {1201, 70}, {2400, 310}, {3500, 930}, {3501, 1190}, {4100, 1450}})
    EXPECT_EQ(zhWeightFee(c.x), c.want) << c.x;
}

TEST(CarRules, GraubuendenCO2Gates) {
  struct Case {
    int year, reg, full, partial;
  };
  // In 2020 the registration year makes no difference: 2019 and 2022 both give 95 and 110.
  // Afterwards cars registered before 2021 have lower gates of their own, whose full gate falls
  // from 90 in 2021 to 70 in 2025, while that of newer cars falls from 110 in 2022 to 90 in 2030.
  const Case cases[] = {
      {2020, 2019, 95, 110}, {2020, 2022, 95, 110}, {2021, 2020, 90, 105}, {2022, 2021, 110, 125},
      {2023, 2020, 80, 95},  {2024, 2022, 100, 110}, {2025, 2020, 70, 85},  {2030, 2025, 90, 100},
      {2026, 0, 70, 85},  // unknown registration counts as before 2021
  };
  for (const Case& c : cases) {
    CO2Gates g = grCO2Gates(c.year, c.reg);
    EXPECT_EQ(g.full, c.full) << c.year << "/" << c.reg;
    EXPECT_EQ(g.partial, c.partial) << c.year << "/" << c.reg;
  }
}

TEST(CarRules, LucerneTaxableHorsepower) {
  // The displacement figure is proportional: 1998 × 0.005093 = 10.175814, and further down 500 ×
  // 0.005093 = 2.5465.
  EXPECT_NEAR(luOldSteuerPS({.DisplacementCcm = 1998, .Drivetrain = Drivetrain::Benzin}), 10.175814, 1e-9);
  // An alternative drive takes the smaller figure, or the power figure when the displacement is missing.
  EXPECT_NEAR(luOldSteuerPS({.DisplacementCcm = 1998, .PowerKw = 80, .Drivetrain = Drivetrain::Hybrid}), 5.95,
              1e-9);
  // Here the displacement gives the smaller figure, 2.5465 against 5.95 from the power, whereas
  // with 1998 ccm above it was the power. Both directions are needed to show that the minimum is
  // taken.
  EXPECT_NEAR(luOldSteuerPS({.DisplacementCcm = 500, .PowerKw = 80, .Drivetrain = Drivetrain::Hybrid}), 2.5465,
              1e-9);
  // The terms fit bands of 75, 75 and 50 kW at 0.075, 0.065 and 0.055 per kW. By the same bands 80
  // kW gives 5.625 + 5 × 0.065 = 5.95, the figure of the hybrid above.
  EXPECT_NEAR(luOldSteuerPS({.PowerKw = 200, .Drivetrain = Drivetrain::Elektro}), 5.625 + 4.875 + 2.75, 1e-9);
  // A petrol car ignores its power.
  EXPECT_NEAR(luOldSteuerPS({.DisplacementCcm = 1998, .PowerKw = 80, .Drivetrain = Drivetrain::Benzin}),
              10.175814, 1e-9);
  // 2024 is the last year of the old displacement rule; from 2025 the canton's weight and power
  // rule would answer instead.
  Result electric = AnnualTaxCHF({.Canton = "LU", .PowerKw = 200, .Drivetrain = Drivetrain::Elektro}, 2024);
  EXPECT_EQ(electric.Confidence, 2);  // the power stands in for the displacement
  EXPECT_EQ(electric.CHF, 482);       // 13.25 hp rounded to 13
}

}  // namespace
}  // namespace movantra::cantontax::testing
