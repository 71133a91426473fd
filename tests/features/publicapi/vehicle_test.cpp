// The public vehicle record and its label block: the years and
// registrations it takes from generation, variant or the code itself, the
// rarity badge, and what the label block says for each kind of record.
#include "features/publicapi/vehicle.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api_fixture.hpp"
#include "energylabel/energylabel.hpp"
#include "fixture.hpp"
#include "refs_fixture.hpp"

namespace movantra::features::publicapi {
namespace {

using namespace std::chrono;
using tgdata::testing::RefFile;
using tgdata::testing::TGFile;

// Goes through the real writer and parses its text, so the tests see which keys are left out and
// not only the values of the struct. Works for any type that has a writeJSON overload.
nlohmann::json asJSON(const auto& v) {
  gojson::Writer j;
  writeJSON(j, v);
  return nlohmann::json::parse(j.str());
}

// A passenger car that qualifies for a label; the tests change one property at a time. The two
// consumptions differ, 6.5 and 6.0, so that a result reveals which cycle it was taken from. No
// efficiency class is set, and a first year of 0 means that none is known.
tgdata::Approval petrol(int64_t firstYear) {
  return {.TGCode = "1AB234", .Make = "VW", .Model = "GOLF", .Fahrzeugart = "PERSONENWAGEN", .VehicleClass = "M1",
          .KerbWeightKg = 1300, .Fuel = "Benzin", .FirstYear = firstYear, .ConsWLTP = 6.5, .ConsNEFZ = 6.0};
}

// A block may be absent, may hold only a reason, or may hold facts next to a reason. Without a
// registration date the label year comes from the record's first year.
TEST(PublicEnergyBlock, ReasonsAndFactsByKindOfRecord) {
  // Registered before the first label: consumptions and today's class, no unit.
  auto old = petrol(2002);
  old.EfficiencyClass = "D";
  auto e = asJSON(*energyBlockFor(&old, std::nullopt));
  EXPECT_EQ(e["message"], "before_label");
  EXPECT_EQ(e["cons_primary"], 6.5) << "WLTP outside the weight-relative years";
  EXPECT_EQ(e["class_current"], "D");
  EXPECT_EQ(e["class_current_source"], "astra");
  EXPECT_EQ(e["class_current_as_at"], "2026-07-31");
  EXPECT_FALSE(e.contains("unit"));
  EXPECT_FALSE(e.contains("class_label_year"));

  // A van: only the reason, whatever its figures.
  auto van = petrol(2018);
  van.Fahrzeugart = "Lieferwagen";
  // Comparing the whole object proves that no consumption or class slips out beside the reason.
  EXPECT_EQ(asJSON(*energyBlockFor(&van, std::nullopt)), nlohmann::json({{"message", "no_label_for_kind"}}));
  auto n1 = petrol(2018);
  // The vehicle kind still says passenger car here, so the class N1 alone is enough to rule out a
  // label, just as the kind alone was for the van.
  n1.VehicleClass = "N1";
  EXPECT_EQ(asJSON(*energyBlockFor(&n1, std::nullopt)), nlohmann::json({{"message", "no_label_for_kind"}}));

  // Nothing to tell: no block at all.
  tgdata::Approval bare{.TGCode = "1XX1",
                        .Make = "VW",
                        .Model = "UP",
                        .Fahrzeugart = "PERSONENWAGEN",
                        .Fuel = "Benzin",
                        .FirstYear = 2018};
  // This record has a year and a fuel but no weight, consumption or class, which leaves nothing to
  // show.
  EXPECT_FALSE(energyBlockFor(&bare, std::nullopt));
  EXPECT_FALSE(energyBlockFor(nullptr, std::nullopt));

  // Gas cannot be classified; a record without a year has no label year.
  auto gas = petrol(2018);
  gas.Fuel = "Erdgas (CNG)";
  EXPECT_EQ(asJSON(*energyBlockFor(&gas, std::nullopt))["message"], "gaseous_unit");
  gas.Fuel = "Erdgas (CNG) / Benzin";
  EXPECT_FALSE(asJSON(*energyBlockFor(&gas, std::nullopt)).contains("message")) << "classified on its petrol";
  auto noYear = petrol(0);
  EXPECT_EQ(asJSON(*energyBlockFor(&noYear, std::nullopt))["message"], "year_uncovered");
  // The date supplies the year that the record lacks, but 2031 lies outside the years covered, so
  // the reason stays the same.
  EXPECT_EQ(asJSON(*energyBlockFor(&noYear, sys_days{2031y / 1 / 1}))["message"], "year_uncovered");
}

TEST(PublicEnergyBlock, HedgedOnlyForTheUncheckedScalesAndGradesLostAgainstToday) {
  struct Case {
    int year;
    bool hedged;
  };
  // The years are the two edges of the hedged span and their neighbours: 2012 and 2016 are hedged,
  // 2011 and 2017 are not. In these years the NEFZ figure is used although the record also has a
  // WLTP one.
  for (auto [year, hedged] : {Case{2011, false}, Case{2012, true}, Case{2016, true}, Case{2017, false}}) {
    auto s = petrol(year);
    auto e = energyBlockFor(&s, std::nullopt);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->LabelYear, year);
    EXPECT_FALSE(e->ClassLabelYear.empty()) << year;
    EXPECT_EQ(e->Hedged, hedged) << year;
    EXPECT_EQ(e->Unit, "l/100km");
    EXPECT_EQ(e->Cycle, "nefz");
    EXPECT_EQ(asJSON(*e).contains("hedged"), hedged) << "false is left out";
  }
  // A registration date given by the caller decides the label year.
  auto s = petrol(2010);
  // The date in 2021 takes precedence over the record's first year 2010.
  EXPECT_EQ(energyBlockFor(&s, sys_days{2021y / 5 / 1})->LabelYear, 2021);

