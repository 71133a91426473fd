// Rule selection, stamping and the federal heavy-vehicle fee.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cantontax/cantontax.hpp"
#include "cantontax/cars.hpp"
#include "cantontax/registry.hpp"
#include "examples.hpp"

namespace movantra::cantontax::testing {
namespace engine_test {

// The exact text the engine appends to a rule's source when it charges the federal fee, including
// the leading " + ". A change of wording in the engine has to be repeated here, since the tests
// compare it character by character.
const std::string kFeeSuffix =
    " + FEDERAL: pauschale Schwerverkehrsabgabe per BAZG Richtlinie 15-02 «Schwerverkehrsabgabe (LSVA und "
    "PSVA)», Dezember 2025, Ziff. 4.1.1 (SVAG SR 641.81 / SVAV SR 641.811) (verified 2026-07-28)";

// Expects a result in which nothing but canton and year is filled in and exactly one note gives
// the reason. Components must be absent, not just empty: an empty map is what a rule without
// components gets.
void expectNoRule(const Result& r, const Note& note) {
  EXPECT_EQ(r.Confidence, 0);
  EXPECT_EQ(r.CHF, 0);
  EXPECT_FALSE(r.Components.has_value());
  EXPECT_EQ(r.Notes, std::vector<Note>{note});
  EXPECT_EQ(r.Basis, "");
  EXPECT_EQ(r.Source, "");
  EXPECT_EQ(r.RuleFrom, 0);
  EXPECT_EQ(r.RuleTo, 0);
  EXPECT_FALSE(r.ReformPending);
}

TEST(Engine, NoRuleResults) {
  struct Case {
    const char* name;
    Inputs in;
    int year;
    Note note;
  };
  // The canton is looked up first, then the group, then the year, and each step has its own note.
  // Canton and group must match exactly, so "zh", " ZH" and "Car" find nothing. An input without a
  // group counts as a car. The last case weighs 5000 kg, yet gets no federal fee because there is
  // no canton rule to add it to.
  const Case cases[] = {
      {"lower-case canton", {.Canton = "zh"}, 2026, {"no_rule_canton", {{"Canton", "zh"}}}},
      {"canton with a blank", {.Canton = " ZH"}, 2026, {"no_rule_canton", {{"Canton", " ZH"}}}},
      {"empty canton", {}, 2026, {"no_rule_canton", {{"Canton", ""}}}},
      {"unknown group", {.Canton = "ZH", .Group = "bus"}, 2026, {"no_rule_group", {{"Group", "bus"}}}},
      {"group in other case", {.Canton = "ZH", .Group = "Car"}, 2026, {"no_rule_group", {{"Group", "Car"}}}},
      {"FR before its first rule", {.Canton = "FR", .PowerKw = 100}, 2021, {"no_rule_year", {}}},
      {"NE before its first rule", {.Canton = "NE"}, 2024, {"no_rule_year", {}}},
      {"BL before its first rule", {.Canton = "BL", .GrossWeightKg = 2000}, 2025, {"no_rule_year", {}}},
      {"TG before its first rule", {.Canton = "TG", .DisplacementCcm = 1968}, 2022, {"no_rule_year", {}}},
      {"heavy car without a rule gets no fee", {.Canton = "NE", .GrossWeightKg = 5000}, 2024, {"no_rule_year", {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result r = AnnualTaxCHF(c.in, c.year);
    expectNoRule(r, c.note);
    // The canton comes back as it was given, with its blank or lower case, and is not normalised.
    EXPECT_EQ(r.Canton, c.in.Canton);
    EXPECT_EQ(r.Year, c.year);
  }
}

TEST(Engine, StampsTheChosenRule) {
  Inputs in{.Canton = "ZH", .DisplacementCcm = 1984, .GrossWeightKg = 1950, .EfficiencyClass = "C"};
  Result r = AnnualTaxCHF(in, 2026);
  // Made up of 148 for 1984 ccm and 160 for 1950 kg; the 148 appears again in the fee test below.
  EXPECT_EQ(r.CHF, 308);
  EXPECT_EQ(r.Canton, "ZH");
  EXPECT_EQ(r.Year, 2026);
  EXPECT_EQ(r.Basis, "displacement_weight");
  EXPECT_EQ(r.RuleFrom, 2014);
  EXPECT_EQ(r.RuleTo, 0);
  EXPECT_FALSE(r.Source.empty());
  EXPECT_FALSE(r.ReformPending);
  EXPECT_FALSE(r.Provisional);

  // Naming the group must lead to the same rule as leaving it empty.
  in.Group = "car";
  Result explicitCar = AnnualTaxCHF(in, 2026);
  EXPECT_EQ(explicitCar.CHF, r.CHF);
  EXPECT_EQ(explicitCar.Source, r.Source);

  // Within one list the first covering period wins.
  Result fr2024 = AnnualTaxCHF({.Canton = "FR", .PowerKw = 110, .EfficiencyClass = "C"}, 2024);
  EXPECT_EQ(fr2024.RuleFrom, 2022);
  EXPECT_EQ(fr2024.RuleTo, 2024);
  Result fr2025 = AnnualTaxCHF({.Canton = "FR", .PowerKw = 110, .EfficiencyClass = "C"}, 2025);
  EXPECT_EQ(fr2025.RuleFrom, 2025);
  EXPECT_EQ(fr2025.RuleTo, 0);
  // Both FR rules have the basis "power", so the source is what tells a reader which of them
  // applied.
  EXPECT_NE(fr2024.Source, fr2025.Source);
}

TEST(Engine, Reforms) {
  // The GL rule is open-ended with a reform due in 2027. In that very year the old rule still
  // answers, but with a confidence of 2 and the reform marked as pending.
  Result gl = AnnualTaxCHF({.Canton = "GL", .DisplacementCcm = 1968}, 2027);
  EXPECT_EQ(gl.Confidence, 2);
  EXPECT_TRUE(gl.ReformPending);
  EXPECT_EQ(gl.ReformYear, 2027);
  EXPECT_EQ(gl.RuleFrom, 2020);

  Result zg = AnnualTaxCHF({.Canton = "ZG", .DisplacementCcm = 1968}, 2026);
  EXPECT_TRUE(zg.ReformPending);
  // Zero stands for a reform without a known year; ReformPending alone says that there is one.
  EXPECT_EQ(zg.ReformYear, 0);

  for (const char* canton : {"SO", "GR"}) {
    Result r = AnnualTaxCHF({.Canton = canton, .DisplacementCcm = 1968}, 2026);
    EXPECT_TRUE(r.ReformPending) << canton;
    EXPECT_EQ(r.ReformYear, 2027) << canton;
  }
}

// Only the weight varies, so any difference between two results comes from the weight.
Inputs heavyPetrol(int grossKg) {
  return {.Canton = "ZH", .DisplacementCcm = 1984, .GrossWeightKg = grossKg, .EfficiencyClass = "C",
          .Drivetrain = Drivetrain::Benzin};
}

TEST(Engine, FederalFeeOnHeavyCars) {
  // 3500 kg is the highest weight without the fee; the limit itself is still free.
  Result light = AnnualTaxCHF(heavyPetrol(3500), 2026);
  EXPECT_EQ(light.CHF, 148 + 930);
  EXPECT_FALSE(light.Components->contains("psva"));
  EXPECT_TRUE(light.Notes.empty());
  EXPECT_EQ(light.Source.find("FEDERAL"), std::string::npos);

  Result heavy = AnnualTaxCHF(heavyPetrol(3501), 2026);
  // One kilogram more adds two amounts: the canton's weight fee goes from 930 to 1190, which is
  // the 260, and the federal fee adds 650, for a total of 1988.
  EXPECT_EQ(heavy.CHF, 148 + 930 + 260 + 650);
  EXPECT_EQ(heavy.Components->at("psva"), 650);
  EXPECT_EQ(heavy.Notes, (std::vector<Note>{{"psva_federal", {{"CHF", int64_t{650}}}}}));
  // Has to stop the test when the source is too short, because the subtraction below is unsigned
  // and would wrap to a huge position.
  ASSERT_GT(heavy.Source.size(), kFeeSuffix.size());
  EXPECT_EQ(heavy.Source.substr(heavy.Source.size() - kFeeSuffix.size()), kFeeSuffix);
  // What remains without the suffix equals the source of the light car, so the fee is appended and
  // the canton's own text is left as it was.
  EXPECT_EQ(heavy.Source.substr(0, heavy.Source.size() - kFeeSuffix.size()), light.Source);
  EXPECT_EQ(heavy.Confidence, 2);
}

TEST(Engine, FederalFeeExemptions) {
  // The note carries the last exempt year: in 2028 an electric car pays nothing, in 2029 it pays
  // the 650.
  const Note electric{"psva_exempt_electric", {{"Year", int64_t{2028}}}};
  const Note veteran{"psva_exempt_veteran", {}};
  struct Case {
    const char* name;
    Drivetrain drive;
    bool historical;
    int year;
    double fee;
    std::vector<Note> notes;
  };
  // A plug-in hybrid has no exemption. The veteran exemption does not depend on the year, so the
  // electric veteran is still free in 2035, long after the one for electric cars has ended, and
  // the note names the veteran reason.
  const Case cases[] = {
      {"electric 2028", Drivetrain::Elektro, false, 2028, 0, {electric}},
      {"hydrogen 2028", Drivetrain::Wasserstoff, false, 2028, 0, {electric}},
      {"electric 2029", Drivetrain::Elektro, false, 2029, 650, {{"psva_federal", {{"CHF", int64_t{650}}}}}},
      {"plug-in hybrid 2026", Drivetrain::Phev, false, 2026, 650, {{"psva_federal", {{"CHF", int64_t{650}}}}}},
      {"veteran 2026", Drivetrain::Benzin, true, 2026, 0, {veteran}},
      {"veteran electric 2035", Drivetrain::Elektro, true, 2035, 0, {veteran}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Bern taxes electric and combustion cars alike on weight.
    Inputs in{.Canton = "BE", .GrossWeightKg = 3600, .EfficiencyClass = "C", .Drivetrain = c.drive,
              .IsHistorical = c.historical};
    // Calls the canton's rule directly, past the engine, to get the amount before the fee. The
    // difference between both results is then the fee alone.
    Result base = beCar(in, c.year);
    Result r = AnnualTaxCHF(in, c.year);
    EXPECT_NEAR(r.CHF, base.CHF + c.fee, 1e-9);
    // Fee notes follow the notes of the rule itself, so only the end of the list is compared. The
    // minimum keeps the start iterator inside the list when there are fewer notes than expected;
    // the comparison then fails normally.
    std::vector<Note> tail(r.Notes.end() - std::min(r.Notes.size(), c.notes.size()), r.Notes.end());
    EXPECT_EQ(tail, c.notes);
    EXPECT_EQ(r.Components->contains("psva"), c.fee > 0);
    EXPECT_EQ(r.Source.ends_with(kFeeSuffix), c.fee > 0);
  }
}

// A small registry of stand-in rules for the paths no car rule takes.
Result fixedTwo(const Inputs&, int) {
  Result r;
  r.Confidence = 2;
  r.CHF = 100;
  return r;  // leaves Components absent
}
// Confidence 0 with a note is how a rule says that it cannot compute an amount.
Result noAmount(const Inputs&, int) {
  Result r;
  r.Confidence = 0;
  r.note("input_unknown_not_computable");
  return r;
}

// Returned by value, so each test works on its own registry and the real one stays as it is. The
// canton "XX" has one rule for each of four groups and two consecutive car rules, of which 2026
// has to pick the one from 2023.
Registry fixtureRegistry() {
  Registry reg;
  registerRule(reg, "XX", "moto", {.from = 2020, .basis = "displacement", .provisional = true, .source = "moto",
                                   .fn = fixedTwo});
  registerRule(reg, "XX", "truck", {.from = 2020, .basis = "payload", .source = "truck", .fn = fixedTwo});
  registerRule(reg, "XX", "trailer", {.from = 2020, .basis = "weight", .source = "trailer", .fn = fixedTwo});
  registerRule(reg, "XX", "rv", {.from = 2020, .basis = "weight", .source = "rv", .fn = fixedTwo});
  registerRule(reg, "XX", "car", {.from = 2020, .to = 2022, .basis = "weight", .source = "old", .fn = noAmount});
  registerRule(reg, "XX", "car", {.from = 2023, .basis = "payload", .source = "tractor", .fn = noAmount});
  return reg;
}

TEST(Engine, ProvisionalRuleCapsConfidence) {
  Registry reg = fixtureRegistry();
  Result r = annualTax(reg, {.Canton = "XX", .Group = "moto"}, 2026);
  EXPECT_TRUE(r.Provisional);
  // The rule itself reports 2; being provisional lowers that to 1 but leaves the amount of 100
  // alone.
  EXPECT_EQ(r.Confidence, 1);
  EXPECT_EQ(r.CHF, 100);
  ASSERT_TRUE(r.Components.has_value());  // an absent map is replaced by an empty one
  EXPECT_TRUE(r.Components->empty());
}

TEST(Engine, FederalFeeByGroup) {
  Registry reg = fixtureRegistry();
  struct Case {
    const char* group;
    bool caravan;
    double chf;
    std::vector<std::string> notes;
  };
  // Only trailer caravans and motorhomes pay, 100 + 650 = 750. Trucks and other trailers get a
  // note that explains why there is no fee, a motorcycle gets none at all.
  const Case cases[] = {
      {"moto", false, 100, {}},
      {"truck", false, 100, {"psva_lsva_instead"}},
      {"trailer", false, 100, {"psva_trailer_on_towing_vehicle"}},
      {"trailer", true, 750, {"psva_federal"}},
      {"rv", false, 750, {"psva_federal"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.group) + (c.caravan ? " caravan" : ""));
    // At 18000 kg each case is far above the weight limit, so the group and the caravan flag alone
    // decide.
    Result r = annualTax(reg, {.Canton = "XX", .Group = c.group, .GrossWeightKg = 18000, .IsCaravan = c.caravan}, 2026);
    EXPECT_EQ(r.CHF, c.chf);
    EXPECT_EQ(noteCodes(r), c.notes);
    EXPECT_EQ(r.Components->contains("psva"), c.chf > 100);
  }
}

TEST(Engine, RuleWithoutAmountIsStampedButGetsNoFee) {
  Registry reg = fixtureRegistry();
  // Heavy enough for the fee, but a confidence of 0 rules it out: adding 650 to an unknown tax
  // would look like a complete amount. The rule's basis, period and source are stamped all the
  // same.
  Result r = annualTax(reg, {.Canton = "XX", .GrossWeightKg = 18000, .IsTractorUnit = true}, 2026);
  EXPECT_EQ(r.Confidence, 0);
  EXPECT_EQ(r.CHF, 0);
  EXPECT_EQ(r.Basis, "payload");
  EXPECT_EQ(r.RuleFrom, 2023);
  EXPECT_EQ(r.RuleTo, 0);
  EXPECT_EQ(r.Source, "tractor");
  EXPECT_EQ(noteCodes(r), std::vector<std::string>{"input_unknown_not_computable"});
  // The rule sets no components, yet the map can be read here because the engine puts an empty one
  // in place.
  EXPECT_FALSE(r.Components->contains("psva"));
}

TEST(Engine, Drivetrains) {
  // Only the exact lower-case words are known. Other case, a leading blank, an English word and
  // the empty string all give Unknown and no error.
  const std::pair<const char*, Drivetrain> words[] = {
      {"benzin", Drivetrain::Benzin},  {"diesel", Drivetrain::Diesel},
      {"elektro", Drivetrain::Elektro}, {"hybrid", Drivetrain::Hybrid},
      {"phev", Drivetrain::Phev},       {"wasserstoff", Drivetrain::Wasserstoff},
      {"gas", Drivetrain::Gas},         {"", Drivetrain::Unknown},
      {"Benzin", Drivetrain::Unknown},  {"ELEKTRO", Drivetrain::Unknown},
      {" diesel", Drivetrain::Unknown}, {"petrol", Drivetrain::Unknown},
  };
  for (const auto& [word, drive] : words) EXPECT_EQ(ParseDrivetrain(word), drive) << word;
  // Walks eight values, as many as there are drivetrains in the table above, so that a hybrid or
  // an unknown drive cannot slip in as emission-free.
  for (int v = 0; v <= 7; ++v) {
    auto d = static_cast<Drivetrain>(v);
    EXPECT_EQ(IsZeroEmission(d), d == Drivetrain::Elektro || d == Drivetrain::Wasserstoff) << v;
  }
}

TEST(Engine, ComponentKeysInDisplayOrder) {
  const std::vector<std::string> want = {"hubraum", "gewicht", "leistung", "co2", "co2_zuschlag", "co2_bonus_malus",
                                         "oeko_rabatt", "veteran", "formel", "grundpauschale", "steuer_ps",
                                         "leergewicht_zuschlag", "steuerzuschlag", "nutzlast", "sitzplaetze",
                                         "psva"};
  std::vector<std::string> keys = ComponentKeys();
  EXPECT_EQ(keys, want);
  // Changes the caller's list and asks again, which shows that the function hands out a copy and
  // its own order cannot be altered from outside.
  keys[0] = "changed";
  EXPECT_EQ(ComponentKeys(), want);
}

TEST(Engine, ResultHelpers) {
  Result r;
  r.Confidence = 2;
  r.noteMissing("power");
  EXPECT_EQ(r.Confidence, 2);  // noting leaves confidence alone
  EXPECT_EQ(r.Notes, (std::vector<Note>{{"input_unknown_underestimated", {{"Field", "power"}}}}));
  // The second call changes nothing: 2 becomes 1 and stays 1, so several missing inputs never push
  // a computed amount down to 0, the value for no amount.
  r.downgrade();
  r.downgrade();
  EXPECT_EQ(r.Confidence, 1);
  Result none;
  none.downgrade();
  EXPECT_EQ(none.Confidence, 0);  // never raised
}

}  // namespace
}  // namespace movantra::cantontax::testing
