// The fill chain of a car request over small reference files: what each step
// takes, what it leaves, and the order of the filled names.
#include <gtest/gtest.h>

#include "features/refdata/autofill.hpp"
#include "features/ledger/car_request.hpp"
#include "refs_fixture.hpp"
#include "tgdata/ecoc.hpp"
#include "tgdata/realworld.hpp"

namespace movantra::features::refdata {
namespace {

using tgdata::testing::Layout;
using tgdata::testing::RefFile;

// One code per certificate row: the code's EU key leads to a row whose VIN
// prefix is WVWZZZ1KZA.
struct Chain : ::testing::Test {
  tgdata::testing::TGFile tg;
  RefFile ecoc{"ecoc.db", tgdata::testing::ecocSchema(Layout::Current)};

  // Writes one pair of linked rows. With n = 1 the keys are 'e1*2007/46*0001' in tg_eu, the same
  // key with '*00' in ecoc, and the unpadded 'e1*2007/46*1' beside it. Each code therefore needs
  // its own n, or two codes would share a certificate. The values go into the SQL text as they
  // are, so an argument must hold no single quote.
  void cert(const std::string& code, int n, const std::string& euro, const std::string& co2, const std::string& cons,
            const std::string& elec, const std::string& range) {
    tg.sql(fmt::format("INSERT INTO tg_eu VALUES ('e1*2007/46*{:04}', '{}');\n", n, code));
    // The figures are stored as text in the certificate's own spelling, decimal comma included, so
    // the chain has to parse "5,4" itself.
    ecoc.sql(fmt::format("INSERT INTO ecoc VALUES ('e1*2007/46*{:04}*00', 'e1*2007/46*{}', 'WVWZZZ1KZA', '{}', '', "
                         "'{}', '{}', '{}', '{}', '', '', '', '');\n",
                         n, n, euro, co2, cons, elec, range));
  }