  // grades_lost: today's stated class against the class of the label year.
  for (std::string today : {"A", "C", "G"}) {
    auto r = petrol(2021);
    r.EfficiencyClass = today;
    auto e = energyBlockFor(&r, std::nullopt);
    ASSERT_TRUE(e && !e->ClassLabelYear.empty());
    // The difference keeps its sign, so a car whose class today is better than on its label year's
    // scale gives a negative number.
    EXPECT_EQ(e->GradesLost, energylabel::ClassRank(today) - energylabel::ClassRank(e->ClassLabelYear)) << today;
  }
  auto lighter = petrol(2021);
  lighter.ConsWLTP = 3.0;  // class A on the scale of 2021
  lighter.EfficiencyClass = "C";
  auto e = energyBlockFor(&lighter, std::nullopt);
  ASSERT_EQ(e->ClassLabelYear, "A");
  // A worked case with fixed letters: from A to C is two ranks. It pins the direction, which the
  // loop above cannot do because it computes its expectation with the same ranks.
  EXPECT_EQ(e->GradesLost, 2);
}

// The fuel and the electric consumption are reported side by side and not merged into one figure.
// The NEFZ value of 6.0 is still set, so the 1.5 shows that WLTP is used for 2022.
TEST(PublicEnergyBlock, PlugInHybridShowsItsElectricConsumption) {
  auto phev = petrol(2022);
  phev.Fuel = "Benzin / Elektrisch";
  phev.ConsWLTP = 1.5;
  phev.ElecKWh100WLTP = 16.0;
  auto e = energyBlockFor(&phev, std::nullopt);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->ConsPrimary, 1.5);
  EXPECT_EQ(e->ElecKWh100km, 16.0);
  EXPECT_EQ(e->Cycle, "wltp");
}

// Adds nothing to the base; it gives these tests a suite name of their own.
class PublicVehicle : public testing::PublicAPI {};