  void SetUp() override {
    // Here both sources state a consumption, 6.5 in the type approval and "5,4" in the
    // certificate, so the filled value shows which of the two was used.
    tg.add({.code = "1C54", .consWltp = 6.5})
        .add({.code = "1C09", .co2 = 150, .consWltp = 0})
        .add({.code = "1C31", .co2 = 801, .consWltp = 0})
        .add({.code = "1PH1", .fuel = "C", .co2 = 30, .consWltp = 1.0})
        .add({.code = "1EV1", .fuel = "E", .co2 = 0, .consWltp = 0})
        .add({.code = "1NOC", .consWltp = 30.0});
    cert("1C54", 1, "EURO 6 AP", "123.9", "5,4", "165", "");
    cert("1C09", 2, "Euro VI", "0", "0,9", "", "");
    cert("1C31", 3, "EURO 6D-TEMP", "abc", "31", "", "");
    cert("1PH1", 4, "EURO 5", "35", "1,6", "165", "55");
    cert("1EV1", 5, "", "0", "", "25", "400");
    // enrichCarRequest takes no reader as an argument. It finds these files only through the
    // published slots, so both are published here, once the last row has been added.
    tgdata::Publish(tg.open());
    tgdata::PublishECOC(ecoc.open<tgdata::ECOCDB>());
  }
  // The slots outlive the test, so default-constructed readers replace these before the files go
  // away with the fixture. The real-world slot is emptied too, although SetUp does not fill it.
  void TearDown() override {
    tgdata::Publish(tgdata::DB());
    tgdata::PublishECOC(tgdata::ECOCDB());
    tgdata::PublishRealWorld(tgdata::RealWorldDB());
  }
};

TEST_F(Chain, FillsEmptyFieldsInStepOrder) {
  // The first ten characters are the prefix that every certificate row carries, so this one VIN
  // fits all of them and the type-approval code alone selects the row.
  const std::string vin = "WVWZZZ1KZA1234567";
  // The type approval fills these six first, in this order, for every known code. The drivetrain
  // follows when the request came without one.
  const std::vector<std::string> tgNames = {"displacement_ccm", "kerb_weight_kg", "gross_weight_kg",
                                            "trailer_load_kg",  "seats",          "power_kw"};
  // Works on a copy, so the cases do not affect each other. Pass false where the case presets a
  // drivetrain, because a field that is already set is not reported as filled.
  auto with = [&](std::vector<std::string> more, bool drivetrain = true) {
    auto out = tgNames;
    if (drivetrain) out.push_back("drivetrain");
    out.insert(out.end(), more.begin(), more.end());
    return out;
  };
  struct Case {
    std::string name, code;
    // Without a VIN the certificate contributes only its Euro class, while its consumption,
    // electric and range figures stay unused.
    std::optional<std::string> vin;
    std::string drivetrain;
    double fuel;  // preset
    double wantFuel, wantKwh, wantRange;
    int64_t wantEuro, wantCO2;
    std::vector<std::string> names;
  };
  // The order of the names tells the source of a value. In the first case the consumption stands
  // before emission_class, because the certificate gave 5.4; in the second it stands after it,
  // because the type approval's 6.5 came later. The electric figure is divided by ten: "165"
  // becomes 16.5 and passes, "25" becomes 2.5 and is dropped. The consumption limits differ by
  // source: "31" from a certificate is refused, 30.0 from the type approval is taken.
  const Case cases[] = {
      {"5,4 with the VIN fills 5.4; CO2 123.9 fills 123", "1C54", vin, "", 0, 5.4, 0, 0, 6, 123,
       with({"fuel_consumption_l100km", "emission_class", "co2_gkm", "efficiency_class"})},
      {"without the VIN only the Euro class; the type approval's 6.5", "1C54", std::nullopt, "", 0, 6.5, 0, 0, 6, 123,
       with({"emission_class", "fuel_consumption_l100km", "co2_gkm", "efficiency_class"})},
      {"a set consumption is kept and not named", "1C54", vin, "", 6.1, 6.1, 0, 0, 6, 123,
       with({"emission_class", "co2_gkm", "efficiency_class"})},
      {"0,9 fills nothing; CO2 0 falls back to the type approval", "1C09", vin, "", 0, 0, 0, 0, 6, 150,
       with({"emission_class", "co2_gkm", "efficiency_class"})},
      {"31 fills nothing; unreadable CO2 and 801 give none", "1C31", vin, "", 0, 0, 0, 0, 0, 0, with({})},
      {"phev takes fuel, electric and range", "1PH1", vin, "phev", 0, 1.6, 16.5, 55, 5, 35,
       with({"fuel_consumption_l100km", "consumption_kwh100km", "emission_class", "electric_range_km", "co2_gkm"},
            false)},
      {"diesel kept against Benzin; hybrid takes no electric", "1PH1", vin, "diesel", 0, 1.6, 0, 0, 5, 35,
       with({"fuel_consumption_l100km", "emission_class", "co2_gkm"}, false)},
      {"elektro: 2.5 kWh is out of range, range 400 taken", "1EV1", vin, "", 0, 0, 0, 400, 0, 0,
       with({"electric_range_km"})},
      {"a type-approval 30.0 is taken", "1NOC", std::nullopt, "", 0, 30, 0, 0, 0, 150,
       with({"fuel_consumption_l100km", "co2_gkm"})},
      {"an unknown code gets nothing", "9ZZ9", vin, "", 0, 0, 0, 0, 0, 0, {}},
  };
  for (const auto& c : cases) {
    ledger::CreateCarRequest r;
    r.TypeApproval = c.code;
    r.VIN = c.vin;
    // An empty text lets the chain set the drivetrain. A preset one is kept and also decides which
    // certificate figures apply: the same code 1PH1 fills 16.5 kWh and a range of 55 for "phev",
    // but neither for "diesel".
    r.Drivetrain = c.drivetrain;
    r.FuelConsumptionL100km = c.fuel;
    r.FirstRegistration = "2021-05-01";
    auto names = enrichCarRequest(r);
    EXPECT_DOUBLE_EQ(r.FuelConsumptionL100km, c.wantFuel) << c.name;
    EXPECT_DOUBLE_EQ(r.ConsumptionKwh100km, c.wantKwh) << c.name;
    EXPECT_DOUBLE_EQ(r.ElectricRangeKm, c.wantRange) << c.name;
    EXPECT_EQ(r.EmissionClass, c.wantEuro) << c.name;
    EXPECT_EQ(r.CO2Gkm, c.wantCO2) << c.name;
    // The efficiency class depends on the label scale; only its presence in
    // the list is checked against the request.
    auto want = c.names;
    // Adds the name when a class was filled but the case does not list it. It goes at the end, so
    // a class reported at another position still fails the comparison below.
    if (!r.EfficiencyClass.empty() && (want.empty() || want.back() != "efficiency_class"))
      want.push_back("efficiency_class");
    // The opposite correction: a listed name is dropped when no class came out. At most one of the
    // two corrections can apply, since they test opposite states of the same field.
    if (r.EfficiencyClass.empty() && !want.empty() && want.back() == "efficiency_class") want.pop_back();
    EXPECT_EQ(names, want) << c.name;
  }
}

// The callback writes to the request itself and returns the names it filled; the chain only
// inserts those names into its list.
TEST_F(Chain, ExtraStepRunsSecondAndTheDrivetrainComesFromTheRecord) {
  ledger::CreateCarRequest r;
  r.TypeApproval = "1PH1";
  auto names = enrichCarRequest(r, [&] {
    r.Color = "rot";
    return std::vector<std::string>{"color"};
  });
  EXPECT_EQ(r.Drivetrain, "benzin") << "Benzin / Elektrisch";
  // Stops the test before the index below could run past the end of the list.
  ASSERT_GE(names.size(), 8u);
  // The first step gives six names plus the drivetrain, indexes 0 to 6, so index 7 is the first
  // name of whatever runs second.
  EXPECT_EQ(names[7], "color");
  // With no type approval there is nothing to look up, yet the extra step still runs and its names
  // are the whole result.
  ledger::CreateCarRequest none;
  EXPECT_TRUE(enrichCarRequest(none, [] { return std::vector<std::string>{"x"}; }) ==
              std::vector<std::string>{"x"});
}

TEST(AutofillText, EuroClassCertificateNumbersAndFuelWords) {
  // The word "euro" is required, in any case and with any blanks around it, followed by a digit or
  // a Roman numeral. The number must stand alone: in "6D-TEMP" a letter follows directly, so the
  // result is 0, the value for no class.
  for (auto [text, want] : std::initializer_list<std::pair<const char*, int>>{
           {"EURO 6 AP", 6}, {"Euro VI", 6}, {"EURO 6D-TEMP", 0}, {"6", 0}, {" euro  iii ", 3}, {"", 0}})
    EXPECT_EQ(parseEuroClass(text), want) << text;
  // Blanks around the number are dropped and the comma is read as the decimal point. The whole
  // text has to be a number: "5,4x" gives no value rather than 5.4.
  EXPECT_EQ(ecocFloat(" 5,4 "), 5.4);
  EXPECT_FALSE(ecocFloat(""));
  EXPECT_FALSE(ecocFloat("5,4x"));
  // Two of these texts name electricity as the second fuel but end differently: with petrol the
  // first fuel wins, with hydrogen the result is "elektro". An unknown fuel gives an empty text,
  // not a guess.
  for (auto [fuel, want] : std::initializer_list<std::pair<const char*, const char*>>{
           {"Benzin / Elektrisch", "benzin"},
           {"Wasserstoff / Elektr.", "elektro"},
           {"Flüssiggas (LPG)", "gas"},
           {"Diesel", "diesel"},
           {"Hybrid", "hybrid"},
           {"", ""},
           {"Alkohol", ""}})
    EXPECT_EQ(fuelToDrivetrain(fuel), want) << fuel;
}

TEST(AutofillDefaults, ConsumptionByClassWithAndWithoutRealWorldData) {
  // Empties the slot first, so the figures below come from the built-in table whatever ran before.
  // The pair holds the source and the value; an empty source with 0 means there is no default.
  tgdata::PublishRealWorld(tgdata::RealWorldDB());
  using P = std::pair<std::string, double>;
  EXPECT_EQ(defaultFuelConsumptionL100km("phev"), (P{"obfcm-class-baked", 5.7}));
  EXPECT_EQ(defaultFuelConsumptionL100km("hybrid"), (P{"obfcm-class-baked", 6.2}));
  EXPECT_EQ(defaultFuelConsumptionL100km("elektro"), (P{"", 0}));
  EXPECT_EQ(defaultFuelConsumptionL100km("wasserstoff"), (P{"", 0}));
  // An unknown word still gets the general figure of 7.1, unlike "elektro" and "wasserstoff",
  // which are known and get none.
  EXPECT_EQ(defaultFuelConsumptionL100km("traktor"), (P{"obfcm-class-baked", 7.1}));

  RefFile rw{"realworld.db", tgdata::testing::realworldSchema(Layout::Current)};
  // The two averages lie on either side of a rounding step: with one decimal 6.45 becomes 6.5 and
  // 6.449 becomes 6.4. The neighbouring 6.0 and 5.0 differ enough to show if the wrong column were
  // read.
  rw.sql("INSERT INTO rw_class VALUES ('PETROL', 'M', 9000, 6.0, 6.45, 1.07), ('DIESEL', 'M', 9000, 5.0, 6.449, 1.2);\n");
  tgdata::PublishRealWorld(rw.open<tgdata::RealWorldDB>());
  EXPECT_EQ(defaultFuelConsumptionL100km("benzin"), (P{"obfcm-class", 6.5}));
  EXPECT_EQ(defaultFuelConsumptionL100km("diesel"), (P{"obfcm-class", 6.4}));
  EXPECT_EQ(defaultFuelConsumptionL100km("phev"), (P{"obfcm-class-baked", 5.7})) << "no class row";
  tgdata::PublishRealWorld(tgdata::RealWorldDB());
}

}  // namespace
}  // namespace movantra::features::refdata

namespace movantra::features::refdata {
namespace {

// Two groups share displacement and power and differ in the mode, so the drivetrain passed in
// decides which one is offered: 7.0 l for mode M, 6.6 l for mode H.
TEST(RealWorldOfferFor, OfferAgainstTheOfficialFigureAndTheHybridKind) {
  tgdata::testing::TGFile tg;
  tg.add({.code = "1VC123", .model = "GOLF", .consWltp = 6.5});
  tgdata::Publish(tg.open());
  RefFile rw{"realworld.db", tgdata::testing::realworldSchema(Layout::Current)};
  rw.sql(tgdata::testing::rwInsert({.ccm = 1984, .kw = 110, .fcOff = 6.0, .offP25 = 6.0, .offP75 = 6.0, .fcReal = 7.0}));
  rw.sql(tgdata::testing::rwInsert(
      {.ccm = 1984, .kw = 110, .mode = "H", .fcOff = 6.0, .offP25 = 6.0, .offP75 = 6.0, .fcReal = 6.6}));
  tgdata::PublishRealWorld(rw.open<tgdata::RealWorldDB>());
  RefFile ecoc{"ecoc.db", tgdata::testing::ecocSchema(Layout::Current)};
  // The row is found by the model name, which is also that of the type approval. It is present
  // during the petrol lookups too, where the hybrid kind still has to be 0.
  ecoc.sql("INSERT INTO ecoc_hybrid VALUES ('GOLF', 'VW', 'mild', 30, 12.5, 0);\n");
  tgdata::PublishECOC(ecoc.open<tgdata::ECOCDB>());

  // Blanks around the code are ignored. The 0 means that the caller has no official figure; the
  // group's 6.0 is then used, not the type approval's 6.5.
  auto offer = carFormRealWorldFor(" 1VC123 ", "benzin", 0);
  ASSERT_TRUE(offer);
  ASSERT_TRUE(offer->RW);
  EXPECT_DOUBLE_EQ(offer->RW->RealL100, 7.0);
  EXPECT_DOUBLE_EQ(offer->OfficialL100, 6.0) << "the group's official figure";
  EXPECT_EQ(offer->Hybrid, 0) << "mode M";
  // A figure given by the caller takes precedence over the group's 6.0. As 6.5 and 7.0 differ
  // after rounding to one decimal, there is still something to offer.
  auto given = carFormRealWorldFor("1VC123", "benzin", 6.5);
  ASSERT_TRUE(given);
  EXPECT_DOUBLE_EQ(given->OfficialL100, 6.5);
  EXPECT_FALSE(carFormRealWorldFor("1VC123", "benzin", 6.96)) << "both round to 7.0";
  EXPECT_FALSE(carFormRealWorldFor("9ZZ9", "benzin", 0));

  // "hybrid" moves the lookup to the mode H group and lets the certificate data add the kind of
  // hybrid and its electric power.
  auto hybrid = carFormRealWorldFor("1VC123", "hybrid", 0);
  ASSERT_TRUE(hybrid);
  ASSERT_TRUE(hybrid->RW);
  EXPECT_EQ(hybrid->RW->Mode, "H");
  EXPECT_EQ(hybrid->Hybrid, 1) << "the certificate verdict: mild";
  EXPECT_DOUBLE_EQ(hybrid->ElecKW, 12.5);

  // This test has no fixture, so it empties the three slots it filled itself.
  tgdata::Publish(tgdata::DB());
  tgdata::PublishRealWorld(tgdata::RealWorldDB());
  tgdata::PublishECOC(tgdata::ECOCDB());
}

}  // namespace
}  // namespace movantra::features::refdata