TEST_F(PublicVehicle, YearsRegistrationsAndRarityFromGenerationVariantOrCode) {
  TGFile tg;
  // The codes differ in which sources know them, so that each expectation below can be traced to
  // one rule. Leaving out bestand means that the count is unknown, which is not the same as 0.
  tg.add({.code = "1AA001", .bestand = 0})    // known 0, nothing else
      .add({.code = "1AA002", .bestand = 40})  // an EU generation
      .add({.code = "1AA003", .bestand = 5})   // a model generation and a variant
      .add({.code = "1AA004"})                  // a model generation only, 25 registered
      .add({.code = "1AA005"})                  // 26 registered
      .add({.code = "1AA006"})                  // built in numbers the data knows
      .sql("INSERT INTO tg_gen VALUES ('1AA002','e:1'), ('1AA003','m:3'), ('1AA004','m:4'), ('1AA005','m:5'),"
           " ('1AA006','m:6');\n"
           "INSERT INTO tg_generation VALUES ('e:1','eu',2010,2014,900,3), ('m:3','model',2000,2020,700,9),"
           " ('m:4','model',1990,1994,25,1), ('m:5','model',1990,1994,26,1), ('m:6','model',1970,1975,0,1);\n"
           "INSERT INTO tg_variant_map VALUES ('1AA002','v:2'), ('1AA003','v:3');\n"
           "INSERT INTO tg_variant VALUES ('v:2',2011,2012,33,1), ('v:3',2004,2008,120,2);\n"
           "INSERT INTO tg_eu VALUES ('e1*2007/46*0001','1AA002'), ('','1AA002'), ('e1*2007/46*0002','1AA002');\n");
  auto db = tg.open();
  // Production and registration figures live in a file of their own. The totals 25 and 26 sit on
  // either side of the limit for the badge, and m:6 combines 3 registrations with a known
  // production number.
  RefFile rarity("rarity.db", tgdata::testing::kRaritySchema);
  rarity.sql("INSERT INTO gen_registrations VALUES ('m:4',25,0,1990,1994), ('m:5',26,0,1990,1994),"
             " ('m:6',3,0,1970,1975);\n"
             "INSERT INTO gen_stock VALUES ('m:6','20100101',3), ('m:6','20200101',3);\n"
             "INSERT INTO gen_production_map VALUES ('m:6','Q42');\n"
             "INSERT INTO wikidata_production VALUES ('Q42','Golf I',6800000);\n");
  // pubVehicleFrom is handed only the vehicle database, so the rarity data has to be published
  // before the first record is built.
  tgdata::PublishRarity(rarity.open<tgdata::RarityDB>());

  // The lookup result is dereferenced unchecked, so only codes added above may be asked for.
  auto v = [&](const std::string& code) { return asJSON(pubVehicleFrom(db, *db.Lookup(code))); };
  auto known0 = v("1AA001");
  // A count of 0 stated for the code itself is a fact and is written, not dropped as if it were
  // empty.
  EXPECT_EQ(known0["registered_ch"], 0);
  EXPECT_FALSE(known0.contains("year_from"));

  auto eu = v("1AA002");
  EXPECT_EQ(eu["year_from"], 2010);
  EXPECT_EQ(eu["registered_ch"], 900) << "an EU generation wins over the variant";
  // The empty number stored for this code is skipped, and the other two are kept.
  EXPECT_EQ(eu["eu_numbers"], nlohmann::json({"e1*2007/46*0001", "e1*2007/46*0002"}));

  auto variant = v("1AA003");
  // With a model generation the order is reversed: the variant's 2004 and 120 win over the
  // generation's 2000 and 700, and also over the code's own count of 5.
  EXPECT_EQ(variant["year_from"], 2004);
  EXPECT_EQ(variant["registered_ch"], 120);

  // 25 registrations still earn the badge and 26 no longer do.
  EXPECT_EQ(v("1AA004")["rarity"], nlohmann::json({{"badge", "uncommon"}, {"regs_total_ch", 25}}));
  EXPECT_FALSE(v("1AA005").contains("rarity"));
  auto collectible = v("1AA006");
  EXPECT_EQ(collectible["rarity"]["badge"], "collectible");
  // Reached in two steps: the generation m:6 maps to Q42, and Q42 carries the production number.
  EXPECT_EQ(collectible["rarity"]["produced"], 6800000);
  EXPECT_EQ(collectible["rarity"]["produced_qid"], "Q42");
  // The stock is 3 at both dates, so none were lost between 2010 and 2020.
  EXPECT_EQ(collectible["rarity"]["preserved"], true);
  EXPECT_FALSE(collectible.contains("registered_ch")) << "a generation stock of 0 and no count of the code";
}

}  // namespace
}  // namespace movantra::features::publicapi
